#pragma once
// Factor-two interpolation and decimation with linear-phase FIR lowpass filters (windowed
// sinc, Kaiser window), for the wave shaper's 2x and 4x oversampling: the interpolator
// removes the images zero-stuffing creates, the decimator removes what the shaper generated
// above the base rate's Nyquist before it can fold back. Buffers are sized at construction;
// process() does not allocate.
#include <vector>

namespace tovu::webaudio {

// Lowpass taps with cutoff at a quarter of the (high) sample rate.
std::vector<float> halfRateLowpass(int taps, double kaiserBeta);

class Interpolator2x {
  public:
    Interpolator2x(const std::vector<float>& taps, int maxFrames);
    // n input frames → 2n output frames.
    void process(const float* in, int n, float* out);
    void reset();

  private:
    std::vector<float> even_, odd_;  // polyphase branches, 2·h
    std::vector<float> buffer_;      // history then input
    int history_;
};

class Decimator2x {
  public:
    Decimator2x(const std::vector<float>& taps, int maxFrames);
    // n input frames (even) → n/2 output frames.
    void process(const float* in, int n, float* out);
    void reset();

  private:
    std::vector<float> taps_;
    std::vector<float> buffer_;
    int history_;
};

}  // namespace tovu::webaudio
