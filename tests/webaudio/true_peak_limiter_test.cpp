// The true-peak limiter: untouched and only delayed below the ceiling, never over it above
// (inter-sample peaks included, measured by an independent 4x interpolation), a gain that moves
// only inside the look-ahead window before a burst and recovers after it without pumping, and
// the node's channel handling in a graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <numbers>
#include <string>
#include <vector>

#include "true_peak_measure.h"
#include "webaudio/dsp/true_peak_limiter.h"
#include "webaudio/errors.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/true_peak_limiter_node.h"

namespace tovu::webaudio {
namespace {

using dsp::TruePeakLimiterKernel;
using test::truePeakDb;

constexpr float RATE = 48000.0f;
// Where the detector holds peaks.
const double CEILING = TruePeakLimiterKernel(RATE, 128).ceiling();

struct Stereo {
    std::vector<float> left, right;
};

// Runs a stereo signal through a fresh kernel in blocks of `block` frames (the last shorter).
Stereo limit(const Stereo& in, int block = 128) {
    TruePeakLimiterKernel kernel(RATE, block);
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    for (std::size_t at = 0; at < in.left.size(); at += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(block, in.left.size() - at));
        const float* i[2] = {in.left.data() + at, in.right.data() + at};
        float* o[2] = {out.left.data() + at, out.right.data() + at};
        kernel.process(i, o, n);
    }
    return out;
}

std::vector<float> sine(std::size_t frames, double hz, double amplitude, double phase = 0) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / RATE + phase));
    return s;
}

// Uniform noise in ±amplitude from a fixed LCG.
std::vector<float> noise(std::size_t frames, double amplitude, std::uint32_t seed) {
    std::vector<float> s(frames);
    for (float& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = float(amplitude * (double(seed >> 8) / 8388608.0 - 1.0));
    }
    return s;
}

std::vector<float> add(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

int latency() {
    return TruePeakLimiterKernel(RATE, 128).latencyFrames();
}

TEST(TruePeakLimiter, LatencyIsTheLookAheadWindowPlusTheInterpolatorsReach) {
    const TruePeakLimiterKernel kernel(RATE, 128);
    // 2 ms at 48 kHz.
    EXPECT_EQ(kernel.lookAheadFrames(), 96);
    EXPECT_EQ(kernel.latencyFrames(),
              TruePeakLimiterKernel::INTERPOLATOR_DELAY + 96 - 1 + TruePeakLimiterKernel::GUARD);
    // −1 dBTP less the detector's margin.
    EXPECT_LE(20 * std::log10(kernel.ceiling()), -1.0 - TruePeakLimiterKernel::DETECTOR_MARGIN_DB);
    EXPECT_GT(20 * std::log10(kernel.ceiling()),
              -1.0001 - TruePeakLimiterKernel::DETECTOR_MARGIN_DB);
}

// Below the ceiling the stage is a pure delay: every sample comes out bit for bit, whatever
// the block sizes the graph hands it.
TEST(TruePeakLimiter, BelowTheCeilingTheOutputIsTheInputDelayedSampleForSample) {
    constexpr std::size_t N = 48000;
    const std::vector<Stereo> quiet{
        {sine(N, 997, 0.7), sine(N, 1499, 0.7)},
        {noise(N, 0.3, 1), noise(N, 0.3, 2)},
        {add(sine(N, 110, 0.45), noise(N, 0.2, 3)), add(sine(N, 7000, 0.4), noise(N, 0.2, 4))},
    };
    const int L = latency();
    for (std::size_t s = 0; s < quiet.size(); ++s) {
        ASSERT_LT(truePeakDb(quiet[s].left), -1.0) << s;
        ASSERT_LT(truePeakDb(quiet[s].right), -1.0) << s;
        for (int block : {128, 37}) {
            const Stereo out = limit(quiet[s], block);
            for (int i = 0; i < L; ++i) ASSERT_EQ(out.left[std::size_t(i)], 0.0f);
            bool same = true;
            for (std::size_t i = std::size_t(L); i < N; ++i) {
                same = same && out.left[i] == quiet[s].left[i - std::size_t(L)] &&
                       out.right[i] == quiet[s].right[i - std::size_t(L)];
            }
            EXPECT_TRUE(same) << "signal " << s << ", blocks of " << block;
        }
    }
}

struct Loud {
    const char* name;
    std::vector<float> left, right;
};

// A 5 ms raised-cosine fade at both ends: real signals do not start with a step, and a step's
// ringing between samples is no property of the stage.
std::vector<float> faded(std::vector<float> x) {
    const std::size_t n = std::min<std::size_t>(240, x.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        const float w = float(0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(n)));
        x[i] *= w;
        x[x.size() - 1 - i] *= w;
    }
    return x;
}

// Band-limited noise: 60 sines of fixed pseudo-random frequency (50 Hz..16 kHz) and phase.
std::vector<float> multitone(std::size_t frames, double amplitude, std::uint32_t seed) {
    std::vector<double> sum(frames, 0.0);
    for (int k = 0; k < 60; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const double hz = 50 * std::pow(320.0, double(seed >> 8) / 16777216.0);
        seed = seed * 1664525u + 1013904223u;
        const double phase = 2 * std::numbers::pi * double(seed >> 8) / 16777216.0;
        for (std::size_t i = 0; i < frames; ++i)
            sum[i] += std::sin(2 * std::numbers::pi * hz * double(i) / RATE + phase);
    }
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = float(amplitude * sum[i] / std::sqrt(30.0));
    return x;
}

// A square wave of its odd harmonics up to 16 kHz (Gibbs overshoot included).
std::vector<float> square(std::size_t frames, double hz, double amplitude) {
    std::vector<float> x(frames, 0.0f);
    for (int h = 1; h * hz < 16000; h += 2) {
        const std::vector<float> partial =
            sine(frames, h * hz, amplitude * 4 / std::numbers::pi / h);
        for (std::size_t i = 0; i < frames; ++i) x[i] += partial[i];
    }
    return x;
}

// The loudest and the most treacherous, band-limited as the engine's output is: steady overs,
// noise far past full scale, a sine whose samples stay under the ceiling while its peaks
// between them do not, a square's overshoot, isolated blips the look-ahead must catch, a low
// sine that releases between its peaks, and high ones.
TEST(TruePeakLimiter, LoudSignalsNeverPassTheCeiling) {
    constexpr std::size_t N = 48000;
    std::vector<float> blips(N, 0.0f);
    for (std::size_t at = 1000; at + 48 < N; at += 1777) {
        for (std::size_t i = 0; i < 48; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / 47);
            blips[at + i] =
                float(1.6 * w * std::sin(2 * std::numbers::pi * 3000 * double(i) / RATE));
        }
    }
    const std::vector<Loud> loud{
        {"sine +6 dBFS", sine(N, 997, 2.0), sine(N, 997, 2.0, 0.3)},
        // fs/4 at 45°: every sample is ±0.84, the waveform peaks at 1.19 between them.
        {"inter-sample peaks", sine(N, RATE / 4, 1.19, std::numbers::pi / 4),
         sine(N, RATE / 4, 0.5, std::numbers::pi / 4)},
        {"noise +10 dB", multitone(N, 1.0, 7), multitone(N, 1.0, 8)},
        {"square", square(N, 441, 1.0), square(N, 441, 0.7)},
        {"blips", blips, std::vector<float>(N, 0.0f)},
        {"low sine +12 dBFS", sine(N, 40, 4.0), sine(N, 40, 4.0)},
        {"high sines", sine(N, 9000, 1.5), sine(N, 14000, 1.2)},
    };
    for (const Loud& s : loud) {
        const Stereo in{faded(s.left), faded(s.right)};
        ASSERT_GT(std::max(truePeakDb(in.left), truePeakDb(in.right)), -0.5) << s.name;
        const Stereo out = limit(in);
        const double left = truePeakDb(out.left), right = truePeakDb(out.right);
        EXPECT_LE(left, -1.0) << s.name << std::setprecision(9) << ": " << left << " dBTP";
        EXPECT_LE(right, -1.0) << s.name << std::setprecision(9) << ": " << right << " dBTP";
    }
    // A steady over is held at the ceiling, not squashed under it.
    const Stereo steady = limit({sine(N, 997, 2.0), sine(N, 997, 2.0)});
    const std::span<const float> settled = std::span<const float>(steady.left).last(N / 2);
    EXPECT_GT(truePeakDb(settled), -1.1);
}

// A quiet sine, then a burst 12 dB over the ceiling for 50 ms, then quiet again. The gain
// (output over the delayed input) stays exactly 1 until the look-ahead window before the
// burst, falls through that window only, sits under the ceiling's need through the burst, and
// after it rises without a wobble back to exactly 1.
TEST(TruePeakLimiter, ABurstMovesTheGainOnlyInsideTheLookAheadWindowAndRecovers) {
    constexpr std::size_t N = 4 * 48000;
    constexpr std::size_t BURST = 48000;
    constexpr std::size_t BURST_END = BURST + 2400;
    std::vector<float> x = sine(N, 440, 0.25);
    for (std::size_t i = BURST; i < BURST_END; ++i) x[i] *= 8.0f;
    const Stereo out = limit({x, x});
    const int L = latency();
    const auto W = static_cast<std::size_t>(TruePeakLimiterKernel(RATE, 128).lookAheadFrames());
    // gain[k]: the gain applied to input frame k.
    auto gain = [&](std::size_t k) { return double(out.left[k + std::size_t(L)]) / double(x[k]); };
    auto untouched = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (out.left[k + std::size_t(L)] != x[k]) return false;
        return true;
    };
    // The look-ahead window ahead of the burst's first frame: W frames plus the interpolator's
    // reach and the guard.
    const std::size_t windowOpens = BURST - std::size_t(L);
    EXPECT_TRUE(untouched(0, windowOpens));
    double before = 1.0;
    bool falling = true;
    for (std::size_t k = windowOpens; k < BURST; ++k) {
        if (x[k] == 0) continue;
        falling = falling && gain(k) <= before + 1e-6;
        before = gain(k);
    }
    EXPECT_TRUE(falling);
    // By the first sample over the ceiling the gain has arrived.
    std::size_t firstOver = BURST;
    while (std::fabs(x[firstOver]) <= CEILING) ++firstOver;
    EXPECT_LE(gain(firstOver) * std::fabs(x[firstOver]), CEILING * (1 + 1e-6));
    // It fell over W frames, not at once.
    EXPECT_GT(gain(firstOver - W / 2), gain(firstOver) + 0.1);

    // Through the burst: at most the need (the ceiling over a true peak of 2.0).
    double deepest = 1;
    for (std::size_t k = BURST; k < BURST_END; ++k) {
        if (std::fabs(x[k]) > 0.1) deepest = std::min(deepest, gain(k));
    }
    EXPECT_NEAR(deepest, CEILING / 2.0, 0.01);

    // Recovery: never falling again, one time constant (0.15 s) after the hold about 63 % of
    // the way back, and exactly 1 within three seconds.
    double last = 0;
    bool rising = true;
    for (std::size_t k = BURST_END + 300; k < N - std::size_t(L); ++k) {
        if (std::fabs(x[k]) < 0.05) continue;
        rising = rising && gain(k) >= last - 1e-6;
        last = gain(k);
    }
    EXPECT_TRUE(rising);
    const std::size_t oneTau = BURST_END + std::size_t(L) + 7200;
    double near = 0;
    for (std::size_t k = oneTau - 60; k < oneTau + 60; ++k)
        if (std::fabs(x[k]) > 0.2) near = gain(k);
    const double expected = 1 - (1 - CEILING / 2.0) * std::exp(-1.0);
    EXPECT_NEAR(near, expected, 0.03);
    EXPECT_TRUE(untouched(BURST_END + 3 * 48000 - 20000, N - std::size_t(L)));
}

// A steady over holds one gain: no pumping between the peaks of a low tone.
TEST(TruePeakLimiter, ASteadyOverHoldsASteadyGain) {
    constexpr std::size_t N = 2 * 48000;
    const std::vector<float> x = sine(N, 997, 2.0);
    const Stereo out = limit({x, x});
    const int L = latency();
    double lo = 10, hi = 0;
    for (std::size_t k = N / 2; k < N - std::size_t(L); ++k) {
        if (std::fabs(x[k]) < 0.5) continue;
        const double g = double(out.left[k + std::size_t(L)]) / double(x[k]);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_LT(20 * std::log10(hi / lo), 0.01);
}

// In a graph: a mono source feeds both channels, delayed by the stage's latency.
TEST(TruePeakLimiterNode, AMonoInputFeedsBothChannelsDelayed) {
    OfflineAudioContext ctx(2, 4800, RATE);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(375);
    auto level = ctx.createGain();
    level->gain().setValue(0.5f);
    auto ceiling = ctx.createTruePeakLimiter();
    osc->connect(*level).connect(*ceiling).connect(ctx.destination());
    osc->start();
    auto direct = [&] {
        OfflineAudioContext plain(1, 4800, RATE);
        auto o = plain.createOscillator();
        o->frequency().setValue(375);
        auto g = plain.createGain();
        g->gain().setValue(0.5f);
        o->connect(*g).connect(plain.destination());
        o->start();
        return plain.startRendering();
    }();
    auto out = ctx.startRendering();
    const int L = ceiling->latencyFrames();
    ASSERT_EQ(L, latency());
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i + L < 4800; ++i) {
            ASSERT_EQ(out->channelData(c)[i + L], direct->channelData(0)[i]) << c << " " << i;
        }
    }
    EXPECT_EQ(ceiling->reduction(), 0.0f);
    EXPECT_THROW(ceiling->setChannelCount(1), NotSupportedError);
}

}  // namespace
}  // namespace tovu::webaudio
