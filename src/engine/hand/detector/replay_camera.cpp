/*
 * Replays stored frames as a camera. open records the request and callback and answers at once
 * unless holdAnswer was set, in which case answerOpen gives the answer later: a not-found error
 * when unavailable, otherwise the set refusal, otherwise success with a live or dead track.
 * takeFrame hands out one frame per call, and only while live. close drops any unanswered
 * callback.
 */
#include "engine/hand/detector/replay_camera.h"

namespace tovu::engine::hand {

ReplayCamera::ReplayCamera(std::vector<VideoFrame> frames, bool available)
    : frames_(std::move(frames)), available_(available) {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        // Frame 0 may keep time 0; any later frame with time 0 gets i·1000/30, so frame 3 gets 100
        // ms.
        if (frames_[i].timeMs == 0 && i > 0) frames_[i].timeMs = static_cast<double>(i) * 1000 / 30;
    }
}

void ReplayCamera::open(const CameraRequest& request,
                        std::function<void(std::optional<SensorError>)> done) {
    request_ = request;
    pending_ = std::move(done);
    if (!holdAnswer_) answerOpen();
}

void ReplayCamera::answerOpen() {
    if (!pending_) return;
    // The callback is moved out and cleared before it runs, so a second answerOpen does nothing.
    auto done = std::move(pending_);
    pending_ = nullptr;
    if (!available_) {
        done(SensorError{"NotFoundError", "no camera was found"});
        return;
    }
    if (refusal_) {
        done(refusal_);
        return;
    }
    open_ = true;
    live_ = !openDead_;
    done(std::nullopt);
}

void ReplayCamera::endTrack() {
    if (!open_ || !live_) return;
    live_ = false;
    if (onEnded) onEnded();
}

std::optional<VideoFrame> ReplayCamera::takeFrame() {
    if (!live() || next_ >= frames_.size()) return std::nullopt;
    return frames_[next_++];
}

void ReplayCamera::close() {
    open_ = false;
    live_ = false;
    pending_ = nullptr;
}

}  // namespace tovu::engine::hand
