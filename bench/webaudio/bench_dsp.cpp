// Costs of the DSP kernels at 48 kHz in 128-frame render quanta. The convolver case is the
// chamber of the live path: a 5.2 s stereo room on a stereo input. The "realtime" counter is
// seconds of audio processed per second of one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "webaudio/dsp/analyser_kernel.h"
#include "webaudio/dsp/compressor_kernel.h"
#include "webaudio/dsp/convolver_kernel.h"
#include "webaudio/dsp/true_peak_limiter.h"
#include "webaudio/sinks/output_ramp.h"

namespace {

using namespace tovu::webaudio::dsp;

constexpr float RATE = 48000.0f;
constexpr int QUANTUM = 128;

std::vector<float> decayingNoise(std::size_t frames, std::uint32_t seed) {
    std::vector<float> h(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f;
        h[i] = noise * std::exp(-6.9f * float(i) / float(frames));
    }
    return h;
}

void setRealtime(benchmark::State& state) {
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()) * QUANTUM / RATE,
                                                    benchmark::Counter::kIsRate);
}

void BM_ConvolverStereoRoom(benchmark::State& state) {
    const auto frames = std::size_t(5.2 * RATE);
    const auto left = decayingNoise(frames, 1);
    const auto right = decayingNoise(frames, 2);
    const float* room[] = {left.data(), right.data()};
    ConvolverKernel kernel(room, frames, RATE, true);
    auto input = decayingNoise(QUANTUM * 64, 3);
    std::vector<float> outL(QUANTUM), outR(QUANTUM);
    float* out[2] = {outL.data(), outR.data()};
    std::size_t at = 0;
    for (auto _ : state) {
        const float* in[2] = {input.data() + at, input.data() + at};
        kernel.process(in, 2, out, QUANTUM);
        benchmark::DoNotOptimize(outL.data());
        at = (at + QUANTUM) % input.size();
    }
    setRealtime(state);
}
BENCHMARK(BM_ConvolverStereoRoom);

// Preparing the 5.2 s room (partitioning, FFTs, normalisation) on the control thread.
void BM_ConvolverPrepareRoom(benchmark::State& state) {
    const auto frames = std::size_t(5.2 * RATE);
    const auto left = decayingNoise(frames, 1);
    const auto right = decayingNoise(frames, 2);
    const float* room[] = {left.data(), right.data()};
    for (auto _ : state) {
        ConvolverKernel kernel(room, frames, RATE, true);
        benchmark::DoNotOptimize(&kernel);
    }
}
BENCHMARK(BM_ConvolverPrepareRoom)->Unit(benchmark::kMillisecond);

void BM_CompressorStereo(benchmark::State& state) {
    CompressorKernel kernel(RATE);
    auto signal = decayingNoise(QUANTUM, 4);
    std::vector<float> outL(QUANTUM), outR(QUANTUM);
    const CompressorParams limiter{-6.0f, 4.0f, 16.0f, 0.003f, 0.25f};
    for (auto _ : state) {
        const float* in[2] = {signal.data(), signal.data()};
        float* out[2] = {outL.data(), outR.data()};
        kernel.process(in, out, 2, QUANTUM, limiter);
        benchmark::DoNotOptimize(outL.data());
    }
    setRealtime(state);
}
BENCHMARK(BM_CompressorStereo);

// The true-peak ceiling behind the limiter in its two states: under the ceiling (the usual
// case: 4x detection and a delayed copy) and driven over it all the time (the per-frame gain
// computer runs as well).
void BM_TruePeakCeiling(benchmark::State& state) {
    TruePeakLimiterKernel kernel(RATE, QUANTUM);
    const float level = state.range(0) != 0 ? 4.0f : 0.25f;
    const std::size_t frames = QUANTUM * 375;  // one second
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = level * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / RATE);
        right[i] = level * std::sin(2.0f * 3.14159265f * 660.0f * float(i) / RATE);
    }
    std::vector<float> outL(QUANTUM), outR(QUANTUM);
    float* out[2] = {outL.data(), outR.data()};
    std::size_t at = 0;
    for (auto _ : state) {
        const float* in[2] = {left.data() + at, right.data() + at};
        kernel.process(in, out, QUANTUM);
        benchmark::DoNotOptimize(outL.data());
        at = (at + QUANTUM) % frames;
    }
    setRealtime(state);
}
BENCHMARK(BM_TruePeakCeiling)->ArgName("over")->Arg(0)->Arg(1);

void BM_AnalyserWriteQuantum(benchmark::State& state) {
    AnalyserKernel analyser(2048);
    auto signal = decayingNoise(QUANTUM, 5);
    for (auto _ : state) {
        const float* in[2] = {signal.data(), signal.data()};
        analyser.write(in, 2, QUANTUM);
    }
    setRealtime(state);
}
BENCHMARK(BM_AnalyserWriteQuantum);

// One display frame's byte spectrum (control thread).
void BM_AnalyserByteFrequencyData(benchmark::State& state) {
    AnalyserKernel analyser(2048);
    auto signal = decayingNoise(2048, 6);
    std::vector<std::uint8_t> bytes(1024);
    for (auto _ : state) {
        const float* in[1] = {signal.data()};
        analyser.write(in, 1, QUANTUM);  // new input, so a fresh spectrum is computed
        analyser.getByteFrequencyData(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_AnalyserByteFrequencyData);

// The device sink's ramp on one 256-frame stereo device period (with the refill of its samples): at
// full level (what every period of a playing stream pays) and while rising (the first 20 ms after a
// start).
void BM_OutputRampPeriod(benchmark::State& state) {
    const bool rising = state.range(0) != 0;
    constexpr int PERIOD = 256;
    std::vector<float> left(PERIOD, 0.5f), right(PERIOD, 0.5f);
    float* out[2] = {left.data(), right.data()};
    tovu::webaudio::OutputRamp ramp;
    // A ramp too long to end within the run stands for the rise; a short one, run out, for the
    // full level.
    ramp.reset(rising ? 1e12 : 1);
    ramp.apply(out, 2, PERIOD);
    for (auto _ : state) {
        // Fresh samples each period, as the graph renders them (a ramp applied again and again to
        // the same samples would sink them into denormals).
        std::fill(left.begin(), left.end(), 0.5f);
        std::fill(right.begin(), right.end(), 0.5f);
        ramp.apply(out, 2, PERIOD);
        benchmark::DoNotOptimize(left[PERIOD - 1]);
    }
    state.counters["realtime"] = benchmark::Counter(
        double(state.iterations()) * PERIOD / double(RATE), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutputRampPeriod)->ArgName("rising")->Arg(0)->Arg(1);

}  // namespace
