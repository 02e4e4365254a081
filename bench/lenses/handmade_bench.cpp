// The cost of one HANDMADE frame at 1440 × 900 CSS pixels: at IDLE, and while observing two
// moving hands in NODES with GHOST on (the trace, the skeletons, the relation bridge and the
// grammar's own work in the sensing step, with a detector that answers at once).
// Goal: under 6 ms per frame at DPR 2 on one core (run it pinned: taskset -c 0).
#include <benchmark/benchmark.h>

#include <cmath>

#include "../../tests/engine/hand_fixtures.h"
#include "../../tests/lenses/hand_fakes.h"
#include "lenses/aperture.h"
#include "lenses/handmade_lens.h"

namespace {

using namespace tovu::lenses;
namespace eh = tovu::engine::hand;
namespace fx = tovu::engine::hand::testing;

constexpr int WIDTH = 1440;
constexpr int HEIGHT = 900;

// Two open hands drifting apart and together around the middle of the picture.
std::vector<eh::HandLandmarks> twoHands(int call) {
    const double t = call / 30.0;
    const double spread = 0.2 + 0.1 * std::sin(t);
    return fx::hands({fx::openHand(0.5 - spread, 0.5 + 0.05 * std::sin(2 * t)),
                      fx::openHand(0.5 + spread, 0.5 + 0.05 * std::cos(2 * t))});
}

void handmadeFrame(benchmark::State& bench, double dpr, bool observing) {
    testing::FakeCamera camera;
    double ms = 0;
    HandServices services;
    services.camera = &camera;
    services.detectorFactory = testing::detectorFactory(twoHands);
    services.nowMs = [&] { return ms; };
    LensBindings bindings;
    bindings.hands = &services;
    Aperture aperture(createLenses(LensOptions{7, 7, 7}, bindings));
    aperture.resize(WIDTH, HEIGHT, dpr);
    auto& lens = static_cast<HandmadeLens&>(aperture.lens(HANDMADE_LENS));
    if (observing) {
        const auto layout = HandmadeLayout::of(WIDTH, HEIGHT);
        lens.onPointer(PointerType::Down, WIDTH * 0.5, HEIGHT * 0.68, WIDTH, HEIGHT);  // NODES
        lens.onPointer(PointerType::Down, layout.ghost.x + 4, layout.ghost.y + 4, WIDTH, HEIGHT);
    }
    LiveState state;
    auto step = [&] {
        ms += 1000.0 / 60;
        state.t = ms / 1000;
        aperture.render(HANDMADE_LENS, -1, 1, state);
    };
    for (int i = 0; i < 600; ++i) step();  // ten seconds: the trace is full
    for (auto _ : bench) step();
}

}  // namespace

BENCHMARK_CAPTURE(handmadeFrame, idle_dpr1, 1.0, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(handmadeFrame, idle_dpr2, 2.0, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(handmadeFrame, observing_dpr1, 1.0, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(handmadeFrame, observing_dpr2, 2.0, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
