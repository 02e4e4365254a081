#pragma once
// A hand detector that keeps the caller's thread free: each call hands the frame to a worker
// thread of its own (when the worker is busy the frame is skipped, as a camera skips frames a
// slow reader misses) and returns the hands of the newest detection the worker has finished,
// so results arrive one detection late. The sensing loop can then run on the interface thread
// while the models' tens of milliseconds run beside it.
//
// After the first frames nothing is allocated per call except the returned list: frames are
// copied into buffers that keep their size.
//
// Thread contract: one caller thread at a time (a HandDetector); the wrapped detector is used
// only by the worker.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand {

class BackgroundHandDetector final : public HandDetector {
  public:
    explicit BackgroundHandDetector(std::unique_ptr<HandDetector> detector);
    ~BackgroundHandDetector() override;
    BackgroundHandDetector(const BackgroundHandDetector&) = delete;
    BackgroundHandDetector& operator=(const BackgroundHandDetector&) = delete;

    // Starts a detection of this frame when the worker is free and returns the hands of the
    // newest finished one (none before the first). A detection that failed on the worker is
    // thrown here, once.
    std::vector<HandLandmarks> detectForVideo(const VideoFrame& frame, double timestampMs) override;
    // Waits until the worker has finished what it was given.
    void waitUntilIdle();

  private:
    void work();

    std::unique_ptr<HandDetector> detector_;
    std::mutex lock_;
    std::condition_variable changed_;
    VideoFrame submitted_;
    double submittedTime_ = 0;
    bool hasJob_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::vector<HandLandmarks> latest_;
    std::exception_ptr failure_;
    std::thread worker_;
};

// The detectors `factory` makes, each running in the background; failures pass through as made.
HandDetectorFactory inBackground(HandDetectorFactory factory);

}  // namespace tovu::engine::hand
