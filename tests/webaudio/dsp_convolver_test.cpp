// The partitioned convolver against direct convolution and the standard's normalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "webaudio/dsp/convolver_kernel.h"

namespace tovu::webaudio::dsp {
namespace {

using Channels = std::vector<std::vector<float>>;

constexpr float RATE = 48000.0f;

// A decaying noise burst, deterministic (a small LCG), like a synthesized room.
std::vector<float> roomResponse(std::size_t frames, std::uint32_t seed) {
    std::vector<float> h(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f;
        h[i] = noise * std::exp(-3.0f * float(i) / float(frames));
    }
    return h;
}

std::vector<const float*> pointers(const Channels& channels) {
    std::vector<const float*> p;
    for (const auto& c : channels) p.push_back(c.data());
    return p;
}

// Runs `input` (1 or 2 channels, padded to whole quanta) through `process` and returns both
// output channels.
template <typename Process>
Channels render(const Channels& input, std::size_t frames, Process&& process) {
    const std::size_t total =
        (frames + CONVOLVER_QUANTUM - 1) / CONVOLVER_QUANTUM * CONVOLVER_QUANTUM;
    Channels padded = input;
    for (auto& c : padded) c.resize(total, 0.0f);
    Channels out(2, std::vector<float>(total, 0.0f));
    for (std::size_t at = 0; at < total; at += CONVOLVER_QUANTUM) {
        const float* in[2] = {nullptr, nullptr};
        for (std::size_t c = 0; c < padded.size(); ++c) in[c] = padded[c].data() + at;
        float* o[2] = {out[0].data() + at, out[1].data() + at};
        process(in, int(padded.size()), o);
    }
    return out;
}

// Direct (time-domain) convolution in double precision.
// The reference is plain single-threaded arithmetic on its own vectors; under ThreadSanitizer,
// instrumenting its hundreds of millions of loads would make it most of the sanitizer run.
__attribute__((no_sanitize("thread"))) std::vector<double> directConvolution(
    const std::vector<float>& x, const std::vector<float>& h, std::size_t frames,
    double gain = 1.0) {
    std::vector<double> y(frames, 0.0);
    for (std::size_t i = 0; i < std::min(x.size(), frames); ++i) {
        if (x[i] == 0.0f) continue;
        for (std::size_t k = 0; k < h.size() && i + k < frames; ++k)
            y[i + k] += double(x[i]) * h[k] * gain;
    }
    return y;
}

double peak(const std::vector<double>& v) {
    double m = 0.0;
    for (double s : v) m = std::max(m, std::abs(s));
    return m;
}

// Largest deviation of `actual` from `expected`, relative to the expected signal's peak.
double relativeError(const std::vector<float>& actual, const std::vector<double>& expected) {
    double worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::abs(double(actual[i]) - expected[i]));
    }
    return worst / std::max(peak(expected), 1e-30);
}

TEST(ConvolverNormalization, MatchesTheStandardsFormula) {
    const std::vector<float> half(1000, 0.5f);
    const std::vector<float> silent(1000, 0.0f);
    struct Case {
        std::vector<const float*> channels;
        float rate;
        double expected;
    } cases[] = {
        // RMS 0.5 → 1/0.5 · 0.00125 at the calibration rate.
        {{half.data()}, 44100.0f, 0.0025},
        {{half.data(), half.data()}, 88200.0f, 0.00125},
        // True stereo halves the scale.
        {{half.data(), half.data(), half.data(), half.data()}, 44100.0f, 0.00125},
        // Silence is floored at MinPower instead of dividing by zero.
        {{silent.data()}, 44100.0f, 0.00125 / 0.000125},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(convolverNormalizationScale(c.channels, half.size(), c.rate), c.expected,
                    c.expected * 1e-5);
    }
}

struct ImpulseCase {
    int impulseChannels;
    int inputChannels;
    std::size_t impulseFrames;
    bool normalize;
};

class ConvolverUnitImpulse : public ::testing::TestWithParam<ImpulseCase> {};

// A unit impulse at an arbitrary frame comes out as the (normalised) response starting at that
// very frame. Float FFT rounding leaves errors around 1e-6 of the peak; 1e-5 allows for the
// partition sums of a long response without hiding a misplaced or missing partition (an
// error of the response's own size).
TEST_P(ConvolverUnitImpulse, ReturnsTheResponseAtTheSameFrame) {
    const ImpulseCase& c = GetParam();
    Channels impulse;
    for (int ch = 0; ch < c.impulseChannels; ++ch) {
        impulse.push_back(roomResponse(c.impulseFrames, 17u + std::uint32_t(ch)));
    }
    auto ptrs = pointers(impulse);
    ConvolverKernel kernel(ptrs, c.impulseFrames, RATE, c.normalize);
    const double scale =
        c.normalize ? convolverNormalizationScale(ptrs, c.impulseFrames, RATE) : 1.0;
    EXPECT_FLOAT_EQ(kernel.scale(), float(scale));

    constexpr std::size_t AT = 300;  // inside the third quantum, not aligned
    const std::size_t frames = AT + c.impulseFrames + 512;
    // Excite the left (or only) input channel.
    Channels input(std::size_t(c.inputChannels), std::vector<float>(frames, 0.0f));
    input[0][AT] = 1.0f;
    Channels out = render(input, frames, [&](const float* const* in, int n, float* const* o) {
        kernel.process(in, n, o, CONVOLVER_QUANTUM);
    });

    // Which response channel reaches each output from a left (or mono) impulse.
    int toLeft = 0;
    int toRight = c.impulseChannels == 1 ? 0 : 1;
    const bool rightSilent = c.inputChannels == 2 && c.impulseChannels == 1;
    if (c.inputChannels == 2 && c.impulseChannels == 2) toRight = -1;
    for (int output = 0; output < 2; ++output) {
        std::vector<double> expected(frames, 0.0);
        const int source = output == 0 ? toLeft : toRight;
        // A mono input is L = R: with a true-stereo response both diagonals add up.
        const bool bothDiagonals = c.inputChannels == 1 && c.impulseChannels == 4;
        if (!(output == 1 && (rightSilent || source < 0))) {
            for (std::size_t k = 0; k < c.impulseFrames; ++k) {
                double v = impulse[std::size_t(source)][k];
                if (bothDiagonals) v += impulse[std::size_t(source + 2)][k];
                expected[AT + k] = v * scale;
            }
        }
        if (peak(expected) == 0.0) {
            for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(out[std::size_t(output)][i], 0.0f);
        } else {
            EXPECT_LT(relativeError(out[std::size_t(output)], expected), 1e-5)
                << "output " << output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ConvolverUnitImpulse,
    ::testing::Values(ImpulseCase{1, 1, 100, false},      // shorter than one quantum
                      ImpulseCase{1, 1, 1000, true},      // a few stages
                      ImpulseCase{2, 1, 20000, true},     // mono in, stereo response
                      ImpulseCase{2, 2, 20000, false},    // stereo in, stereo response
                      ImpulseCase{1, 2, 5000, true},      // stereo in, mono response
                      ImpulseCase{4, 2, 5000, true},      // true stereo
                      ImpulseCase{4, 1, 5000, false},     // mono into true stereo
                      ImpulseCase{2, 2, 144000, true}));  // 3 s: reaches the largest blocks

// Against direct convolution of a busy signal, both channels, over the input and the whole tail.
// Tolerance 2e-5 of the output peak: float FFT rounding accumulated over many partitions.
TEST(ConvolverKernel, MatchesDirectConvolutionOfABusySignal) {
    const std::size_t impulseFrames = 9000;
    Channels impulse = {roomResponse(impulseFrames, 5u), roomResponse(impulseFrames, 6u)};
    auto ptrs = pointers(impulse);
    ConvolverKernel kernel(ptrs, impulseFrames, RATE, false);

    const std::size_t inputFrames = 12000;
    Channels input = {roomResponse(inputFrames, 7u), roomResponse(inputFrames, 8u)};
    const std::size_t frames = inputFrames + impulseFrames + 300;
    Channels out = render(input, frames, [&](const float* const* in, int n, float* const* o) {
        kernel.process(in, n, o, CONVOLVER_QUANTUM);
    });
    for (int c = 0; c < 2; ++c) {
        auto expected = directConvolution(input[std::size_t(c)], impulse[std::size_t(c)], frames);
        EXPECT_LT(relativeError(out[std::size_t(c)], expected), 2e-5) << "channel " << c;
    }
    // After the tail only FFT rounding residue remains.
    const std::size_t tailEnd = inputFrames + impulseFrames;
    for (std::size_t i = tailEnd; i < frames; ++i) ASSERT_LT(std::abs(out[0][i]), 1e-6f) << i;
}

TEST(ConvolverKernel, RejectsUnsupportedResponses) {
    const std::vector<float> h(10, 1.0f);
    const float* three[] = {h.data(), h.data(), h.data()};
    EXPECT_THROW(ConvolverKernel(three, h.size(), RATE, true), std::invalid_argument);
    const float* one[] = {h.data()};
    EXPECT_THROW(ConvolverKernel(one, 0, RATE, true), std::invalid_argument);
}

TEST(ConvolverKernel, ReportsTheStandardsOutputChannelCount) {
    const std::vector<float> h(10, 1.0f);
    const float* mono[] = {h.data()};
    const float* stereo[] = {h.data(), h.data()};
    ConvolverKernel monoKernel(mono, h.size(), RATE, true);
    ConvolverKernel stereoKernel(stereo, h.size(), RATE, true);
    EXPECT_EQ(monoKernel.outputChannels(1), 1);
    EXPECT_EQ(monoKernel.outputChannels(2), 2);
    EXPECT_EQ(stereoKernel.outputChannels(1), 2);
}

// Swapping rooms mid-signal: the output must equal the defined cross-fade (old room on the
// fading-out input, new room on the fading-in input), so nothing is lost or doubled, and the
// old kernel is handed back once its tail has rung out.
TEST(ConvolverSwitch, CrossFadesWithoutAGapAndRetiresTheOldRoom) {
    const std::size_t impulseFrames = 3000;
    Channels roomA = {roomResponse(impulseFrames, 21u)};
    Channels roomB = {roomResponse(impulseFrames, 22u)};
    auto ptrsA = pointers(roomA);
    auto ptrsB = pointers(roomB);

    ConvolverSwitch convolver;
    convolver.install(std::make_unique<ConvolverKernel>(ptrsA, impulseFrames, RATE, false));
    const ConvolverKernel* kernelA = nullptr;

    const std::size_t swapAt = 40 * CONVOLVER_QUANTUM;
    const std::size_t frames = swapAt + 80 * CONVOLVER_QUANTUM;
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = float(std::sin(0.05 * double(i)));

    std::vector<std::unique_ptr<ConvolverKernel>> retired;
    std::vector<float> out(frames);
    std::vector<float> right(CONVOLVER_QUANTUM);
    for (std::size_t at = 0; at < frames; at += CONVOLVER_QUANTUM) {
        if (at == swapAt) {
            kernelA = convolver.current();
            convolver.install(std::make_unique<ConvolverKernel>(ptrsB, impulseFrames, RATE, false));
        }
        const float* in[1] = {x.data() + at};
        float* o[2] = {out.data() + at, right.data()};
        convolver.process(in, 1, o, CONVOLVER_QUANTUM);
        while (auto k = convolver.takeRetired()) retired.push_back(std::move(k));
    }

    std::vector<float> fadeOut(frames), fadeIn(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double g =
            i < swapAt ? 0.0 : std::min(1.0, double(i - swapAt) / ConvolverSwitch::FADE_FRAMES);
        fadeOut[i] = float(x[i] * (1.0 - g));
        fadeIn[i] = float(x[i] * g);
    }
    auto expected = directConvolution(fadeOut, roomA[0], frames);
    auto partB = directConvolution(fadeIn, roomB[0], frames);
    for (std::size_t i = 0; i < frames; ++i) expected[i] += partB[i];
    EXPECT_LT(relativeError(out, expected), 2e-5);

    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].get(), kernelA);
    EXPECT_TRUE(convolver.ringing());
}

// Three rooms in quick succession: every kernel comes back exactly once and the output stays
// finite and bounded (the ringing rooms are faded out to make space).
TEST(ConvolverSwitch, RapidSwapsRetireEveryKernelOnce) {
    const std::size_t impulseFrames = 4000;
    Channels room = {roomResponse(impulseFrames, 31u)};
    auto ptrs = pointers(room);
    ConvolverSwitch convolver;
    std::vector<const ConvolverKernel*> installed;
    std::vector<std::unique_ptr<ConvolverKernel>> retired;
    std::vector<float> x(CONVOLVER_QUANTUM, 0.25f), l(CONVOLVER_QUANTUM), r(CONVOLVER_QUANTUM);
    float maxOut = 0.0f;
    for (int q = 0; q < 400; ++q) {
        if (q < 5 * 4 && q % 4 == 0) {
            auto kernel = std::make_unique<ConvolverKernel>(ptrs, impulseFrames, RATE, true);
            installed.push_back(kernel.get());
            convolver.install(std::move(kernel));
        }
        if (q == 30) convolver.install(nullptr);
        const float* in[1] = {x.data()};
        float* o[2] = {l.data(), r.data()};
        convolver.process(in, 1, o, CONVOLVER_QUANTUM);
        for (float s : l) {
            ASSERT_TRUE(std::isfinite(s));
            maxOut = std::max(maxOut, std::abs(s));
        }
        while (auto k = convolver.takeRetired()) retired.push_back(std::move(k));
    }
    EXPECT_FALSE(convolver.ringing());
    ASSERT_EQ(retired.size(), installed.size());
    for (const ConvolverKernel* k : installed) {
        EXPECT_EQ(std::count_if(retired.begin(), retired.end(),
                                [&](const auto& r2) { return r2.get() == k; }),
                  1);
    }
    EXPECT_LT(maxOut, 10.0f);
}

}  // namespace
}  // namespace tovu::webaudio::dsp
