// The played instruments' and the looper's cost on top of the full live graph at 48 kHz: a
// suite with bass, figuration and shimmer, 24 played voices (the voice ceiling) and three
// frozen layers. The counter realtime_x is seconds of audio per second
// of one core; the budget is a third of a core (realtime_x above 3).
#include <benchmark/benchmark.h>

#include <string>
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

struct PlayedField {
    webaudio::AudioContext ctx{RATE, 2};
    engine::AudioEngine engine{ctx, [] {
                                   engine::AudioEngineOptions o;
                                   o.noiseSeed = 7;
                                   o.bankDir = TOVU_ASSETS_DIR "/bank";
                                   return o;
                               }()};
    engine::BreathClock breath;
    engine::SuiteEngine suite{engine};
    engine::Arranger arranger{engine, suite};
    std::vector<float> left = std::vector<float>(FRAME_SAMPLES);
    std::vector<float> right = std::vector<float>(FRAME_SAMPLES);

    explicit PlayedField(const char* instrument) {
        suite.setOnChord([this](int, const engine::Chord&) { arranger.chordChanged(); });
        suite.select("noct-1");
        suite.setClock(engine::SuiteClock::bpm());
        engine.setShimmer(0.4);
        engine.setBeat(6);
        engine.engage();
        seconds(1);
        // Three frozen layers of 1, 1.5 and 2 s.
        for (double length : {1.0, 1.5, 2.0}) {
            engine.looper().arm();
            seconds(length);
            engine.looper().arm();
        }
        engine.setPlayedInstrument(instrument);
        for (int k = 0; k < 24; ++k) engine.playedNoteOn("kbd:" + std::to_string(k), 36 + 2 * k);
        engine.finishLoads();
        seconds(1);
    }
    void seconds(double s) {
        for (int i = 0; i < static_cast<int>(s * 60); ++i) {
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

// Each iteration renders one second of audio with its 60 frame steps. Arg 0: 24 sawtooth voices
// (72 oscillators); arg 1: 24 recorded PROPHET II pads (resampled buffer sources).
void BM_PlayedVoicesAndFrozenLayersRealTimeFactor(benchmark::State& state) {
    PlayedField field(state.range(0) == 0 ? "sawtooth" : "prophet2");
    if (field.engine.playedVoices().held() != 24 || field.engine.looper().count() != 3) {
        state.SkipWithError("the field did not reach 24 voices and 3 layers");
        return;
    }
    for (auto _ : state) {
        field.seconds(1);
        benchmark::DoNotOptimize(field.left.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayedVoicesAndFrozenLayersRealTimeFactor)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5);

}  // namespace
