// The background detector: frames go to its worker when it is free, results come back one
// detection late, frames arriving while it works are skipped, failures surface once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine/hand/detector/background_detector.h"

namespace tovu::engine::hand {
namespace {

// A detector that sees one hand whose wrist x is the frame's time in seconds, remembers the
// times it was given, fails at a chosen time, and can be held until released.
class ScriptedDetector : public HandDetector {
  public:
    struct Shared {
        std::mutex lock;
        std::condition_variable released;
        bool hold = false;
        std::vector<double> seen;
        double failAt = -1;
    };
    explicit ScriptedDetector(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::vector<HandLandmarks> detectForVideo(const VideoFrame& frame, double time) override {
        std::unique_lock guard(shared_->lock);
        shared_->released.wait(guard, [&] { return !shared_->hold; });
        shared_->seen.push_back(time);
        if (time == shared_->failAt) throw std::runtime_error("refused");
        HandLandmarks hand{};
        hand[0].x = frame.timeMs / 1000.0;
        return {hand};
    }

  private:
    std::shared_ptr<Shared> shared_;
};

VideoFrame frameAt(double timeMs) {
    VideoFrame f;
    f.width = 2;
    f.height = 2;
    f.timeMs = timeMs;
    f.rgb.assign(12, 0);
    return f;
}

TEST(BackgroundHandDetector, ResultsArriveOneDetectionLate) {
    auto shared = std::make_shared<ScriptedDetector::Shared>();
    BackgroundHandDetector detector(std::make_unique<ScriptedDetector>(shared));
    EXPECT_TRUE(detector.detectForVideo(frameAt(100), 100).empty());
    detector.waitUntilIdle();
    auto hands = detector.detectForVideo(frameAt(200), 200);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_DOUBLE_EQ(hands[0][0].x, 0.1);
    detector.waitUntilIdle();
    hands = detector.detectForVideo(frameAt(300), 300);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_DOUBLE_EQ(hands[0][0].x, 0.2);
    detector.waitUntilIdle();
    std::lock_guard guard(shared->lock);
    EXPECT_EQ(shared->seen, (std::vector<double>{100, 200, 300}));
}

TEST(BackgroundHandDetector, FramesArrivingWhileItWorksAreSkipped) {
    auto shared = std::make_shared<ScriptedDetector::Shared>();
    shared->hold = true;
    BackgroundHandDetector detector(std::make_unique<ScriptedDetector>(shared));
    detector.detectForVideo(frameAt(100), 100);  // taken by the worker, which is held
    for (double t : {133.0, 166.0, 200.0}) {
        EXPECT_TRUE(detector.detectForVideo(frameAt(t), t).empty());
    }
    {
        std::lock_guard guard(shared->lock);
        shared->hold = false;
    }
    shared->released.notify_all();
    detector.waitUntilIdle();
    const auto hands = detector.detectForVideo(frameAt(233), 233);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_DOUBLE_EQ(hands[0][0].x, 0.1);
    detector.waitUntilIdle();
    std::lock_guard guard(shared->lock);
    // The frames handed over while frame 100 waited or was being detected never reached the
    // detector.
    EXPECT_EQ(shared->seen, (std::vector<double>{100, 233}));
}

TEST(BackgroundHandDetector, AFailureIsThrownOnceByTheNextCall) {
    auto shared = std::make_shared<ScriptedDetector::Shared>();
    shared->failAt = 100;
    BackgroundHandDetector detector(std::make_unique<ScriptedDetector>(shared));
    detector.detectForVideo(frameAt(100), 100);
    detector.waitUntilIdle();
    EXPECT_THROW(detector.detectForVideo(frameAt(200), 200), std::runtime_error);
    // The failing call handed nothing over; the next one does, and its result follows.
    EXPECT_TRUE(detector.detectForVideo(frameAt(300), 300).empty());
    detector.waitUntilIdle();
    const auto hands = detector.detectForVideo(frameAt(400), 400);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_DOUBLE_EQ(hands[0][0].x, 0.3);
}

// A factory's detectors run in the background (their results one detection late); a
// failure to make one passes through with its stage.
TEST(BackgroundHandDetector, AFactoryInTheBackground) {
    auto shared = std::make_shared<ScriptedDetector::Shared>();
    bool fail = false;
    const HandDetectorFactory factory =
        inBackground([&](const HandDetectorOptions&) -> DetectorOrFailure {
            if (fail) return DetectorFailure{"model", {"ModelLoadError", "no model"}};
            return std::make_unique<ScriptedDetector>(shared);
        });
    DetectorOrFailure made = factory(HandDetectorOptions{});
    auto* detector = std::get_if<std::unique_ptr<HandDetector>>(&made);
    ASSERT_NE(detector, nullptr);
    auto* background = dynamic_cast<BackgroundHandDetector*>(detector->get());
    ASSERT_NE(background, nullptr);
    EXPECT_TRUE(background->detectForVideo(frameAt(100), 100).empty());
    background->waitUntilIdle();
    EXPECT_EQ(background->detectForVideo(frameAt(200), 200).size(), 1u);
    background->waitUntilIdle();

    fail = true;
    made = factory(HandDetectorOptions{});
    const auto* failure = std::get_if<DetectorFailure>(&made);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, "model");
    EXPECT_EQ(failure->error.name, "ModelLoadError");
}

}  // namespace
}  // namespace tovu::engine::hand
