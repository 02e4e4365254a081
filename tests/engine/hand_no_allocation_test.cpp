// The sensing loop runs 30 times a second beside the audio: after its first frames the hand
// detector allocates nothing per frame but the list of hands it returns. A counting global
// operator new guards that, so this test is a program of its own.
#include <gtest/gtest.h>

#include "engine/hand/detector/hand_landmarker.h"
#include "hand_frames.h"
#include "support/counting_new.h"

using tovu::counting_new::allocations;

namespace tovu::engine::hand {
namespace {

TEST(HandNoAllocation, DetectingAndFollowingAllocateOnlyTheReturnedList) {
    auto made = makeHandLandmarker(TOVU_HAND_MODELS_DIR, HandDetectorOptions{});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HandDetector>>(made));
    auto& detector = *std::get<std::unique_ptr<HandDetector>>(made);
    const auto frames = tools::handTestFrames();
    const auto hands = tools::renderTestFrame(frames.at(5));  // two hands
    const auto plain = tools::renderTestFrame(frames.at(0));
    double time = 0;
    // Warm-up: searching, following, losing and finding again.
    for (const auto* frame : {&hands, &hands, &plain, &hands, &hands}) {
        detector.detectForVideo(*frame, time += 33);
    }
    struct Step {
        const char* what;
        const VideoFrame* frame;
        std::size_t hands;
        long allocations;
    };
    const Step steps[] = {
        {"following two hands", &hands, 2, 1},
        {"searching an empty frame", &plain, 0, 0},
        {"finding two hands", &hands, 2, 1},
        {"following again", &hands, 2, 1},
    };
    for (const auto& step : steps) {
        const long before = allocations.load();
        const auto found = detector.detectForVideo(*step.frame, time += 33);
        EXPECT_EQ(allocations.load() - before, step.allocations) << step.what;
        EXPECT_EQ(found.size(), step.hands) << step.what;
    }
}

}  // namespace
}  // namespace tovu::engine::hand
