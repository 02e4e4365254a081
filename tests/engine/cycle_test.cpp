// The cycle: the painted grid, its recipe form, and the sweep's steps as the engine receives
// them (a recording stand-in for the performance modulation).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/cycle.h"
#include "engine/suite_engine.h"
#include "fakes.h"

namespace tovu::engine {
namespace {

struct PerfCall {
    std::optional<PerfStep> step;
    double stepDur;
    double at;  // sweep time of the call
};

class RecordingCycleTarget : public CycleTarget {
  public:
    bool isBuilt = true;
    bool isEngaged = true;
    double now = 0;
    std::vector<PerfCall> calls;

    void applyPerf(const std::optional<PerfStep>& step, double stepDur) override {
        calls.push_back({step, stepDur, now});
    }
    bool built() const override { return isBuilt; }
    bool engaged() const override { return isEngaged; }
};

struct Rig {
    testing::RecordingSuiteTarget pool;
    SuiteEngine suite{pool};
    CycleState state;
    RecordingCycleTarget target;
    CycleEngine cycle{state, target, suite};

    void run(double seconds, double dt = 1.0 / 60) {
        const int frames = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < frames; ++i) {
            target.now += dt;
            cycle.update(dt);
        }
    }
};

TEST(Cycle, StepDurationIsAnEighthNoteOfTheTempo) {
    EXPECT_DOUBLE_EQ(cycleStepDur(100), 0.3);
    EXPECT_DOUBLE_EQ(cycleStepDur(100) * CYCLE_STEPS, 4.8);
    EXPECT_DOUBLE_EQ(cycleStepDur(60), 0.5);
    Rig rig;
    rig.suite.setBpm(120);
    EXPECT_DOUBLE_EQ(rig.cycle.stepDur(), 0.25);
}

TEST(Cycle, PaintingClampsAndTheRecipeFormRoundsToTwoDecimals) {
    Rig rig;
    rig.cycle.setCell(1, 3, 1.7);
    rig.cycle.setCell(2, 15, -0.2);
    rig.cycle.setCell(5, 0, 0.123456);
    rig.cycle.setCell(6, 0, 1);   // no such lane
    rig.cycle.setCell(0, 16, 1);  // no such step
    EXPECT_EQ(rig.cycle.cell(1, 3), 1);
    EXPECT_EQ(rig.cycle.cell(2, 15), 0);
    EXPECT_EQ(rig.cycle.cell(5, 0), 0.123456);
    EXPECT_EQ(rig.state.grid[1 * 16 + 3], 1);  // lane-major
    const core::Json form = rig.cycle.serialize();
    EXPECT_EQ(form["on"], false);
    ASSERT_EQ(form["grid"].size(), 96u);
    EXPECT_EQ(form["grid"][80], 0.12);
    rig.cycle.clearRow(1);
    EXPECT_EQ(rig.cycle.cell(1, 3), 0);
    EXPECT_EQ(rig.cycle.cell(5, 0), 0.123456);
    rig.cycle.clear();
    EXPECT_EQ(rig.cycle.cell(5, 0), 0);
}

TEST(Cycle, LoadTakesOnlyAWholeGridButAlwaysTheSwitch) {
    Rig rig;
    rig.cycle.setCell(0, 0, 0.5);
    core::Json short95 = core::Json{{"on", true}, {"grid", core::Json(std::vector<double>(95, 1))}};
    rig.cycle.load(&short95);
    EXPECT_TRUE(rig.cycle.on());
    EXPECT_EQ(rig.cycle.cell(0, 0), 0.5);  // the grid stayed

    core::Json whole = core::Json::array();
    for (int i = 0; i < 96; ++i)
        whole.push_back(i == 0 ? core::Json("0.25") : core::Json(i == 1 ? 3 : 0));
    whole[2] = "paint";
    core::Json data = core::Json{{"on", 0}, {"grid", whole}};
    rig.cycle.load(&data);
    EXPECT_FALSE(rig.cycle.on());
    EXPECT_EQ(rig.cycle.cell(0, 0), 0.25);  // numeric text converts
    EXPECT_EQ(rig.cycle.cell(0, 1), 1);     // clamped
    EXPECT_EQ(rig.cycle.cell(0, 2), 0);     // not a number
    rig.cycle.load(nullptr);                // a missing value changes nothing
    EXPECT_EQ(rig.cycle.cell(0, 0), 0.25);
}

TEST(Cycle, TheSweepAppliesEachStepOnTheEighthNotesAndReleasesWhenStopped) {
    Rig rig;
    rig.suite.setBpm(100);         // 0.3 s steps
    rig.cycle.setCell(1, 0, 1);    // aperture, step 0
    rig.cycle.setCell(0, 2, 0.5);  // stutter, step 2
    rig.cycle.setCell(4, 2, 1);    // drive, step 2
    rig.cycle.setCell(5, 3, 0.4);  // shimmer, step 3
    rig.run(1);
    EXPECT_TRUE(rig.target.calls.empty());  // off: nothing happens

    rig.cycle.setOn(true);
    rig.run(4.8 + 0.31, 0.01);
    // Sixteen steps in a loop of 4.8 s, then the first step again.
    ASSERT_EQ(rig.target.calls.size(), 17u);
    for (std::size_t i = 0; i < rig.target.calls.size(); ++i) {
        const PerfCall& call = rig.target.calls[i];
        ASSERT_TRUE(call.step.has_value());
        EXPECT_NEAR(call.at - 1, 0.3 * static_cast<double>(i + 1), 0.0101) << i;
        EXPECT_DOUBLE_EQ(call.stepDur, 0.3);
    }
    const auto step = [&](std::size_t i) { return *rig.target.calls[i].step; };
    EXPECT_NEAR(step(0).cutoffMul, 0.18, 1e-12);
    EXPECT_EQ(step(1).cutoffMul, 1);
    EXPECT_EQ(step(2).gateDip, 0.5);
    EXPECT_NEAR(step(2).driveDelta, 0.9, 1e-12);
    EXPECT_NEAR(step(3).shimmerAdd, 0.22, 1e-12);
    EXPECT_EQ(step(3).gateDip, 0);
    EXPECT_EQ(step(16).cutoffMul, step(0).cutoffMul);
    EXPECT_EQ(rig.cycle.step(), 0);

    // Stopping releases once and resets the sweep.
    rig.cycle.setOn(false);
    EXPECT_EQ(rig.cycle.step(), -1);
    EXPECT_EQ(rig.cycle.stepTimer(), 0);
    ASSERT_EQ(rig.target.calls.size(), 18u);
    EXPECT_FALSE(rig.target.calls.back().step.has_value());
    rig.run(1);
    EXPECT_EQ(rig.target.calls.size(), 18u);
}

TEST(Cycle, StandbyOrAnUnbuiltPathReleasesAndHoldsTheSweep) {
    Rig rig;
    rig.cycle.setCell(3, 0, 1);
    rig.cycle.setOn(true);
    rig.target.isBuilt = false;
    rig.run(1);
    EXPECT_TRUE(rig.target.calls.empty());  // nothing was applied, nothing to release
    rig.target.isBuilt = true;
    rig.run(0.65, 0.01);
    ASSERT_EQ(rig.target.calls.size(), 2u);
    rig.target.isEngaged = false;
    rig.run(1);
    ASSERT_EQ(rig.target.calls.size(), 3u);
    EXPECT_FALSE(rig.target.calls.back().step.has_value());

    // A recipe that throws the switch writes the state; the next sweep releases and resets.
    rig.target.isEngaged = true;
    rig.run(0.35, 0.01);
    ASSERT_EQ(rig.target.calls.size(), 4u);
    loadCycleState(rig.state, std::nullopt, false);
    rig.cycle.update(0.01);
    EXPECT_EQ(rig.target.calls.size(), 5u);
    EXPECT_FALSE(rig.target.calls.back().step.has_value());
    EXPECT_EQ(rig.cycle.step(), -1);
}

}  // namespace
}  // namespace tovu::engine
