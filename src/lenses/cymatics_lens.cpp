#include "lenses/cymatics_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "lenses/common.h"
#include "lenses/lens_list.h"
#include "lenses/noise.h"

namespace tovu::lenses {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
constexpr double TWO_PI_APPROX = 6.2832;  // the disc placement's own constant
const double LOGR = std::log(CymaticsLens::FMAX / CymaticsLens::FMIN);
constexpr double LIVE_LEVEL = 0.001;
constexpr double MIN_WEIGHT = 0.005;
constexpr double EPSILON = 0.008;
constexpr double PETAL_CROSSFADE = 0.8;
constexpr int MAX_PETALS = 9;
constexpr canvas::Font LABEL_FONT{9, canvas::FontFamily::Monospace, false};

std::uint32_t randomDeviceSeed() {
    std::random_device device;
    return device();
}

// cos(m·θ) for every m up to maxM from c = cos θ (Chebyshev: T(m+1) = 2c·T(m) − T(m−1)), so the
// grain loop needs neither atan2 nor a cosine per petal count.
void chebyshev(float c, int maxM, std::array<float, MAX_PETALS + 1>& t) {
    t[0] = 1;
    if (maxM >= 1) t[1] = c;
    for (int m = 2; m <= maxM; ++m) t[m] = 2 * c * t[m - 1] - t[m - 2];
}

}  // namespace

CymaticsLens::CymaticsLens(std::optional<std::uint32_t> randomSeed)
    : Lens(LENSES[CYMATICS_LENS]),
      xs_(N),
      ys_(N),
      resting_(N),
      marks_(N),
      random_(randomSeed ? *randomSeed : randomDeviceSeed()) {}

void CymaticsLens::init() {
    for (std::size_t i = 0; i < N; ++i) {
        const double di = static_cast<double>(i);
        placeOnDisc(i, rand(di, 1), rand(di, 2));
    }
    slots_.fill(Slot{});
    drive_ = 0;
    restingCount_ = 0;
}

void CymaticsLens::placeOnDisc(std::size_t i, double u1, double u2) {
    const double r = std::sqrt(u1);
    const double a = TWO_PI_APPROX * u2;
    xs_[i] = static_cast<float>(r * std::cos(a));
    ys_[i] = static_cast<float>(r * std::sin(a));
}

CymaticsLens::Mode CymaticsLens::modeFor(double freq, double carrier) {
    const double u = std::log(std::clamp(freq, FMIN, FMAX) / FMIN) / LOGR;
    const double m = core::roundHalfUp((freq / carrier - 1) * 4);
    return Mode{1.2 + 5.3 * u, static_cast<int>(std::clamp(m, 0.0, double{MAX_PETALS}))};
}

bool CymaticsLens::readModes(std::span<const VoiceRecord> voices, double dt) {
    // The loudest three, equal levels in list order, without sorting or allocating.
    std::array<const VoiceRecord*, VOICES> live{};
    std::size_t liveCount = 0;
    double weightSum = 0;
    for (const VoiceRecord& v : voices) {
        if (v.level <= LIVE_LEVEL) continue;
        std::size_t at = liveCount;
        while (at > 0 && v.level > live[at - 1]->level) --at;
        if (at >= VOICES) continue;
        for (std::size_t j = std::min(liveCount, VOICES - 1); j > at; --j) live[j] = live[j - 1];
        live[at] = &v;
        liveCount = std::min(liveCount + 1, VOICES);
    }
    for (std::size_t i = 0; i < liveCount; ++i) weightSum += live[i]->level;
    if (liveCount == 0) weightSum = 1;
    const double carrier = liveCount > 0 ? live[0]->freq : DEFAULT_CARRIER_HZ;

    for (std::size_t i = 0; i < VOICES; ++i) {
        Slot& slot = slots_[i];
        if (i >= liveCount) {
            slot.w = approach(slot.w, 0, 0.1);
            continue;
        }
        const Mode target = modeFor(live[i]->freq, carrier);
        slot.freq = live[i]->freq;
        slot.hasFreq = true;
        slot.w = approach(slot.w, live[i]->level / weightSum, 0.1);
        slot.k = approach(slot.k, target.k, 0.1);
        if (target.m != slot.m) {
            slot.mPrev = slot.m;
            slot.m = target.m;
            slot.mix = 0;
        }
        slot.mix = std::min(1.0, slot.mix + dt / PETAL_CROSSFADE);
    }
    prepareModes();
    return liveCount > 0;
}

void CymaticsLens::prepareModes() {
    activeCount_ = 0;
    maxM_ = 0;
    for (const Slot& slot : slots_) {
        if (slot.w < MIN_WEIGHT) continue;
        active_[activeCount_++] =
            ActiveMode{static_cast<float>(slot.w), static_cast<float>(slot.k * std::numbers::pi),
                       slot.m, slot.mPrev, static_cast<float>(slot.mix)};
        maxM_ = std::max({maxM_, slot.m, slot.mix < 1 ? slot.mPrev : 0});
    }
}

float CymaticsLens::plateFast(float x, float y) const {
    const float r = std::sqrt(x * x + y * y);
    const float c = r > 0 ? x / r : 1.0f;  // cos θ, with θ = atan2(0, 0) = 0 at the centre
    std::array<float, MAX_PETALS + 1> cosM;
    chebyshev(c, maxM_, cosM);
    float sum = 0;
    for (std::size_t s = 0; s < activeCount_; ++s) {
        const ActiveMode& mode = active_[s];
        const float angular = mode.mix >= 1
                                  ? cosM[mode.m]
                                  : (1 - mode.mix) * cosM[mode.mPrev] + mode.mix * cosM[mode.m];
        sum += mode.w * std::cos(mode.kPi * r) * angular;
    }
    return sum;
}

double CymaticsLens::plate(double x, double y) const {
    return plateFast(static_cast<float>(x), static_cast<float>(y));
}

float CymaticsLens::jitter(float amount) {
    return static_cast<float>((2 * random_.next() - 1) * amount);
}

void CymaticsLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double b = state.breath.value;
    dissolve(ctx, w, h, 0.22);

    const bool field = readModes(state.voices, state.dt);
    const double driveTarget = field ? std::min(1.0, 3.2 * state.amp * (0.85 + 0.3 * b)) : 0.0;
    drive_ = approach(drive_, driveTarget, 0.12);

    const double radius = 0.44 * std::min(w, h);
    const double cx = w / 2;
    const double cy = h / 2;
    const auto size = static_cast<float>(std::max(1.0, radius / 190));
    auto mark = [&](std::size_t i) {
        return canvas::Rect{static_cast<float>(cx + radius * xs_[i]),
                            static_cast<float>(cy + radius * ys_[i]), size, size};
    };

    moveGrains(field);
    std::size_t drawn = 0;
    for (std::size_t i = 0, r = 0; i < N; ++i) {
        if (r < restingCount_ && resting_[r] == i) {
            ++r;
            continue;
        }
        marks_[drawn++] = mark(i);
    }
    ctx.setFillStyle(wash(PIG.amber, 0.45));
    ctx.fillRects({marks_.data(), drawn});

    for (std::size_t r = 0; r < restingCount_; ++r) marks_[r] = mark(resting_[r]);
    ctx.setFillStyle(wash(PIG.amber, 0.55 + 0.4 * drive_));
    ctx.fillRects({marks_.data(), restingCount_});

    shakeAtPokes(state.pokes, cx, cy, radius);

    ctx.setFillStyle(wash(PIG.iron, 0.10 + 0.7 * drive_));
    ctx.beginPath();
    ctx.arc(cx, cy, std::max(2.0, 0.014 * radius), 0, TAU);
    ctx.fill();

    ctx.setStrokeStyle(wash(PIG.ash, 0.25));
    ctx.setLineWidth(1);
    ctx.stroke(rim(cx, cy, radius));

    drawReadings(ctx, w, h);
}

// The plate's rim, kept while the plate keeps its place, so its outline is worked out once.
const canvas::Path2D& CymaticsLens::rim(double cx, double cy, double radius) {
    if (cx != rimAt_[0] || cy != rimAt_[1] || radius != rimAt_[2]) {
        rim_ = canvas::Path2D();
        rim_.arc(cx, cy, radius, 0, TAU);
        rimAt_ = {cx, cy, radius};
    }
    return rim_;
}

// Moves every grain once and lists the grains at rest, in index order.
void CymaticsLens::moveGrains(bool field) {
    const bool shaking = field && drive_ > 0.01;
    const auto pull = static_cast<float>(0.0007 * drive_);
    const auto shake = static_cast<float>(0.0026 * drive_);
    const auto eps = static_cast<float>(EPSILON);
    std::size_t resting = 0;
    for (std::size_t i = 0; i < N; ++i) {
        float x = xs_[i];
        float y = ys_[i];
        float z = 1;
        if (shaking) {
            z = plateFast(x, y);
            const float gx = (plateFast(x + eps, y) - z) / eps;
            const float gy = (plateFast(x, y + eps) - z) / eps;
            x -= z * gx * pull;
            y -= z * gy * pull;
            const float loosen = shake * std::fabs(z);
            x += jitter(loosen);
            y += jitter(loosen);
        } else {
            x += jitter(0.0006f);
            y += jitter(0.0006f);
        }
        xs_[i] = x;
        ys_[i] = y;
        if (x * x + y * y > 1) placeOnDisc(i, random_.next(), random_.next());
        if (field && std::fabs(z) < SETTLED) resting_[resting++] = static_cast<std::uint32_t>(i);
    }
    restingCount_ = resting;
}

void CymaticsLens::shakeAtPokes(std::span<const Poke> pokes, double cx, double cy, double radius) {
    for (const Poke& poke : pokes) {
        const double f = 0.02 * std::exp(-2 * poke.age);
        if (f < 0.0005) continue;
        const auto px = static_cast<float>((poke.x - cx) / radius);
        const auto py = static_cast<float>((poke.y - cy) / radius);
        const auto half = static_cast<float>(f / 2);
        for (std::size_t i = 0; i < N; i += 3) {
            const float dx = xs_[i] - px;
            const float dy = ys_[i] - py;
            if (dx * dx + dy * dy >= 0.06f) continue;
            xs_[i] += jitter(half);
            ys_[i] += jitter(half);
        }
    }
}

void CymaticsLens::drawReadings(canvas::Canvas2D& ctx, double w, double h) {
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    ctx.setFont(LABEL_FONT);
    ctx.setTextAlign(canvas::TextAlign::Right);
    int lines = 0;
    char text[96];
    for (const Slot& slot : slots_) {
        if (slot.w < 0.02 || !slot.hasFreq) continue;
        std::snprintf(text, sizeof text, "%.2f Hz → k %.1f · m %d", slot.freq, slot.k, slot.m);
        ctx.fillText(text, w - 16, h - 16 - 14 * lines);
        ++lines;
    }
    if (lines == 0) ctx.fillText("the plate waits — engage the field", w - 16, h - 16);
    ctx.setTextAlign(canvas::TextAlign::Left);
}

}  // namespace tovu::lenses
