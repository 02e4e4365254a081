// The hand models' kernels on cases small enough to work out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/hand/detector/kernels.h"
#include "engine/hand/detector/tflite_model.h"

namespace tovu::engine::hand::tflite {
namespace {

// The convolutions' packed weights and a bias as long as their rows.
std::vector<float> packed(const std::vector<float>& ohwi, int out, int kernel, int in) {
    // Each of the kernel · kernel · in weight rows is padded to paddedChannels(out) entries, which
    // is 48 for 37 outputs.
    std::vector<float> weights(
        static_cast<std::size_t>(kernel * kernel * in * paddedChannels(out)));
    packConvWeights(ohwi, out, kernel, kernel, in, weights);
    return weights;
}
// Zero-fills the bias to the same padded width as the weight rows, so that the extra channels add
// nothing.
std::vector<float> paddedBias(std::vector<float> bias) {
    bias.resize(static_cast<std::size_t>(paddedChannels(static_cast<int>(bias.size()))), 0.0f);
    return bias;
}

// Runs a check once with every variant of the hot kernels this processor runs, then goes back
// to the best one.
template <typename Check>
void forEachKernelVariant(Check check) {
    // The test at the end of the file expects the first variant to be the active default and the
    // last to be "generic".
    const auto variants = supportedKernelVariants();
    for (const auto name : variants) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(useKernelVariant(name));
        check();
    }
    // Puts the default variant back so that tests run after this one see the same kernels as tests
    // run before it.
    useKernelVariant(variants.front());
}

// Uses the same kernel, stride and leading padding on both axes. Dilation keeps the default set by
// Window.
Window square(int kernel, int stride = 1, int padBefore = 0) {
    Window w;
    w.kernelH = w.kernelW = kernel;
    w.strideH = w.strideW = stride;
    w.padTop = w.padLeft = padBefore;
    return w;
}

// The cases are the IEEE half encodings for 1, −2, a rounded third, the largest finite value, the
// smallest normal, the smallest subnormal, the largest subnormal, and both zeros.
TEST(HandKernels, HalfPrecisionWidensExactly) {
    struct Case {
        std::uint16_t half;
        float expected;
    };
    const Case cases[] = {
        {0x3C00, 1.0f},         {0xC000, -2.0f},    {0x3555, 0.333251953125f},
        {0x7BFF, 65504.0f},     {0x0400, 0x1p-14f}, {0x0001, 0x1p-24f},
        {0x03FF, 0x1.ff8p-15f}, {0x8000, -0.0f},    {0x0000, 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(halfToFloat(c.half), c.expected) << std::hex << c.half;
    // EXPECT_EQ treats −0 and +0 as equal, so the sign of 0x8000 is checked separately.
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_EQ(halfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
}

// The results fit total = (out − 1) · stride + (kernel − 1) · dilation + 1 − in, with before =
// total / 2 rounded down. For example, 47 · 2 + 5 − 96 = 3 gives 1 before, and 7 + 2 · 2 + 1 − 8 =
// 4 gives 2.
TEST(HandKernels, SamePaddingPutsTheSmallerHalfBefore) {
    EXPECT_EQ(samePaddingBefore(96, 48, 5, 2, 1), 1);  // 3 in all: 1 before, 2 after
    EXPECT_EQ(samePaddingBefore(7, 7, 3, 1, 1), 1);
    EXPECT_EQ(samePaddingBefore(224, 112, 3, 2, 1), 0);  // 1 in all, after
    EXPECT_EQ(samePaddingBefore(8, 8, 3, 1, 2), 2);      // dilated: a 5-wide window
    // 1 · 2 + 2 − 4 = 0, so no padding is needed.
    EXPECT_EQ(samePaddingBefore(4, 2, 2, 2, 1), 0);
}

TEST(HandKernels, ConvolutionWithValidPaddingAndBias) {
    // A 3 × 3 single-channel image, a 2 × 2 filter, two output channels.
    const std::vector<float> image{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // [out][kh][kw][in]: channel 0 sums the window, channel 1 takes its bottom-right minus
    // its top-left.
    const std::vector<float> ohwi{1, 1, 1, 1, -1, 0, 0, 1};
    // The weights are packed for two output channels, so the output interleaves them per pixel:
    // window sum + 0.5, then the difference.
    const auto weights = packed(ohwi, 2, 2, 1);
    const auto bias = paddedBias({0.5f, 0.0f});
    forEachKernelVariant([&] {
        std::vector<float> out(2 * 2 * 2);
        conv2d(image.data(), {3, 3, 1}, weights.data(), bias.data(), out.data(), {2, 2, 2},
               square(2), Activation::None);
        // The first window (1, 2, 4, 5) sums to 12, plus 0.5. The difference is always 4, since
        // going one row and one column down adds 3 + 1.
        EXPECT_EQ(out, (std::vector<float>{12.5f, 4, 16.5f, 4, 24.5f, 4, 28.5f, 4}));
    });
}

TEST(HandKernels, StridedSameConvolutionPadsWithZerosAndActivates) {
    // 4 × 4 image of ones, 3 × 3 filter of ones, stride 2, SAME: out 2 × 2, padding 0 before
    // and 1 after, so the first output sees 9 ones, the last 4.
    const std::vector<float> image(16, 1.0f);
    const std::vector<float> filter(9, 1.0f);
    std::vector<float> out(4);
    // samePaddingBefore(4, 2, 3, 2, 1) is 0, from a total of 1 · 2 + 3 − 4 = 1.
    const auto w = square(3, 2, samePaddingBefore(4, 2, 3, 2, 1));
    conv2d(image.data(), {4, 4, 1}, packed(filter, 1, 3, 1).data(), nullptr, out.data(), {2, 2, 1},
           w, Activation::Relu6);
    // A sum of 9 is clipped to 6 by RELU6, and the corner window that overhangs the bottom and
    // right sees 2 · 2 = 4 ones. The 4 also shows that a null bias adds nothing.
    EXPECT_EQ(out, (std::vector<float>{6, 6, 6, 4}));
}

TEST(HandKernels, ConvolutionChannelGroupsAgreeWithTheDefinition) {
    forEachKernelVariant([&] {
        // 3 inputs, 3 × 3 stride 2 SAME on a 7 × 7 image, with 40 outputs (four vectors and one)
        // and 27 (three vectors and three single channels), small integers so sums are exact.
        for (const int outChannels : {40, 27}) {
            SCOPED_TRACE(outChannels);
            constexpr int SIZE = 7, IN = 3, K = 3, OUT_SIZE = 4;
            std::vector<float> image(SIZE * SIZE * IN);
            // The image values lie in [−3, 3] and the weights in [−4, 4]. The 27 products of at
            // most 12 each, plus the bias, stay far below 2^24, so every sum is exact in float in
            // any order, and ASSERT_EQ can compare them.
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<float>(i * 3 % 7) - 3;
            std::vector<float> ohwi(static_cast<std::size_t>(outChannels * K * K * IN));
            for (std::size_t i = 0; i < ohwi.size(); ++i)
                ohwi[i] = static_cast<float>(i * 5 % 9) - 4;
            const auto weights = packed(ohwi, outChannels, K, IN);
            std::vector<float> bias(static_cast<std::size_t>(outChannels));
            for (int c = 0; c < outChannels; ++c) bias[c] = static_cast<float>(c % 5);
            bias = paddedBias(bias);
            // padTop is 1 here: 3 · 2 + 3 − 7 = 2, split 1 before and 1 after.
            const auto w = square(K, 2, samePaddingBefore(SIZE, OUT_SIZE, K, 2, 1));
            std::vector<float> out(static_cast<std::size_t>(OUT_SIZE * OUT_SIZE * outChannels));
            conv2d(image.data(), {SIZE, SIZE, IN}, weights.data(), bias.data(), out.data(),
                   {OUT_SIZE, OUT_SIZE, outChannels}, w, Activation::None);
            // The reference reads the unpacked [out][kh][kw][in] weights, so a mistake in
            // packConvWeights would also show up here.
            for (int oy = 0; oy < OUT_SIZE; ++oy) {
                for (int ox = 0; ox < OUT_SIZE; ++ox) {
                    for (int o = 0; o < outChannels; ++o) {
                        float expected = bias[o];
                        for (int ky = 0; ky < K; ++ky) {
                            for (int kx = 0; kx < K; ++kx) {
                                const int y = oy * 2 - w.padTop + ky;
                                const int x = ox * 2 - w.padLeft + kx;
                                // Taps that fall in the padding are skipped, which is the same as
                                // reading zeros.
                                if (y < 0 || x < 0 || y >= SIZE || x >= SIZE) continue;
                                for (int i = 0; i < IN; ++i) {
                                    expected += image[(y * SIZE + x) * IN + i] *
                                                ohwi[((o * K + ky) * K + kx) * IN + i];
                                }
                            }
                        }
                        ASSERT_EQ(out[(oy * OUT_SIZE + ox) * outChannels + o], expected)
                            << oy << "," << ox << " channel " << o;
                    }
                }
            }
        }
    });
}

// The weights here are written straight into the padded [in][stride] layout, without
// packConvWeights, and columns 37 to 47 stay zero.
TEST(HandKernels, PointwiseConvolutionIsAMatrixProductOverEveryTileAndEdge) {
    forEachKernelVariant([&] {
        // 13 pixels (two tiles of six and one left over), 5 inputs, 37 outputs (two full groups of
        // 16 and five more): each output is bias + Σ in × w, with values chosen so sums are exact.
        constexpr int PIXELS = 13, IN = 5, OUT = 37;
        const int stride = paddedChannels(OUT);
        ASSERT_EQ(stride, 48);
        std::vector<float> in(PIXELS * IN), weights(static_cast<std::size_t>(IN * stride), 0.0f),
            bias(static_cast<std::size_t>(stride), 0.0f), out(PIXELS * OUT);
        for (int p = 0; p < PIXELS; ++p) {
            // Inputs lie in [−3, 3] and weights in [−2, 2], so the five-term sums are exact
            // integers.
            for (int k = 0; k < IN; ++k) in[p * IN + k] = static_cast<float>((p + 2 * k) % 7 - 3);
        }
        for (int k = 0; k < IN; ++k) {
            for (int c = 0; c < OUT; ++c)
                weights[k * stride + c] = static_cast<float>((c * k) % 5 - 2);
        }
        for (int c = 0; c < OUT; ++c) bias[c] = static_cast<float>(c % 3);
        pointwiseConv(in.data(), PIXELS, IN, weights.data(), bias.data(), out.data(), OUT,
                      Activation::None);
        for (int p = 0; p < PIXELS; ++p) {
            for (int c = 0; c < OUT; ++c) {
                float expected = bias[c];
                for (int k = 0; k < IN; ++k) expected += in[p * IN + k] * weights[k * stride + c];
                ASSERT_EQ(out[p * OUT + c], expected) << "pixel " << p << " channel " << c;
            }
        }
    });
}

// The same sums are checked twice: first with per-channel PReLU slopes, then with RELU6 and no
// bias.
TEST(HandKernels, PointwiseSumsTakeTheResidualThenSlopesOrActivation) {
    // 29 pixels (tiles of twelve, six and four, and single pixels), 6 inputs, 37 outputs: each
    // sum gets its residual, then the channel's PReLU slope or RELU6, before it is stored.
    constexpr int PIXELS = 29, IN = 6, OUT = 37;
    const auto stride = static_cast<std::size_t>(paddedChannels(OUT));
    std::vector<float> in(PIXELS * IN), weights(IN * stride, 0.0f), bias(stride, 0.0f),
        residual(PIXELS * OUT), alpha(OUT);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i * 5 % 9) - 4;
    for (int k = 0; k < IN; ++k) {
        for (int c = 0; c < OUT; ++c)
            weights[k * stride + c] = static_cast<float>((c + 3 * k) % 7) - 3;
    }
    for (int c = 0; c < OUT; ++c) {
        bias[c] = static_cast<float>(c % 3) - 1;
        // The slopes alternate between 0.5 and 0.25, so neighbouring channels get different
        // negative parts.
        alpha[c] = c % 2 == 0 ? 0.5f : 0.25f;
    }
    for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = static_cast<float>(i % 11) - 5;
    // The sum includes bias and residual. Both passes compare against this one sum, so the
    // residual must be added before the slope or clip is applied.
    const auto sum = [&](int p, int c) {
        float s = bias[c] + residual[p * OUT + c];
        for (int k = 0; k < IN; ++k) s += in[p * IN + k] * weights[k * stride + c];
        return s;
    };
    forEachKernelVariant([&] {
        std::vector<float> out(PIXELS * OUT);
        Epilogue slopes;
        slopes.residual = residual.data();
        slopes.alpha = alpha.data();
        pointwiseConv(in.data(), PIXELS, IN, weights.data(), bias.data(), out.data(), OUT, slopes);
        for (int p = 0; p < PIXELS; ++p) {
            for (int c = 0; c < OUT; ++c) {
                const float s = sum(p, c);
                ASSERT_EQ(out[p * OUT + c], s >= 0 ? s : s * alpha[c]) << p << " " << c;
            }
        }
        // This reuses the output buffer from the slope pass, so every value checked below must
        // have been overwritten.
        Epilogue clipped;
        clipped.residual = residual.data();
        clipped.activation = Activation::Relu6;
        pointwiseConv(in.data(), PIXELS, IN, weights.data(), nullptr, out.data(), OUT, clipped);
        for (int p = 0; p < PIXELS; ++p) {
            for (int c = 0; c < OUT; ++c) {
                // Removes the bias from the shared sum, because this pass gives pointwiseConv a
                // null bias.
                const float s = sum(p, c) - bias[c];
                ASSERT_EQ(out[p * OUT + c], std::clamp(s, 0.0f, 6.0f)) << p << " " << c;
            }
        }
    });
}

// add works on the 111 values as one flat run. prelu picks each slope by channel, i % 37, and the
// slopes include 0, which zeroes the negative values.
TEST(HandKernels, AdditionAndSlopesCoverVectorsAndTails) {
    constexpr int PIXELS = 3, C = 37;
    std::vector<float> a(PIXELS * C), b(PIXELS * C), alpha(C);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<float>(i % 13) - 6;
        b[i] = static_cast<float>(i % 5) - 3;
    }
    for (int c = 0; c < C; ++c) alpha[c] = static_cast<float>(c % 4) * 0.25f;
    forEachKernelVariant([&] {
        std::vector<float> out(a.size());
        add(a.data(), b.data(), out.data(), out.size(), Activation::Relu6);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], std::clamp(a[i] + b[i], 0.0f, 6.0f)) << i;
        prelu(a.data(), alpha.data(), out.data(), PIXELS, C);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], a[i] >= 0 ? a[i] : a[i] * alpha[i % C]) << i;
    });
}

// An unknown name is refused and leaves the active variant unchanged.
TEST(HandKernels, TheBestVariantIsUsedAndUnknownOnesAreRefused) {
    const auto variants = supportedKernelVariants();
    ASSERT_FALSE(variants.empty());
    EXPECT_EQ(variants.back(), "generic");  // every processor runs the baseline
    EXPECT_EQ(kernelVariant(), variants.front());
    EXPECT_FALSE(useKernelVariant("sse9"));
    EXPECT_EQ(kernelVariant(), variants.front());
}

// Channels are interleaved, so out[2 · 4] is channel 0 of the centre pixel. With one pixel of
// padding, the corner window covers four pixels.
TEST(HandKernels, DepthwiseConvolutionKeepsChannelsApart) {
    // 3 × 3 × 2 image: channel 0 counts 1..9, channel 1 is all 10. A 3 × 3 SAME window of ones
    // on channel 0 and of 0.1 on channel 1.
    std::vector<float> image(18);
    for (int i = 0; i < 9; ++i) {
        image[2 * i] = static_cast<float>(i + 1);
        image[2 * i + 1] = 10.0f;
    }
    std::vector<float> filter(18);
    for (int t = 0; t < 9; ++t) {
        filter[2 * t] = 1.0f;
        filter[2 * t + 1] = 0.1f;
    }
    std::vector<float> out(18);
    const auto w = square(3, 1, 1);
    depthwiseConv2d(image.data(), {3, 3, 2}, filter.data(), nullptr, out.data(), {3, 3, 2}, w,
                    Activation::None);
    EXPECT_FLOAT_EQ(out[2 * 4], 45.0f);      // centre: the whole image
    EXPECT_FLOAT_EQ(out[0], 1 + 2 + 4 + 5);  // corner: four pixels
    // Channel 1: 9 taps · 10 · 0.1 = 9 at the centre, and 4 taps give 4 at the corner.
    EXPECT_FLOAT_EQ(out[2 * 4 + 1], 9.0f);
    EXPECT_FLOAT_EQ(out[1], 4.0f);
}

// Every channel gets the same pixels and weights, so every output must equal channel 0 whether it
// comes from the vector or the tail. The top-left output is 0.5 · (0 + 1 + 4 + 5) = 5, which ReLU
// keeps.
TEST(HandKernels, DepthwiseVectorAndTailChannelsAgree) {
    forEachKernelVariant([&] {
        // 11 channels: eight in a vector, three after it, all with the same data.
        constexpr int C = 11;
        std::vector<float> image(4 * 4 * C), filter(9 * C, 0.5f), out(4 * 4 * C);
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < C; ++c) image[i * C + c] = static_cast<float>(i);
        }
        const auto w = square(3, 1, 1);
        depthwiseConv2d(image.data(), {4, 4, C}, filter.data(), nullptr, out.data(), {4, 4, C}, w,
                        Activation::Relu);
        for (int i = 0; i < 16; ++i) {
            for (int c = 1; c < C; ++c) ASSERT_EQ(out[i * C + c], out[i * C]) << i << " " << c;
        }
        EXPECT_FLOAT_EQ(out[0], 0.5f * (0 + 1 + 4 + 5));
    });
}

TEST(HandKernels, DepthwiseEveryPathAgreesWithTheDefinition) {
    forEachKernelVariant([&] {
        // Windows inside the image, runs of them, borders, 16 + 8 + 3 channels, strides and a
        // dilation: each output is bias + Σ over the taps inside the image of input × weight, with
        // small integers so that every sum is exact.
        struct Case {
            int size, kernel, stride, dilation;
        };
        // Rows wide enough for runs of eight (stride 1) and four (stride 2) pixels, and a stride of
        // three that has no runs.
        const Case cases[] = {{9, 5, 1, 1},  {10, 3, 2, 1}, {9, 3, 1, 2},
                              {7, 5, 2, 1},  {21, 5, 1, 1}, {20, 3, 1, 1},
                              {23, 5, 2, 1}, {22, 3, 2, 1}, {11, 3, 3, 1}};
        constexpr int C = 27;
        for (const auto& k : cases) {
            // The trace number packs size, kernel and stride: {10, 3, 2} shows 1032. Dilation is
            // not part of it.
            SCOPED_TRACE(k.size * 100 + k.kernel * 10 + k.stride);
            // SAME output is ceil(size / stride): 10 with stride 2 gives 5, and 11 with stride 3
            // gives 4.
            const int out = (k.size + k.stride - 1) / k.stride;
            Window w = square(k.kernel, k.stride);
            w.dilationH = w.dilationW = k.dilation;
            // For {9, 3, 1, 2}, the dilated window spans 5, the total padding is 8 + 4 + 1 − 9 =
            // 4, and 2 of it goes before.
            w.padTop = w.padLeft = samePaddingBefore(k.size, out, k.kernel, k.stride, k.dilation);
            std::vector<float> image(static_cast<std::size_t>(k.size * k.size * C));
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<float>(i * 7 % 13) - 6;
            std::vector<float> filter(static_cast<std::size_t>(k.kernel * k.kernel * C));
            for (std::size_t i = 0; i < filter.size(); ++i)
                filter[i] = static_cast<float>(i * 5 % 11) - 5;
            std::vector<float> bias(C);
            for (int c = 0; c < C; ++c) bias[c] = static_cast<float>(c % 4);
            std::vector<float> result(static_cast<std::size_t>(out * out * C));
            depthwiseConv2d(image.data(), {k.size, k.size, C}, filter.data(), bias.data(),
                            result.data(), {out, out, C}, w, Activation::None);
            for (int oy = 0; oy < out; ++oy) {
                for (int ox = 0; ox < out; ++ox) {
                    for (int c = 0; c < C; ++c) {
                        float expected = bias[c];
                        for (int ky = 0; ky < k.kernel; ++ky) {
                            for (int kx = 0; kx < k.kernel; ++kx) {
                                const int y = oy * k.stride - w.padTop + ky * k.dilation;
                                const int x = ox * k.stride - w.padLeft + kx * k.dilation;
                                if (y < 0 || x < 0 || y >= k.size || x >= k.size) continue;
                                expected += image[(y * k.size + x) * C + c] *
                                            filter[(ky * k.kernel + kx) * C + c];
                            }
                        }
                        ASSERT_EQ(result[(oy * out + ox) * C + c], expected)
                            << oy << "," << ox << " channel " << c;
                    }
                }
            }
        }
    });
}

// The windows are {1, 5, 3, 4} → 5, {2, 0, 8, 1} → 8, {−1, −2, −3, −4} → −1 and {0, 0, 0, 7} → 7.
// The all-negative window shows that the maximum does not start from zero.
TEST(HandKernels, MaxPoolTakesEachWindowsLargest) {
    const std::vector<float> image{1, 5, 2, 0, 3, 4, 8, 1, -1, -2, 0, 0, -3, -4, 0, 7};
    std::vector<float> out(4);
    maxPool2d(image.data(), {4, 4, 1}, out.data(), {2, 2, 1}, square(2, 2), Activation::None);
    EXPECT_EQ(out, (std::vector<float>{5, 8, -1, 7}));
}

TEST(HandKernels, ElementwiseOperators) {
    forEachKernelVariant([&] {
        const float a[4] = {-2, 3, -4, 0.5f};
        const float b[4] = {1, -5, 10, 0.5f};
        float out[4];
        // a + b is {−1, −2, 6, 1}. ReLU keeps {0, 0, 6, 1}, and the [−1, 1] clip gives {−1, −1, 1,
        // 1}.
        add(a, b, out, 4, Activation::Relu);
        EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0, 0, 6, 1}));
        add(a, b, out, 4, Activation::ReluN1To1);
        EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-1, -1, 1, 1}));
        const float alpha[2] = {0.5f, 0.25f};
        // Two pixels of two channels: the negative values are −2 · 0.5 in channel 0 and −4 · 0.5
        // in channel 0 of the second pixel.
        prelu(a, alpha, out, 2, 2);
        EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-1, 3, -2, 0.5f}));
        // σ(ln 3) = 3 / (3 + 1) = 0.75, and σ(−ln 3) = 0.25.
        const float x[3] = {0.0f, std::log(3.0f), -std::log(3.0f)};
        logistic(x, out, 3);
        EXPECT_FLOAT_EQ(out[0], 0.5f);
        EXPECT_FLOAT_EQ(out[1], 0.75f);
        EXPECT_FLOAT_EQ(out[2], 0.25f);
    });
}

TEST(HandKernels, PadAddsZeroChannelsAndBorders) {
    // 1 × 2 × 1 → 2 × 2 × 3 with one row after and two channels after.
    const float image[2] = {7, 9};
    // The −1 fill shows that every output slot is written, padding included.
    std::vector<float> out(12, -1.0f);
    const int before[3] = {0, 0, 0};
    pad(image, {1, 2, 1}, out.data(), {2, 2, 3}, before);
    EXPECT_EQ(out, (std::vector<float>{7, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
    // One row and one channel before: row 0 is all zeros, and each pixel of row 1 is [0, value].
    // Only the 8 values of the 2 × 2 × 2 output are compared.
    const int shifted[3] = {1, 0, 1};
    pad(image, {1, 2, 1}, out.data(), {2, 2, 2}, shifted);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8),
              (std::vector<float>{0, 0, 0, 0, 0, 7, 0, 9}));
}

// The fourth argument aligns the corners and the fifth uses half-pixel centres. With half-pixel
// centres, the samples are (i + 0.5) · 2 / 4 − 0.5.
TEST(HandKernels, BilinearResizeFollowsTheCornerRules) {
    // 1 × 2 → 1 × 4. Half-pixel centres: samples at −0.25, 0.25, 0.75, 1.25 (clamped ends).
    const float row[2] = {0, 8};
    float out[4];
    resizeBilinear(row, {1, 2, 1}, out, {1, 4, 1}, false, true);
    // Clamping −0.25 to 0 and 1.25 to 1 gives the ends 0 and 8, and 0.25 · 8 = 2.
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0, 2, 6, 8}));
    // Plain: samples at 0, 0.5, 1, 1.5.
    resizeBilinear(row, {1, 2, 1}, out, {1, 4, 1}, false, false);
    // 1.5 lies past the last pixel and is clamped to 8.
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0, 4, 8, 8}));
    // Aligned corners: samples at 0, 1/3, 2/3, 1.
    resizeBilinear(row, {1, 2, 1}, out, {1, 4, 1}, true, false);
    EXPECT_FLOAT_EQ(out[1], 8.0f / 3);
    EXPECT_FLOAT_EQ(out[3], 8.0f);
}

TEST(HandKernels, MeanAndFullyConnected) {
    const float image[8] = {1, 10, 2, 20, 3, 30, 6, 60};  // 2 × 2 × 2
    float mean[2];
    meanOverSpace(image, {2, 2, 2}, mean);
    // The means are (1 + 2 + 3 + 6) / 4 = 3 and (10 + 20 + 30 + 60) / 4 = 30.
    EXPECT_FLOAT_EQ(mean[0], 3.0f);
    EXPECT_FLOAT_EQ(mean[1], 30.0f);
    const float weights[6] = {1, 1, 0.5f, -1, 0, 0};  // [out][in]
    const float bias[3] = {0, 10, -1};
    float out[3];
    // The outputs are 3 + 30 = 33, then 1.5 − 30 + 10 = −18.5, then −1. ReLU zeroes the last two.
    fullyConnected(mean, 2, weights, bias, out, 3, Activation::Relu);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{33, 0, 0}));
}

}  // namespace
}  // namespace tovu::engine::hand::tflite
