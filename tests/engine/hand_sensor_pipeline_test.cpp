// The sensing loop without a device: a replaying camera hands drawn frames to our detector,
// as the HANDMADE lens does with the real camera, and the hands come out where they were drawn
// and when.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/hand/detector/hand_landmarker.h"
#include "engine/hand/detector/replay_camera.h"
#include "hand_frames.h"

namespace tovu::engine::hand {
namespace {

const std::filesystem::path MODELS = TOVU_HAND_MODELS_DIR;

// A hand crossing the frame from left to right over twelve frames, then gone for three.
std::vector<tools::TestFrameSpec> crossingHand() {
    std::vector<tools::TestFrameSpec> specs;
    // The first hand field steps by 0.04 a frame, from 0.30 at frame 0 to 0.74 at frame 11; the
    // three "gone" frames draw no hand, so the detector must report none for them.
    for (int i = 0; i < 12; ++i) {
        specs.push_back({"crossing",
                         640,
                         480,
                         tools::Backdrop::Graded,
                         {{0.3 + 0.04 * i, 0.55, 110, 0.02 * i, false}}});
    }
    for (int i = 0; i < 3; ++i) specs.push_back({"gone", 640, 480, tools::Backdrop::Graded, {}});
    return specs;
}

TEST(HandSensorPipeline, AReplayedCameraDrivesTheDetectorFrameByFrame) {
    const auto specs = crossingHand();
    std::vector<VideoFrame> frames;
    for (const auto& s : specs) frames.push_back(tools::renderTestFrame(s));
    ReplayCamera camera(std::move(frames));
    // The factory returns either a detector or a DetectorFailure, and the failure's message is
    // printed when it fails.
    auto made = handLandmarkerFactory(MODELS)(HandDetectorOptions{});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HandDetector>>(made))
        << std::get<DetectorFailure>(made).error.message;
    auto& detector = *std::get<std::unique_ptr<HandDetector>>(made);

    // The outer optional is set once the callback has run; an empty inner optional means the
    // camera opened with no error.
    std::optional<std::optional<SensorError>> opened;
    camera.open(CameraRequest{}, [&](std::optional<SensorError> e) { opened = e; });
    ASSERT_TRUE(opened.has_value());
    ASSERT_FALSE(opened->has_value());
    ASSERT_TRUE(camera.live());

    std::size_t index = 0;
    double lastTime = -1;
    // takeFrame yields frames until the replay runs out, each with a strictly later time, and
    // detectForVideo is given that time.
    while (auto frame = camera.takeFrame()) {
        SCOPED_TRACE(index);
        EXPECT_GT(frame->timeMs, lastTime);
        lastTime = frame->timeMs;
        const auto hands = detector.detectForVideo(*frame, frame->timeMs);
        const auto& spec = specs[index++];
        // The count must match the drawn hands exactly; frames with no hand skip the position
        // checks.
        ASSERT_EQ(hands.size(), spec.hands.size());
        if (hands.empty()) continue;
        const auto drawn = tools::drawnHandPoints(spec.hands[0], spec.width, spec.height);
        // The wrist and the middle fingertip follow the drawn hand across the frame.
        EXPECT_LT(std::hypot(hands[0][0].x - drawn[0].x, hands[0][0].y - drawn[0].y), 0.035);
        // Landmark 0 is checked against drawn point 0 and landmark 12 against drawn point 3, each
        // within 0.035 in the landmarks' own coordinates.
        EXPECT_LT(std::hypot(hands[0][12].x - drawn[3].x, hands[0][12].y - drawn[3].y), 0.035);
    }
    // Every replayed frame was consumed and checked.
    EXPECT_EQ(index, specs.size());
}

TEST(HandSensorPipeline, TheReplayCameraPlaysTheFailingCameras) {
    std::optional<SensorError> answer;
    int answers = 0;
    const auto record = [&](std::optional<SensorError> e) {
        answer = std::move(e);
        ++answers;
    };
    ReplayCamera none({}, false);
    EXPECT_FALSE(none.available());
    none.open(CameraRequest{}, record);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->name, "NotFoundError");

    ReplayCamera refusing({VideoFrame{}});
    refusing.refuseWith({"NotAllowedError", "refused"});
    refusing.open(CameraRequest{}, record);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->name, "NotAllowedError");
    EXPECT_FALSE(refusing.live());
    EXPECT_FALSE(refusing.takeFrame());

    ReplayCamera dead({VideoFrame{}});
    // openDead makes open report no error although the camera is not live, which is why answer is
    // empty here.
    dead.openDead();
    dead.open(CameraRequest{}, record);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(dead.live());

    ReplayCamera slow({VideoFrame{}});
    // holdAnswer defers the callback until answerOpen; the second answerOpen does not answer
    // again, so the callback runs exactly once.
    slow.holdAnswer();
    answers = 0;
    slow.open(CameraRequest{}, record);
    EXPECT_EQ(answers, 0);
    slow.answerOpen();
    slow.answerOpen();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(slow.live());
    bool ended = false;
    slow.onEnded = [&] { ended = true; };
    // Ending the track fires onEnded and leaves the camera with no live stream and no frames.
    slow.endTrack();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(slow.live());
    EXPECT_FALSE(slow.takeFrame());
}

}  // namespace
}  // namespace tovu::engine::hand
