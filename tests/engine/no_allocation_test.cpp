// The per-frame engine paths run at display rate on the interface thread next to the lenses;
// they must not allocate. A counting global operator new guards that, so this test lives in its
// own program.
#include <gtest/gtest.h>

#include <array>

#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"

#include "support/counting_new.h"

using tovu::counting_new::allocations;

namespace tovu::engine {
namespace {

class CountingPool : public SuiteTarget, public ArrangerTarget {
  public:
    int chords = 0;
    int ticks = 0;
    int notes = 0;
    int basses = 0;

    double carrierFrequency() const override { return 98; }
    void setSuiteActive(bool on) override { active_ = on; }
    void setSuiteChord(std::span<const double> freqs, double glide, bool bloom) override {
        const SuiteChordPlan plan = planSuiteChord(suiteFreqs(), freqs, glide, bloom);
        count_ = plan.count;
        std::copy_n(plan.freqs.begin(), count_, freqs_.begin());
        ++chords;
    }
    void clickTick(bool) override { ++ticks; }
    bool engaged() const override { return true; }
    bool suiteActive() const override { return active_; }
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
    const std::array<ClockCase, 3> cases{{{"nappe-6", SuiteClock::breath(), ArpDir::UpDown},
                                          {"ball-6", SuiteClock::bpm(), ArpDir::Draw},
                                          {"organ-3", SuiteClock::every(2), ArpDir::Down}}};
    for (const ClockCase& c : cases) {
        CountingPool pool;
        BreathClock breath;
        breath.setRatio(0.5, 0.2, 0.5);
        SuiteEngine suite(pool);
        Arranger arranger(pool, suite);
        int beats = 0;
        suite.setOnChord([&](int, const Chord&) { arranger.chordChanged(); });
        suite.setOnBeat([&](bool) { ++beats; });
        suite.setClick(true);
        suite.setBpm(170);
        suite.setClock(c.clock);
        suite.select(c.suite);
        arranger.setArp({c.dir, 4, 2, 1});

        const long before = allocations.load();
        for (int frame = 0; frame < 60 * 60; ++frame) {
            breath.update(1.0 / 60);
            suite.update(1.0 / 60, breath);
            arranger.update(1.0 / 60);
        }
        EXPECT_EQ(allocations.load() - before, 0) << c.suite;
        EXPECT_GT(pool.chords, 5) << c.suite;
        EXPECT_GT(pool.notes, 600) << c.suite;
        EXPECT_GT(pool.basses, 5) << c.suite;
        EXPECT_EQ(pool.ticks, beats);
        EXPECT_EQ(beats > 0, c.clock == SuiteClock::bpm()) << c.suite;
    }
}

}  // namespace
}  // namespace tovu::engine
