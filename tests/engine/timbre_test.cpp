#include "engine/timbre.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/hash.h"

namespace tovu::engine {
namespace {

TEST(SoftClipCurve, MapsFullScaleToFullScaleThroughTanh) {
    const std::vector<float> curve = softClipCurve(1.15);
    ASSERT_EQ(curve.size(), 1024u);
    EXPECT_FLOAT_EQ(curve.front(), -1.0f);
    EXPECT_FLOAT_EQ(curve.back(), 1.0f);
    for (std::size_t i : {0u, 100u, 511u, 512u, 900u}) {
        const double x = 2.0 * static_cast<double>(i) / 1023 - 1;
        EXPECT_FLOAT_EQ(curve[i], static_cast<float>(std::tanh(x * 1.15) / std::tanh(1.15))) << i;
    }
    for (std::size_t i = 1; i < curve.size(); ++i) ASSERT_GT(curve[i], curve[i - 1]) << i;
    // The curve is odd: symmetric distortion, no DC from a symmetric input.
    for (std::size_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(curve[i], -curve[1023 - i]);
}

TEST(SoftClipCurve, MoreDriveBendsHarder) {
    const std::vector<float> soft = softClipCurve(1.0, 9);
    const std::vector<float> hard = softClipCurve(2.5, 9);
    ASSERT_EQ(soft.size(), 9u);
    // At x = 0.25 a harder drive lifts quiet signals more.
    EXPECT_GT(hard[5], soft[5]);
    EXPECT_NEAR(hard[5], std::tanh(0.25 * 2.5) / std::tanh(2.5), 1e-7);
    // A drive that is not a number behaves as the gentlest drive rather than yielding NaN.
    const std::vector<float> bad = softClipCurve(std::nan(""), 9);
    EXPECT_EQ(bad, soft);
}

struct ShimmerCase {
    double carrier;
    std::array<double, 4> hz;
};

TEST(ShimmerHz, OctavesAndFifthsOfTheCarrierWithinTheAirBand) {
    const ShimmerCase cases[] = {
        {136.10, {2177.6, 3266.4, 4355.2, 6532.8}},
        {200, {3200, 4800, 6400, 7200}},  // 48 × 200 = 9600 clamps to 7200
        {50, {1500, 1500, 1600, 2400}},   // the low ratios clamp up to 1500
    };
    for (const auto& c : cases) {
        const auto hz = shimmerHz(c.carrier);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(hz[i], c.hz[i], 1e-9) << c.carrier;
    }
}

struct ChamberCase {
    double chamber;
    double dry;
    double wet;
};

TEST(ChamberGains, EqualPowerPairClampedToTheRoomRange) {
    const ChamberCase cases[] = {
        {0, 1, 0},  {1, 0, 1}, {0.5, std::sqrt(0.5), std::sqrt(0.5)},
        {-3, 1, 0}, {7, 0, 1}, {std::nan(""), 1, 0},
    };
    for (const auto& c : cases) {
        const ChamberGains g = chamberGains(c.chamber);
        EXPECT_NEAR(g.dry, c.dry, 1e-12) << c.chamber;
        EXPECT_NEAR(g.wet, c.wet, 1e-12) << c.chamber;
        EXPECT_NEAR(g.dry * g.dry + g.wet * g.wet, 1, 1e-12) << c.chamber;
    }
    EXPECT_NEAR(chamberGains(0.5).dry, 0.707, 0.0005);
}

struct ApertureCase {
    double cutoff, breath, perf, adaptive;
    double hz, tau;
};

TEST(Aperture, BreathOpensTheLowpassBetweenFloorAndSpan) {
    const ApertureCase cases[] = {
        {2600, 0, 1, 1, 1872, 0.25},         // full exhale: 0.72 × cutoff
        {2600, 1, 1, 1, 3432, 0.25},         // full inhale: 1.32 × cutoff
        {2600, 0.5, 1, 0.45, 1193.4, 0.25},  // the adaptive hand narrows it
        {2600, 0, 0.5, 1, 936, 0.06},        // the cycle's hand bites faster
        {100, 0, 1, 1, 80, 0.25},            // floor of 80 Hz, not 72
        {2600, 0, 1.2, 1, 2246.4, 0.25},     // a lifting hand keeps the breath's τ
    };
    for (const auto& c : cases) {
        const ApertureTarget a = aperture(c.cutoff, c.breath, c.perf, c.adaptive);
        EXPECT_NEAR(a.hz, c.hz, 1e-9) << c.cutoff << " " << c.breath;
        EXPECT_EQ(a.tau, c.tau) << c.cutoff << " " << c.breath;
    }
    EXPECT_EQ(aperture(std::nan(""), 0, 1, 1).hz, 80);
}

TEST(PerfStutter, DipsAtOnceAndRecoversFromAThirdOfTheStep) {
    const PerfStutter full = perfStutter(1, 0.25);
    ASSERT_TRUE(full.setNow.has_value());
    EXPECT_NEAR(*full.setNow, 0.06, 1e-12);
    EXPECT_NEAR(full.recoverFrom, 0.0875, 1e-12);
    EXPECT_EQ(full.tau, 0.04);

    const PerfStutter half = perfStutter(0.5, 0.3);
    EXPECT_NEAR(*half.setNow, 0.53, 1e-12);
    EXPECT_NEAR(half.recoverFrom, 0.105, 1e-12);

    const PerfStutter none = perfStutter(0.01, 0.25);
    EXPECT_FALSE(none.setNow.has_value());
    EXPECT_EQ(none.recoverFrom, 0);
}

TEST(PerfTargets, AddsToTheBaseAndClampsEachStage) {
    const PerfBase base{0.18, 0.32, 0.2, 1.15};
    const PerfTargets small = perfTargets(base, {0, 1, 0.1, 0.2, 0.3, 0.1});
    EXPECT_NEAR(small.echoGain, 0.28, 1e-12);
    EXPECT_NEAR(small.chamberGain, wetGain(0.52), 1e-12);
    EXPECT_NEAR(small.shimmerGain, 0.3 * 0.085, 1e-12);
    EXPECT_NEAR(small.drive, 1.45, 1e-12);

    const PerfTargets big = perfTargets(base, {1, 0.2, 1, 1, 5, 5});
    EXPECT_EQ(big.echoGain, 0.6);
    EXPECT_NEAR(big.chamberGain, 1, 1e-12);
    EXPECT_NEAR(big.shimmerGain, 0.085, 1e-12);
    EXPECT_EQ(big.drive, 2.5);

    EXPECT_TRUE(perfDriveNeedsCurve(std::nullopt, 1.15));
    EXPECT_FALSE(perfDriveNeedsCurve(1.15, 1.16));
    EXPECT_TRUE(perfDriveNeedsCurve(1.15, 1.18));
}

TEST(Waves, MakeupAndCustomSpectra) {
    EXPECT_EQ(waveMakeup("sine"), 1.0);
    EXPECT_EQ(waveMakeup("triangle"), 0.92);
    EXPECT_EQ(waveMakeup("sawtooth"), 0.62);
    EXPECT_EQ(waveMakeup("square"), 0.5);
    EXPECT_EQ(waveMakeup("glass"), 1.0);
    EXPECT_EQ(waveMakeup("kazoo"), 1.0);
    EXPECT_EQ(findWave("kazoo"), nullptr);
    ASSERT_NE(findWave("prophet"), nullptr);
    EXPECT_EQ(findWave("prophet")->label, "PRO");

    const auto glass = customWavePartials("glass");
    ASSERT_EQ(glass.size(), 13u);
    for (std::size_t i = 0; i < glass.size(); ++i) {
        // Only harmonics 1, 4, 7, 10 and 13 sound.
        EXPECT_EQ(glass[i] != 0, i % 3 == 0) << i;
    }
    EXPECT_EQ(customWavePartials("harmonic").size(), 8u);
    EXPECT_EQ(customWavePartials("vox").size(), 10u);
    EXPECT_EQ(customWavePartials("prophet").size(), 12u);
    EXPECT_TRUE(customWavePartials("sine").empty());
    EXPECT_TRUE(customWavePartials("sculpt").empty());
}

TEST(ClampSculpt, KeepsSixteenClampedEntriesAndNeverNothing) {
    const std::vector<double> zeros(20, 0.0);
    const std::vector<double> silent = clampSculpt(zeros);
    ASSERT_EQ(silent.size(), 16u);
    EXPECT_EQ(silent[0], 0.01);
    for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(silent[i], 0);

    const std::vector<double> wild{2, -1, 0.5, std::nan("")};
    EXPECT_EQ(clampSculpt(wild), (std::vector<double>{1, 0, 0.5, 0}));
    EXPECT_EQ(clampSculpt({}), (std::vector<double>{0.01}));
}

std::vector<float> tone(double sr, double seconds, std::initializer_list<double> amps, double f0) {
    std::vector<float> x(static_cast<std::size_t>(seconds * sr));
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        int k = 1;
        for (double a : amps) {
            v += a * std::sin(2 * std::numbers::pi * f0 * k * static_cast<double>(i) / sr);
            ++k;
        }
        x[i] = static_cast<float>(0.5 * v);
    }
    return x;
}

TEST(ExtractPartials, PureSineGivesOneHarmonicAtTheMeasuredPeriod) {
    const auto sine = tone(48000, 1.0, {1}, 220);
    const auto result = extractPartials(48000, sine);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->partials.size(), 16u);
    EXPECT_EQ(result->partials[0], 1);
    for (std::size_t i = 1; i < 16; ++i) EXPECT_LE(result->partials[i], 0.001) << i;
    // The period is measured in whole samples: 48000 / 218.
    EXPECT_DOUBLE_EQ(result->freq, 220.18);
}

TEST(ExtractPartials, ReadsTheSpectrumOfARichTone) {
    const auto rich = tone(44100, 1.0, {1, 0.5, 0.25, 0, 0.1}, 147);
    const auto result = extractPartials(44100, rich, 8);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->partials.size(), 8u);
    // 44100 / 147 is a whole period of 300 samples, so the bins are exact.
    EXPECT_DOUBLE_EQ(result->freq, 147);
    const double expected[] = {1, 0.5, 0.25, 0, 0.1, 0, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(result->partials[i], expected[i], 0.002) << i;
}

TEST(ExtractPartials, RefusesShortSilentAndNoisyMaterial) {
    EXPECT_FALSE(extractPartials(48000, tone(48000, 0.5, {1}, 220)).has_value());
    EXPECT_FALSE(extractPartials(48000, std::vector<float>(48000, 0.0f)).has_value());
    std::vector<float> noise(48000);
    core::Mulberry32 rng(7);
    for (float& s : noise) s = static_cast<float>(rng.next() * 2 - 1);
    EXPECT_FALSE(extractPartials(48000, noise).has_value());
    // A tone below 50 Hz has no period inside the search range.
    EXPECT_FALSE(extractPartials(48000, tone(48000, 1.0, {1}, 30)).has_value());
    EXPECT_FALSE(extractPartials(0, tone(48000, 1.0, {1}, 220)).has_value());
}

}  // namespace
}  // namespace tovu::engine
