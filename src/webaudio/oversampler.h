#pragma once
// Factor-two interpolation and decimation with linear-phase half-band FIR lowpass filters
// (windowed sinc, Kaiser window), for the wave shaper's 2x and 4x oversampling: the
// interpolator removes the images zero-stuffing creates, the decimator removes what the
// shaper generated above the base rate's Nyquist before it can fold back.
//
// A half-band filter of odd centre index has every second tap zero, so each stage runs as
// one dense dot product over the even taps plus a single centre tap (half the work of the
// plain filter). The dot products of a whole block are computed tap by tap across the block
// (the transposed form), which vectorises without gathers. Buffers are sized at
// construction; process() does not allocate.
#include <vector>

namespace tovu::webaudio {

// Half-band lowpass taps (cutoff at a quarter of the high rate). `taps` must be 4k + 3 so the
// centre index is odd.
std::vector<float> halfRateLowpass(int taps, double kaiserBeta);

class Interpolator2x {
  public:
    Interpolator2x(const std::vector<float>& taps, int maxFrames);
    // n input frames → 2n output frames.
    void process(const float* in, int n, float* out) noexcept;
    void reset() noexcept;

  private:
    std::vector<float> dense_;  // 2·h[even], reversed for a forward dot product
    float centre_;              // 2·h[centre]
    int centreDelay_;
    std::vector<float> buffer_;  // history then input
    std::vector<float> sums_;    // the even outputs of one block
    int history_;
};

class Decimator2x {
  public:
    Decimator2x(const std::vector<float>& taps, int maxFrames);
    // n input frames (even) → n/2 output frames.
    void process(const float* in, int n, float* out) noexcept;
    void reset() noexcept;

  private:
    std::vector<float> dense_;  // h[even], reversed
    float centre_;
    int centreDelay_;
    std::vector<float> even_, odd_;  // the input split into its two phases, with history
    int history_;
};

}  // namespace tovu::webaudio
