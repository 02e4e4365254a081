// The engine side of one display frame without the audio graph: breath clock, suite clock and
// arranger. The frame loop runs these at display rate, so they must stay far below a frame's
// budget (goal: well under 50 µs together) and allocate nothing.
#include <benchmark/benchmark.h>

#include <array>

#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"

namespace {

using namespace tovu::engine;

// Stands in for the AudioEngine: keeps the sounding chord the way the pool does and plans each
// voicing, so the measured step includes the voicing law.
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

void runFrames(benchmark::State& state, const char* suiteId, SuiteClock clock, ArpDir dir) {
    PoolStandIn engine;
    BreathClock breath;
    breath.setRatio(1, 0.5, 1.5);  // short cycles so chords change often
    SuiteEngine suite(engine);
    Arranger arranger(engine, suite);
    suite.setOnChord([&](int, const Chord&) { arranger.chordChanged(); });
    suite.setClick(true);
    suite.setBpm(180);
    suite.setClock(clock);
    suite.select(suiteId);
    arranger.setArp({dir, 4, 2, 0.9});
    constexpr double dt = 1.0 / 60;
    for (auto _ : state) {
        breath.update(dt);
        suite.update(dt, breath);
        arranger.update(dt);
    }
}

void BM_FrameBreathClockBloomSuite(benchmark::State& state) {
    runFrames(state, "nappe-6", SuiteClock::breath(), ArpDir::UpDown);
}
BENCHMARK(BM_FrameBreathClockBloomSuite);

void BM_FrameTempoClockDrawFigure(benchmark::State& state) {
    runFrames(state, "ball-6", SuiteClock::bpm(), ArpDir::Draw);
}
BENCHMARK(BM_FrameTempoClockDrawFigure);

}  // namespace
