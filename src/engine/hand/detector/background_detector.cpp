/*
 * Wraps a hand detector so detection runs on a dedicated worker thread. detectForVideo and the
 * worker meet under one mutex: the caller copies a frame into `submitted_` and sets `hasJob_` only
 * when the worker is idle, and the worker swaps that buffer out, detects without the lock, then
 * publishes either `latest_` or `failure_` and clears `busy_`. The condition variable wakes both
 * the worker and waitUntilIdle. The destructor sets `stopping_` and joins the worker.
 */
#include "engine/hand/detector/background_detector.h"

namespace tovu::engine::hand {

namespace {
// Copies a frame into a buffer that keeps its capacity, so that equal-sized frames allocate
// nothing.
void copyFrame(const VideoFrame& from, VideoFrame& to) {
    to.width = from.width;
    to.height = from.height;
    to.timeMs = from.timeMs;
    // assign reuses the destination's storage when it is large enough.
    to.rgb.assign(from.rgb.begin(), from.rgb.end());
}
}  // namespace

BackgroundHandDetector::BackgroundHandDetector(std::unique_ptr<HandDetector> detector)
    : detector_(std::move(detector)) {
    latest_.reserve(8);
    // The thread starts last in the body, after the wrapped detector is in place.
    worker_ = std::thread([this] { work(); });
}

BackgroundHandDetector::~BackgroundHandDetector() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock so the worker's wait predicate cannot miss it.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::vector<HandLandmarks> BackgroundHandDetector::detectForVideo(const VideoFrame& frame,
                                                                  double timestampMs) {
    std::unique_lock guard(lock_);
    if (failure_) {
        auto failure = failure_;
        failure_ = nullptr;
        // The stored failure is cleared before it is thrown, and this call submits no frame.
        std::rethrow_exception(failure);
    }
    // The newest finished result, taken before this frame is handed over.
    auto hands = latest_;
    // A frame arriving while a job is queued or running is dropped, not queued.
    if (!hasJob_ && !busy_) {
        copyFrame(frame, submitted_);
        submittedTime_ = timestampMs;
        hasJob_ = true;
        // Unlocking before notifying lets the woken worker take the lock at once.
        guard.unlock();
        changed_.notify_all();
    }
    return hands;
}

void BackgroundHandDetector::waitUntilIdle() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return !hasJob_ && !busy_; });
}

void BackgroundHandDetector::work() {
    VideoFrame working;
    std::vector<HandLandmarks> found;
    for (;;) {
        double time = 0;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [this] { return hasJob_ || stopping_; });
            // Stopping wins over a queued job, which is then never run.
            if (stopping_) return;
            // Swapping instead of copying lets both buffers keep their capacity across frames.
            std::swap(working, submitted_);
            time = submittedTime_;
            hasJob_ = false;
            busy_ = true;
        }
        std::exception_ptr failure;
        try {
            found = detector_->detectForVideo(working, time);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard guard(lock_);
            if (failure) {
                // A failed detection leaves the previous hands in `latest_`.
                failure_ = failure;
            } else {
                latest_.assign(found.begin(), found.end());
            }
            busy_ = false;
        }
        // Wakes waitUntilIdle as well as any later waits on the same condition.
        changed_.notify_all();
    }
}

HandDetectorFactory inBackground(HandDetectorFactory factory) {
    return [factory = std::move(factory)](const HandDetectorOptions& options) -> DetectorOrFailure {
        DetectorOrFailure made = factory(options);
        // Only a made detector is wrapped; a failure value is returned as it came.
        if (auto* detector = std::get_if<std::unique_ptr<HandDetector>>(&made))
            return std::make_unique<BackgroundHandDetector>(std::move(*detector));
        return made;
    };
}

}  // namespace tovu::engine::hand
