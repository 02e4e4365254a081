#include "engine/breath.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

namespace tovu::engine {
namespace {

TEST(BreathClock, StartsExhaledAtTheDefaultRatio) {
    BreathClock clock;
    EXPECT_EQ(clock.phase(), BreathPhase::Ex);
    EXPECT_EQ(clock.value(), 0);
    EXPECT_EQ(clock.total(), 10);
    EXPECT_EQ(clock.cyclePhase(), 0);
}

struct PhaseCase {
    double inhale, hold, exhale;
    double advance;  // seconds, one update
    BreathPhase phase;
    double value;
    double cyclePhase;
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.inhale << "/" << c.hold << "/" << c.exhale << " after " << c.advance << " s";
}

class BreathPhases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(BreathPhases, PhaseValueAndCyclePhaseFollowThePosition) {
    const PhaseCase& c = GetParam();
    BreathClock clock;
    clock.setRatio(c.inhale, c.hold, c.exhale);
    clock.update(c.advance);
    EXPECT_EQ(clock.phase(), c.phase);
    EXPECT_NEAR(clock.value(), c.value, 1e-12);
    EXPECT_NEAR(clock.cyclePhase(), c.cyclePhase, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, BreathPhases,
                         ::testing::Values(
                             // Mid-inhale the eased value equals the raw one.
                             PhaseCase{4, 0, 6, 2, BreathPhase::In, 0.5, 0.2},
                             PhaseCase{4, 0, 6, 1, BreathPhase::In, 0.15625, 0.1},  // raw 1/4 eased
                             PhaseCase{4, 0, 6, 4, BreathPhase::Ex, 1, 0.4},
                             PhaseCase{4, 0, 6, 9, BreathPhase::Ex, 1.0 / 36 * (3 - 1.0 / 3),
                                       0.9},                                 // raw 1/6
                             PhaseCase{4, 0, 6, 10, BreathPhase::In, 0, 0},  // wrapped
                             PhaseCase{4, 4, 4, 4, BreathPhase::Hold, 1, 1.0 / 3},
                             PhaseCase{4, 4, 4, 7.99, BreathPhase::Hold, 1, 7.99 / 12},
                             PhaseCase{4, 4, 4, 8, BreathPhase::Ex, 1, 8.0 / 12},
                             PhaseCase{4, 4, 4, 10, BreathPhase::Ex, 0.5, 10.0 / 12}));

TEST(BreathClock, CyclePhaseFallsOnceEachCycleWhenSteppedByFrames) {
    BreathClock clock;
    int wraps = 0;
    double last = clock.cyclePhase();
    for (int frame = 0; frame < 60 * 30; ++frame) {  // 30 s at 60 frames per second
        clock.update(1.0 / 60);
        if (clock.cyclePhase() < last) ++wraps;
        last = clock.cyclePhase();
        ASSERT_GE(clock.t(), 0);
        ASSERT_LT(clock.t(), clock.total());
        ASSERT_GE(clock.value(), 0);
        ASSERT_LE(clock.value(), 1);
    }
    EXPECT_EQ(wraps, 3);
}

TEST(BreathClock, HoldKeepsTheValueAtFullForItsWholeLength) {
    BreathClock clock;
    clock.setRatio(4, 4, 4);
    clock.update(4.01);
    for (int frame = 0; frame < 79; ++frame) {
        EXPECT_EQ(clock.phase(), BreathPhase::Hold);
        EXPECT_EQ(clock.value(), 1);
        clock.update(0.05);
    }
}

struct FoldCase {
    double at;
    double inhale, hold, exhale;
    double foldedT;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << "at " << c.at << " to " << c.inhale << "/" << c.hold << "/" << c.exhale;
}

class BreathFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(BreathFold, SetRatioFoldsThePositionIntoTheNewCycle) {
    const FoldCase& c = GetParam();
    BreathClock clock;
    clock.update(c.at);
    clock.setRatio(c.inhale, c.hold, c.exhale);
    EXPECT_NEAR(clock.t(), c.foldedT, 1e-12);
    EXPECT_EQ(clock.total(), c.inhale + c.hold + c.exhale);
}

INSTANTIATE_TEST_SUITE_P(Cases, BreathFold,
                         ::testing::Values(FoldCase{7, 2, 0, 2, 3},  // mid-exhale of the new cycle
                                           FoldCase{7, 6, 0, 8, 7},  // a longer cycle continues
                                           FoldCase{4, 2, 0, 2, 0}));

TEST(BreathClock, SetRatioLeavesTheReadingsUntilTheNextUpdate) {
    BreathClock clock;
    clock.update(7);
    const double before = clock.value();
    clock.setRatio(2, 0, 2);
    EXPECT_EQ(clock.value(), before);
    EXPECT_EQ(clock.phase(), BreathPhase::Ex);
    clock.update(0);
    EXPECT_EQ(clock.phase(), BreathPhase::Ex);  // t 3 of 2/0/2
    EXPECT_NEAR(clock.value(), 0.5, 1e-12);
}

TEST(BreathClock, DegenerateDurationsNeverProduceNaN) {
    BreathClock clock;
    clock.update(3);
    clock.setRatio(0, 0, 0);
    clock.update(0.05);
    EXPECT_EQ(clock.t(), 0);
    EXPECT_EQ(clock.cyclePhase(), 0);
    EXPECT_FALSE(std::isnan(clock.value()));

    clock.setRatio(-4, NAN, 6);  // counts as 0 / 0 / 6
    EXPECT_EQ(clock.total(), 6);
    clock.update(3);
    EXPECT_EQ(clock.phase(), BreathPhase::Ex);
    EXPECT_NEAR(clock.value(), 0.5, 1e-12);

    clock.update(-1);  // time does not run backwards
    EXPECT_EQ(clock.t(), 3);
    clock.update(INFINITY);
    EXPECT_EQ(clock.t(), 3);
}

TEST(BreathClock, PhaseNamesAreTheReadoutWords) {
    EXPECT_EQ(breathPhaseName(BreathPhase::In), "IN");
    EXPECT_EQ(breathPhaseName(BreathPhase::Hold), "HOLD");
    EXPECT_EQ(breathPhaseName(BreathPhase::Ex), "EX");
}

}  // namespace
}  // namespace tovu::engine
