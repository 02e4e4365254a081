#pragma once
// The device sink's start and stop ramps: every start rises from silence and every stop first
// falls to it, each a straight line over a fixed number of frames, so a stream opened or
// closed mid-waveform (a new output device chosen while playing) never clicks.
//
// Threading: reset() on the control thread while the stream is stopped (the stream's start
// orders it before the audio thread's next apply()); requestFall() and silent() from any
// thread; apply() on the audio thread only, allocation- and lock-free.
#include <algorithm>
#include <atomic>

namespace tovu::webaudio {

class OutputRamp {
  public:
    void reset(double rampFrames) {
        gain_ = 0.0f;
        step_ = float(1.0 / std::max(1.0, rampFrames));
        fall_.store(false, std::memory_order_relaxed);
        silent_.store(false, std::memory_order_relaxed);
    }
    // The fall begins with the next period.
    void requestFall() { fall_.store(true, std::memory_order_release); }
    // The fall is complete: everything applied since is silence.
    bool silent() const { return silent_.load(std::memory_order_acquire); }

    // Scales `frames` frames of `channels` planar channels in place.
    void apply(float* const* out, int channels, int frames) noexcept {
        const float target = fall_.load(std::memory_order_acquire) ? 0.0f : 1.0f;
        if (gain_ == target) {
            if (target == 0.0f)
                for (int c = 0; c < channels; ++c) std::fill_n(out[c], frames, 0.0f);
            return;
        }
        for (int i = 0; i < frames; ++i) {
            gain_ =
                target > gain_ ? std::min(target, gain_ + step_) : std::max(target, gain_ - step_);
            for (int c = 0; c < channels; ++c) out[c][i] *= gain_;
        }
        if (gain_ == 0.0f && target == 0.0f) silent_.store(true, std::memory_order_release);
    }

  private:
    float gain_ = 0.0f;
    float step_ = 1.0f;
    std::atomic<bool> fall_{false};
    std::atomic<bool> silent_{false};
};

}  // namespace tovu::webaudio
