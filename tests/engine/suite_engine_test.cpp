/*
 * Tests SuiteEngine through a recording target: selecting a suite activates the pool and voices
 * its chords, and clocks (breath, tempo, or every N seconds) advance through them on update. The
 * fixture steps the BreathClock before the engine in each frame, because the breath clock advances
 * chords on completed breath cycles. Other tests cover the glide chosen for each kind of voicing,
 * the chord and beat hooks, whole-number rounding of tempo and pitch, tap tempo, clock parsing and
 * random drawing.
 */
#include "engine/suite_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

#include "fakes.h"

namespace tovu::engine {
namespace {

using ::testing::ElementsAre;
using testing::RecordingSuiteTarget;

class SuiteEngineTest : public ::testing::Test {
  protected:
    // Steps the frame loop: breath first, then the suite clock.
    void frames(int count, double dt = 0.05) {
        for (int i = 0; i < count; ++i) {
            // The breath is advanced first so that the engine sees this frame's cycle phase.
            breath.update(dt);
            suite.update(dt, breath);
        }
    }

    RecordingSuiteTarget target;
    BreathClock breath;
    // Declared after target, so the target already exists when the engine is handed a reference to
    // it.
    SuiteEngine suite{target};
};

TEST_F(SuiteEngineTest, SelectActivatesThePoolAndGlidesTheFirstChordIn) {
    // Selecting activates the pool once and voices the first chord with SELECT_GLIDE. Each
    // frequency is 136.1 × 2^(offset / 12).
    suite.select("noct-1");
    ASSERT_THAT(target.activeCalls, ElementsAre(true));
    ASSERT_EQ(target.chords.size(), 1u);
    EXPECT_EQ(target.chords[0].glide, SELECT_GLIDE);
    EXPECT_FALSE(target.chords[0].bloom);
    const std::vector<int> offsets{-12, 0, 3, 7, 14};
    ASSERT_EQ(target.chords[0].freqs.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_DOUBLE_EQ(target.chords[0].freqs[i], 136.1 * std::pow(2.0, offsets[i] / 12.0));

    suite.select("nappe-1");
    EXPECT_TRUE(target.chords.back().bloom);

    // Both an empty id and an unknown one deactivate the pool, voice nothing and leave no suite or
    // label.
    for (const char* none : {"", "noct-99"}) {
        target.chords.clear();
        suite.select(none);
        EXPECT_EQ(target.activeCalls.back(), false) << none;
        EXPECT_TRUE(target.chords.empty()) << none;
        EXPECT_EQ(suite.suite(), nullptr);
        EXPECT_EQ(suite.currentLabel(), std::nullopt);
    }
}

TEST_F(SuiteEngineTest, ChordHookFollowsEveryVoicing) {
    std::vector<int> indices;
    // The hook receives the same chord object that currentChord points to when it fires.
    suite.setOnChord([&](int index, const Chord& chord) {
        indices.push_back(index);
        EXPECT_EQ(&chord, suite.currentChord());
    });
    suite.select("noct-2");
    suite.goToChord(2);
    EXPECT_EQ(suite.currentLabel(), "NOCTURNE II · 3/4 · III");
    // An index past the end is clamped to the last chord, 3 of the four, and the hook still fires
    // for it.
    suite.goToChord(99);
    EXPECT_EQ(suite.chordIndex(), 3);
    EXPECT_THAT(indices, ElementsAre(0, 2, 3));
    EXPECT_EQ(target.chords.back().glide, REVOICE_GLIDE);
}

TEST_F(SuiteEngineTest, BreathClockAdvancesOneChordPerCycle) {
    // Phases of 1, 0 and 1 s make a 2 s breath, which is 40 frames of 0.05 s. 220 frames complete
    // five cycles, so the chord moves five times from 0 and lands on 5 mod 4 = 1.
    breath.setRatio(1, 0, 1);
    suite.select("noct-2");
    frames(40 * 5 + 20);  // five and a half 2-second cycles
    EXPECT_EQ(suite.chordIndex(), 5 % 4);
    EXPECT_EQ(target.chords.back().glide, ADVANCE_GLIDE);
}

TEST_F(SuiteEngineTest, DwellHoldsEachChordForItsBreaths) {
    breath.setRatio(0.5, 0, 0.5);
    suite.select("nappe-6");  // LICHEN, dwell 4 7 5 8
    std::vector<int> held;
    int cycles = 0;
    int chord = suite.chordIndex();
    double last = breath.cyclePhase();
    // A cycle is counted whenever the phase wraps. Each count is recorded when the chord changes,
    // so held lists the breaths each chord lasted: the dwell, which then wraps back to 4.
    for (int frame = 0; frame < 20 * 30; ++frame) {  // 30 one-second cycles
        breath.update(0.05);
        suite.update(0.05, breath);
        if (breath.cyclePhase() < last) ++cycles;
        last = breath.cyclePhase();
        if (suite.chordIndex() != chord) {
            held.push_back(cycles);
            cycles = 0;
            chord = suite.chordIndex();
        }
    }
    EXPECT_THAT(held, ElementsAre(4, 7, 5, 8, 4));
}

TEST_F(SuiteEngineTest, TempoClockAdvancesEveryFourBeatsWithAShortGlide) {
    suite.setClock(SuiteClock::bpm());
    suite.select("noct-2");
    std::vector<bool> beats;
    suite.setOnBeat([&](bool bar) { beats.push_back(bar); });
    target.chords.clear();
    // At the default of 100 BPM a beat is 0.6 s, or 12 frames. 198 frames give 16 beats, every
    // fourth of them a bar, and each bar moves one chord.
    frames(16 * 12 + 6);  // 16 beats of 0.6 s at 100 BPM, and half a beat
    EXPECT_EQ(beats.size(), 16u);
    EXPECT_EQ(std::count(beats.begin(), beats.end(), true), 4);
    ASSERT_EQ(target.chords.size(), 4u);
    // The tempo glide is half a beat: 30 / bpm, so 0.3 s at 100, 0.75 s at 40 and 30/180 s at 180.
    EXPECT_DOUBLE_EQ(target.chords[0].glide, 0.3);
    EXPECT_DOUBLE_EQ(suite.barLength(), 2.4);
    EXPECT_EQ(suite.chordIndex(), 0);  // four chords, four moves

    suite.setBpm(40);
    frames(4 * 30);  // one bar of 1.5 s beats
    EXPECT_DOUBLE_EQ(target.chords.back().glide, 0.75);
    suite.setBpm(180);
    frames(36);
    EXPECT_DOUBLE_EQ(target.chords.back().glide, 30.0 / 180);
}

TEST_F(SuiteEngineTest, TheBeatRunsWithoutASuiteAndTicksWhenClicked) {
    suite.setClock(SuiteClock::bpm());
    int beats = 0;
    suite.setOnBeat([&](bool) { ++beats; });
    // Without a suite the beat still runs: 54 frames are 2.7 s, which hold beats at 0.6, 1.2, 1.8
    // and 2.4 s, but nothing is voiced.
    frames(12 * 4 + 6);
    EXPECT_EQ(beats, 4);
    EXPECT_TRUE(target.ticks.empty());
    EXPECT_TRUE(target.chords.empty());
    suite.setClick(true);
    // The next 48 frames reach 5.1 s, which hold beats 5 to 8. The eighth closes a bar, so only
    // the last tick is marked true.
    frames(12 * 4);
    EXPECT_THAT(target.ticks, ElementsAre(false, false, false, true));
}

TEST_F(SuiteEngineTest, OtherClocksStandStillWithoutASuite) {
    suite.setClock(SuiteClock::every(8));
    int beats = 0;
    suite.setOnBeat([&](bool) { ++beats; });
    // 400 frames are 20 s, yet a seconds clock with no suite counts no beats at all.
    frames(400);
    EXPECT_EQ(beats, 0);
    EXPECT_TRUE(target.chords.empty());
}

TEST_F(SuiteEngineTest, SecondsClockResetsItsTimerInsteadOfCarrying) {
    suite.setClock(SuiteClock::every(8));
    suite.select("noct-2");
    suite.update(7.98, breath);
    EXPECT_EQ(suite.chordIndex(), 0);
    // 7.98 + 0.05 passes 8 s, so the chord advances. The timer then restarts at 0 instead of
    // keeping the 0.03 s over.
    suite.update(0.05, breath);
    EXPECT_EQ(suite.chordIndex(), 1);
    suite.update(7.99, breath);  // would have advanced had 0.03 s carried over
    EXPECT_EQ(suite.chordIndex(), 1);
    suite.update(0.01, breath);
    EXPECT_EQ(suite.chordIndex(), 2);
    EXPECT_EQ(target.chords.back().glide, ADVANCE_GLIDE);
}

TEST_F(SuiteEngineTest, SetClockRestartsTheBarButKeepsTheBreathCount) {
    suite.setClock(SuiteClock::bpm());
    suite.update(0.7, breath);
    // After 0.7 s, the next bar at 2.4 s is 1.7 s away, which is 3 × 0.6 − 0.1.
    EXPECT_NEAR(*suite.secondsUntilNextBar(), 3 * 0.6 - 0.1, 1e-12);
    // Setting the tempo clock again, even the same one, restarts the bar, so a full 2.4 s remains.
    suite.setClock(SuiteClock::bpm());
    EXPECT_DOUBLE_EQ(*suite.secondsUntilNextBar(), 2.4);
    suite.setClock(SuiteClock::breath());
    EXPECT_EQ(suite.secondsUntilNextBar(), std::nullopt);

    breath.setRatio(0.5, 0, 0.5);
    suite.select("nappe-1");  // dwell 2 2
    // With a 1 s breath, 25 frames cross one cycle boundary. The breath clock set next keeps that
    // count, so the second breath completes the two-breath dwell.
    frames(25);               // one cycle boundary
    suite.setClock(SuiteClock::breath());
    frames(20);  // the second breath completes the dwell
    EXPECT_EQ(suite.chordIndex(), 1);
}

// Tempo and pitch are whole numbers: halves round up (toward +infinity, so -2.5 gives -2),
// then the value is held to its range; a value that is not a number keeps the default.
TEST(SuiteEngineRounding, TempoAndPitchRoundHalvesUpAndClamp) {
    struct Case {
        // Member-function pointers let one table drive both setters and their getters.
        int (SuiteEngine::*set)(double);
        int (SuiteEngine::*get)() const;
        double in;
        int out;
    };
    constexpr auto BPM = &SuiteEngine::setBpm;
    constexpr auto PITCH = &SuiteEngine::setPitch;
    // Tempo is held to 40 to 180, so infinity gives 180 and NaN keeps DEFAULT_BPM. Pitch is held
    // to −12 to 12, and NaN gives 0.
    const Case cases[] = {
        {BPM, &SuiteEngine::bpm, 59.5, 60},       {BPM, &SuiteEngine::bpm, 100.49, 100},
        {BPM, &SuiteEngine::bpm, 200, 180},       {BPM, &SuiteEngine::bpm, 12, 40},
        {BPM, &SuiteEngine::bpm, INFINITY, 180},  {BPM, &SuiteEngine::bpm, NAN, DEFAULT_BPM},
        {PITCH, &SuiteEngine::pitch, -12.5, -12}, {PITCH, &SuiteEngine::pitch, -2.5, -2},
        {PITCH, &SuiteEngine::pitch, 0.5, 1},     {PITCH, &SuiteEngine::pitch, 12.5, 12},
        {PITCH, &SuiteEngine::pitch, -30, -12},   {PITCH, &SuiteEngine::pitch, NAN, 0},
    };
    for (const Case& c : cases) {
        RecordingSuiteTarget target;
        SuiteEngine suite(target);
        // The setter answers what it stored.
        EXPECT_EQ((suite.*c.set)(c.in), c.out) << (c.set == BPM ? "bpm " : "pitch ") << c.in;
        EXPECT_EQ((suite.*c.get)(), c.out) << (c.set == BPM ? "bpm " : "pitch ") << c.in;
    }
}

TEST_F(SuiteEngineTest, TranspositionFollowsPitchAndCarrier) {
    suite.select("noct-1");
    // freqs[1] carries offset 0, so it is the transposition root.
    const double root = target.chords.back().freqs[1];  // offset 0
    suite.setPitch(7);
    EXPECT_EQ(target.chords.back().glide, REVOICE_GLIDE);
    EXPECT_DOUBLE_EQ(target.chords.back().freqs[1], root * std::pow(2.0, 7 / 12.0));
    // The target's carrier becomes the root on retransposing: 220 × 2^(7 / 12).
    target.carrier = 220;
    suite.retranspose();
    EXPECT_DOUBLE_EQ(target.chords.back().freqs[1], 220 * std::pow(2.0, 7 / 12.0));

    // With no suite selected, neither a pitch change nor a retranspose voices a chord.
    suite.selectNone();
    const auto voicings = target.chords.size();
    suite.setPitch(3);
    suite.retranspose();
    EXPECT_EQ(target.chords.size(), voicings);
}

struct TapCase {
    const char* what;
    std::vector<double> taps;
    int bpm;
};

// Names each parameter by its description in the test output.
void PrintTo(const TapCase& c, std::ostream* os) {
    *os << c.what;
}

class TapTempo : public ::testing::TestWithParam<TapCase> {};

TEST_P(TapTempo, TempoIsTheMeanIntervalOfTheRecentTaps) {
    RecordingSuiteTarget target;
    SuiteEngine suite(target);
    int last = 0;
    // Each tap answers the tempo it stores, so the last answer is the one checked.
    for (double now : GetParam().taps) last = suite.tap(now);
    EXPECT_EQ(last, GetParam().bpm) << GetParam().what;
    EXPECT_EQ(suite.bpm(), GetParam().bpm);
}

// Intervals of 500, 500 and 600 ms have a mean of 533.3, and 60000 / 533.3 = 112.5, which rounds
// to 113. A gap of 3500 ms starts the measurement over, but 2900 ms does not: it measures about
// 20.7 BPM and clamps to 40.
INSTANTIATE_TEST_SUITE_P(
    Taps, TapTempo,
    ::testing::Values(TapCase{"500, 500, 600 ms", {0, 500, 1000, 1600}, 113},
                      TapCase{"one tap keeps the tempo", {1000}, DEFAULT_BPM},
                      TapCase{"a pause starts over", {0, 500, 4000}, 120},
                      TapCase{"the new measurement", {0, 500, 4000, 4400}, 150},
                      // Only the last five taps count: 60000 × 4 / 3500, not × 5 / 4500.
                      TapCase{"five taps kept", {0, 1000, 2000, 3000, 4000, 4500}, 69},
                      TapCase{"too slow clamps", {0, 2900}, 40}));

TEST(SuiteClock, RejectsUnknownModesNamingThem) {
    EXPECT_EQ(parseSuiteClock("breath"), SuiteClock::breath());
    EXPECT_EQ(parseSuiteClock("bpm"), SuiteClock::bpm());
    try {
        parseSuiteClock("fast");
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "unknown suite clock: fast");
    }
    // A seconds clock needs a positive number of seconds: zero and NaN are refused.
    EXPECT_THROW(SuiteClock::every(0), std::invalid_argument);
    EXPECT_THROW(SuiteClock::every(NAN), std::invalid_argument);
    EXPECT_EQ(SuiteClock::every(16).seconds, 16);
    EXPECT_EQ(SUITE_CLOCKS[2].label, "8 S");
}

TEST_F(SuiteEngineTest, DrawCoversTheLibrary) {
    // drawAt maps a number in [0, 1) across the library in order: 0 gives the first suite and just
    // under 1 gives the last.
    EXPECT_EQ(suite.drawAt(0)->id, "noct-1");
    EXPECT_EQ(suite.drawAt(0.99999)->id, "nappe-10");
    // draw also selects the suite it picks.
    const Suite* drawn = suite.draw();
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(suite.suite(), drawn);
}

}  // namespace
}  // namespace tovu::engine
