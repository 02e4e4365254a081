#pragma once
// The DynamicsCompressorNode's processing (W3C Web Audio API processing model).
//
// The input is delayed by a fixed 6 ms look-ahead and multiplied by a reduction gain computed
// from the undelayed input, linked over the channels (the detector sees the largest absolute
// sample of all channels, one gain is applied to all). Per sample:
//   attenuation = 1 when |x| < 0.0001, else curve(|x|) / |x|
//   releasing   = attenuation > compressor gain
//   detector average += (attenuation − detector average) · detector rate, at most 1
//   releasing:  compressor gain ·= release rate, at most 1 (rises 10 dB in `release` s)
//   attacking:  compressor gain += (detector average − compressor gain) · attack rate
//   output = delayed x · compressor gain · makeup gain
// Choices the standard leaves open, made here: the detector rate is 1 (a peak detector: the
// envelope rates alone shape the response); the attack rate is a one-pole step with time
// constant `attack`; the release rate is the constant factor that raises the gain by 10 dB in
// `release` seconds; the knee is quadratic in dB between threshold and threshold + knee, with
// slope 1 at its start and 1/ratio at its end (continuous and smooth).
// Makeup gain = (1 / curve(1.0))^0.6, the standard's full-range makeup.
//
// Threading: process() and reset() on the render thread; reduction() from any thread.
#include <atomic>
#include <vector>

namespace tovu::webaudio::dsp {

// The k-rate parameter values for one render quantum, in the standard's units (dB, ratio,
// seconds). Values outside the standard's ranges are clamped into them.
struct CompressorParams {
    float threshold = -24.0f;  // [-100, 0]
    float knee = 30.0f;        // [0, 40]
    float ratio = 12.0f;       // [1, 20]
    float attack = 0.003f;     // [0, 1]
    float release = 0.25f;     // [0, 1]
};

class CompressorKernel {
  public:
    static constexpr int MAX_CHANNELS = 2;
    static constexpr double LOOK_AHEAD_SECONDS = 0.006;

    // Control thread: sizes the look-ahead line for the context rate.
    explicit CompressorKernel(float sampleRate);

    // Render thread, allocation-free. `channels` is 1 or 2 (more are treated as 2); in and out
    // may alias.
    void process(const float* const* in, float* const* out, int channels, int frames,
                 const CompressorParams& params) noexcept;
    void reset() noexcept;

    // The current gain reduction in dB (≤ 0; 0 when nothing is compressed), updated once per
    // processed block. Makeup gain is not part of it.
    float reduction() const { return reduction_.load(std::memory_order_relaxed); }

    // The static curve in dB (input level → output level, before makeup gain).
    static float curveDb(float inputDb, const CompressorParams& params);
    // The fixed makeup gain, linear.
    static float makeupGain(const CompressorParams& params);
    int lookAheadFrames() const { return delayFrames_; }

  private:
    float sampleRate_;
    int delayFrames_;
    std::vector<float> delayLine_;  // [MAX_CHANNELS][delayFrames_]
    int delayPosition_ = 0;
    float detectorAverage_ = 0.0f;
    float compressorGain_ = 1.0f;
    std::atomic<float> reduction_{0.0f};
};

}  // namespace tovu::webaudio::dsp
