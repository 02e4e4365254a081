#pragma once
// The pace of hand sensing: at most 30 samples per second however fast the camera delivers,
// smoothing that behaves the same at any sample rate, and the rates the lens reports.
#include <optional>

namespace tovu::engine::hand {

inline constexpr double DEFAULT_HAND_TRACKING_FPS = 30;

// The smoothing factor that moves as far in `elapsedMs` as `ref` moves in one frame at `fps`:
// 1 − (1 − clamp01(ref))^(elapsed / (1000 / fps)). A missing elapsed time counts as one frame.
double timeAdjustedAlpha(double ref, std::optional<double> elapsedMs,
                         double fps = DEFAULT_HAND_TRACKING_FPS);

struct TrackingSnapshot {
    double sampleFps = 0;
    double renderFps = 0;
    double inferenceMs = 0;
    std::optional<double> resultAgeMs;  // since the last result, none before one
    long sampleCount = 0;
};

class HandTrackingClock {
  public:
    explicit HandTrackingClock(double maxFps = DEFAULT_HAND_TRACKING_FPS);
    double minIntervalMs() const { return 1000.0 / maxFps_; }
    // Whether a sample is due at `nowMs` for the video frame at `videoTimeMs`; a yes counts the
    // sample and updates the sample rate.
    bool shouldSample(double nowMs, double videoTimeMs);
    void noteRender(double nowMs);
    void noteInference(double durationMs, double nowMs);
    TrackingSnapshot snapshot(double nowMs) const;
    void reset();

  private:
    double maxFps_;
    std::optional<double> lastSample_, lastVideo_, lastRender_, lastResult_;
    double sampleFps_ = 0, renderFps_ = 0, inferenceMs_ = 0;
    long samples_ = 0;
};

}  // namespace tovu::engine::hand
