#include "webaudio/dsp/compressor_kernel.h"

#include <algorithm>
#include <cmath>

namespace tovu::webaudio::dsp {

namespace {

// Below −80 dBFS the detector treats the input as silence (the standard's 0.0001).
constexpr float SILENCE = 0.0001f;

CompressorParams clamped(const CompressorParams& p) {
    return {std::clamp(p.threshold, -100.0f, 0.0f), std::clamp(p.knee, 0.0f, 40.0f),
            std::clamp(p.ratio, 1.0f, 20.0f), std::clamp(p.attack, 0.0f, 1.0f),
            std::clamp(p.release, 0.0f, 1.0f)};
}

float curveDbClamped(float x, const CompressorParams& p) {
    const float slope = 1.0f / p.ratio;
    if (x <= p.threshold) return x;
    if (x < p.threshold + p.knee) {
        const float over = x - p.threshold;
        return x + (slope - 1.0f) * over * over / (2.0f * p.knee);
    }
    const float kneeEnd = p.threshold + p.knee * (1.0f + slope) / 2.0f;
    return kneeEnd + (x - p.threshold - p.knee) * slope;
}

}  // namespace

float CompressorKernel::curveDb(float inputDb, const CompressorParams& params) {
    return curveDbClamped(inputDb, clamped(params));
}

float CompressorKernel::makeupGain(const CompressorParams& params) {
    const float fullRangeGain = std::pow(10.0f, curveDb(0.0f, params) / 20.0f);
    return std::pow(1.0f / fullRangeGain, 0.6f);
}

CompressorKernel::CompressorKernel(float sampleRate)
    : sampleRate_(sampleRate),
      delayFrames_(std::max(1, int(std::lround(LOOK_AHEAD_SECONDS * sampleRate)))),
      delayLine_(std::size_t(MAX_CHANNELS) * std::size_t(delayFrames_), 0.0f) {}

void CompressorKernel::reset() noexcept {
    std::fill(delayLine_.begin(), delayLine_.end(), 0.0f);
    delayPosition_ = 0;
    detectorAverage_ = 0.0f;
    compressorGain_ = 1.0f;
    reduction_.store(0.0f, std::memory_order_relaxed);
}

void CompressorKernel::process(const float* const* in, float* const* out, int channels, int frames,
                               const CompressorParams& params) noexcept {
    const CompressorParams p = clamped(params);
    channels = std::clamp(channels, 1, MAX_CHANNELS);
    const float makeup = makeupGain(p);
    const float attackFrames = p.attack * sampleRate_;
    const float attackRate = attackFrames < 1e-3f ? 1.0f : 1.0f - std::exp(-1.0f / attackFrames);
    const float releaseFrames = std::max(p.release * sampleRate_, 1.0f);
    // 10 dB (a factor √10 in amplitude) per `release` seconds.
    const float releaseRate = std::exp(std::log(10.0f) * 0.5f / releaseFrames);

    float detectorAverage = detectorAverage_;
    float gain = compressorGain_;
    int position = delayPosition_;
    for (int i = 0; i < frames; ++i) {
        float level = 0.0f;
        for (int c = 0; c < channels; ++c) level = std::max(level, std::abs(in[c][i]));
        float attenuation = 1.0f;
        if (level >= SILENCE) {
            const float levelDb = 20.0f * std::log10(level);
            attenuation = std::pow(10.0f, (curveDbClamped(levelDb, p) - levelDb) / 20.0f);
        }
        const bool releasing = attenuation > gain;
        detectorAverage = std::min(attenuation, 1.0f);  // detector rate 1
        if (releasing) {
            gain = std::min(gain * releaseRate, 1.0f);
        } else {
            gain += (detectorAverage - gain) * attackRate;
        }
        const float applied = gain * makeup;
        for (int c = 0; c < channels; ++c) {
            float* line = delayLine_.data() + std::size_t(c) * std::size_t(delayFrames_);
            const float delayed = line[position];
            line[position] = in[c][i];
            out[c][i] = delayed * applied;
        }
        if (++position == delayFrames_) position = 0;
    }
    detectorAverage_ = detectorAverage;
    compressorGain_ = gain;
    delayPosition_ = position;
    reduction_.store(gain > 0.0f ? 20.0f * std::log10(gain) : -1000.0f, std::memory_order_relaxed);
}

}  // namespace tovu::webaudio::dsp
