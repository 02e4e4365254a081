/*
 * Paces hand sampling and keeps smoothed rates, with every time passed in by the caller in
 * milliseconds, so the clock has no time source of its own. shouldSample gates a sample on a new
 * video time and a minimum interval, then updates the sample rate. noteRender and noteInference
 * fold each new reading into an eased average. snapshot reads the averages out, and reset starts
 * over with the same maximum rate.
 */
#include "engine/hand/hand_tracking_clock.h"

#include <algorithm>
#include <cmath>

namespace tovu::engine::hand {
namespace {

// A first reading is taken as is; later ones move a fixed share toward the new value.
double ease(double previous, double value, double keep, bool first) {
    // Example: with keep 0.82, a previous 30 and a new reading of 20, the result is 0.82·30 +
    // 0.18·20 = 28.2.
    return first ? value : keep * previous + (1 - keep) * value;
}

}  // namespace

// Example: ref 0.5 at 30 fps over 66.7 ms (two frames) gives 1 − 0.5² = 0.75. A NaN ref counts as
// 0, which gives an alpha of 0.
double timeAdjustedAlpha(double ref, std::optional<double> elapsedMs, double fps) {
    const double r = std::isnan(ref) ? 0 : std::clamp(ref, 0.0, 1.0);
    const double frameMs = 1000.0 / fps;
    const double elapsed = elapsedMs && std::isfinite(*elapsedMs) ? *elapsedMs : frameMs;
    return 1 - std::pow(1 - r, elapsed / frameMs);
}

HandTrackingClock::HandTrackingClock(double maxFps) : maxFps_(maxFps) {}

bool HandTrackingClock::shouldSample(double nowMs, double videoTimeMs) {
    // Non-finite times are refused before any state changes, so they can't poison the averages.
    if (!std::isfinite(nowMs) || !std::isfinite(videoTimeMs)) return false;
    // An unchanged video time means the camera has not advanced, so the same frame is never
    // sampled twice.
    if (lastVideo_ && *lastVideo_ == videoTimeMs) return false;
    // One millisecond of tolerance keeps a 30 fps camera at 30 samples.
    if (lastSample_ && nowMs - *lastSample_ < minIntervalMs() - 1) return false;
    // At the default 30 fps the minimum interval is 33.3 ms, so gaps from 32.3 ms upward pass the
    // check above.
    if (lastSample_) {
        // The floor of 1 ms guards against a zero gap and caps a single reading at 1000 fps.
        const double fps = 1000.0 / std::max(1.0, nowMs - *lastSample_);
        // The first sample has no interval and only sets lastSample_. At the second sample
        // samples_ is still 1, so the first measured rate is taken as is.
        sampleFps_ = ease(sampleFps_, fps, 0.82, samples_ <= 1);
    }
    lastSample_ = nowMs;
    lastVideo_ = videoTimeMs;
    ++samples_;
    return true;
}

void HandTrackingClock::noteRender(double nowMs) {
    if (lastRender_ && nowMs > *lastRender_) {
        const double fps = 1000.0 / (nowMs - *lastRender_);
        // A render rate of 0 marks "no reading yet". Times that don't increase are skipped, so
        // they never divide by zero or by a negative number.
        renderFps_ = ease(renderFps_, fps, 0.9, renderFps_ == 0);
    }
    lastRender_ = nowMs;
}

void HandTrackingClock::noteInference(double durationMs, double nowMs) {
    // lastResult_ is empty only before the first inference, so that first duration is taken as is.
    inferenceMs_ = ease(inferenceMs_, durationMs, 0.82, !lastResult_);
    lastResult_ = nowMs;
}

TrackingSnapshot HandTrackingClock::snapshot(double nowMs) const {
    TrackingSnapshot s;
    s.sampleFps = sampleFps_;
    s.renderFps = renderFps_;
    s.inferenceMs = inferenceMs_;
    // The age is floored at 0 in case nowMs comes earlier than the last result.
    if (lastResult_) s.resultAgeMs = std::max(0.0, nowMs - *lastResult_);
    s.sampleCount = samples_;
    return s;
}

// Rebuilding the object clears every time, average and count, and keeps only maxFps_.
void HandTrackingClock::reset() {
    *this = HandTrackingClock(maxFps_);
}

}  // namespace tovu::engine::hand
