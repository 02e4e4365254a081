#pragma once
// A look-ahead true-peak limiter: holds the true peak of a stereo signal at or under a ceiling,
// and leaves it untouched while it stays under.
//
// True peak, as ITU-R BS.1770-4 Annex 2 measures it: the largest absolute value of the signal
// interpolated 4x. Each channel runs through a polyphase interpolator whose phase 0 is the
// sample itself and whose phases 1..3 are a windowed sinc (24 taps, Kaiser window, each phase
// normalised to unity gain at DC) between two samples: within 0.01 dB of the band-limited
// signal up to 0.4 of the rate, so the detector does not under-read the shaper's overtones. The
// detector of a frame is the largest absolute value of the four phases of both channels (linked:
// one gain for both ears, so the image does not move).
//
// Gain, per frame, from need = min(1, ceiling / true peak):
//   held    = the smallest need of the last H = W + 2·GUARD frames
//   release = min(held, release + (1 − release)·(1 − e^(−1/(τ·rate))))   (snapped to 1 when it
//             comes within RELEASE_SNAP of it)
//   gain    = the mean of `release` over the last W frames (the look-ahead window)
// and the output is the input delayed by latencyFrames() = INTERPOLATOR_DELAY + W − 1 + GUARD,
// times that gain. The mean falls linearly over the W frames before a peak, so the gain has
// fully arrived when the peak leaves and stays down for GUARD frames either side of it (the
// interpolator's reach); after the hold it recovers exponentially with τ `release`. While no
// frame needs a reduction the gain is exactly 1 and the output is the input delayed, sample for
// sample.
//
// Cost: the interpolation and the detector are loops across the block (vectorised); while
// nothing needs reducing, a block is one such pass and a copy through the delay line. The gain
// computer runs per frame only while a reduction is held or releasing.
//
// Threading: constructed on the control thread (every buffer sized there); process() and
// reset() on the render thread, allocation-free; reduction() from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tovu::webaudio::dsp {

struct TruePeakLimiterSettings {
    double ceilingDb = -1.0;   // dBTP
    double lookAhead = 0.002;  // s: the attack is spread over this window
    double release = 0.15;     // s: time constant of the recovery
};

class TruePeakLimiterKernel {
  public:
    static constexpr int CHANNELS = 2;
    static constexpr int OVERSAMPLING = 4;
    static constexpr int TAPS_PER_PHASE = 24;
    // The interpolated values of frame n lie between input frames n − 12 and n − 11.
    static constexpr int INTERPOLATOR_DELAY = TAPS_PER_PHASE / 2;
    // Frames either side of a peak that share its gain.
    static constexpr int GUARD = 8;
    static constexpr double RELEASE_SNAP = 1e-6;
    // The detector aims this far under the ceiling: what its 24 taps can under-read, against
    // an exact interpolation, on a drive's overtones crowding the top of the band (measured
    // 0.004 dB on the engine's loudest field; a tone at 0.45 of the rate alone could still
    // slip 0.8 dB through, and this instrument makes none).
    static constexpr double DETECTOR_MARGIN_DB = 0.05;

    // Control thread. `maxFrames` is the largest block process() will be given.
    TruePeakLimiterKernel(float sampleRate, int maxFrames, TruePeakLimiterSettings settings = {});

    // Render thread, allocation-free. Two channels in, two out; in and out may alias.
    // frames ≤ maxFrames.
    void process(const float* const* in, float* const* out, int frames) noexcept;
    void reset() noexcept;

    // The fixed delay from input to output, in frames.
    int latencyFrames() const { return latency_; }
    int lookAheadFrames() const { return window_; }
    // The level the detector holds peaks to, linear: the ceiling less DETECTOR_MARGIN_DB.
    float ceiling() const { return ceiling_; }
    // The deepest reduction of the last processed block in dB (≤ 0; 0 when untouched).
    float reduction() const { return reduction_.load(std::memory_order_relaxed); }

  private:
    void detect(int frames) noexcept;
    bool idle() const { return heldCount_ == 0 && release_ == 1.0 && boxCount_ == 0; }
    void computeGains(int frames) noexcept;

    float ceiling_;
    int window_;  // W, the look-ahead window
    int hold_;    // H = W + 2·GUARD
    int latency_;
    int maxFrames_;
    double releaseCoef_;

    // Per channel: the last latency_ input frames, then the current block.
    std::array<std::vector<float>, CHANNELS> line_;
    std::vector<float> peak_;  // the detector, per frame of the block
    std::vector<float> gain_;  // the gain, per frame of the block

    // The sliding minimum of need over H frames: a monotonic queue (increasing values, older
    // first) of the needs below 1 only, in a ring of hold_ + 1 entries.
    struct Held {
        int64_t frame;
        float need;
    };
    std::vector<Held> held_;
    int heldFirst_ = 0;
    int heldCount_ = 0;
    double release_ = 1.0;
    // The last W depths (1 − release), their sum and how many are not zero.
    std::vector<double> box_;
    int boxPos_ = 0;
    int boxCount_ = 0;
    double boxSum_ = 0;
    int64_t frame_ = 0;
    std::atomic<float> reduction_{0.0f};
};

}  // namespace tovu::webaudio::dsp
