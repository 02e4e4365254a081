/*
 * Tests for the arpeggio step generator, the bass register rule and the Arranger. The arranger is
 * driven by a SuiteEngine at 100 bpm and writes into a recording target, which the tests preload
 * with chord frequencies and engage flags. Each test calls update() with elapsed seconds, or
 * changes the complexity, arpeggio shape or chord, and then inspects the recorded bass calls and
 * figure notes. The pure functions are checked on exact tone orders, step counts and name round
 * trips.
 */
#include "engine/arranger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>

#include "engine/suite_engine.h"
#include "fakes.h"

namespace tovu::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Optional;
using testing::RecordingArrangerTarget;
using testing::RecordingSuiteTarget;

// Keeps only the chord-tone index of each step, dropping the octave, so the parameterised cases
// can compare plain integer lists.
std::vector<int> tones(const std::vector<ArpStep>& steps) {
    std::vector<int> out;
    for (const ArpStep& step : steps) out.push_back(step.tone);
    return out;
}

struct StepCase {
    int nTones;
    ArpDir dir;
    int span;
    int chordIndex;
    std::vector<int> tones;
};

// Names a failing case by tone count, direction, span and chord index instead of gtest's byte
// dump.
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.nTones << " tones " << arpDirName(c.dir) << " span " << c.span << " chord "
        << c.chordIndex;
}

class ArpStepOrders : public ::testing::TestWithParam<StepCase> {};

TEST_P(ArpStepOrders, OrderTheChordTones) {
    const StepCase& c = GetParam();
    EXPECT_THAT(tones(arpSteps(c.nTones, c.dir, c.span, c.chordIndex)), ElementsAreArray(c.tones));
}

// Covers the edges: UpDown with one or two tones adds no return leg, zero tones yields no steps,
// and Draw changes its order with the chord index.
INSTANTIATE_TEST_SUITE_P(
    Orders, ArpStepOrders,
    ::testing::Values(StepCase{5, ArpDir::Up, 1, 0, {0, 1, 2, 3, 4}},
                      StepCase{4, ArpDir::Down, 1, 0, {3, 2, 1, 0}},
                      StepCase{5, ArpDir::UpDown, 1, 0, {0, 1, 2, 3, 4, 3, 2, 1}},
                      StepCase{1, ArpDir::UpDown, 1, 0, {0}},
                      StepCase{2, ArpDir::UpDown, 1, 0, {0, 1}}, StepCase{0, ArpDir::Up, 1, 0, {}},
                      // The shuffle is double-precision arithmetic, not 64-bit integers:
                      // exact integer products would give 0, 2, 3, 4, 1 for chord 0.
                      StepCase{5, ArpDir::Draw, 1, 0, {4, 2, 3, 0, 1}},
                      StepCase{5, ArpDir::Draw, 1, 1, {2, 3, 1, 0, 4}},
                      StepCase{5, ArpDir::Draw, 1, 2, {1, 4, 3, 0, 2}}));

// Five tones over two octaves give 10 rising steps, then 8 falling steps that skip the top and the
// bottom, so 18 in all. Index 9 is the peak (tone 4, octave 1), and the last step is tone 1 in
// octave 0.
TEST(ArpSteps, TwoOctavesClimbAndTurnWithoutRepeatingTheEnds) {
    const auto steps = arpSteps(5, ArpDir::UpDown, 2, 0);
    ASSERT_EQ(steps.size(), 18u);
    EXPECT_EQ(steps.front(), (ArpStep{0, 0}));
    EXPECT_EQ(steps[9], (ArpStep{4, 1}));
    EXPECT_EQ(steps[10], (ArpStep{3, 1}));
    EXPECT_EQ(steps.back(), (ArpStep{1, 0}));
    EXPECT_EQ(arpStepCount(5, ArpDir::UpDown, 2), 18u);
}

// Sorting the drawn steps by octave and then tone must give the Up order, which proves each step
// appears exactly once.
TEST(ArpSteps, DrawIsAReproduciblePermutationPerChord) {
    for (int chord = 0; chord < 12; ++chord) {
        const auto drawn = arpSteps(4, ArpDir::Draw, 2, chord);
        EXPECT_EQ(drawn, arpSteps(4, ArpDir::Draw, 2, chord));
        auto sorted = drawn;
        std::sort(sorted.begin(), sorted.end(), [](const ArpStep& a, const ArpStep& b) {
            return std::pair(a.octaves, a.tone) < std::pair(b.octaves, b.tone);
        });
        EXPECT_EQ(sorted, arpSteps(4, ArpDir::Up, 2, chord));
    }
    EXPECT_NE(arpSteps(5, ArpDir::Draw, 1, 0), arpSteps(5, ArpDir::Draw, 1, 1));
    std::array<ArpStep, 2> tooSmall{};
    // A two-slot buffer cannot hold a five-step pattern, and writeArpSteps reports this by
    // returning zero steps written.
    EXPECT_EQ(writeArpSteps(5, ArpDir::Up, 1, 0, tooSmall), 0u);
}

TEST(ArpDirs, ParseTheirNames) {
    for (const ArpDirChoice& choice : ARP_DIRS) {
        EXPECT_EQ(parseArpDir(choice.name), choice.dir);
        EXPECT_EQ(arpDirName(choice.dir), choice.name);
    }
    EXPECT_THROW(parseArpDir("SIDEWAYS"), std::invalid_argument);
}

// 90 Hz halves to exactly 45 Hz, while 89 Hz would fall below 45 Hz and so stays where it is.
// 136.1 Hz becomes 68.05 Hz.
TEST(BassRegister, DropsAnOctaveOnlyWhileItStaysAtOrAbove45Hz) {
    EXPECT_EQ(bassRegister(90), 45);
    EXPECT_EQ(bassRegister(89), 89);
    EXPECT_EQ(bassRegister(136.1), 68.05);
    EXPECT_EQ(bassRegister(40), 40);
}

class ArrangerTest : public ::testing::Test {
  protected:
    // At 100 bpm a beat lasts 0.6 s, and the default pattern steps every 0.3 s.
    void SetUp() override { suite.setBpm(100); }

    RecordingSuiteTarget suiteTarget;
    SuiteEngine suite{suiteTarget};
    RecordingArrangerTarget target;
    Arranger arranger{target, suite};
};

// Gives the requested complexity, the level it should be stored as, and whether a bass note and
// figuration notes are expected.
struct LayerCase {
    double complexity;
    int stored;
    bool bass;
    bool figure;
};

void PrintTo(const LayerCase& c, std::ostream* os) {
    *os << "complexity " << c.complexity;
}

class ArrangerLayers : public ArrangerTest, public ::testing::WithParamInterface<LayerCase> {};

// setComplexity itself makes exactly one bass call, either a note or a rest. Figuration only shows
// up after a full second of update().
TEST_P(ArrangerLayers, ComplexityGatesBassAndFiguration) {
    const LayerCase& c = GetParam();
    arranger.setComplexity(c.complexity);
    EXPECT_EQ(arranger.complexity(), c.stored);
    ASSERT_EQ(target.bassCalls.size(), 1u);
    EXPECT_EQ(target.bassCalls[0].has_value(), c.bass);
    if (c.bass) {
        EXPECT_THAT(target.bassCalls[0], Optional(50.0));  // lowest voice 100 Hz
    }
    arranger.update(1.0);
    EXPECT_EQ(!target.figures.empty(), c.figure);
}

// Fractional values round, so 2.5 is stored as 3. Out-of-range values clamp, so 0 becomes 1 and 9
// becomes 5. Bass starts at level 2 and figuration at level 3.
INSTANTIATE_TEST_SUITE_P(Levels, ArrangerLayers,
                         ::testing::Values(LayerCase{1, 1, false, false},
                                           LayerCase{2, 2, true, false},
                                           LayerCase{2.5, 3, true, true},
                                           LayerCase{4, 4, true, true}, LayerCase{5, 5, true, true},
                                           LayerCase{0, 1, false, false},
                                           LayerCase{9, 5, true, true}));

TEST_F(ArrangerTest, FigurationWalksThePatternOnTheTempo) {
    // After 0.95 s, three 0.3 s steps have fired, leaving 0.05 s on the timer.
    arranger.update(0.95);  // steps at 0.3, 0.6, 0.9
    ASSERT_EQ(target.figures.size(), 3u);
    const std::vector<double> expected{100, 150, 200};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(target.figures[i].freq, expected[i]);
        EXPECT_DOUBLE_EQ(target.figures[i].dur, 0.54);  // 0.3 s × 2 × gate 0.9
        EXPECT_DOUBLE_EQ(target.figures[i].level, i == 0 ? ACCENT_LEVEL : FIGURE_LEVEL);
    }
    EXPECT_NEAR(arranger.stepTimer(), 0.05, 1e-9);
}

TEST_F(ArrangerTest, SecondOctaveStepsSoundAnOctaveUp) {
    // With span 2 over the tones {110, 220}, the Up steps run 110, 220, then the same tones an
    // octave up, 220 and 440, before wrapping to 110.
    arranger.setArp({ArpDir::Up, 4, 2, 0.5});
    target.freqs = {110, 220};
    std::vector<double> heard;
    for (int frame = 0; frame < 40; ++frame) arranger.update(0.05);  // 2 s of 0.15 s steps
    for (const auto& note : target.figures) heard.push_back(note.freq);
    ASSERT_GE(heard.size(), 8u);
    EXPECT_THAT(std::vector<double>(heard.begin(), heard.begin() + 5),
                ElementsAre(110, 220, 220, 440, 110));
    // Each step lasts 0.15 s here, and the note duration works out as 0.15 × 2 × 0.5.
    EXPECT_DOUBLE_EQ(target.figures[0].dur, 0.15);
}

TEST_F(ArrangerTest, ChordChangesRestartThePatternButNotThePulse) {
    // The timer is carried over from the previous step, which is why it still reads 0.1 s after
    // the chord change.
    arranger.update(0.7);  // two steps, timer 0.1
    arranger.chordChanged();
    EXPECT_EQ(arranger.stepCounter(), 0);
    EXPECT_NEAR(arranger.stepTimer(), 0.1, 1e-9);
    target.freqs = {180, 240, 300};
    arranger.chordChanged();
    // The bass follows the new lowest tone: 180 Hz halves to 90 Hz, which is still at or above 45
    // Hz.
    EXPECT_THAT(target.bassCalls.back(), Optional(90.0));
    // The timer goes from 0.1 to 0.35 s, which passes one 0.3 s step. The restarted pattern
    // therefore sounds tone 0 with the accent level.
    arranger.update(0.25);
    EXPECT_DOUBLE_EQ(target.figures.back().freq, 180);
    EXPECT_EQ(target.figures.back().level, ACCENT_LEVEL);
}

TEST_F(ArrangerTest, ShapeChangesMergeClampAndRestart) {
    arranger.update(0.7);
    // Fields left unset keep UpDown and span 1. 3.4 rounds to 3, and 9 clamps to 1.5.
    arranger.setArp({std::nullopt, 3.4, std::nullopt, 9});
    EXPECT_EQ(arranger.arp(), (Arp{ArpDir::UpDown, 3, 1, 1.5}));
    EXPECT_EQ(arranger.stepCounter(), 0);
    // 0 is raised to 1, span 7 clamps to 2, and NaN leaves the previous 1.5 in place.
    arranger.setArp({ArpDir::Draw, 0, 7, NAN});
    EXPECT_EQ(arranger.arp(), (Arp{ArpDir::Draw, 1, 2, 1.5}));
}

// If the target is not engaged, or the suite is inactive, update() neither plays nor advances the
// timer. An empty chord also plays nothing.
TEST_F(ArrangerTest, SilentAndStillAtStandbyOrWithoutASuite) {
    target.isEngaged = false;
    arranger.update(2);
    EXPECT_TRUE(target.figures.empty());
    EXPECT_EQ(arranger.stepTimer(), 0);

    target.isEngaged = true;
    target.isSuiteActive = false;
    arranger.update(2);
    EXPECT_TRUE(target.figures.empty());
    EXPECT_EQ(arranger.stepTimer(), 0);

    target.isSuiteActive = true;
    target.freqs.clear();
    arranger.update(2);
    EXPECT_TRUE(target.figures.empty());
}

// When the suite stops, the next update sends a single rest. Later updates send nothing more until
// something changes.
TEST_F(ArrangerTest, BassRestsWhenTheSuiteStopsWithoutAChordChange) {
    arranger.setComplexity(2);
    ASSERT_TRUE(target.bassCalls.back().has_value());
    target.isSuiteActive = false;
    arranger.update(0.016);
    EXPECT_EQ(target.bassCalls.back(), std::nullopt);
    const auto calls = target.bassCalls.size();
    arranger.update(0.016);
    EXPECT_EQ(target.bassCalls.size(), calls);
}

}  // namespace
}  // namespace tovu::engine
