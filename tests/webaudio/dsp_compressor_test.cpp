// The compressor's static curve, level holding, look-ahead, linking and release timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "webaudio/dsp/compressor_kernel.h"

namespace tovu::webaudio::dsp {
namespace {

constexpr float RATE = 48000.0f;
// The engine's safety limiter.
constexpr CompressorParams LIMITER{-6.0f, 4.0f, 16.0f, 0.003f, 0.25f};

float toDb(double v) {
    return float(20.0 * std::log10(v));
}

struct Rendered {
    std::vector<float> left, right;
};

// Renders a stereo signal through the kernel in 128-frame quanta.
Rendered render(CompressorKernel& kernel, const std::vector<float>& left,
                const std::vector<float>& right, const CompressorParams& params) {
    Rendered out{std::vector<float>(left.size()), std::vector<float>(left.size())};
    for (std::size_t at = 0; at + 128 <= left.size(); at += 128) {
        const float* in[2] = {left.data() + at, right.data() + at};
        float* o[2] = {out.left.data() + at, out.right.data() + at};
        kernel.process(in, o, 2, 128, params);
    }
    return out;
}

std::vector<float> sine(std::size_t frames, double hz, double amplitude) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / RATE));
    }
    return s;
}

float peakDb(const std::vector<float>& v, std::size_t from) {
    float m = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i) m = std::max(m, std::abs(v[i]));
    return toDb(m);
}

TEST(CompressorCurve, IsIdentityBelowThresholdAndRatioAboveTheKnee) {
    const CompressorParams p{-24.0f, 30.0f, 12.0f, 0.003f, 0.25f};
    EXPECT_FLOAT_EQ(CompressorKernel::curveDb(-40.0f, p), -40.0f);
    EXPECT_FLOAT_EQ(CompressorKernel::curveDb(-24.0f, p), -24.0f);
    // Above threshold + knee every 12 dB in make 1 dB out.
    EXPECT_NEAR(CompressorKernel::curveDb(24.0f, p) - CompressorKernel::curveDb(12.0f, p), 1.0f,
                1e-4);
    // Continuous and monotonic through the knee, slope falling from 1 to 1/ratio.
    float previous = CompressorKernel::curveDb(-24.5f, p);
    float previousSlope = 1.0f;
    for (float x = -24.0f; x <= 10.0f; x += 0.5f) {
        const float y = CompressorKernel::curveDb(x, p);
        const float slope = (y - previous) / 0.5f;
        EXPECT_GT(slope, 1.0f / 12.0f - 1e-3f) << x;
        EXPECT_LE(slope, previousSlope + 1e-3f) << x;
        previous = y;
        previousSlope = slope;
    }
    // A hard knee: the plain ratio line from the threshold.
    const CompressorParams hard{-20.0f, 0.0f, 4.0f, 0.003f, 0.25f};
    EXPECT_FLOAT_EQ(CompressorKernel::curveDb(0.0f, hard), -15.0f);
}

TEST(CompressorCurve, MakeupIsTheSixTenthsPowerOfTheFullRangeGain) {
    // Limiter: curve(0 dB) = −6 + 4·(1 + 1/16)/2 + 2/16 = −3.75 dB → makeup 0.6 · 3.75 dB.
    EXPECT_NEAR(toDb(CompressorKernel::makeupGain(LIMITER)), 2.25f, 1e-3);
    const CompressorParams none{0.0f, 0.0f, 1.0f, 0.003f, 0.25f};
    EXPECT_FLOAT_EQ(CompressorKernel::makeupGain(none), 1.0f);
}

// A sustained loud sine settles on the static curve plus makeup. The detector sees peaks, so
// the output peak is what the curve predicts for the input peak, never below it; it may sit up
// to 0.75 dB above, because a 3 ms attack time constant cannot follow the ~1 ms crest of a
// 440 Hz cycle all the way down, and the 250 ms release lets the gain drift up between crests.
TEST(CompressorKernel, HoldsALoudSineOnTheStaticCurve) {
    for (double amplitude : {1.0, 2.0, 0.7}) {
        CompressorKernel kernel(RATE);
        const auto tone = sine(48000, 440.0, amplitude);
        const Rendered out = render(kernel, tone, tone, LIMITER);
        const float inDb = toDb(amplitude);
        const float staticReduction = CompressorKernel::curveDb(inDb, LIMITER) - inDb;
        const float expected =
            CompressorKernel::curveDb(inDb, LIMITER) + toDb(CompressorKernel::makeupGain(LIMITER));
        const float measured = peakDb(out.left, 36000);
        EXPECT_GT(measured, expected - 0.1f) << amplitude;
        EXPECT_LT(measured, expected + 0.75f) << amplitude;
        EXPECT_GT(kernel.reduction(), staticReduction - 0.1f) << amplitude;
        EXPECT_LT(kernel.reduction(), staticReduction + 0.75f) << amplitude;
    }
}

// Below the threshold the compressor is a pure 6 ms delay times the makeup gain.
TEST(CompressorKernel, LeavesAQuietSineAloneApartFromDelayAndMakeup) {
    CompressorKernel kernel(RATE);
    EXPECT_EQ(kernel.lookAheadFrames(), 288);
    const auto tone = sine(9600, 440.0, 0.1);  // −20 dBFS, below −24 + nothing: −6 dB limiter
    const Rendered out = render(kernel, tone, tone, LIMITER);
    const float makeup = CompressorKernel::makeupGain(LIMITER);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const float expected = i < 288 ? 0.0f : tone[i - 288] * makeup;
        ASSERT_NEAR(out.left[i], expected, 1e-6) << i;
    }
    EXPECT_EQ(kernel.reduction(), 0.0f);
}

// Stereo linked: a loud left channel turns the quiet right one down by the same gain.
TEST(CompressorKernel, AppliesOneGainToBothChannels) {
    CompressorKernel kernel(RATE);
    const auto loud = sine(24000, 300.0, 1.0);
    const auto quiet = sine(24000, 300.0, 0.05);
    const Rendered out = render(kernel, loud, quiet, LIMITER);
    for (std::size_t i = 12000; i < 24000; i += 97) {
        if (std::abs(loud[i - 288]) < 0.1f) continue;
        EXPECT_NEAR(out.left[i] / loud[i - 288], out.right[i] / quiet[i - 288], 1e-4) << i;
    }
}

// After heavy compression the gain recovers 10 dB per `release` seconds.
TEST(CompressorKernel, ReleasesTenDecibelsPerReleaseTime) {
    const CompressorParams heavy{-40.0f, 0.0f, 20.0f, 0.001f, 0.25f};
    CompressorKernel kernel(RATE);
    std::vector<float> signal = sine(24000, 500.0, 1.0);
    signal.resize(24000 + 12000, 0.0f);  // then 0.25 s of silence
    std::vector<float> silence(signal.size(), 0.0f);
    const Rendered loudPart =
        render(kernel, std::vector<float>(signal.begin(), signal.begin() + 24000),
               std::vector<float>(24000, 0.0f), heavy);
    (void)loudPart;
    const float compressed = kernel.reduction();
    EXPECT_NEAR(compressed, -38.0f, 0.5);
    render(kernel, std::vector<float>(12000, 0.0f), std::vector<float>(12000, 0.0f), heavy);
    EXPECT_NEAR(kernel.reduction() - compressed, 10.0f, 0.3);
}

TEST(CompressorKernel, OutOfRangeParametersAreClamped) {
    const CompressorParams wild{50.0f, -3.0f, 0.0f, -1.0f, 9.0f};
    const CompressorParams tame{0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    for (float x : {-50.0f, -1.0f, 6.0f}) {
        EXPECT_FLOAT_EQ(CompressorKernel::curveDb(x, wild), CompressorKernel::curveDb(x, tame));
    }
}

}  // namespace
}  // namespace tovu::webaudio::dsp
