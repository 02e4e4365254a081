// The grammar's pure readings of a hand, on synthetic hands whose readings are known.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/hand/hand_grammar.h"
#include "engine/hand/hand_tracking_clock.h"
#include "hand_fixtures.h"

namespace tovu::engine::hand {
namespace {

using testing::HandSpec;
using testing::makeHand;

// Builds an open hand with palm size 0.2 at mirrored x 0.3 and reads it back; px is expected at 1
// − 0.3 = 0.7 because the builder places the palm centre at (1 − sx, py). Size and extensions are
// checked with looser tolerances than the position.
TEST(HandMetrics, ReadTheBuiltHandBack) {
    HandSpec spec = testing::openHand(0.3, 0.6);
    spec.size = 0.2;
    const HandMetrics m = handMetrics(makeHand(spec));
    EXPECT_NEAR(m.sx, 0.3, 1e-12);
    EXPECT_NEAR(m.px, 0.7, 1e-12);
    EXPECT_NEAR(m.py, 0.6, 1e-12);
    EXPECT_NEAR(m.size, 0.2, 1e-5);
    EXPECT_NEAR(m.openness, 1.6, 1e-4);
    // The open hand has no touching finger, and its thumb tip sits at −80° while the index points
    // at −15°, so the pinch reading is expected to be exactly zero.
    EXPECT_DOUBLE_EQ(m.pinch, 0);
    const Extensions ext = fingerExtensions(makeHand(spec));
    EXPECT_NEAR(ext[THUMB], 1.2, 1e-4);
    EXPECT_NEAR(ext[PINKY], 1.6, 1e-4);
}

// The builder puts the thumb tip touchGap hand sizes to the left of the index tip, so the gap read
// back equals the gap set here.
TEST(HandMetrics, PinchGrowsAsThumbAndIndexClose) {
    HandSpec spec = testing::pinch(0.5, 0.5);
    // Contact = (0.50 − gap) / 0.34: touching is full, 0.33 apart is half, 0.5 apart is none.
    for (const auto& [gap, expected] : {std::pair{0.0, 1.0}, {0.33, 0.5}, {0.5, 0.0}}) {
        spec.touchGap = gap;
        EXPECT_NEAR(handMetrics(makeHand(spec)).pinch, expected, 1e-4) << gap;
    }
}

// Thumb-to-pinky extensions, with no hand geometry involved. Point, Peace and Three are also
// expected when the raised fingers are not the usual ones: pinky alone, middle and pinky, or the
// last three. Claw has every finger half bent, between 0.85 and 1.05.
TEST(HandPose, ClassifiesEveryExtensionPattern) {
    struct Case {
        Extensions ext;
        Pose pose;
    };
    const Case cases[] = {
        {{1.2, 1.6, 1.6, 1.6, 1.6}, Pose::Open},  {{0.7, 0.6, 0.6, 0.6, 0.6}, Pose::Fist},
        {{1.0, 0.6, 0.6, 0.6, 0.6}, Pose::Thumb}, {{0.7, 1.3, 0.6, 0.6, 0.6}, Pose::Point},
        {{1.0, 1.3, 0.6, 0.6, 0.6}, Pose::L},     {{0.7, 1.3, 1.3, 0.6, 0.6}, Pose::Peace},
        {{0.7, 1.3, 1.3, 1.3, 0.6}, Pose::Three}, {{0.7, 0.9, 1.0, 1.05, 0.85}, Pose::Claw},
        {{0.7, 0.6, 0.6, 0.6, 1.3}, Pose::Point}, {{0.7, 0.6, 1.3, 0.6, 1.3}, Pose::Peace},
        {{0.7, 0.6, 1.3, 1.3, 1.3}, Pose::Three},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyHandPose(c.ext), c.pose)
            << c.ext[0] << " " << c.ext[1] << " " << c.ext[2] << " " << c.ext[3] << " " << c.ext[4];
    }
}

// std::span over one address lets a single observed hand be passed without building a vector.
TEST(HandMudra, FocusNeedsContactAndThreeLongFingers) {
    const ObservedHand pinching = observeHand(makeHand(testing::pinch(0.5, 0.5)));
    const Mudra focus = inferMudra(std::span(&pinching, 1));
    EXPECT_EQ(focus.code, "M-01");
    EXPECT_EQ(focus.meaning, "FOCUS");
    EXPECT_GT(focus.confidence, 0.58);
    // Same contact as the pinch, but middle, ring and pinky drop from 1.6 to 1.0, and no mudra is
    // expected.
    HandSpec curled = testing::pinch(0.5, 0.5);
    curled.ext = {1.2, 1.2, 1.0, 1.0, 1.0};
    const ObservedHand bent = observeHand(makeHand(curled));
    EXPECT_TRUE(inferMudra(std::span(&bent, 1)).code.empty());
}

// 0.46 and 0.54 put the palms 0.08 apart, half of the default 0.16 hand size. 0.3 and 0.7 put them
// 0.4 apart. Fists at the close spacing show that nearness alone is not enough.
TEST(HandMudra, UnionNeedsTwoOpenHandsClose) {
    const std::vector<ObservedHand> near{observeHand(makeHand(testing::openHand(0.46, 0.5))),
                                         observeHand(makeHand(testing::openHand(0.54, 0.5)))};
    EXPECT_EQ(inferMudra(near).code, "M-02");
    const std::vector<ObservedHand> apart{observeHand(makeHand(testing::openHand(0.3, 0.5))),
                                          observeHand(makeHand(testing::openHand(0.7, 0.5)))};
    EXPECT_TRUE(inferMudra(apart).code.empty());
    const std::vector<ObservedHand> fists{observeHand(makeHand(testing::fist(0.46, 0.5))),
                                          observeHand(makeHand(testing::fist(0.54, 0.5)))};
    EXPECT_TRUE(inferMudra(fists).code.empty());
}

// The expectations fit A natural minor from MIDI 45 to 79, which is 21 notes, so index 10 (62) is
// the centre. midiToFreq is expected to tune A4 (69) to 432, which gives 62 → 432 · 2^(−7/12) ≈
// 288.33.
TEST(HandScale, AeolianOverThreeOctavesAt432) {
    EXPECT_EQ(SCALE.front(), 45);
    EXPECT_EQ(SCALE[10], 62);
    EXPECT_EQ(SCALE.back(), 79);
    EXPECT_DOUBLE_EQ(midiToFreq(69), 432);
    EXPECT_NEAR(midiToFreq(62), 288.33, 0.005);
    // 61 is named with a sharp and 70 with a flat.
    EXPECT_EQ(noteName(61), "C♯4");
    EXPECT_EQ(noteName(45), "A2");
    EXPECT_EQ(noteName(70), "B♭4");
    // 0.5 lands on index 10 of 21. A position of 2, past the end, is expected to give the top
    // note.
    EXPECT_EQ(scaleAt(0.5), 62);
    EXPECT_EQ(scaleAt(2), 79);
}

// The ring finger maps to node 2, and the pinky maps to no node (−1) because it addresses the
// nodes station itself.
TEST(HandStations, FingersAddressStationsAndNodes) {
    EXPECT_EQ(stationForFinger(INDEX), APERTURE_STATION);
    EXPECT_EQ(stationForFinger(PINKY), NODES_STATION);
    EXPECT_EQ(nodeForFinger(RING), 2);
    EXPECT_EQ(nodeForFinger(PINKY), -1);
    EXPECT_EQ(chordFor(Pose::Fist).word, "FIELD");
    EXPECT_EQ(chordFor(Pose::Three).word, "TRIAD");
}

// The codex is expected to have four sections, with 6, 4 and 5 rows checked in sections 0, 2 and
// 3. The last row of section 2 carries the pinky's station text.
TEST(HandCodex, StationRowsComeFromTheStations) {
    const auto& codex = grammarCodex();
    ASSERT_EQ(codex.size(), 4u);
    ASSERT_EQ(codex[2].rows.size(), 4u);
    EXPECT_EQ(codex[2].rows[3].name, "NODES");
    EXPECT_EQ(codex[2].rows[3].meaning, "PINKY · VOICE CONSTELLATION · EMERGENT");
    EXPECT_EQ(codex[0].rows.size(), 6u);
    EXPECT_EQ(codex[3].rows.size(), 5u);
}

// The expectations fit 1 − (1 − α)^(dt · fps / 1000), with 30 fps as the default reference. One
// reference frame (1000/30 ms) keeps α, and two frames compound it to 1 − 0.78². A missing dt
// counts as one frame, and α outside [0, 1] is clamped.
TEST(TimeAdjustedAlpha, MovesAsFarInAnyTimeAsTheReferenceDoesPerFrame) {
    EXPECT_NEAR(timeAdjustedAlpha(0.22, 1000.0 / 30), 0.22, 1e-12);
    EXPECT_NEAR(timeAdjustedAlpha(0.22, 2000.0 / 30), 1 - 0.78 * 0.78, 1e-12);
    EXPECT_NEAR(timeAdjustedAlpha(0.22, std::nullopt), 0.22, 1e-12);
    EXPECT_NEAR(timeAdjustedAlpha(0.5, 1000.0 / 60, 60), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(timeAdjustedAlpha(1.5, 10), 1);
    EXPECT_DOUBLE_EQ(timeAdjustedAlpha(-1, 10), 0);
    // Two half steps land where one full step does.
    const double half = timeAdjustedAlpha(0.3, 500.0 / 30);
    EXPECT_NEAR(1 - (1 - half) * (1 - half), 0.3, 1e-12);
}

}  // namespace
}  // namespace tovu::engine::hand
