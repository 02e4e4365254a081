// The per-frame engine paths run at display rate on the interface thread next to the lenses;
// they must not allocate. A counting global operator new guards that, so this test lives in its
// own program.
#include <gtest/gtest.h>

#include <array>

#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/cycle.h"
#include "engine/seance.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"

#include "support/counting_new.h"

using tovu::counting_new::allocations;

namespace tovu::engine {
namespace {

// Test double that stands in for both the suite's and the arranger's target and only counts calls.
// Its chord storage is a fixed std::array with a size, not a growing container, so the double adds
// no heap use of its own to what the counter sees.
class CountingPool : public SuiteTarget, public ArrangerTarget {
  public:
    int chords = 0;
    int ticks = 0;
    int notes = 0;
    int basses = 0;

    double carrierFrequency() const override { return 98; }
    void setSuiteActive(bool on) override { active_ = on; }
    void setSuiteChord(std::span<const double> freqs, double glide, bool bloom) override {
        // Plans from the chord held now, as a live pool would. copy_n relies on plan.count never
        // exceeding SUITE_VOICES, the size of freqs_.
        const SuiteChordPlan plan = planSuiteChord(suiteFreqs(), freqs, glide, bloom);
        count_ = plan.count;
        std::copy_n(plan.freqs.begin(), count_, freqs_.begin());
        ++chords;
    }
    void clickTick(bool) override { ++ticks; }
    bool engaged() const override { return true; }
    bool suiteActive() const override { return active_; }
    // A view of only the first count_ entries, so the next planSuiteChord starts from the chord
    // last set.
    std::span<const double> suiteFreqs() const override { return {freqs_.data(), count_}; }
    void setBassNote(std::optional<double>) override { ++basses; }
    void figureNote(double, double, double) override { ++notes; }

  private:
    bool active_ = false;
    std::array<double, SUITE_VOICES> freqs_{};
    std::size_t count_ = 0;
};

struct ClockCase {
    const char* suite;
    SuiteClock clock;
    ArpDir dir;
};

TEST(NoAllocation, FrameUpdatesOfBreathSuiteAndArranger) {
    // The three cases cover a breath-driven clock, a BPM clock and an every(2) clock, each with a
    // different arpeggio direction.
    const std::array<ClockCase, 3> cases{{{"nappe-6", SuiteClock::breath(), ArpDir::UpDown},
                                          {"ball-6", SuiteClock::bpm(), ArpDir::Draw},
                                          {"organ-3", SuiteClock::every(2), ArpDir::Down}}};
    for (const ClockCase& c : cases) {
        // Everything is built fresh for each case so the counters start at zero.
        CountingPool pool;
        BreathClock breath;
        breath.setRatio(0.5, 0.2, 0.5);
        SuiteEngine suite(pool);
        Arranger arranger(pool, suite);
        int beats = 0;
        // Each chord change is passed on to the arranger, so its figuration follows the suite.
        suite.setOnChord([&](int, const Chord&) { arranger.chordChanged(); });
        suite.setOnBeat([&](bool) { ++beats; });
        suite.setClick(true);
        suite.setBpm(170);
        suite.setClock(c.clock);
        suite.select(c.suite);
        arranger.setArp({c.dir, 4, 2, 1});

        // The snapshot comes after all setup, so construction, select and setArp may allocate;
        // only the frame loop is held to zero.
        const long before = allocations.load();
        // 3600 frames of 1/60 s, one minute of display-rate updates.
        for (int frame = 0; frame < 60 * 60; ++frame) {
            breath.update(1.0 / 60);
            // The suite reads the breath clock, so the breath is updated first and the arranger
            // after the suite.
            suite.update(1.0 / 60, breath);
            arranger.update(1.0 / 60);
        }
        EXPECT_EQ(allocations.load() - before, 0) << c.suite;
        EXPECT_GT(pool.chords, 5) << c.suite;
        EXPECT_GT(pool.notes, 600) << c.suite;
        EXPECT_GT(pool.basses, 5) << c.suite;
        // With the click on, every beat also sends exactly one tick to the pool.
        EXPECT_EQ(pool.ticks, beats);
        // Only the BPM clock beats; the breath and every(2) clocks give no beats at all.
        EXPECT_EQ(beats > 0, c.clock == SuiteClock::bpm()) << c.suite;
    }
}

// The conductor and the sweep ride the same frame: ten minutes of a séance (movement changes,
// the arcs once a second, its end) and a painted cycle at the séance's tempo.
class CountingHands : public SeanceTarget, public CycleTarget {
  public:
    int perf = 0;
    int cutoffs = 0;
    int bells = 0;
    void engage(double) override {}
    void standby(double) override {}
    void bell(double, double, double) override { ++bells; }
    void setBeat(double hz) override { beat_ = hz; }
    double beat() const override { return beat_; }
    void setChamber(double) override {}
    void setCutoff(double) override { ++cutoffs; }
    void setChamberIR(std::string_view) override {}
    void applyPerf(const std::optional<PerfStep>&, double) override { ++perf; }
    bool built() const override { return true; }
    bool engaged() const override { return true; }

  private:
    double beat_ = 0;
};

TEST(NoAllocation, FramesOfASeanceAndTheCycle) {
    CountingPool pool;
    CountingHands hands;
    BreathClock breath;
    SuiteEngine suite(pool);
    Arranger arranger(pool, suite);
    suite.setOnChord([&](int, const Chord&) { arranger.chordChanged(); });
    CycleState painted;
    CycleEngine cycle(painted, hands, suite);
    // Paints eight cells with value 1: the second argument runs 0 to 14 in twos and the first is c
    // % 6, so c = 8 gives setCell(2, 8, 1).
    for (int c = 0; c < 16; c += 2) cycle.setCell(c % 6, c, 1);
    cycle.setOn(true);
    SeanceEngine seance(hands, suite, arranger, breath);
    seance.begin(composeSeance("sommeil", 10));

    const long before = allocations.load();
    // 36300 frames of 1/60 s make 605 s, a little more than the ten-minute séance, so its end
    // falls inside the loop.
    for (int frame = 0; frame < 60 * 605; ++frame) {
        breath.update(1.0 / 60);
        suite.update(1.0 / 60, breath);
        arranger.update(1.0 / 60);
        seance.update(1.0 / 60);
        cycle.update(1.0 / 60);
    }
    EXPECT_EQ(allocations.load() - before, 0);
    // By the last frame the séance has run out.
    EXPECT_FALSE(seance.active());
    EXPECT_EQ(hands.bells, 1);
    // Once-a-second arcs over about 600 s of séance give more than 590 cutoff calls.
    EXPECT_GT(hands.cutoffs, 590);
    EXPECT_GT(hands.perf, 900);
}

}  // namespace
}  // namespace tovu::engine
