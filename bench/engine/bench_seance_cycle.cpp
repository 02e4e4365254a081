// One display frame of the clocks with a séance conducting and the cycle sweeping: breath
// clock, suite clock, arranger, the conductor (a movement change and the arcs once a second)
// and the sweep (a step every few frames at a fast tempo). Goal: well under 50 µs per frame,
// nothing allocated (the no-allocation test guards the second).
#include <benchmark/benchmark.h>

#include <array>

#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/cycle.h"
#include "engine/seance.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"

namespace {

using namespace tovu::engine;

class PoolStandIn : public SuiteTarget, public ArrangerTarget {
  public:
    double carrierFrequency() const override { return 136.1; }
    void setSuiteActive(bool on) override {
        active_ = on;
        if (!on) count_ = 0;
    }
    void setSuiteChord(std::span<const double> freqs, double glide, bool bloom) override {
        const SuiteChordPlan plan = planSuiteChord(suiteFreqs(), freqs, glide, bloom);
        benchmark::DoNotOptimize(plan);
        count_ = plan.count;
        std::copy_n(plan.freqs.begin(), count_, freqs_.begin());
    }
    void clickTick(bool accent) override { benchmark::DoNotOptimize(accent); }
    bool engaged() const override { return true; }
    bool suiteActive() const override { return active_; }
    std::span<const double> suiteFreqs() const override { return {freqs_.data(), count_}; }
    void setBassNote(std::optional<double> freq) override { benchmark::DoNotOptimize(freq); }
    void figureNote(double freq, double dur, double level) override {
        benchmark::DoNotOptimize(freq + dur + level);
    }

  private:
    bool active_ = false;
    std::array<double, SUITE_VOICES> freqs_{};
    std::size_t count_ = 0;
};

class HandsStandIn : public SeanceTarget, public CycleTarget {
  public:
    void engage(double ramp) override { benchmark::DoNotOptimize(ramp); }
    void standby(double ramp) override { benchmark::DoNotOptimize(ramp); }
    void bell(double f, double d, double l) override { benchmark::DoNotOptimize(f + d + l); }
    void setBeat(double hz) override { beat_ = hz; }
    double beat() const override { return beat_; }
    void setChamber(double v) override { benchmark::DoNotOptimize(v); }
    void setCutoff(double hz) override { benchmark::DoNotOptimize(hz); }
    void setChamberIR(std::string_view room) override { benchmark::DoNotOptimize(room); }
    void applyPerf(const std::optional<PerfStep>& step, double dur) override {
        benchmark::DoNotOptimize(step);
        benchmark::DoNotOptimize(dur);
    }
    bool built() const override { return true; }
    bool engaged() const override { return true; }

  private:
    double beat_ = 0;
};

void BM_FrameSeanceCycleAndClocks(benchmark::State& state) {
    PoolStandIn pool;
    HandsStandIn hands;
    BreathClock breath;
    SuiteEngine suite(pool);
    Arranger arranger(pool, suite);
    suite.setOnChord([&](int, const Chord&) { arranger.chordChanged(); });
    CycleState painted;
    CycleEngine cycle(painted, hands, suite);
    for (int c = 0; c < 16; ++c)
        for (int r = 0; r < 6; ++r) cycle.setCell(r, c, ((c + r) % 3) / 2.0);
    cycle.setOn(true);
    SeanceEngine seance(hands, suite, arranger, breath);
    // Ten minutes of aube: three movements, the tempo rising, so the sweep speeds up too.
    const SeancePlan plan = composeSeance("aube", 10);
    seance.begin(plan);
    constexpr double dt = 1.0 / 60;
    for (auto _ : state) {
        breath.update(dt);
        suite.update(dt, breath);
        arranger.update(dt);
        seance.update(dt);
        cycle.update(dt);
        if (!seance.active()) seance.begin(plan);  // keep conducting (begin copies the plan)
    }
}
BENCHMARK(BM_FrameSeanceCycleAndClocks);

}  // namespace
