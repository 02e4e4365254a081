#include "lenses/specimen_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
constexpr canvas::Font CAPTION_FONT{9, canvas::FontFamily::Monospace, false};
constexpr int SIDE = SPECIMEN_FRAME_SIDE;
constexpr int BAND_ROWS = SIDE / SpecimenLens::BANDS;
static_assert(BAND_ROWS * SpecimenLens::BANDS == SIDE, "the frame divides into whole bands");
// Above this amplitude the phosphor burns iron instead of amber.
constexpr double IRON_AMP = 0.85;
constexpr int BLOOM_RADIUS = 10;  // frame pixels; three box passes approach a Gaussian

// The stage's margin around the frame: room for the band waves and the turned ghosts.
constexpr int MARGIN = SpecimenLens::MARGIN;
constexpr int STAGE = SpecimenLens::STAGE;

// An opacity 0 ... 1 as a weight 0 ... 256.
std::uint32_t opacity(double a) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(a, 0.0, 1.0) * 256));
}

// A premultiplied pixel times w / 256 (w 0 ... 256).
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t w) {
    const std::uint32_t rb = (((p & 0xff00ffu) * w) >> 8) & 0xff00ffu;
    const std::uint32_t ag = (((p >> 8) & 0xff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

// a·(256 − w) + b·w, over 256, per channel: b weighs w (0 ... 256).
inline std::uint32_t mixPixels(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    return scalePixel(a, 256 - w) + scalePixel(b, w);
}

// Premultiplied source-over.
inline void overPixel(std::uint32_t& dst, std::uint32_t src) {
    const std::uint32_t keep = 255 - (src >> 24);
    dst = src + scalePixel(dst, keep + (keep >> 7));  // 255 weighs 256
}

// One box pass of radius r along rows (stride 1) or columns (stride side), premultiplied.
void boxPass(const std::uint32_t* in, std::uint32_t* out, int side, bool rows, int r) {
    const int window = 2 * r + 1;
    for (int line = 0; line < side; ++line) {
        auto at = [&](int i) -> std::uint32_t {
            i = std::clamp(i, 0, side - 1);
            return rows ? in[line * side + i] : in[i * side + line];
        };
        std::uint32_t sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i) {
            const std::uint32_t p = at(i);
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
        }
        for (int i = 0; i < side; ++i) {
            std::uint32_t v = 0;
            for (int c = 0; c < 4; ++c) v |= (sum[c] / window) << (8 * c);
            (rows ? out[line * side + i] : out[i * side + line]) = v;
            const std::uint32_t add = at(i + r + 1);
            const std::uint32_t drop = at(i - r);
            for (int c = 0; c < 4; ++c)
                sum[c] = sum[c] + ((add >> (8 * c)) & 0xff) - ((drop >> (8 * c)) & 0xff);
        }
    }
}

}  // namespace

SpecimenLens::SpecimenLens(std::filesystem::path assetsDir)
    : Lens(LENSES[SPECIMEN_LENS]),
      assetsDir_(std::move(assetsDir)),
      tinted_(SIDE, SIDE),
      bloom_(SIDE, SIDE),
      stage_(STAGE, STAGE),
      blurA_(static_cast<std::size_t>(SIDE * SIDE)),
      blurB_(static_cast<std::size_t>(SIDE * SIDE)) {
    for (auto& set : sets_) {
        set.frames.resize(SPECIMEN_FRAMES);
        set.retries.assign(SPECIMEN_FRAMES, 0);
        set.retryAt.assign(SPECIMEN_FRAMES, 0);
    }
}

void SpecimenLens::init() {
    form_ = 0;
    rotation_ = 0;
    speed_ = 0;
    squash_ = 1;
    velocity_ = 0;
    previousAmp_ = 0;
    frameIndex_ = 0;
    tintKey_[0] = 0;
    bloomKey_[0] = 0;
}

void SpecimenLens::alternate() {
    form_ = (form_ + 1) % 2;
}

int SpecimenLens::loaded() const {
    return sets_[static_cast<std::size_t>(form_)].loaded;
}

bool SpecimenLens::missing() const {
    return sets_[static_cast<std::size_t>(form_)].missing;
}

int SpecimenLens::tintKey(std::string_view folder, int frame, double amp, char* out,
                          std::size_t size) {
    return std::snprintf(out, size, "%.*s:%d:%s", static_cast<int>(folder.size()), folder.data(),
                         frame, amp > IRON_AMP ? "iron" : "amber");
}

std::string SpecimenLens::tintKey(std::string_view folder, int frame, double amp) {
    char key[64];
    tintKey(folder, frame, amp, key, sizeof key);
    return key;
}

// Requests the frames that are due: each load counts once; a failed frame is asked again two
// seconds later, and a frame that fails a fourth time marks the whole set missing.
void SpecimenLens::load(FrameSet& set, int form, double t) {
    if (!set.started) {
        set.started = true;
        std::fill(set.retryAt.begin(), set.retryAt.end(), t);
    }
    if (set.missing || set.loaded == SPECIMEN_FRAMES) return;
    const auto folder = assetsDir_ / std::string(SPECIMEN_FORMS[form].folder);
    int requests = 0;
    for (int i = 0; i < SPECIMEN_FRAMES && requests < LOADS_PER_FRAME; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (set.retryAt[k] < 0 || set.retryAt[k] > t) continue;
        ++requests;
        const auto path = folder / specimenFrameName(i).toStdString();
        QImage image(QString::fromStdString(path.string()));
        if (!image.isNull() && image.width() == SIDE && image.height() == SIDE) {
            set.frames[k] = specimenFromInk(image);
            set.retryAt[k] = -1;
            ++set.loaded;
            continue;
        }
        if (++set.retries[k] > MAX_RETRIES) {
            set.missing = true;
            return;
        }
        set.retryAt[k] = t + RETRY_SECONDS;
    }
}

// The frame with the pigment laid over it only where the frame has ink (source-atop).
void SpecimenLens::retint(const QImage& frame, bool iron) {
    const canvas::Colour pigment = iron ? PIG.iron : PIG.amber;
    const double as = iron ? 0.45 : 0.38;
    const auto keep = static_cast<std::uint32_t>(std::lround((1 - as) * 256));
    const auto pr = static_cast<std::uint32_t>(std::lround(pigment.r * as));
    const auto pg = static_cast<std::uint32_t>(std::lround(pigment.g * as));
    const auto pb = static_cast<std::uint32_t>(std::lround(pigment.b * as));
    auto pixels = tinted_.writablePixels();
    for (int y = 0; y < SIDE; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(frame.constScanLine(y));
        std::uint32_t* out = pixels.row(y);
        for (int x = 0; x < SIDE; ++x) {
            const std::uint32_t p = in[x];
            const std::uint32_t a = p >> 24;
            auto channel = [&](int shift, std::uint32_t pigmentPremultiplied) {
                const std::uint32_t d = (p >> shift) & 0xff;
                return std::min<std::uint32_t>(255,
                                               (pigmentPremultiplied * a) / 255 + (d * keep >> 8));
            };
            out[x] = (a << 24) | (channel(16, pr) << 16) | (channel(8, pg) << 8) | channel(0, pb);
        }
    }
}

void SpecimenLens::reblur() {
    auto tinted = tinted_.writablePixels();
    for (int y = 0; y < SIDE; ++y)
        std::memcpy(blurA_.data() + y * SIDE, tinted.row(y), SIDE * sizeof(std::uint32_t));
    const int r = BLOOM_RADIUS / 2;  // three passes of radius r spread about 10 px
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(blurA_.data(), blurB_.data(), SIDE, true, r);
        boxPass(blurB_.data(), blurA_.data(), SIDE, false, r);
    }
    auto bloom = bloom_.writablePixels();
    for (int y = 0; y < SIDE; ++y)
        std::memcpy(bloom.row(y), blurA_.data() + y * SIDE, SIDE * sizeof(std::uint32_t));
}

void SpecimenLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double amp = state.amp;
    const double b = state.breath.value;
    const double t = state.t;
    ctx.setFillStyle(PIG.voidColour);
    ctx.fillRect(0, 0, w, h);
    FrameSet& set = sets_[static_cast<std::size_t>(form_)];
    const SpecimenForm& form = SPECIMEN_FORMS[form_];
    load(set, form_, t);

    char caption[160];
    ctx.setFont(CAPTION_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    if (set.missing) {
        std::snprintf(caption, sizeof caption,
                      "SPECIMEN ABSENT — run tools/make_specimen to forge %.*s",
                      static_cast<int>(form.folder.size()), form.folder.data());
        ctx.fillText(caption, 16, h - 14);
        return;
    }
    if (set.loaded < SPECIMEN_FRAMES) {
        std::snprintf(caption, sizeof caption, "RECEIVING %.*s · %d/%d",
                      static_cast<int>(form.label.size()), form.label.data(), set.loaded,
                      SPECIMEN_FRAMES);
        ctx.fillText(caption, 16, h - 14);
        return;
    }

    const double carrier = state.voices.empty() ? DEFAULT_CARRIER_HZ : state.voices.front().freq;
    speed_ = approach(speed_, 0.04 + 0.045 * visualHz(carrier) + 0.16 * amp, 0.04);
    rotation_ += speed_ * state.dt;
    const double turns = std::floor(rotation_ * SPECIMEN_FRAMES);
    frameIndex_ = static_cast<int>(turns - SPECIMEN_FRAMES * std::floor(turns / SPECIMEN_FRAMES));

    const double rise = std::max(0.0, amp - previousAmp_);
    previousAmp_ = amp;
    if (rise > 0.012) velocity_ -= 2.2 * rise;
    for (const Poke& poke : state.pokes) {
        if (poke.age < 2.5 * state.dt) velocity_ -= 0.55;
    }
    const double acceleration = -34 * (squash_ - 1) - 7.5 * velocity_;
    velocity_ += acceleration * state.dt;
    squash_ += velocity_ * state.dt;
    const double sy = std::clamp(squash_, 0.7, 1.3);
    const double sx = 1 + 0.9 * (1 - sy);
    const double size = std::min(w, h) * (0.60 + 0.05 * b);

    char key[64];
    tintKey(form.folder, frameIndex_, amp, key, sizeof key);
    if (std::strcmp(key, tintKey_.data()) != 0) {
        retint(set.frames[static_cast<std::size_t>(frameIndex_)], amp > IRON_AMP);
        static_assert(sizeof key == std::tuple_size_v<decltype(tintKey_)>);
        std::memcpy(tintKey_.data(), key, sizeof key);
    }
    if (std::strcmp(bloomKey_.data(), tintKey_.data()) != 0) {
        reblur();
        bloomKey_ = tintKey_;
    }

    // Everything the form shows is laid together at the frame's own resolution, then drawn
    // once, scaled to its size on the layer: the bloom, the ghosts and the banded body each
    // scaled onto the layer on its own would cost four passes over a large part of it.
    compose(state, size, carrier);
    const double unit = size / SIDE;
    ctx.save();
    ctx.translate(w / 2, h / 2);
    ctx.scale(sx * unit, sy * unit);
    ctx.setGlobalAlpha(1);
    ctx.drawCanvas(stage_, -STAGE / 2.0, -STAGE / 2.0);
    ctx.restore();

    std::snprintf(caption, sizeof caption,
                  "%.*s · %.*s · %d/60 · FORGED BY make_specimen · press 8 to alternate",
                  static_cast<int>(form.label.size()), form.label.data(),
                  static_cast<int>(form.formula.size()), form.formula.data(), frameIndex_ + 1);
    ctx.setGlobalAlpha(1);
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    ctx.fillText(caption, 16, h - 14);
}

// The stage, centred on the frame with a margin for what moves out of it: the bloom at its
// opacity, the two ghosts turned about the centre, and the body in 44 horizontal bands, each
// shifted by the voices' waves and the pokes' ripples.
void SpecimenLens::compose(const LiveState& state, double size, double carrier) {
    const double amp = state.amp;
    const double t = state.t;
    auto stage = stage_.writablePixels();
    const auto* bloom = reinterpret_cast<const std::uint32_t*>(bloom_.image().constBits());
    const auto* tinted = reinterpret_cast<const std::uint32_t*>(tinted_.image().constBits());
    const std::ptrdiff_t bloomStride = bloom_.image().bytesPerLine() / 4;
    const std::ptrdiff_t tintedStride = tinted_.image().bytesPerLine() / 4;

    // The bloom, size × size, at opacity 0.14 + 0.5·amp (amplitude is light).
    const auto bloomAlpha = opacity(0.14 + 0.5 * amp);
    for (int y = 0; y < STAGE; ++y) {
        std::uint32_t* out = stage.row(y);
        const int fy = y - MARGIN;
        if (fy < 0 || fy >= SIDE) {
            std::fill_n(out, STAGE, 0u);
            continue;
        }
        std::fill_n(out, MARGIN, 0u);
        std::fill_n(out + MARGIN + SIDE, MARGIN, 0u);
        const std::uint32_t* in = bloom + fy * bloomStride;
        for (int x = 0; x < SIDE; ++x) out[MARGIN + x] = scalePixel(in[x], bloomAlpha);
    }

    // Ghosts: the tinted frame twice, turned by −r and +r, when the field is loud.
    const double ghost = std::min(0.3, 0.35 * amp);
    if (ghost > 0.03) {
        const double r = 0.02 + 0.03 * std::sin(t * TAU * visualHz(carrier));
        for (const double turn : {-r, r}) {
            drawTurned(stage, tinted, tintedStride, turn, opacity(ghost));
        }
    }

    // The body, band by band.
    const auto bodyAlpha = opacity(0.5 + 0.45 * amp + 0.05 * state.breath.value);
    const std::size_t voices = std::min<std::size_t>(VOICES, state.voices.size());
    const double framePixels = SIDE / size;  // frame pixels per layer unit
    for (int k = 0; k < BANDS; ++k) {
        const double along = static_cast<double>(k) / BANDS;
        double wave = 0;
        for (std::size_t n = 0; n < voices; ++n) {
            const VoiceRecord& v = state.voices[n];
            const double dn = static_cast<double>(n);
            wave +=
                std::sin(along * (2.5 + 1.5 * dn) * TAU - t * TAU * visualHz(v.freq) + 1.3 * dn) *
                v.level;
        }
        double offset = wave * 0.016 * size * amp;
        for (const Poke& poke : state.pokes) {
            offset += std::sin(22 * (along - 0.5) - 9 * poke.age) * std::exp(-2.2 * poke.age) *
                      0.01 * size;
        }
        bandOffsets_[static_cast<std::size_t>(k)] = offset;
        const double shift = std::clamp(offset * framePixels, -double{MARGIN}, double{MARGIN} - 1);
        const double whole = std::floor(shift);
        const auto right = static_cast<std::uint32_t>(std::lround((shift - whole) * 256));
        const int dx = MARGIN + static_cast<int>(whole);
        for (int y = k * BAND_ROWS; y < (k + 1) * BAND_ROWS; ++y) {
            const std::uint32_t* in = tinted + y * tintedStride;
            std::uint32_t* out = stage.row(MARGIN + y) + dx;
            // Moved by a fraction of a pixel: each stage pixel takes from two frame pixels.
            std::uint32_t previous = 0;
            for (int x = 0; x <= SIDE; ++x) {
                const std::uint32_t current = x < SIDE ? in[x] : 0u;
                const std::uint32_t p = mixPixels(current, previous, right);
                previous = current;
                if (p != 0) overPixel(out[x], scalePixel(p, bodyAlpha));
            }
        }
    }
}

// The tinted frame turned by `turn` radians about the stage's centre, sampled bilinearly, at
// opacity `alpha` (0 ... 256) over the stage.
void SpecimenLens::drawTurned(const canvas::raster::Pixels& stage, const std::uint32_t* frame,
                              std::ptrdiff_t stride, double turn, std::uint32_t alpha) {
    constexpr int SHIFT = 16;
    constexpr double ONE = 1 << SHIFT;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    const double centre = STAGE / 2.0;
    auto sample = [&](int fx, int fy) -> std::uint32_t {
        if (fx < 0 || fy < 0 || fx >= SIDE || fy >= SIDE) return 0;
        return frame[fy * stride + fx];
    };
    for (int y = 0; y < STAGE; ++y) {
        // The frame point under the stage pixel's centre: the pixel turned back by −turn.
        const double py = y + 0.5 - centre;
        const double px0 = 0.5 - centre;
        double u = c * px0 + s * py + SIDE / 2.0 - 0.5;
        double v = -s * px0 + c * py + SIDE / 2.0 - 0.5;
        auto uF = static_cast<std::int64_t>(std::llround(u * ONE));
        auto vF = static_cast<std::int64_t>(std::llround(v * ONE));
        const auto du = static_cast<std::int64_t>(std::llround(c * ONE));
        const auto dv = static_cast<std::int64_t>(std::llround(-s * ONE));
        std::uint32_t* out = stage.row(y);
        for (int x = 0; x < STAGE; ++x, uF += du, vF += dv) {
            const auto fx = static_cast<int>(uF >> SHIFT);
            const auto fy = static_cast<int>(vF >> SHIFT);
            if (fx < -1 || fy < -1 || fx >= SIDE || fy >= SIDE) continue;
            const std::uint32_t a = sample(fx, fy);
            const std::uint32_t b = sample(fx + 1, fy);
            const std::uint32_t d = sample(fx, fy + 1);
            const std::uint32_t e = sample(fx + 1, fy + 1);
            if ((a | b | d | e) == 0) continue;
            const auto wx = static_cast<std::uint32_t>((uF >> (SHIFT - 8)) & 0xff);
            const auto wy = static_cast<std::uint32_t>((vF >> (SHIFT - 8)) & 0xff);
            const std::uint32_t p = mixPixels(mixPixels(a, b, wx), mixPixels(d, e, wx), wy);
            if (p != 0) overPixel(out[x], scalePixel(p, alpha));
        }
    }
}

}  // namespace tovu::lenses
