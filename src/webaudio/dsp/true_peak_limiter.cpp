#include "webaudio/dsp/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovu::webaudio::dsp {
namespace {

using Phases = std::array<std::array<float, TruePeakLimiterKernel::TAPS_PER_PHASE>,
                          TruePeakLimiterKernel::OVERSAMPLING>;

// Kaiser β 6 over 24 taps: each phase stays within −0.006..+0.01 dB of unity up to 0.4 of the
// rate (at 0.45 it under-reads by 0.85 dB, where this instrument has little left).
constexpr double KAISER_BETA = 6.0;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 32; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Phase p holds the taps that, applied to x[n − t] for t = 0..23, give the band-limited signal
// at time n − 12 + p/4: h_p[t] = sinc(t − 12 + p/4) · Kaiser window, normalised to unity at
// DC. Phase 0 is the sample x[n − 12] itself.
Phases makePhases() {
    constexpr int T = TruePeakLimiterKernel::TAPS_PER_PHASE;
    constexpr double HALF = T / 2.0;
    Phases phases{};
    for (int p = 0; p < TruePeakLimiterKernel::OVERSAMPLING; ++p) {
        double taps[T];
        double sum = 0;
        for (int t = 0; t < T; ++t) {
            const double a = t - HALF + p / 4.0;
            const double sinc = a == 0 ? 1.0 : std::sin(M_PI * a) / (M_PI * a);
            const double r = a / HALF;
            const double window =
                besselI0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(KAISER_BETA);
            taps[t] = p == 0 ? (t == TruePeakLimiterKernel::INTERPOLATOR_DELAY ? 1.0 : 0.0)
                             : sinc * window;
            sum += taps[t];
        }
        for (int t = 0; t < T; ++t) phases[p][t] = static_cast<float>(taps[t] / sum);
    }
    return phases;
}

const Phases& interpolatorPhases() {
    static const Phases PHASES = makePhases();
    return PHASES;
}

// The detector's target: DETECTOR_MARGIN_DB under the ceiling, rounded down to a float (so the
// float roundings of the gain and of its product with the signal cannot lift a peak over it).
float ceilingBelow(double db) {
    const double linear = std::pow(10.0, (db - TruePeakLimiterKernel::DETECTOR_MARGIN_DB) / 20);
    const auto f = static_cast<float>(linear);
    return static_cast<double>(f) > linear ? std::nextafter(f, 0.0f) : f;
}

}  // namespace

TruePeakLimiterKernel::TruePeakLimiterKernel(float sampleRate, int maxFrames,
                                             TruePeakLimiterSettings settings)
    : ceiling_(ceilingBelow(settings.ceilingDb)),
      window_(std::max(1, static_cast<int>(std::lround(settings.lookAhead * sampleRate)))),
      hold_(window_ + 2 * GUARD),
      latency_(INTERPOLATOR_DELAY + window_ - 1 + GUARD),
      maxFrames_(std::max(1, maxFrames)),
      releaseCoef_(1 - std::exp(-1 / (std::max(1e-4, settings.release) * sampleRate))) {
    for (auto& line : line_) line.assign(static_cast<std::size_t>(latency_ + maxFrames_), 0.0f);
    peak_.assign(static_cast<std::size_t>(maxFrames_), 0.0f);
    gain_.assign(static_cast<std::size_t>(maxFrames_), 1.0f);
    held_.assign(static_cast<std::size_t>(hold_ + 1), Held{0, 1.0f});
    box_.assign(static_cast<std::size_t>(window_), 0.0);
    interpolatorPhases();  // built here, not on the render thread
}

void TruePeakLimiterKernel::reset() noexcept {
    for (auto& line : line_) std::fill(line.begin(), line.end(), 0.0f);
    heldFirst_ = heldCount_ = 0;
    release_ = 1.0;
    std::fill(box_.begin(), box_.end(), 0.0);
    boxPos_ = boxCount_ = 0;
    boxSum_ = 0;
    frame_ = 0;
    reduction_.store(0.0f, std::memory_order_relaxed);
}

// peak_[i] = the largest absolute value of the four phases of both channels at frame i. The
// loops run across the block, tap by tap, so each is one vectorised multiply-add.
void TruePeakLimiterKernel::detect(int frames) noexcept {
    const Phases& phases = interpolatorPhases();
    float* __restrict peak = peak_.data();
    float* __restrict acc = gain_.data();  // scratch until the gains are computed
    std::fill(peak, peak + frames, 0.0f);
    for (int c = 0; c < CHANNELS; ++c) {
        const float* __restrict x = line_[static_cast<std::size_t>(c)].data() + latency_;
        for (int i = 0; i < frames; ++i)
            peak[i] = std::max(peak[i], std::fabs(x[i - INTERPOLATOR_DELAY]));
        for (int p = 1; p < OVERSAMPLING; ++p) {
            const auto& h = phases[static_cast<std::size_t>(p)];
            std::fill(acc, acc + frames, 0.0f);
            for (int t = 0; t < TAPS_PER_PHASE; ++t) {
                const float k = h[static_cast<std::size_t>(t)];
                const float* __restrict xt = x - t;
                for (int i = 0; i < frames; ++i) acc[i] += k * xt[i];
            }
            for (int i = 0; i < frames; ++i) peak[i] = std::max(peak[i], std::fabs(acc[i]));
        }
    }
}

void TruePeakLimiterKernel::computeGains(int frames) noexcept {
    const int capacity = hold_ + 1;
    auto at = [&](int k) -> Held& { return held_[static_cast<std::size_t>(k % capacity)]; };
    for (int i = 0; i < frames; ++i) {
        const int64_t f = frame_ + i;
        const float p = peak_[static_cast<std::size_t>(i)];
        if (p > ceiling_) {
            const float need = ceiling_ / p;
            while (heldCount_ > 0 && at(heldFirst_ + heldCount_ - 1).need >= need) --heldCount_;
            at(heldFirst_ + heldCount_) = Held{f, need};
            ++heldCount_;
        }
        while (heldCount_ > 0 && at(heldFirst_).frame <= f - hold_) {
            heldFirst_ = (heldFirst_ + 1) % capacity;
            --heldCount_;
        }
        if (release_ < 1.0) {
            release_ += (1.0 - release_) * releaseCoef_;
            if (1.0 - release_ < RELEASE_SNAP) release_ = 1.0;
        }
        if (heldCount_ > 0) release_ = std::min(release_, static_cast<double>(at(heldFirst_).need));

        const double depth = 1.0 - release_;
        double& slot = box_[static_cast<std::size_t>(boxPos_)];
        boxCount_ += (depth != 0.0) - (slot != 0.0);
        boxSum_ += depth - slot;
        slot = depth;
        if (++boxPos_ == window_) boxPos_ = 0;
        double gain = 1.0;
        if (boxCount_ == 0) {
            boxSum_ = 0;  // no rounding residue survives a return to rest
        } else {
            gain = std::min(1.0, 1.0 - boxSum_ / window_);
        }
        gain_[static_cast<std::size_t>(i)] = static_cast<float>(gain);
    }
}

void TruePeakLimiterKernel::process(const float* const* in, float* const* out,
                                    int frames) noexcept {
    frames = std::clamp(frames, 0, maxFrames_);
    for (int c = 0; c < CHANNELS; ++c) {
        std::memcpy(line_[static_cast<std::size_t>(c)].data() + latency_, in[c],
                    sizeof(float) * static_cast<std::size_t>(frames));
    }
    detect(frames);
    int over = 0;
    for (int i = 0; i < frames; ++i) over += peak_[static_cast<std::size_t>(i)] > ceiling_;

    float deepest = 1.0f;
    if (over == 0 && idle()) {
        for (int c = 0; c < CHANNELS; ++c) {
            std::memmove(out[c], line_[static_cast<std::size_t>(c)].data(),
                         sizeof(float) * static_cast<std::size_t>(frames));
        }
    } else {
        computeGains(frames);
        const float* __restrict gain = gain_.data();
        for (int c = 0; c < CHANNELS; ++c) {
            const float* __restrict x = line_[static_cast<std::size_t>(c)].data();
            float* y = out[c];
            for (int i = 0; i < frames; ++i) y[i] = x[i] * gain[i];
        }
        for (int i = 0; i < frames; ++i) deepest = std::min(deepest, gain[i]);
    }
    for (auto& line : line_) {
        std::memmove(line.data(), line.data() + frames,
                     sizeof(float) * static_cast<std::size_t>(latency_));
    }
    frame_ += frames;
    reduction_.store(deepest < 1.0f ? 20.0f * std::log10(deepest) : 0.0f,
                     std::memory_order_relaxed);
}

}  // namespace tovu::webaudio::dsp
