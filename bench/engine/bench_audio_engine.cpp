// The AudioEngine's cost: the real-time factor of the full live graph at 48 kHz with a suite
// sounding (seconds of audio rendered per second of one core), and one frame-loop step of the
// engine side (breath, amplitude follower, breath coupling, suite clock, arranger).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine/arranger.h"
#include "engine/audio_engine.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"
#include "webaudio/audio_context.h"

namespace {

using namespace tovu;

constexpr float RATE = 48000;
constexpr int FRAME_SAMPLES = 800;  // one 60 Hz display frame at 48 kHz

// The instrument's engine side, sounding a suite with bass and figuration.
struct LiveField {
    webaudio::AudioContext ctx{RATE, 2};
    engine::AudioEngine engine{ctx, [] {
                                   engine::AudioEngineOptions o;
                                   o.noiseSeed = 7;
                                   return o;
                               }()};
    engine::BreathClock breath;
    engine::SuiteEngine suite{engine};
    engine::Arranger arranger{engine, suite};
    std::vector<float> left = std::vector<float>(FRAME_SAMPLES);
    std::vector<float> right = std::vector<float>(FRAME_SAMPLES);

    LiveField() {
        suite.setOnChord([this](int, const engine::Chord&) { arranger.chordChanged(); });
        suite.select("noct-1");
        suite.setClock(engine::SuiteClock::bpm());
        engine.setShimmer(0.4);
        engine.setBeat(6);
        engine.engage();
        for (int i = 0; i < 120; ++i) {
            frameStep();
            render();
        }
    }
    void frameStep() {
        constexpr double DT = 1.0 / 60;
        breath.update(DT);
        engine.update();
        engine.setBreath(breath.value());
        suite.update(DT, breath);
        arranger.update(DT);
    }
    void render() {
        float* out[2] = {left.data(), right.data()};
        ctx.render(out, 2, nullptr, 0, FRAME_SAMPLES);
        ctx.dispatchEvents();
    }
};

// Each iteration renders one second of audio (60 display frames with their frame steps), so
// the items-per-second rate is the real-time factor.
void BM_LiveGraphRealTimeFactor(benchmark::State& state) {
    LiveField field;
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            field.frameStep();
            field.render();
        }
        benchmark::DoNotOptimize(field.left.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveGraphRealTimeFactor)->Unit(benchmark::kMillisecond)->MinTime(5);

// One frame step, timed alone; the audio between frames is rendered outside the timing.
void BM_EngineFrameStep(benchmark::State& state) {
    LiveField field;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        field.frameStep();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        field.render();
    }
}
BENCHMARK(BM_EngineFrameStep)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
