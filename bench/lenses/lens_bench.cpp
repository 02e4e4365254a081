// The cost of one lens frame at 1440 × 900 CSS pixels, DPR 1 and 2, while a fifth sounds.
// Goal: each of FIELD, NEURAL and CYMATICS under 6 ms per frame on one core. The CPU column
// is the whole process's CPU time, so work the painter hands to Qt's thread pool counts too;
// run it pinned (taskset -c 0) to see the one-core wall time.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <vector>

#include "lenses/aperture.h"
#include "sounding_fifth.h"

namespace {

using namespace tovu::lenses;

constexpr int WIDTH = 1440;
constexpr int HEIGHT = 900;
constexpr int WARM_UP_FRAMES = 180;  // three seconds: trails, pulses and grains settle in

void soundingFifthFrame(LiveState& state, double t, std::vector<Poke>& pokes) {
    bench::soundingFifth(state, t, pokes, WIDTH, HEIGHT);
}

void lensFrame(benchmark::State& bench, int lens, double dpr) {
    Aperture aperture(createLenses(LensOptions{7, 7, 7}));
    aperture.resize(WIDTH, HEIGHT, dpr);
    LiveState state;
    std::vector<Poke> pokes;
    pokes.reserve(16);
    int frame = 0;
    auto step = [&] {
        soundingFifthFrame(state, frame++ / 60.0, pokes);
        aperture.render(lens, -1, 1, state);
    };
    for (int i = 0; i < WARM_UP_FRAMES; ++i) step();
    for (auto _ : bench) step();
}

}  // namespace

BENCHMARK_CAPTURE(lensFrame, field_dpr1, FIELD_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, field_dpr2, FIELD_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, neural_dpr1, NEURAL_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, neural_dpr2, NEURAL_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, cymatics_dpr1, CYMATICS_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, cymatics_dpr2, CYMATICS_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
