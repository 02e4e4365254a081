// The real-time factor of a graph shaped like the engine's live path at 48 kHz: three bank
// stacks with unison pairs (the carrier with its two ear oscillators and isochronic gate),
// five suite stacks with drift LFOs, a bass voice, breath noise through a bandpass, the
// aperture lowpass, a 1024-point tanh shaper at 4x, breath gain, the shimmer register with
// tremolo, a 5.2 s stereo room behind a modulated pre-delay and an autopanner, the echo loop,
// master, analyser, trims, limiter and the true-peak ceiling. Parameters move as the frame loop
// moves them (a setTargetAtTime on breath gain, noise and aperture every 1/60 s).
//
// "realtime" = seconds of audio rendered per second of one core.
//
// `bench_live_graph --once=SECONDS` renders the graph once for that long and prints one JSON
// line {seconds, wall, cpu, peak} instead of running the benchmarks; compare/run.sh uses it
// to set this engine beside other Web Audio engines on the same graph, so that graph ends at
// the standard's compressor (the ceiling is no standard node).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "webaudio/analyser_node.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/audio_context.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/convolver_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/dynamics_compressor_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/true_peak_limiter_node.h"
#include "webaudio/wave_shaper_node.h"

namespace {

using namespace tovu::webaudio;

constexpr float RATE = 48000.0f;

// Sets only the initial value of the gain parameter; any automation is added later through the
// returned node.
std::shared_ptr<GainNode> gainOf(BaseAudioContext& ctx, float value) {
    auto g = ctx.createGain();
    g->gain().setValue(value);
    return g;
}

// The oscillator is started before it is returned. With no wave it keeps its default type, and
// modulate sets the type after creating it.
std::shared_ptr<OscillatorNode> oscillator(BaseAudioContext& ctx, float hz,
                                           const PeriodicWave* wave = nullptr) {
    auto osc = ctx.createOscillator();
    if (wave != nullptr) osc->setPeriodicWave(*wave);
    osc->frequency().setValue(hz);
    osc->start();
    return osc;
}

// An LFO of `hz` and `depth` added to `param`.
void modulate(BaseAudioContext& ctx, AudioParam& param, float hz, float depth,
              OscillatorType type = OscillatorType::Sine) {
    // The LFO output, scaled by `depth`, is summed into the parameter, so the parameter swings
    // about its own value by ±depth. For example, a pan of 0 with depth 0.14 moves between -0.14
    // and 0.14.
    auto lfo = oscillator(ctx, hz);
    lfo->setType(type);
    auto amount = gainOf(ctx, depth);
    lfo->connect(*amount);
    amount->connect(param);
}

// Holds only the nodes the frame loop automates, plus the analyser the realtime benchmark reads;
// the rest of the graph is reached only through its connections.
struct LiveGraph {
    std::shared_ptr<GainNode> breathGain, noiseGain;
    std::shared_ptr<BiquadFilterNode> aperture;
    std::shared_ptr<AnalyserNode> analyser;
};

// One oscillator stack: main oscillator(s), unison pair, gain → makeup → pan into `bus`.
void stack(BaseAudioContext& ctx, AudioNode& bus, float hz, float level, float pan, float drift,
           bool carrier, const PeriodicWave* wave) {
    // Both the main path and the unison pair feed `gain`, so `level` scales them together, ahead
    // of makeup and the user pan.
    auto gain = gainOf(ctx, level);
    auto makeup = gainOf(ctx, 1.0f);
    auto userPan = ctx.createStereoPanner();
    userPan->pan().setValue(pan);
    if (carrier) {
        // The carrier runs two oscillators 6 Hz apart, hard-panned left and right at half level
        // each. For the bank carrier these are 136.1 Hz and 142.1 Hz.
        for (int ear = 0; ear < 2; ++ear) {
            auto osc = oscillator(ctx, hz + 6.0f * static_cast<float>(ear), wave);
            auto half = gainOf(ctx, 0.5f);
            auto side = ctx.createStereoPanner();
            side->pan().setValue(ear == 0 ? -1.0f : 1.0f);
            osc->connect(*half).connect(*side).connect(*gain);
        }
        // The 6 Hz square LFO is smoothed by a biquad at 120 Hz and scaled by a depth of 0. The
        // gate therefore stays at 1, but its modulation is still computed every quantum.
        auto gate = gainOf(ctx, 1.0f);
        auto gateLfo = oscillator(ctx, 6.0f);
        gateLfo->setType(OscillatorType::Square);
        auto smooth = ctx.createBiquadFilter();
        smooth->frequency().setValue(120);
        auto depth = gainOf(ctx, 0.0f);
        gateLfo->connect(*smooth).connect(*depth);
        depth->connect(gate->gain());
        gain->connect(*makeup).connect(*gate).connect(*userPan).connect(bus);
    } else {
        auto osc = oscillator(ctx, hz, wave);
        auto driftPan = ctx.createStereoPanner();
        // The drift LFO rate grows with `drift`: 0.27 Hz for 0, and 0.418 Hz for 4.
        modulate(ctx, driftPan->pan(), 0.27f + 0.037f * drift, 0.14f);
        osc->connect(*driftPan).connect(*gain);
        gain->connect(*makeup).connect(*userPan).connect(bus);
    }
    // Two oscillators detuned by +8 and -8 cents are summed at 0.35 into `gain`.
    auto unison = gainOf(ctx, 0.35f);
    for (float cents : {8.0f, -8.0f}) {
        auto osc = oscillator(ctx, hz, wave);
        osc->detune().setValue(cents);
        osc->connect(*unison);
    }
    unison->connect(*gain);
}

// Builds 249,600 frames (5.2 s) per channel of noise under an exp(-1.85 t) envelope. At the tail
// the envelope is about exp(-9.62), roughly 6.6e-5. Separate seeds give the two channels different
// noise.
std::shared_ptr<AudioBuffer> room(BaseAudioContext& ctx) {
    const auto frames = static_cast<int64_t>(5.2 * RATE);
    auto buffer = ctx.createBuffer(2, frames, RATE);
    for (int c = 0; c < 2; ++c) {
        float* h = buffer->getChannelData(c);
        uint32_t seed = c == 0 ? 0x51ab3u : 0x2f9c7du;
        for (int64_t i = 0; i < frames; ++i) {
            seed = seed * 1103515245u + 12345u;
            // seed >> 8 keeps 24 bits; dividing by 2^23 gives 0 to 2, and subtracting 1 gives -1
            // to 1.
            const float n = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            h[i] = n * std::exp(-static_cast<float>(i) / RATE * 1.85f);
        }
    }
    return buffer;
}

// With `ceiling` false the chain ends at the dynamics compressor, so it holds only standard nodes.
LiveGraph buildLiveGraph(BaseAudioContext& ctx, bool ceiling = true) {
    LiveGraph g;
    // The imaginary coefficients are about 1/n for harmonics 1 to 8, and index 0 (DC) is 0. With
    // all-zero real parts, this gives a sawtooth-like periodic wave.
    const std::vector<float> harmonic{0, 1, 0.5f, 0.33f, 0.25f, 0.2f, 0.167f, 0.143f, 0.125f};
    const std::vector<float> zeros(harmonic.size(), 0.0f);
    auto harmonicWave = ctx.createPeriodicWave(zeros, harmonic);

    auto synthBus = gainOf(ctx, 1), sourceBus = gainOf(ctx, 1), fieldGate = gainOf(ctx, 1);
    auto sum = gainOf(ctx, 1);
    auto bankGain = gainOf(ctx, 1), suiteGain = gainOf(ctx, 0.95f);
    bankGain->connect(*synthBus);
    suiteGain->connect(*synthBus);
    stack(ctx, *bankGain, 136.1f, 0.5f, 0, 0, true, nullptr);
    stack(ctx, *bankGain, 204.15f, 0.22f, 0, 0, false, nullptr);
    stack(ctx, *bankGain, 272.2f, 0.14f, 0, 0, false, nullptr);
    const float suiteLevels[] = {0.17f, 0.13f, 0.115f, 0.10f, 0.09f};
    // The suite frequencies are 220, 275, 330, 385 and 440 Hz. Their pans are -0.5, -0.25, 0, 0.25
    // and 0.5, and their drift index runs from 0 to 4.
    for (int i = 0; i < 5; ++i) {
        stack(ctx, *suiteGain, 220.0f * (1 + 0.25f * static_cast<float>(i)), suiteLevels[i],
              0.5f * (static_cast<float>(i) / 2 - 1), static_cast<float>(i), false,
              harmonicWave.get());
    }
    auto bass = oscillator(ctx, 68);
    auto bassGain = gainOf(ctx, 0.22f);
    bass->connect(*bassGain).connect(*synthBus);

    // A 2 s mono noise buffer, played on a loop, stands in for continuous breath noise.
    auto noiseBuffer = ctx.createBuffer(1, static_cast<int64_t>(2 * RATE), RATE);
    float* noise = noiseBuffer->getChannelData(0);
    uint32_t seed = 1;
    for (int64_t i = 0; i < noiseBuffer->length(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    auto noiseSource = ctx.createBufferSource();
    noiseSource->setBuffer(noiseBuffer);
    noiseSource->setLoop(true);
    noiseSource->start();
    auto noiseFilter = ctx.createBiquadFilter();
    noiseFilter->setType(BiquadFilterType::Bandpass);
    noiseFilter->frequency().setValue(750);
    noiseFilter->Q().setValue(0.7f);
    // 0.008 is only the starting level; frameTick moves this gain between 0.002 and 0.014.
    g.noiseGain = gainOf(ctx, 0.008f);
    noiseSource->connect(*noiseFilter).connect(*g.noiseGain).connect(*synthBus);

    synthBus->connect(*fieldGate);
    sourceBus->connect(*fieldGate);
    fieldGate->connect(*sum);
    g.aperture = ctx.createBiquadFilter();
    g.aperture->frequency().setValue(2600);
    g.aperture->Q().setValue(0.8f);
    auto shaper = ctx.createWaveShaper();
    std::vector<float> curve(1024);
    // x runs from -1 at i = 0 to 1 at i = 1023. Dividing by tanh(1.15) maps the curve's ends to
    // exactly ±1.
    for (size_t i = 0; i < curve.size(); ++i) {
        const double x = 2.0 * static_cast<double>(i) / 1023 - 1;
        curve[i] = static_cast<float>(std::tanh(x * 1.15) / std::tanh(1.15));
    }
    shaper->setCurve(curve);
    // 4x oversampling makes the shaper upsample, apply the curve and downsample on every quantum.
    shaper->setOversample(OverSampleType::X4);
    g.breathGain = gainOf(ctx, 1);
    sum->connect(*g.aperture).connect(*shaper).connect(*g.breathGain);

    auto shimmerGain = gainOf(ctx, 0.085f);
    // The shimmer partials are 2177.6, 3266.4, 4355.2 and 5444 Hz, panned -1, -1/3, 1/3 and 1.
    // Each has a tremolo of 0.24 ± 0.18 at 0.07 to 0.199 Hz.
    for (int i = 0; i < 4; ++i) {
        auto osc = oscillator(ctx, 2177.6f * (1 + 0.5f * static_cast<float>(i)));
        auto trem = gainOf(ctx, 0.24f);
        modulate(ctx, trem->gain(), 0.07f + 0.043f * static_cast<float>(i), 0.18f);
        auto pan = ctx.createStereoPanner();
        pan->pan().setValue(-1.0f + 2.0f * static_cast<float>(i) / 3);
        osc->connect(*trem).connect(*pan).connect(*shimmerGain);
    }
    // A highshelf cuts 6 dB above 6 kHz on the shimmer bus before it joins breath gain.
    auto shelf = ctx.createBiquadFilter();
    shelf->setType(BiquadFilterType::Highshelf);
    shelf->frequency().setValue(6000);
    shelf->gain().setValue(-6);
    auto shimmerGate = gainOf(ctx, 1);
    shimmerGain->connect(*shelf).connect(*shimmerGate).connect(*g.breathGain);

    auto liveBus = gainOf(ctx, 1);
    // Dry and wet use equal-power weights, cos and sin of 0.32·π/2. These are about 0.876 and
    // 0.482, and their squares sum to 1.
    auto dry = gainOf(ctx, std::cos(0.32f * 1.5707964f));
    g.breathGain->connect(*dry).connect(*liveBus);
    // The maximum delay is 0.2 s. The pre-delay sits at 22 ms ± 6 ms at 0.15 Hz, so it spans 16 to
    // 28 ms.
    auto preDelay = ctx.createDelay(0.2);
    preDelay->delayTime().setValue(0.022f);
    modulate(ctx, preDelay->delayTime(), 0.15f, 0.006f);
    auto convolver = ctx.createConvolver();
    convolver->setBuffer(room(ctx));
    auto autopan = ctx.createStereoPanner();
    modulate(ctx, autopan->pan(), 0.05f, 0.35f);
    auto wet = gainOf(ctx, std::sin(0.32f * 1.5707964f));
    g.breathGain->connect(*preDelay)
        .connect(*convolver)
        .connect(*autopan)
        .connect(*wet)
        .connect(*liveBus);
    auto echo = ctx.createDelay(2.0);
    echo->delayTime().setValue(0.375f);
    auto echoFilter = ctx.createBiquadFilter();
    echoFilter->frequency().setValue(2800);
    auto feedback = gainOf(ctx, 0.38f);
    auto echoGain = gainOf(ctx, 0.18f);
    // This feedback cycle is allowed because it passes through a DelayNode. Each 375 ms repeat is
    // scaled by 0.38, so the third repeat is at about 0.055.
    g.breathGain->connect(*echo).connect(*echoFilter).connect(*feedback).connect(*echo);
    echoFilter->connect(*echoGain).connect(*liveBus);

    auto master = gainOf(ctx, 0.8f);
    g.analyser = ctx.createAnalyser();
    g.analyser->setSmoothingTimeConstant(0.85);
    auto adaptive = gainOf(ctx, 1), masterOut = gainOf(ctx, 1);
    auto limiter = ctx.createDynamicsCompressor();
    // The compressor acts as a limiter: a -6 dB threshold, a 4 dB knee, a 16:1 ratio, 3 ms attack
    // and 250 ms release.
    limiter->threshold().setValue(-6);
    limiter->knee().setValue(4);
    limiter->ratio().setValue(16);
    limiter->attack().setValue(0.003f);
    limiter->release().setValue(0.25f);
    liveBus->connect(*master).connect(*g.analyser).connect(*adaptive).connect(*masterOut);
    masterOut->connect(*limiter);
    // The true-peak ceiling goes after the compressor only in the benchmark runs; renderOnce
    // leaves it out.
    if (ceiling) {
        limiter->connect(*ctx.createTruePeakLimiter()).connect(ctx.destination());
    } else {
        limiter->connect(ctx.destination());
    }
    return g;
}

// What the frame loop does at 60 Hz: breath gain, noise level and aperture approach targets.
void frameTick(LiveGraph& g, double now, int frame) {
    // breath follows sin(frame·0.01), which has a period of about 628 ticks. Breath gain moves
    // between 0.79 and 1.26, and the aperture between 1872 and 3432 Hz.
    const float breath = 0.5f + 0.5f * std::sin(static_cast<float>(frame) * 0.01f);
    // Each setTargetAtTime starts at `now` and approaches its target with the given time constant
    // in seconds.
    g.breathGain->gain().setTargetAtTime(0.79f + 0.47f * breath, now, 0.2);
    g.noiseGain->gain().setTargetAtTime(0.002f + 0.012f * breath, now, 0.3);
    g.aperture->frequency().setTargetAtTime(2600.0f * (0.72f + 0.6f * breath), now, 0.25);
}

void BM_LiveGraphOffline(benchmark::State& state) {
    const double seconds = 10;
    for (auto _ : state) {
        // Building the graph is excluded from the timing, so each iteration measures only the
        // render of 480,000 frames.
        state.PauseTiming();
        OfflineAudioContext ctx(2, static_cast<int64_t>(seconds * RATE), RATE);
        buildLiveGraph(ctx);
        state.ResumeTiming();
        auto out = ctx.startRendering();
        benchmark::DoNotOptimize(out->channelData(0)[1000]);
    }
    // As a rate counter, this is 10 seconds of audio per iteration, divided by the measured time.
    state.counters["realtime"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveGraphOffline)->Unit(benchmark::kMillisecond);

// The real-time path: device periods of 256 frames, with the frame loop's automation and
// event dispatch between them, as the Player runs it.
void BM_LiveGraphRealtime(benchmark::State& state) {
    // The context is built and resumed once. Each iteration then pulls one 256-frame period, and
    // automation keeps accumulating across iterations.
    AudioContext ctx(RATE, 2);
    LiveGraph g = buildLiveGraph(ctx);
    ctx.resume();
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    int frame = 0;
    int64_t periods = 0;
    for (auto _ : state) {
        // Renders with no input buffers (nullptr, 0 channels) into the two 256-frame outputs.
        ctx.render(out, 2, nullptr, 0, 256);
        // Every 12th period runs the frame loop's work: it schedules automation, dispatches events
        // and reads the analyser's 2048-sample time-domain window.
        if (++periods % 12 == 0) {  // ≈ 60 Hz
            frameTick(g, ctx.currentTime(), frame++);
            ctx.dispatchEvents();
            std::vector<float> wave(2048);
            g.analyser->getFloatTimeDomainData(wave);
        }
        benchmark::DoNotOptimize(left[0]);
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(periods) * 256 / RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveGraphRealtime)->Unit(benchmark::kMicrosecond);

// This is CPU time of the whole process across all its threads, so `cpu` can exceed `wall` when
// rendering uses more than one thread.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One offline render of `seconds`, timed like the JavaScript runners: the graph is built
// before the clock starts.
int renderOnce(double seconds) {
    // The frame count is rounded to the nearest frame, so the reported seconds can differ slightly
    // from the request.
    OfflineAudioContext ctx(2, static_cast<int64_t>(std::llround(seconds * RATE)), RATE);
    buildLiveGraph(ctx, false);
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    auto out = ctx.startRendering();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = processCpuSeconds() - cpu0;
    float peak = 0;
    const float* left = out->channelData(0);
    // Checks only every 97th left sample, so `peak` is a coarse level that shows the render
    // produced signal. It is not the true peak.
    for (int64_t i = 0; i < out->length(); i += 97) peak = std::max(peak, std::fabs(left[i]));
    std::printf("{\"seconds\":%.6f,\"wall\":%.6f,\"cpu\":%.6f,\"peak\":%.6f}\n",
                static_cast<double>(out->length()) / RATE, wall, cpu, static_cast<double>(peak));
    return 0;
}

}  // namespace

// A --once= argument anywhere on the command line bypasses the benchmark library. A value
// std::stod cannot parse throws std::invalid_argument, and nothing catches it here.
int main(int argc, char** argv) {
    constexpr const char* ONCE = "--once=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], ONCE, std::strlen(ONCE)) == 0) {
            return renderOnce(std::stod(argv[i] + std::strlen(ONCE)));
        }
    }
    benchmark::Initialize(&argc, argv);
    // Any argument the benchmark library does not recognise makes the program exit with status 1
    // before running.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
