// The hand detector end to end on drawn frames: hands found where they are drawn and nowhere
// else, followed from frame to frame, lost and found again; the geometry of its regions; and
// the failure stages its factory reports.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "engine/hand/detector/hand_geometry.h"
#include "engine/hand/detector/hand_landmarker.h"
#include "engine/hand/detector/image_crop.h"
#include "engine/hand/detector/palm_decoding.h"
#include "hand_frames.h"

namespace tovu::engine::hand {
namespace {

const std::filesystem::path MODELS = TOVU_HAND_MODELS_DIR;
// How far (normalised image units) a landmark may lie from the drawn point it stands for: the
// drawing's joints are not a real hand's, so this is about a finger's width.
constexpr double DRAWN_POINT_TOLERANCE = 0.035;
constexpr std::array<std::size_t, 6> DRAWN_LANDMARKS{0, 4, 8, 12, 16, 20};

std::unique_ptr<HandLandmarker> makeDetector(const HandDetectorOptions& options = {}) {
    auto made = makeHandLandmarker(MODELS, options);
    if (auto* failure = std::get_if<DetectorFailure>(&made)) {
        ADD_FAILURE() << failure->stage << ": " << failure->error.message
                      << " (scripts/install-deps.sh installs the hand models)";
        return nullptr;
    }
    auto detector = std::move(std::get<std::unique_ptr<HandDetector>>(made));
    return std::unique_ptr<HandLandmarker>(static_cast<HandLandmarker*>(detector.release()));
}

double distance(const HandPoint& a, const HandPoint& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The landmarks of the hand nearest to a drawn hand's wrist.
const HandLandmarks* nearestHand(const std::vector<HandLandmarks>& hands, const HandPoint& wrist) {
    const HandLandmarks* best = nullptr;
    for (const auto& h : hands) {
        if (!best || distance(h[0], wrist) < distance((*best)[0], wrist)) best = &h;
    }
    return best;
}

void expectHandsWhereDrawn(const std::vector<HandLandmarks>& hands,
                           const tools::TestFrameSpec& spec) {
    ASSERT_EQ(hands.size(), spec.hands.size()) << spec.name;
    for (const auto& drawn : spec.hands) {
        const auto points = tools::drawnHandPoints(drawn, spec.width, spec.height);
        const auto* hand = nearestHand(hands, points[0]);
        ASSERT_NE(hand, nullptr);
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_LT(distance((*hand)[DRAWN_LANDMARKS[i]], points[i]), DRAWN_POINT_TOLERANCE)
                << spec.name << ": landmark " << DRAWN_LANDMARKS[i];
        }
    }
}

TEST(HandDetector, FindsEveryDrawnHandAndNothingOnPlainImages) {
    auto detector = makeDetector();
    ASSERT_TRUE(detector);
    for (const auto& spec : tools::handTestFrames()) {
        SCOPED_TRACE(spec.name);
        detector->reset();
        const auto hands = detector->detectForVideo(tools::renderTestFrame(spec), 0.0);
        expectHandsWhereDrawn(hands, spec);
        for (const auto& observation : detector->lastHands()) {
            EXPECT_GE(observation.presence, 0.55);
        }
    }
}

TEST(HandDetector, PalmsAreFoundAtTheDrawnPalms) {
    auto detector = makeDetector();
    ASSERT_TRUE(detector);
    const auto spec = tools::handTestFrames().at(2);  // one upright hand
    ASSERT_EQ(spec.hands.size(), 1u);
    const auto& palms = detector->detectPalms(tools::renderTestFrame(spec));
    ASSERT_EQ(palms.size(), 1u);
    const auto& palm = palms[0];
    EXPECT_GE(palm.score, 0.6);
    // The palm's box holds the drawn palm centre, and the palm is upright.
    EXPECT_NEAR(palm.xMin + palm.width / 2, spec.hands[0].centerX, 0.05);
    EXPECT_NEAR(palm.yMin + palm.height / 2, spec.hands[0].centerY, 0.05);
    const auto region = handRectFromPalm(palm, spec.width, spec.height);
    EXPECT_NEAR(region.rotation, spec.hands[0].rotation, 0.2);
}

TEST(HandDetector, FollowsAMovingHandLosesItAndFindsItAgain) {
    auto detector = makeDetector();
    ASSERT_TRUE(detector);
    double time = 0;
    // The hand slides right and turns a little over eight frames.
    for (int step = 0; step < 8; ++step) {
        tools::TestFrameSpec spec{"moving",
                                  640,
                                  480,
                                  tools::Backdrop::Plain,
                                  {{0.35 + 0.03 * step, 0.55, 110, 0.05 * step, false}}};
        SCOPED_TRACE(step);
        expectHandsWhereDrawn(detector->detectForVideo(tools::renderTestFrame(spec), time += 33),
                              spec);
    }
    const tools::TestFrameSpec empty{"empty", 640, 480, tools::Backdrop::Plain, {}};
    EXPECT_TRUE(detector->detectForVideo(tools::renderTestFrame(empty), time += 33).empty());
    const auto again = tools::handTestFrames().at(3);
    expectHandsWhereDrawn(detector->detectForVideo(tools::renderTestFrame(again), time += 33),
                          again);
}

TEST(HandDetector, AtMostTheHandsAskedFor) {
    HandDetectorOptions one;
    one.numHands = 1;
    auto detector = makeDetector(one);
    ASSERT_TRUE(detector);
    const auto two = tools::handTestFrames().at(5);
    ASSERT_EQ(two.hands.size(), 2u);
    const auto frame = tools::renderTestFrame(two);
    EXPECT_EQ(detector->detectForVideo(frame, 1).size(), 1u);
    EXPECT_EQ(detector->detectForVideo(frame, 2).size(), 1u);
}

TEST(HandDetector, AHigherDetectionConfidenceFindsNoPalm) {
    // The drawn palms score below 0.999: with that confidence asked, nothing is detected.
    HandDetectorOptions strict;
    strict.minHandDetectionConfidence = 0.999;
    auto detector = makeDetector(strict);
    ASSERT_TRUE(detector);
    EXPECT_TRUE(
        detector->detectForVideo(tools::renderTestFrame(tools::handTestFrames().at(2)), 1).empty());
}

TEST(HandDetector, RefusesFramesItCannotUse) {
    auto detector = makeDetector();
    ASSERT_TRUE(detector);
    const auto frame = tools::renderTestFrame(tools::handTestFrames().at(0));
    detector->detectForVideo(frame, 10);
    EXPECT_THROW(detector->detectForVideo(frame, 10), std::runtime_error);  // time stood still
    VideoFrame partial = frame;
    partial.rgb.resize(partial.rgb.size() / 2);
    EXPECT_THROW(detector->detectForVideo(partial, 20), std::runtime_error);
    EXPECT_THROW(detector->detectForVideo(VideoFrame{}, 30), std::runtime_error);
}

class HandDetectorFactory : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tovu-hand-factory-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void copyModel(const char* from, const char* to) {
        std::filesystem::copy_file(MODELS / from, folder_ / to,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    DetectorFailure failure() {
        auto made = handLandmarkerFactory(folder_)(HandDetectorOptions{});
        EXPECT_TRUE(std::holds_alternative<DetectorFailure>(made));
        return std::holds_alternative<DetectorFailure>(made) ? std::get<DetectorFailure>(made)
                                                             : DetectorFailure{};
    }
    std::filesystem::path folder_;
};

TEST_F(HandDetectorFactory, AMissingOrEmptyModelFailsAtTheModelStage) {
    auto missing = failure();
    EXPECT_EQ(missing.stage, "model");
    EXPECT_EQ(missing.error.name, "ModelLoadError");
    copyModel(PALM_MODEL_FILE, PALM_MODEL_FILE);
    std::ofstream(folder_ / LANDMARK_MODEL_FILE).flush();
    const auto empty = failure();
    EXPECT_EQ(empty.stage, "model");
    EXPECT_NE(empty.error.message.find("empty"), std::string::npos) << empty.error.message;
}

TEST_F(HandDetectorFactory, AModelOurRunnerCannotUseFailsAtTheEngineStage) {
    // The palm model in the landmark model's place: readable, but not what the stage needs.
    copyModel(PALM_MODEL_FILE, PALM_MODEL_FILE);
    copyModel(PALM_MODEL_FILE, LANDMARK_MODEL_FILE);
    const auto wrong = failure();
    EXPECT_EQ(wrong.stage, "engine");
    EXPECT_FALSE(wrong.error.message.empty());
}

TEST_F(HandDetectorFactory, TheInstalledModelsMakeADetector) {
    auto made = handLandmarkerFactory(MODELS)(HandDetectorOptions{});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HandDetector>>(made));
    EXPECT_NE(std::get<std::unique_ptr<HandDetector>>(made), nullptr);
}

// ---- Geometry --------------------------------------------------------------------------------

TEST(HandGeometry, AnchorsFollowTheModelsGrids) {
    const auto anchors = palmAnchors();
    ASSERT_EQ(anchors.size(), 2016u);
    EXPECT_FLOAT_EQ(anchors[0].centerX, 0.5f / 24);
    EXPECT_FLOAT_EQ(anchors[1].centerX, 0.5f / 24);  // two per cell
    EXPECT_FLOAT_EQ(anchors[2].centerX, 1.5f / 24);
    EXPECT_FLOAT_EQ(anchors[1151].centerY, 23.5f / 24);
    EXPECT_FLOAT_EQ(anchors[1152].centerX, 0.5f / 12);
    EXPECT_FLOAT_EQ(anchors[1157].centerX, 0.5f / 12);  // six per cell
    EXPECT_FLOAT_EQ(anchors[1158].centerX, 1.5f / 12);
    EXPECT_FLOAT_EQ(anchors[2015].centerY, 11.5f / 12);
}

TEST(HandGeometry, DecodingAndWeightedMerging) {
    const std::vector<Anchor> anchors{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.1f, 0.1f}};
    std::vector<float> boxes(3 * PALM_VALUES_PER_ANCHOR, 0.0f);
    // Anchor 0: a 96-pixel box at the centre; anchor 1: the same moved 19.2 px right; anchor 2:
    // far away and scoring too low.
    boxes[2] = boxes[3] = 96;
    boxes[18 + 0] = 19.2f;
    boxes[18 + 2] = boxes[18 + 3] = 96;
    boxes[18 + 4] = 19.2f;  // its wrist keypoint too
    boxes[36 + 2] = boxes[36 + 3] = 96;
    const std::vector<float> scores{std::log(3.0f), 0.0f, -5.0f};  // 0.75, 0.5, 0.007
    std::vector<PalmDetection> decoded;
    decodePalms(boxes, scores, anchors, 0.4, decoded);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_DOUBLE_EQ(decoded[0].xMin, 0.25);
    EXPECT_DOUBLE_EQ(decoded[0].width, 0.5);
    EXPECT_NEAR(decoded[0].score, 0.75, 1e-6);
    EXPECT_NEAR(decoded[1].xMin, 0.35, 1e-6);
    std::vector<PalmDetection> merged;
    mergePalms(decoded, 2, merged);
    ASSERT_EQ(merged.size(), 1u);  // they overlap by 2/3: one palm
    // Weighted by 0.75 and 0.5: 0.6 of the way from the second to the first.
    EXPECT_NEAR(merged[0].xMin, 0.25 * 0.6 + 0.35 * 0.4, 1e-6);
    EXPECT_NEAR(merged[0].width, 0.5, 1e-6);
    EXPECT_NEAR(merged[0].keypoints[0][0], 0.5 * 0.6 + 0.6 * 0.4, 1e-6);
    EXPECT_NEAR(merged[0].score, 0.75, 1e-6);
}

TEST(HandGeometry, PalmRegionsTurnWithTheHand) {
    PalmDetection palm;
    palm.xMin = 0.4;
    palm.yMin = 0.4;
    palm.width = 0.2;
    palm.height = 0.2;
    // Wrist below the middle finger's base: upright, the region pushed up half a box.
    palm.keypoints[0] = {0.5, 0.6};
    palm.keypoints[2] = {0.5, 0.4};
    auto region = handRectFromPalm(palm, 100, 100);
    EXPECT_NEAR(region.rotation, 0.0, 1e-12);
    EXPECT_NEAR(region.centerX, 0.5, 1e-12);
    EXPECT_NEAR(region.centerY, 0.4, 1e-12);
    EXPECT_NEAR(region.width, 0.52, 1e-12);
    // Fingers pointing right: a quarter turn clockwise, pushed right.
    palm.keypoints[0] = {0.4, 0.5};
    palm.keypoints[2] = {0.6, 0.5};
    region = handRectFromPalm(palm, 100, 100);
    EXPECT_NEAR(region.rotation, std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(region.centerX, 0.6, 1e-12);
    EXPECT_NEAR(region.centerY, 0.5, 1e-12);
    // A wide frame: squared in pixels, so narrower in normalised width than height.
    region = handRectFromPalm(palm, 200, 100);
    EXPECT_NEAR(region.width * 200, region.height * 100, 1e-9);
}

TEST(HandGeometry, CropsSampleTheTurnedRegion) {
    // A frame black on the left half and white on the right; a region over the whole frame
    // turned half a turn sees white on its left.
    VideoFrame frame;
    frame.width = 8;
    frame.height = 8;
    frame.rgb.assign(8 * 8 * 3, 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 4; x < 8; ++x) {
            for (int k = 0; k < 3; ++k) frame.rgb[(y * 8 + x) * 3 + k] = 255;
        }
    }
    std::vector<float> out(4 * 4 * 3);
    cropToTensor(frame, {0.5, 0.5, 1.0, 1.0, 0.0}, 4, CropBorder::Black, out);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[3 * 3], 1.0f);
    cropToTensor(frame, {0.5, 0.5, 1.0, 1.0, std::numbers::pi}, 4, CropBorder::Black, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[3 * 3], 0.0f);
    // Past the frame: black for the letterbox, the edge colour for a hand crop.
    cropToTensor(frame, {1.5, 0.5, 1.0, 1.0, 0.0}, 4, CropBorder::Black, out);
    EXPECT_FLOAT_EQ(out[3 * 3], 0.0f);
    cropToTensor(frame, {1.5, 0.5, 1.0, 1.0, 0.0}, 4, CropBorder::Edge, out);
    EXPECT_FLOAT_EQ(out[3 * 3], 1.0f);
    // And back: the region's corner is where the crop's corner pixel came from.
    const auto corner = fromRegion({0.5, 0.5, 1.0, 1.0, std::numbers::pi}, 8, 8, 0.0, 0.0);
    EXPECT_NEAR(corner.x, 1.0, 1e-12);
    EXPECT_NEAR(corner.y, 1.0, 1e-12);
}

}  // namespace
}  // namespace tovu::engine::hand
