#include "engine/hand/detector/kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The hot kernels are built twice, for AVX2 with FMA and for the baseline, and the loader
// picks the one this processor runs.
// Their helpers are always inlined, so they are compiled for the clone that calls them (the
// vector helpers' baseline calling convention, which the compiler warns about, never occurs).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TOVU_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define TOVU_KERNEL
#endif
#define TOVU_INLINE [[gnu::always_inline]] inline

namespace tovu::engine::hand::tflite {
namespace {

TOVU_INLINE std::size_t at(Shape4 s, int y, int x) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) +
            static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(s.c);
}

TOVU_INLINE void activateAll(float* data, std::size_t count, Activation activation) {
    if (activation == Activation::None) return;
    for (std::size_t i = 0; i < count; ++i) data[i] = activate(data[i], activation);
}

}  // namespace

int samePaddingBefore(int inSize, int outSize, int kernel, int stride, int dilation) {
    const int effective = (kernel - 1) * dilation + 1;
    const int total = std::max(0, (outSize - 1) * stride + effective - inSize);
    return total / 2;
}

void packConvWeights(std::span<const float> ohwi, int outChannels, int kernelH, int kernelW,
                     int inChannels, std::span<float> hwio) {
    for (int o = 0; o < outChannels; ++o) {
        for (int y = 0; y < kernelH; ++y) {
            for (int x = 0; x < kernelW; ++x) {
                for (int i = 0; i < inChannels; ++i) {
                    const auto from =
                        ((static_cast<std::size_t>(o) * kernelH + y) * kernelW + x) * inChannels +
                        i;
                    const auto to = ((static_cast<std::size_t>(y) * kernelW + x) * inChannels + i) *
                                        outChannels +
                                    o;
                    hwio[to] = ohwi[from];
                }
            }
        }
    }
}

TOVU_KERNEL
void conv2d(const float* in, Shape4 inShape, const float* weights, const float* bias, float* out,
            Shape4 outShape, const Window& window, Activation activation) {
    const int cin = inShape.c;
    const int cout = outShape.c;
    for (int oy = 0; oy < outShape.h; ++oy) {
        for (int ox = 0; ox < outShape.w; ++ox) {
            float* o = out + at(outShape, oy, ox);
            for (int c = 0; c < cout; ++c) o[c] = bias ? bias[c] : 0.0f;
            for (int ky = 0; ky < window.kernelH; ++ky) {
                const int iy = oy * window.strideH - window.padTop + ky * window.dilationH;
                if (iy < 0 || iy >= inShape.h) continue;
                for (int kx = 0; kx < window.kernelW; ++kx) {
                    const int ix = ox * window.strideW - window.padLeft + kx * window.dilationW;
                    if (ix < 0 || ix >= inShape.w) continue;
                    const float* p = in + at(inShape, iy, ix);
                    const float* w =
                        weights + (static_cast<std::size_t>(ky) * window.kernelW + kx) * cin * cout;
                    for (int k = 0; k < cin; ++k) {
                        const float v = p[k];
                        const float* row = w + static_cast<std::size_t>(k) * cout;
                        for (int c = 0; c < cout; ++c) o[c] += v * row[c];
                    }
                }
            }
            for (int c = 0; c < cout; ++c) o[c] = activate(o[c], activation);
        }
    }
}

namespace {
// Eight floats in one vector register (two SSE registers on the baseline); loads and stores
// may be unaligned.
typedef float Vec8 __attribute__((vector_size(32), aligned(4), may_alias));

TOVU_INLINE Vec8 load8(const float* p) {
    return *reinterpret_cast<const Vec8*>(p);
}
TOVU_INLINE void store8(float* p, Vec8 v) {
    *reinterpret_cast<Vec8*>(p) = v;
}
TOVU_INLINE Vec8 splat8(float x) {
    return Vec8{x, x, x, x, x, x, x, x};
}

// P pixels × 16 output channels: the sums stay in registers across the whole input depth and
// each weight row is loaded once for all P pixels. Channels past `valid` are computed (the
// weights are zero there) but not stored.
template <int P>
TOVU_INLINE void pointwiseTile(const float* src, std::size_t inStride, int inChannels,
                               const float* weights, std::size_t weightStride, const float* bias,
                               float* dst, std::size_t outStride, int valid) {
    Vec8 lo[P];
    Vec8 hi[P];
    const Vec8 biasLo = load8(bias);
    const Vec8 biasHi = load8(bias + 8);
    for (int i = 0; i < P; ++i) {
        lo[i] = biasLo;
        hi[i] = biasHi;
    }
    for (int k = 0; k < inChannels; ++k) {
        const float* row = weights + static_cast<std::size_t>(k) * weightStride;
        const Vec8 wLo = load8(row);
        const Vec8 wHi = load8(row + 8);
        for (int i = 0; i < P; ++i) {
            const Vec8 v = splat8(src[static_cast<std::size_t>(i) * inStride + k]);
            lo[i] += v * wLo;
            hi[i] += v * wHi;
        }
    }
    for (int i = 0; i < P; ++i) {
        float* o = dst + static_cast<std::size_t>(i) * outStride;
        if (valid >= 16) {
            store8(o, lo[i]);
            store8(o + 8, hi[i]);
        } else {
            for (int j = 0; j < valid; ++j) o[j] = j < 8 ? lo[i][j] : hi[i][j - 8];
        }
    }
}
}  // namespace

int paddedChannels(int channels) {
    return (channels + 15) / 16 * 16;
}

TOVU_KERNEL
void pointwiseConv(const float* in, int pixels, int inChannels, const float* weights,
                   const float* bias, float* out, int outChannels, Activation activation) {
    constexpr int P = 6;
    const auto inStride = static_cast<std::size_t>(inChannels);
    const auto outStride = static_cast<std::size_t>(outChannels);
    const auto weightStride = static_cast<std::size_t>(paddedChannels(outChannels));
    for (int c = 0; c < outChannels; c += 16) {
        const int valid = outChannels - c;
        int p = 0;
        for (; p + P <= pixels; p += P) {
            pointwiseTile<P>(in + p * inStride, inStride, inChannels, weights + c, weightStride,
                             bias + c, out + p * outStride + c, outStride, valid);
        }
        for (; p < pixels; ++p) {
            pointwiseTile<1>(in + p * inStride, inStride, inChannels, weights + c, weightStride,
                             bias + c, out + p * outStride + c, outStride, valid);
        }
    }
    activateAll(out, static_cast<std::size_t>(pixels) * outStride, activation);
}

TOVU_KERNEL
void depthwiseConv2d(const float* in, Shape4 inShape, const float* weights, const float* bias,
                     float* out, Shape4 outShape, const Window& window, Activation activation) {
    const int channels = outShape.c;
    const int vectorEnd = channels / 8 * 8;
    for (int oy = 0; oy < outShape.h; ++oy) {
        const int y0 = oy * window.strideH - window.padTop;
        for (int ox = 0; ox < outShape.w; ++ox) {
            const int x0 = ox * window.strideW - window.padLeft;
            float* o = out + at(outShape, oy, ox);
            // Eight channels at a time, summed over the window in a register.
            for (int c = 0; c < vectorEnd; c += 8) {
                Vec8 sum = bias ? load8(bias + c) : splat8(0.0f);
                for (int ky = 0; ky < window.kernelH; ++ky) {
                    const int iy = y0 + ky * window.dilationH;
                    if (iy < 0 || iy >= inShape.h) continue;
                    for (int kx = 0; kx < window.kernelW; ++kx) {
                        const int ix = x0 + kx * window.dilationW;
                        if (ix < 0 || ix >= inShape.w) continue;
                        const auto tap = static_cast<std::size_t>(ky) * window.kernelW + kx;
                        sum += load8(in + at(inShape, iy, ix) + c) *
                               load8(weights + tap * channels + c);
                    }
                }
                store8(o + c, sum);
            }
            for (int c = vectorEnd; c < channels; ++c) {
                float sum = bias ? bias[c] : 0.0f;
                for (int ky = 0; ky < window.kernelH; ++ky) {
                    const int iy = y0 + ky * window.dilationH;
                    if (iy < 0 || iy >= inShape.h) continue;
                    for (int kx = 0; kx < window.kernelW; ++kx) {
                        const int ix = x0 + kx * window.dilationW;
                        if (ix < 0 || ix >= inShape.w) continue;
                        const auto tap = static_cast<std::size_t>(ky) * window.kernelW + kx;
                        sum += in[at(inShape, iy, ix) + c] * weights[tap * channels + c];
                    }
                }
                o[c] = sum;
            }
        }
    }
    activateAll(out, outShape.size(), activation);
}

void maxPool2d(const float* in, Shape4 inShape, float* out, Shape4 outShape, const Window& window,
               Activation activation) {
    for (int oy = 0; oy < outShape.h; ++oy) {
        for (int ox = 0; ox < outShape.w; ++ox) {
            float* o = out + at(outShape, oy, ox);
            std::fill(o, o + outShape.c, -std::numeric_limits<float>::infinity());
            for (int ky = 0; ky < window.kernelH; ++ky) {
                const int iy = oy * window.strideH - window.padTop + ky;
                if (iy < 0 || iy >= inShape.h) continue;
                for (int kx = 0; kx < window.kernelW; ++kx) {
                    const int ix = ox * window.strideW - window.padLeft + kx;
                    if (ix < 0 || ix >= inShape.w) continue;
                    const float* p = in + at(inShape, iy, ix);
                    for (int c = 0; c < outShape.c; ++c) o[c] = std::max(o[c], p[c]);
                }
            }
            for (int c = 0; c < outShape.c; ++c) o[c] = activate(o[c], activation);
        }
    }
}

TOVU_KERNEL
void add(const float* a, const float* b, float* out, std::size_t count, Activation activation) {
    for (std::size_t i = 0; i < count; ++i) out[i] = a[i] + b[i];
    activateAll(out, count, activation);
}

TOVU_KERNEL
void prelu(const float* in, const float* alpha, float* out, std::size_t pixels, int channels) {
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = in + p * static_cast<std::size_t>(channels);
        float* y = out + p * static_cast<std::size_t>(channels);
        for (int c = 0; c < channels; ++c) y[c] = x[c] >= 0.0f ? x[c] : alpha[c] * x[c];
    }
}

void logistic(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = 1.0f / (1.0f + std::exp(-in[i]));
}

void pad(const float* in, Shape4 inShape, float* out, Shape4 outShape, const int before[3]) {
    std::fill(out, out + outShape.size(), 0.0f);
    for (int y = 0; y < inShape.h; ++y) {
        for (int x = 0; x < inShape.w; ++x) {
            std::copy_n(in + at(inShape, y, x), inShape.c,
                        out + at(outShape, y + before[0], x + before[1]) + before[2]);
        }
    }
}

namespace {
// Where an output row or column samples its input: the two neighbours and the weight of the
// second, as TFLite computes them (the lower index clamped at zero, the upper at the end).
struct Sample {
    int low;
    int high;
    float frac;
};

Sample bilinearSample(int index, float scale, bool halfPixelCenters, int inSize) {
    const float position = halfPixelCenters ? (static_cast<float>(index) + 0.5f) * scale - 0.5f
                                            : static_cast<float>(index) * scale;
    const float floorValue = std::floor(position);
    const int low = std::max(static_cast<int>(floorValue), 0);
    const int high = std::min(static_cast<int>(std::ceil(position)), inSize - 1);
    return {low, high, position - static_cast<float>(low)};
}

float resizeScale(int inSize, int outSize, bool alignCorners) {
    if (alignCorners && outSize > 1) {
        return static_cast<float>(inSize - 1) / static_cast<float>(outSize - 1);
    }
    return static_cast<float>(inSize) / static_cast<float>(outSize);
}
}  // namespace

void resizeBilinear(const float* in, Shape4 inShape, float* out, Shape4 outShape, bool alignCorners,
                    bool halfPixelCenters) {
    const float scaleY = resizeScale(inShape.h, outShape.h, alignCorners);
    const float scaleX = resizeScale(inShape.w, outShape.w, alignCorners);
    for (int y = 0; y < outShape.h; ++y) {
        const auto sy = bilinearSample(y, scaleY, halfPixelCenters, inShape.h);
        for (int x = 0; x < outShape.w; ++x) {
            const auto sx = bilinearSample(x, scaleX, halfPixelCenters, inShape.w);
            const float* a = in + at(inShape, sy.low, sx.low);
            const float* b = in + at(inShape, sy.low, sx.high);
            const float* c = in + at(inShape, sy.high, sx.low);
            const float* d = in + at(inShape, sy.high, sx.high);
            float* o = out + at(outShape, y, x);
            for (int k = 0; k < outShape.c; ++k) {
                o[k] = a[k] * (1 - sy.frac) * (1 - sx.frac) + b[k] * (1 - sy.frac) * sx.frac +
                       c[k] * sy.frac * (1 - sx.frac) + d[k] * sy.frac * sx.frac;
            }
        }
    }
}

void meanOverSpace(const float* in, Shape4 inShape, float* out) {
    std::fill(out, out + inShape.c, 0.0f);
    const std::size_t pixels = static_cast<std::size_t>(inShape.h) * inShape.w;
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = in + p * static_cast<std::size_t>(inShape.c);
        for (int c = 0; c < inShape.c; ++c) out[c] += x[c];
    }
    for (int c = 0; c < inShape.c; ++c) out[c] /= static_cast<float>(pixels);
}

TOVU_KERNEL
void fullyConnected(const float* in, int inputs, const float* weights, const float* bias,
                    float* out, int outputs, Activation activation) {
    for (int o = 0; o < outputs; ++o) {
        const float* row = weights + static_cast<std::size_t>(o) * inputs;
        float sum = 0.0f;
        for (int i = 0; i < inputs; ++i) sum += in[i] * row[i];
        out[o] = activate(sum + (bias ? bias[o] : 0.0f), activation);
    }
}

}  // namespace tovu::engine::hand::tflite
