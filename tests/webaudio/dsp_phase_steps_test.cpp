// The oscillator's phase steps: the AVX2 path gives exactly the portable path's steps (a
// render must not depend on the processor), and both round like std::llround.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "webaudio/dsp/phase_steps.h"

namespace tovu::webaudio::dsp {
namespace {

constexpr double RATE = 48000;
constexpr double NYQUIST = RATE / 2;
constexpr double SCALE = 4294967296.0 / RATE;

// Frequencies that stress the rounding and the limits, then a glide of ordinary ones.
std::vector<float> awkwardFrequencies() {
    std::vector<float> f = {0.0f, -0.0f, 24000.0f, -24000.0f, 30000.0f, -1e9f, 1e-7f, -1e-7f};
    // Steps that land exactly on a half: k + 0.5 steps of phase.
    for (const double k : {0.0, 1.0, 2.0, 1e6, -3.0}) f.push_back(float((k + 0.5) / SCALE));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> any(-30000.0f, 30000.0f);
    while (f.size() < 125) f.push_back(any(random));  // not a multiple of four: a tail
    return f;
}

TEST(PhaseSteps, RoundingIsLlroundsForHalvesAndSigns) {
    for (const double x : {0.5, -0.5, 1.5, -1.5, 2.4999999999999996, -2.5000000000000004, 0.0, -0.0,
                           2147483648.0, -2147483648.0, 1234567.49, -7.51})
        EXPECT_EQ(roundHalfAwayFromZero(x), std::llround(x)) << x;
}

TEST(PhaseSteps, TheVectorPathGivesThePortableStepsAndPeak) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> f = awkwardFrequencies();
    const int n = static_cast<int>(f.size());
    for (const double factor : {1.0, std::exp2(8 / 1200.0), std::exp2(-8 / 1200.0)}) {
        std::vector<std::uint32_t> portable(f.size()), vector(f.size());
        const double a =
            phaseStepsPortable(f.data(), factor, NYQUIST, SCALE, portable.data(), 0, n);
        const double b = phaseStepsAvx2(f.data(), factor, NYQUIST, SCALE, vector.data(), 0, n);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, NYQUIST);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(portable[i], vector[i]) << "frequency " << f[i] << " factor " << factor;
    }
    // A part of a quantum (a source that starts late) writes only its own frames.
    std::vector<std::uint32_t> steps(f.size(), 0xdeadbeef);
    phaseStepsAvx2(f.data(), 1.0, NYQUIST, SCALE, steps.data(), 3, 10);
    EXPECT_EQ(steps[2], 0xdeadbeefu);
    EXPECT_EQ(steps[10], 0xdeadbeefu);
    EXPECT_EQ(steps[3], 0x80000000u);  // −Nyquist: half a cycle per frame
#else
    GTEST_SKIP() << "the vector path is for x86-64";
#endif
}

}  // namespace
}  // namespace tovu::webaudio::dsp
