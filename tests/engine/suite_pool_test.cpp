#include "engine/suite_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <vector>

namespace tovu::engine {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;

struct PanCase {
    double spread;
    std::array<double, SUITE_VOICES> pans;
};

void PrintTo(const PanCase& c, std::ostream* os) {
    *os << "spread " << c.spread;
}

class SuitePans : public ::testing::TestWithParam<PanCase> {};

TEST_P(SuitePans, StationsSpreadSymmetricallyAroundTheCentre) {
    const auto pans = suitePans(GetParam().spread);
    for (std::size_t i = 0; i < SUITE_VOICES; ++i)
        EXPECT_DOUBLE_EQ(pans[i], GetParam().pans[i]) << "voice " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Spreads, SuitePans,
    ::testing::Values(PanCase{0.5, {-0.5, -0.25, 0, 0.25, 0.5}}, PanCase{1, {-1, -0.5, 0, 0.5, 1}},
                      PanCase{0, {0, 0, 0, 0, 0}}, PanCase{1.7, {-1, -0.5, 0, 0.5, 1}},
                      PanCase{-0.3, {0, 0, 0, 0, 0}}, PanCase{NAN, {-0.5, -0.25, 0, 0.25, 0.5}}));

TEST(PlanSuiteChord, BloomMovesOnlyTheVoicesThatChangeAndReturnsThemInOrder) {
    const std::vector<double> before{100, 200, 300, 400, 500};
    const std::vector<double> after{100.4, 210, 300, 410, 520};  // voices 0 and 2 held
    const SuiteChordPlan plan = planSuiteChord(before, after, 1.8, true);
    EXPECT_DOUBLE_EQ(plan.k, 0.6);
    EXPECT_EQ(plan.voices[0].action, SuiteVoiceAction::Glide);
    EXPECT_EQ(plan.voices[2].action, SuiteVoiceAction::Glide);
    const std::array<std::pair<std::size_t, double>, 3> returns{{{1, 0.7}, {3, 1.7}, {4, 2.2}}};
    for (const auto& [voice, returnAt] : returns) {
        const SuiteVoicePlan& v = plan.voices[voice];
        EXPECT_EQ(v.action, SuiteVoiceAction::Bloom) << voice;
        EXPECT_DOUBLE_EQ(v.returnAt, returnAt) << voice;
        EXPECT_DOUBLE_EQ(v.freq, after[voice]);
        EXPECT_DOUBLE_EQ(v.level, SUITE_LEVELS[voice]);
        EXPECT_DOUBLE_EQ(v.duckTo, 0.0006);
        EXPECT_DOUBLE_EQ(v.duckTau, 0.09);
        // The pitch moves only once the voice is quiet, and well before it returns.
        EXPECT_GT(v.moveAt, 3 * v.duckTau / 2);
        EXPECT_LT(v.moveAt + 3 * v.moveTau, v.returnAt);
        EXPECT_DOUBLE_EQ(v.returnTau, 0.6);
    }
}

TEST(PlanSuiteChord, WithoutBloomEveryVoiceGlides) {
    const std::vector<double> chord{65, 130, 155, 195, 260};
    const SuiteChordPlan plan = planSuiteChord({}, chord, 2.4, false);
    EXPECT_DOUBLE_EQ(plan.k, 0.8);
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        EXPECT_EQ(plan.voices[i].action, SuiteVoiceAction::Glide);
        EXPECT_DOUBLE_EQ(plan.voices[i].tau, 0.8);
        EXPECT_DOUBLE_EQ(plan.voices[i].levelTau, 0.8 * 0.8);
        EXPECT_DOUBLE_EQ(plan.voices[i].level, SUITE_LEVELS[i]);
    }
}

struct SizeCase {
    std::vector<double> freqs;
    std::size_t sounding;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.freqs.size() << " notes";
}

class PlanSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PlanSizes, KeepsAtMostFiveNotesAndFadesTheVoicesBeyondTheChord) {
    const SuiteChordPlan plan = planSuiteChord({}, GetParam().freqs, 1.8, false);
    ASSERT_EQ(plan.count, GetParam().sounding);
    EXPECT_TRUE(
        std::equal(plan.suiteFreqs().begin(), plan.suiteFreqs().end(), GetParam().freqs.begin()));
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        const bool fades = i >= GetParam().sounding;
        EXPECT_EQ(plan.voices[i].action == SuiteVoiceAction::Fade, fades) << i;
        if (fades) {
            EXPECT_DOUBLE_EQ(plan.voices[i].tau, 0.8 * 0.6);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlanSizes,
                         ::testing::Values(SizeCase{{1, 2, 3, 4, 5, 6, 7}, 5}, SizeCase{{1, 2}, 2},
                                           SizeCase{{1, 2, 3, 4}, 4},  // an organum chord
                                           SizeCase{{}, 0}));

TEST(PlanSuiteChord, HalfAHertzIsStillACommonTone) {
    const std::vector<double> before{100, 200};
    const SuiteChordPlan plan =
        planSuiteChord(before, std::vector<double>{100.5, 200.51}, 1.8, true);
    EXPECT_EQ(plan.voices[0].action, SuiteVoiceAction::Glide);
    EXPECT_EQ(plan.voices[1].action, SuiteVoiceAction::Bloom);
}

TEST(PlanSuiteChord, AFirstBloomChordRisesFromSilenceVoiceByVoice) {
    const SuiteChordPlan plan =
        planSuiteChord({}, std::vector<double>{60, 120, 150, 180}, 1.8, true);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plan.voices[i].action, SuiteVoiceAction::Bloom);
        EXPECT_DOUBLE_EQ(plan.voices[i].returnAt, 0.2 + 0.5 * static_cast<double>(i));
    }
    EXPECT_EQ(plan.voices[4].action, SuiteVoiceAction::Fade);
}

struct GlideCase {
    double glide;
    double k;
    double returnTau;
};

void PrintTo(const GlideCase& c, std::ostream* os) {
    *os << "glide " << c.glide;
}

class PlanGlides : public ::testing::TestWithParam<GlideCase> {};

TEST_P(PlanGlides, TimeConstantsFollowTheGlide) {
    const SuiteChordPlan plan =
        planSuiteChord({}, std::vector<double>{110}, GetParam().glide, true);
    EXPECT_DOUBLE_EQ(plan.k, GetParam().k);
    EXPECT_DOUBLE_EQ(plan.voices[0].returnTau, GetParam().returnTau);
}

INSTANTIATE_TEST_SUITE_P(Glides, PlanGlides,
                         ::testing::Values(GlideCase{0.09, 0.05, 0.5},  // floor of k
                                           GlideCase{0.3, 0.1, 0.5},
                                           GlideCase{2.5, 2.5 / 3, 2.5 / 3}, GlideCase{3, 1, 1},
                                           GlideCase{NAN, 0.6, 0.6}));

TEST(SuiteWaves, AreTheSixPoolTimbres) {
    EXPECT_TRUE(isSuiteWave("harmonic"));
    EXPECT_TRUE(isSuiteWave("sculpt"));
    EXPECT_FALSE(isSuiteWave("sawtooth"));
    EXPECT_THAT(SUITE_LEVELS, ElementsAre(0.17, 0.13, 0.115, 0.10, 0.09));
}

}  // namespace
}  // namespace tovu::engine
