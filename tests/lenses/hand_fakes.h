#pragma once
// Stand-ins for the hand sensor's camera and detector, and a clock moved by hand.
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/hand/hand_sensor.h"
#include "lenses/handmade_services.h"

namespace tovu::lenses::testing {

namespace eh = engine::hand;

class FakeCamera final : public eh::HandCamera {
  public:
    bool hasService = true;
    std::optional<eh::SensorError> openError;
    bool deferOpen = false;  // keep the answer until answerOpen()
    bool liveAfterOpen = true;
    bool deliverFrames = true;
    int opens = 0;
    int closes = 0;

    bool available() const override { return hasService; }
    void open(const eh::CameraRequest&,
              std::function<void(std::optional<eh::SensorError>)> done) override {
        ++opens;
        open_ = !openError;
        live_ = open_ && liveAfterOpen;
        if (deferOpen) {
            pending_ = std::move(done);
            return;
        }
        done(openError);
    }
    void answerOpen() {
        auto done = std::move(pending_);
        pending_ = nullptr;
        if (done) done(openError);
    }
    bool live() const override { return live_; }
    std::optional<eh::VideoFrame> takeFrame() override {
        if (!open_ || !deliverFrames) return std::nullopt;
        frameTime_ += 1000.0 / 30;
        return eh::VideoFrame{640, 480, frameTime_, {}};
    }
    void close() override {
        if (open_) ++closes;
        open_ = false;
        live_ = false;
    }
    // The device is taken away while streaming.
    void end() {
        live_ = false;
        if (onEnded) onEnded();
    }
    bool isOpen() const { return open_; }

  private:
    bool open_ = false;
    bool live_ = false;
    double frameTime_ = 0;
    std::function<void(std::optional<eh::SensorError>)> pending_;
};

// Answers each detection from a script of the detector's call count.
class FakeDetector final : public eh::HandDetector {
  public:
    explicit FakeDetector(std::function<std::vector<eh::HandLandmarks>(int call)> script,
                          bool* failing = nullptr)
        : script_(std::move(script)), failing_(failing) {}
    std::vector<eh::HandLandmarks> detectForVideo(const eh::VideoFrame&, double) override {
        if (failing_ != nullptr && *failing_)
            throw std::runtime_error("the frame could not be processed");
        return script_(calls_++);
    }

  private:
    std::function<std::vector<eh::HandLandmarks>(int)> script_;
    bool* failing_;
    int calls_ = 0;
};

// A background runner that runs the work at once, on the caller's thread: the sensor's
// stages then follow the test's frames exactly.
inline void runAtOnce(std::function<void()> work) {
    work();
}

// A factory that makes a scripted detector, or fails at a stage.
inline eh::HandDetectorFactory detectorFactory(
    std::function<std::vector<eh::HandLandmarks>(int)> script, bool* failing = nullptr) {
    return [script = std::move(script),
            failing](const eh::HandDetectorOptions&) -> eh::DetectorOrFailure {
        return std::make_unique<FakeDetector>(script, failing);
    };
}
inline eh::HandDetectorFactory failingFactory(std::string stage, eh::SensorError error) {
    return [stage, error](const eh::HandDetectorOptions&) -> eh::DetectorOrFailure {
        return eh::DetectorFailure{stage, error};
    };
}

}  // namespace tovu::lenses::testing
