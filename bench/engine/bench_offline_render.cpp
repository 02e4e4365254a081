// The tape machine's cost: renderMix of a 60 s and of a 90 s loop (a suite with bass and
// figuration, the air, the room and the echo), reported as seconds of audio per second of one
// core, and the STEMS export's six passes of the 90 s loop.
#include <benchmark/benchmark.h>

#include "engine/render/offline_render.h"
#include "engine/suites.h"
#include "webaudio/audio_buffer.h"

namespace {

using namespace tovu;

// A suite of `chords` chords under a clock of `seconds` per chord.
engine::Json loopRecipe(std::size_t chords, double seconds) {
    engine::Json recipe = engine::defaultRecipeJson();
    for (const engine::Suite& suite : engine::suiteLibrary()) {
        if (suite.chords.size() != chords) continue;
        recipe["suite"] = engine::Json{{"id", suite.id}, {"clock", seconds}, {"chord", 0}};
        break;
    }
    recipe["complexity"] = 3;
    recipe["beat"] = 6;
    return recipe;
}

void reportRealTime(benchmark::State& state, double seconds, int passes) {
    state.counters["x_real_time"] = benchmark::Counter(
        seconds * passes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderMix60s(benchmark::State& state) {
    const engine::Json recipe = loopRecipe(4, 15);  // 4 × 15 s
    for (auto _ : state) benchmark::DoNotOptimize(engine::renderMix(recipe));
    reportRealTime(state, engine::loopDuration(recipe), 1);
}
BENCHMARK(BM_RenderMix60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RenderMix90s(benchmark::State& state) {
    const engine::Json recipe = loopRecipe(8, 11.25);  // 8 × 11.25 s
    for (auto _ : state) benchmark::DoNotOptimize(engine::renderMix(recipe));
    reportRealTime(state, engine::loopDuration(recipe), 1);
}
BENCHMARK(BM_RenderMix90s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What STEMS renders: the five stems one after another, then the mix.
void BM_StemsExport90s(benchmark::State& state) {
    const engine::Json recipe = loopRecipe(8, 11.25);
    for (auto _ : state) {
        engine::renderEachStem(
            recipe, {}, [](engine::RenderedStem stem) { benchmark::DoNotOptimize(stem.buffer); });
        benchmark::DoNotOptimize(engine::renderMix(recipe));
    }
    reportRealTime(state, engine::loopDuration(recipe), 6);
}
BENCHMARK(BM_StemsExport90s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
