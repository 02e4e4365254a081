#pragma once
// A camera without a device: it replays the frames it was given, in order, each once, and can
// be told to behave like the cameras that fail (refuse to open, open with a dead track, never
// answer, end while open). The tests drive the sensor with it; it needs no thread of its own,
// since every answer comes from a call on the caller's thread.
//
// Thread contract: one thread, the one that calls it (the interface thread).
#include <vector>

#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand {

class ReplayCamera final : public HandCamera {
  public:
    // Frames without a time of their own get 1000 / 30 ms per frame.
    explicit ReplayCamera(std::vector<VideoFrame> frames, bool available = true);

    // open() answers with this error instead.
    void refuseWith(SensorError error) { refusal_ = std::move(error); }
    // open() succeeds but the track is not live.
    void openDead() { openDead_ = true; }
    // open() keeps its answer until answerOpen() (a camera slow to start, or one that never
    // does).
    void holdAnswer() { holdAnswer_ = true; }
    void answerOpen();
    // The track ends while open: live() turns false and onEnded is called.
    void endTrack();

    bool available() const override { return available_; }
    void open(const CameraRequest& request,
              std::function<void(std::optional<SensorError>)> done) override;
    bool live() const override { return open_ && live_; }
    std::optional<VideoFrame> takeFrame() override;
    void close() override;

    const CameraRequest& lastRequest() const { return request_; }
    std::size_t framesLeft() const { return frames_.size() - next_; }

  private:
    std::vector<VideoFrame> frames_;
    std::size_t next_ = 0;
    bool available_;
    std::optional<SensorError> refusal_;
    bool openDead_ = false;
    bool holdAnswer_ = false;
    bool open_ = false;
    bool live_ = false;
    CameraRequest request_;
    std::function<void(std::optional<SensorError>)> pending_;
};

}  // namespace tovu::engine::hand
