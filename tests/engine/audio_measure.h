#pragma once
// Measuring rendered audio: magnitudes at given frequencies (FFTW, Hann window), RMS and
// envelopes, a whole engine rendered offline, and a hand-stepped real-time context for tests that
// change the engine mid-render.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "engine/audio_engine.h"
#include "webaudio/audio_context.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine::testing {

// Both channels of a render.
struct StereoRender {
    std::vector<float> left, right;
};

// Builds an engine with `options` on an offline context at `rate`, lets `setup` shape it,
// engages and renders `seconds`.
template <typename Setup>
StereoRender renderEngine(float rate, double seconds, const AudioEngineOptions& options,
                          Setup setup) {
    webaudio::OfflineAudioContext ctx(2, static_cast<int64_t>(seconds * rate), rate);
    AudioEngine engine(ctx, options);
    setup(engine);
    engine.engage();
    auto out = ctx.startRendering();
    const float* l = out->channelData(0);
    const float* r = out->channelData(1);
    return {{l, l + out->length()}, {r, r + out->length()}};
}

// The magnitude spectrum of `x` (Hann-windowed, zero-padded to a power of two at least 4× the
// length, so a peak between bins is not lost), normalised so a full-scale sine reads about 1.
class Spectrum {
  public:
    Spectrum(std::span<const float> x, double rate) : rate_(rate) {
        std::size_t n = 1;
        while (n < x.size() * 4) n <<= 1;
        n_ = n;
        std::vector<float> in(n, 0.0f);
        double windowSum = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double w =
                0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(x.size() - 1));
            in[i] = static_cast<float>(x[i] * w);
            windowSum += w;
        }
        auto* out = fftwf_alloc_complex(n / 2 + 1);
        fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out, FFTW_ESTIMATE);
        fftwf_execute(plan);
        mags_.resize(n / 2 + 1);
        for (std::size_t k = 0; k < mags_.size(); ++k) {
            mags_[k] = 2 * std::hypot(out[k][0], out[k][1]) / windowSum;
        }
        fftwf_destroy_plan(plan);
        fftwf_free(out);
    }

    // The largest magnitude within ±tolerance Hz of hz.
    double at(double hz, double tolerance = 1.0) const {
        const auto lo = static_cast<std::size_t>(std::max(0.0, (hz - tolerance) * n_ / rate_));
        const auto hi =
            std::min(mags_.size() - 1, static_cast<std::size_t>((hz + tolerance) * n_ / rate_));
        double best = 0;
        for (std::size_t k = lo; k <= hi; ++k) best = std::max(best, mags_[k]);
        return best;
    }

    // The frequency of the largest magnitude between lo and hi Hz.
    double peakHz(double lo, double hi) const {
        const auto a = static_cast<std::size_t>(lo * n_ / rate_);
        const auto b = std::min(mags_.size() - 1, static_cast<std::size_t>(hi * n_ / rate_));
        std::size_t best = a;
        for (std::size_t k = a; k <= b; ++k) {
            if (mags_[k] > mags_[best]) best = k;
        }
        return double(best) * rate_ / double(n_);
    }

  private:
    double rate_;
    std::size_t n_ = 0;
    std::vector<double> mags_;
};

inline double rms(std::span<const float> x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// RMS over consecutive windows of `window` frames.
inline std::vector<double> envelope(std::span<const float> x, std::size_t window) {
    std::vector<double> env;
    for (std::size_t i = 0; i + window <= x.size(); i += window)
        env.push_back(rms(x.subspan(i, window)));
    return env;
}

// A real-time context rendered by hand, so a test can change the engine between blocks.
class SteppedContext {
  public:
    explicit SteppedContext(float rate = 48000) : ctx(rate, 2) {}

    // Renders `seconds` and appends them to the recorded channels.
    void render(double seconds) {
        const auto frames = static_cast<std::size_t>(seconds * ctx.sampleRate());
        const std::size_t start = left.size();
        left.resize(start + frames);
        right.resize(start + frames);
        constexpr std::size_t BLOCK = 512;
        for (std::size_t done = 0; done < frames; done += BLOCK) {
            const std::size_t n = std::min(BLOCK, frames - done);
            float* out[2] = {left.data() + start + done, right.data() + start + done};
            ctx.render(out, 2, nullptr, 0, static_cast<int>(n));
            ctx.dispatchEvents();
        }
    }

    // The last `seconds` of a channel.
    std::span<const float> tail(const std::vector<float>& channel, double seconds) const {
        const auto n = static_cast<std::size_t>(seconds * ctx.sampleRate());
        return std::span<const float>(channel).last(std::min(n, channel.size()));
    }

    webaudio::AudioContext ctx;
    std::vector<float> left, right;
};

}  // namespace tovu::engine::testing
