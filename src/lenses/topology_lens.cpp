#include "lenses/topology_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "lenses/common.h"
#include "lenses/lens_list.h"
#include "lenses/noise.h"

namespace tovu::lenses {
namespace {

constexpr double PI = std::numbers::pi;
constexpr double TERRAIN_SCALE = 2.4;
constexpr double TERRAIN_RATE = 0.02;
// The octaves of fbm3, as it steps them (×2.03 each), with their amplitudes.
constexpr std::array<double, TopologyLens::OCTAVES> OCTAVE_F{1, 2.03, 2.03 * 2.03};
constexpr std::array<double, TopologyLens::OCTAVES> OCTAVE_A{0.5, 0.25, 0.125};
constexpr int NO_SLICE = -1 << 30;
constexpr canvas::Font LABEL_FONT{9, canvas::FontFamily::Monospace, false};

double smooth(double u) {
    return u * u * (3 - 2 * u);
}

}  // namespace

TopologyLens::TopologyLens()
    : Lens(LENSES[TOPOLOGY_LENS]), heights_(static_cast<std::size_t>(GX * GY)) {
    // A band's cells, each crossed at most twice by one level.
    lines_.reserve(static_cast<std::size_t>(BAND_ROWS * (GX - 1) * 2));
    for (auto& octave : slices_) {
        for (auto& slice : octave) slice.assign(heights_.size(), 0);
    }
}

void TopologyLens::init() {
    sources_ = {Point{0.42, 0.38}, Point{0.60, 0.55}, Point{0.48, 0.70}};
    for (auto& octave : sliceOf_) octave = {NO_SLICE, NO_SLICE};
    segments_.fill(0);
}

// noise2 of one octave over the grid at the integer slice n (the lattice shifted by n).
void TopologyLens::fillSlice(int octave, int slot, int n) {
    const double f = OCTAVE_F[static_cast<std::size_t>(octave)];
    auto& slice = slices_[static_cast<std::size_t>(octave)][static_cast<std::size_t>(slot)];
    for (int gy = 0; gy < GY; ++gy) {
        const double y = f * TERRAIN_SCALE * gy / (GY - 1) + 9.71 * n;
        for (int gx = 0; gx < GX; ++gx) {
            const double x = f * TERRAIN_SCALE * gx / (GX - 1) + 17.13 * n;
            slice[static_cast<std::size_t>(gy * GX + gx)] = static_cast<float>(noise2(x, y));
        }
    }
    sliceOf_[static_cast<std::size_t>(octave)][static_cast<std::size_t>(slot)] = n;
}

// fbm3(2.4·nx, 2.4·ny, 0.02·t) × (0.55 + 0.25·b) at every node, from the kept slices.
void TopologyLens::terrain(double t, double b) {
    std::array<float, OCTAVES> weight{};
    std::array<const float*, OCTAVES> lo{};
    std::array<const float*, OCTAVES> hi{};
    for (int o = 0; o < OCTAVES; ++o) {
        const auto oi = static_cast<std::size_t>(o);
        const double z = OCTAVE_F[oi] * TERRAIN_RATE * t;
        const double zi = std::floor(z);
        const int n = static_cast<int>(zi);
        auto& held = sliceOf_[oi];
        // Keep whichever slice is still wanted, so a step of z rebuilds one grid, not two.
        int loSlot = held[0] == n ? 0 : held[1] == n ? 1 : -1;
        int hiSlot = held[0] == n + 1 ? 0 : held[1] == n + 1 ? 1 : -1;
        if (loSlot < 0) {
            loSlot = hiSlot == 0 ? 1 : 0;
            fillSlice(o, loSlot, n);
        }
        if (hiSlot < 0) {
            hiSlot = 1 - loSlot;
            fillSlice(o, hiSlot, n + 1);
        }
        lo[oi] = slices_[oi][static_cast<std::size_t>(loSlot)].data();
        hi[oi] = slices_[oi][static_cast<std::size_t>(hiSlot)].data();
        weight[oi] = static_cast<float>(smooth(z - zi));
    }
    const auto gain = static_cast<float>(0.55 + 0.25 * b);
    for (std::size_t i = 0; i < heights_.size(); ++i) {
        float sum = 0;
        for (std::size_t o = 0; o < OCTAVES; ++o) {
            const float v = lo[o][i] + (hi[o][i] - lo[o][i]) * weight[o];
            sum += static_cast<float>(OCTAVE_A[o]) * (2 * v - 1);
        }
        heights_[i] = sum * gain;
    }
}

void TopologyLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double t = state.t;
    for (int i = 0; i < SOURCES; ++i) {
        auto& s = sources_[static_cast<std::size_t>(i)];
        s.x = 0.5 + 0.28 * fbm3(3.1 * i, 0, 0.015 * t);
        s.y = 0.5 + 0.30 * fbm3(0, 4.7 * i, 0.012 * t);
    }

    terrain(t, state.breath.value);
    const double aspect = w / h;
    const double loud = 1.2 + 2.0 * state.amp;
    for (std::size_t v = 0; v < state.voices.size(); ++v) {
        const VoiceRecord& voice = state.voices[v];
        const Point& s = sources_[v % SOURCES];
        const double k = (14 + 10 * voice.freq / DEFAULT_CARRIER_HZ) * PI;
        const double phase = t * 2 * PI * visualHz(voice.freq);
        const double gain = voice.level * loud;
        for (int gy = 0; gy < GY; ++gy) {
            const double dy = static_cast<double>(gy) / (GY - 1) - s.y;
            float* row = heights_.data() + gy * GX;
            for (int gx = 0; gx < GX; ++gx) {
                const double dx = (static_cast<double>(gx) / (GX - 1) - s.x) * aspect;
                const double d = std::sqrt(dx * dx + dy * dy);
                row[gx] += static_cast<float>(std::sin(d * k - phase) * std::exp(-2.2 * d) * gain);
            }
        }
    }
    for (const Poke& poke : state.pokes) {
        const double px = poke.x / w;
        const double py = poke.y / h;
        const double fade = std::exp(-1.2 * poke.age) * 0.8;
        for (int gy = 0; gy < GY; ++gy) {
            const double dy = static_cast<double>(gy) / (GY - 1) - py;
            float* row = heights_.data() + gy * GX;
            for (int gx = 0; gx < GX; ++gx) {
                const double dx = static_cast<double>(gx) / (GX - 1) - px;
                const double d = std::sqrt(dx * dx + dy * dy);
                row[gx] +=
                    static_cast<float>(std::sin(40 * d - 6 * poke.age) * std::exp(-6 * d) * fade);
            }
        }
    }

    // The layer is drawn band by band of cell rows, top to bottom: the void cleared, the twelve
    // levels and the survey grid's part of the band. On a layer of many megabytes this is
    // what keeps a frame fast: a band's pixels are fetched from memory once and stay in the
    // cache for all its marks, where a whole-layer clear followed by twelve whole-layer passes
    // would fetch every line again for each. A band is cleared one band ahead, since a stroke
    // near its lower edge reaches a pixel into the next; band edges fall on device rows.
    const double deviceRows =
        std::fabs(ctx.getTransform().d) > 0 ? std::fabs(ctx.getTransform().d) : 1.0;
    const double ch = h / (GY - 1);
    auto edge = [&](int band) {
        if (band >= BANDS) return h;
        return std::round(band * BAND_ROWS * ch * deviceRows) / deviceRows;
    };
    auto clear = [&](int band) {
        if (band >= BANDS) return;
        ctx.setFillStyle(PIG.voidColour);
        ctx.fillRect(0, edge(band), w, edge(band + 1) - edge(band));
    };
    ctx.setLineWidth(1);
    segments_.fill(0);
    clear(0);
    for (int band = 0; band < BANDS; ++band) {
        clear(band + 1);
        const int from = band * BAND_ROWS;
        const int to = std::min(GY - 1, from + BAND_ROWS);
        for (int i = 0; i < LEVELS; ++i) {
            const bool major = i == 0 || i == 4 || i == 8;
            ctx.setStrokeStyle(wash(PIG.dust, major ? 0.42 : 0.20));
            contour(ctx, i, from, to, w, h);
        }
        surveyGrid(ctx, edge(band), edge(band + 1), w, h);
    }

    const std::size_t labelled = std::min<std::size_t>(SOURCES, state.voices.size());
    if (labelled == 0) return;
    ctx.setFillStyle(wash(PIG.dust, 0.5));
    ctx.setFont(LABEL_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    char text[32];
    for (std::size_t v = 0; v < labelled; ++v) {
        const Point& s = sources_[v];
        std::snprintf(text, sizeof text, "%.1f", state.voices[v].freq);
        ctx.fillText(text, s.x * w + 6, s.y * h - 6);
        ctx.fillRect(s.x * w - 1, s.y * h - 1, 2, 2);
    }
}

// The survey grid's lines within the rows [top, bottom): the vertical eighths cut to the band,
// and the horizontal sixths that fall in it.
void TopologyLens::surveyGrid(canvas::Canvas2D& ctx, double top, double bottom, double w,
                              double h) {
    lines_.clear();
    for (int i = 1; i < 8; ++i) lines_.push_back({w * i / 8, top, w * i / 8, bottom});
    for (int i = 1; i < 6; ++i) {
        const double y = h * i / 6;
        if (y >= top && y < bottom) lines_.push_back({0, y, w, y});
    }
    ctx.setStrokeStyle(wash(PIG.ash, 0.07));
    ctx.strokeSegments(lines_);
}

// Marching squares for one level over cell rows [rowFrom, rowTo), stroked in one call.
void TopologyLens::contour(canvas::Canvas2D& ctx, int levelIndex, int rowFrom, int rowTo, double w,
                           double h) {
    const auto lv = static_cast<float>(level(levelIndex));
    const double cw = w / (GX - 1);
    const double ch = h / (GY - 1);
    lines_.clear();
    for (int gy = rowFrom; gy < rowTo; ++gy) {
        const float* top = heights_.data() + gy * GX;
        const float* bottom = top + GX;
        const double y0 = gy * ch;
        for (int gx = 0; gx + 1 < GX; ++gx) {
            const float a = top[gx];
            const float b = top[gx + 1];
            const float c = bottom[gx + 1];
            const float d = bottom[gx];
            const int index =
                (a > lv ? 8 : 0) | (b > lv ? 4 : 0) | (c > lv ? 2 : 0) | (d > lv ? 1 : 0);
            if (index == 0 || index == 15) continue;
            const double x0 = gx * cw;
            // The crossing on each edge, (level − p) / (q − p) of the way from p to q.
            auto along = [lv](float p, float q) { return static_cast<double>((lv - p) / (q - p)); };
            const auto T = [&] { return Point{x0 + along(a, b) * cw, y0}; };
            const auto R = [&] { return Point{x0 + cw, y0 + along(b, c) * ch}; };
            const auto B = [&] { return Point{x0 + along(d, c) * cw, y0 + ch}; };
            const auto L = [&] { return Point{x0, y0 + along(a, d) * ch}; };
            auto segment = [&](Point p, Point q) { lines_.push_back({p.x, p.y, q.x, q.y}); };
            switch (index) {
                case 1:
                case 14:
                    segment(L(), B());
                    break;
                case 2:
                case 13:
                    segment(B(), R());
                    break;
                case 3:
                case 12:
                    segment(L(), R());
                    break;
                case 4:
                case 11:
                    segment(T(), R());
                    break;
                case 5:
                    segment(L(), T());
                    segment(B(), R());
                    break;
                case 6:
                case 9:
                    segment(T(), B());
                    break;
                case 7:
                case 8:
                    segment(L(), T());
                    break;
                case 10:
                    segment(T(), R());
                    segment(L(), B());
                    break;
                default:
                    break;
            }
        }
    }
    ctx.strokeSegments(lines_);
    segments_[static_cast<std::size_t>(levelIndex)] += static_cast<int>(lines_.size());
}

}  // namespace tovu::lenses
