#include "engine/hand/detector/kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

// The hot kernels are built twice, for AVX2 with FMA and for the baseline, and the loader
// picks the one this processor runs (sanitizer builds keep one plain version: their runtimes
// are not ready when a resolver runs). The helpers are always inlined, so they are compiled
// for the version that calls them; the vector helpers' baseline calling convention, which the
// compiler warns about, never occurs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define TOVU_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TOVU_KERNEL
#endif
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define TOVU_INLINE [[gnu::always_inline]] inline

namespace tovu::engine::hand::tflite {
namespace {

TOVU_INLINE std::size_t at(Shape4 s, int y, int x) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) +
            static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(s.c);
}

// One loop per activation, so that each is a plain vectorised loop.
TOVU_INLINE void activateAll(float* data, std::size_t count, Activation activation) {
    switch (activation) {
        case Activation::None:
            return;
        case Activation::Relu:
            for (std::size_t i = 0; i < count; ++i) data[i] = data[i] > 0.0f ? data[i] : 0.0f;
            return;
        case Activation::Relu6:
            for (std::size_t i = 0; i < count; ++i) {
                const float x = data[i] > 0.0f ? data[i] : 0.0f;
                data[i] = x < 6.0f ? x : 6.0f;
            }
            return;
        case Activation::ReluN1To1:
        case Activation::Tanh:
            for (std::size_t i = 0; i < count; ++i) data[i] = activate(data[i], activation);
            return;
    }
}

// Eight floats in one vector register (two SSE registers on the baseline). Memory is read and
// written through Unaligned8, which may sit anywhere a float may.
typedef float Vec8 __attribute__((vector_size(32)));
typedef float Unaligned8 __attribute__((vector_size(32), aligned(4), may_alias));

TOVU_INLINE Vec8 load8(const float* p) {
    return *reinterpret_cast<const Unaligned8*>(p);
}
TOVU_INLINE void store8(float* p, Vec8 v) {
    *reinterpret_cast<Unaligned8*>(p) = v;
}
// A scalar in every lane (the vector extension broadcasts a scalar operand).
TOVU_INLINE Vec8 splat8(float x) {
    return Vec8{} + x;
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

namespace {
// The window's taps that fall inside the input for one output pixel: where each reads the
// input and which tap of the filter it is. Borders simply have fewer taps, so the sums need no
// bounds checks.
struct Taps {
    static constexpr int MAX = 49;
    const float* input[MAX];
    int tap[MAX];
    int count = 0;
};

TOVU_INLINE void windowTaps(const float* in, Shape4 inShape, const Window& window, int oy, int ox,
                            Taps& taps) {
    taps.count = 0;
    const int y0 = oy * window.strideH - window.padTop;
    const int x0 = ox * window.strideW - window.padLeft;
    for (int ky = 0; ky < window.kernelH; ++ky) {
        const int iy = y0 + ky * window.dilationH;
        if (iy < 0 || iy >= inShape.h) continue;
        for (int kx = 0; kx < window.kernelW; ++kx) {
            const int ix = x0 + kx * window.dilationW;
            if (ix < 0 || ix >= inShape.w) continue;
            taps.input[taps.count] = in + at(inShape, iy, ix);
            taps.tap[taps.count++] = ky * window.kernelW + kx;
        }
    }
}

// V vectors of 8 output channels summed over all taps and input channels in registers.
template <int V>
TOVU_INLINE void convChannels(const Taps& taps, int inChannels, const float* weights,
                              std::size_t outChannels, const float* bias, int c, float* o) {
    Vec8 sum[V];
    for (int v = 0; v < V; ++v) sum[v] = bias ? load8(bias + c + 8 * v) : splat8(0.0f);
    for (int t = 0; t < taps.count; ++t) {
        const float* p = taps.input[t];
        const float* w =
            weights + static_cast<std::size_t>(taps.tap[t]) * inChannels * outChannels + c;
        for (int k = 0; k < inChannels; ++k, w += outChannels) {
            const Vec8 x = splat8(p[k]);
            for (int v = 0; v < V; ++v) sum[v] += x * load8(w + 8 * v);
        }
    }
    for (int v = 0; v < V; ++v) store8(o + c + 8 * v, sum[v]);
}

// V vectors of 8 channels of a depthwise window.
template <int V>
TOVU_INLINE void depthwiseChannels(const Taps& taps, const float* weights, int channels,
                                   const float* bias, int c, float* o) {
    Vec8 sum[V];
    for (int v = 0; v < V; ++v) sum[v] = bias ? load8(bias + c + 8 * v) : splat8(0.0f);
    for (int t = 0; t < taps.count; ++t) {
        const float* p = taps.input[t] + c;
        const float* w = weights + static_cast<std::size_t>(taps.tap[t]) * channels + c;
        for (int v = 0; v < V; ++v) sum[v] += load8(p + 8 * v) * load8(w + 8 * v);
    }
    for (int v = 0; v < V; ++v) store8(o + c + 8 * v, sum[v]);
}
}  // namespace

TOVU_KERNEL
void conv2d(const float* in, Shape4 inShape, const float* weights, const float* bias, float* out,
            Shape4 outShape, const Window& window, Activation activation) {
    const int cin = inShape.c;
    const int cout = outShape.c;
    const auto stride = static_cast<std::size_t>(cout);
    const int vectorEnd = cout / 8 * 8;
    Taps taps;
    for (int oy = 0; oy < outShape.h; ++oy) {
        for (int ox = 0; ox < outShape.w; ++ox) {
            windowTaps(in, inShape, window, oy, ox, taps);
            float* o = out + at(outShape, oy, ox);
            int c = 0;
            // Up to four vectors of channels per pass over the window.
            for (; c < vectorEnd; c += 32) {
                switch (std::min(4, (vectorEnd - c) / 8)) {
                    case 4:
                        convChannels<4>(taps, cin, weights, stride, bias, c, o);
                        break;
                    case 3:
                        convChannels<3>(taps, cin, weights, stride, bias, c, o);
                        break;
                    case 2:
                        convChannels<2>(taps, cin, weights, stride, bias, c, o);
                        break;
                    default:
                        convChannels<1>(taps, cin, weights, stride, bias, c, o);
                        break;
                }
            }
            c = vectorEnd;
            for (; c < cout; ++c) {
                float sum = bias ? bias[c] : 0.0f;
                for (int t = 0; t < taps.count; ++t) {
                    const float* w =
                        weights + static_cast<std::size_t>(taps.tap[t]) * cin * stride + c;
                    for (int k = 0; k < cin; ++k) sum += taps.input[t][k] * w[k * stride];
                }
                o[c] = sum;
            }
        }
    }
    activateAll(out, outShape.size(), activation);
}

namespace {
// P pixels × V vectors of 8 output channels: the sums stay in registers across the whole
// input depth and each weight row is loaded once for all P pixels. Channels past `valid` are
// computed (the weights are zero there) but not stored.
template <int P, int V>
TOVU_INLINE void pointwiseTile(const float* src, std::size_t inStride, int inChannels,
                               const float* weights, std::size_t weightStride, const float* bias,
                               float* dst, std::size_t outStride, int valid) {
    Vec8 sum[P][V];
    for (int v = 0; v < V; ++v) {
        const Vec8 start = load8(bias + 8 * v);
        for (int i = 0; i < P; ++i) sum[i][v] = start;
    }
    for (int k = 0; k < inChannels; ++k) {
        const float* row = weights + static_cast<std::size_t>(k) * weightStride;
        Vec8 w[V];
        for (int v = 0; v < V; ++v) w[v] = load8(row + 8 * v);
        for (int i = 0; i < P; ++i) {
            const Vec8 x = splat8(src[static_cast<std::size_t>(i) * inStride + k]);
            for (int v = 0; v < V; ++v) sum[i][v] += x * w[v];
        }
    }
    for (int i = 0; i < P; ++i) {
        float* o = dst + static_cast<std::size_t>(i) * outStride;
        if (valid >= 8 * V) {
            for (int v = 0; v < V; ++v) store8(o + 8 * v, sum[i][v]);
        } else {
            for (int j = 0; j < valid; ++j) o[j] = sum[i][j / 8][j % 8];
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
    // Sixteen channels at a time; a last group of eight or fewer takes one vector.
    const auto tile = [&](int p, int c, auto rows) {
        constexpr int R = decltype(rows)::value;
        const int valid = outChannels - c;
        if (valid <= 8) {
            pointwiseTile<R, 1>(in + p * inStride, inStride, inChannels, weights + c, weightStride,
                                bias + c, out + p * outStride + c, outStride, valid);
        } else {
            pointwiseTile<R, 2>(in + p * inStride, inStride, inChannels, weights + c, weightStride,
                                bias + c, out + p * outStride + c, outStride, valid);
        }
    };
    using Six = std::integral_constant<int, P>;
    using One = std::integral_constant<int, 1>;
    const int tiledPixels = pixels / P * P;
    // Small weights stay in cache while every pixel tile meets every channel group (the
    // tile's inputs are then read once); large ones are walked once, channel group by group.
    const bool weightsFitCache = weightStride * inStride * sizeof(float) <= (256u << 10);
    if (weightsFitCache) {
        for (int p = 0; p < tiledPixels; p += P) {
            for (int c = 0; c < outChannels; c += 16) tile(p, c, Six{});
        }
    } else {
        for (int c = 0; c < outChannels; c += 16) {
            for (int p = 0; p < tiledPixels; p += P) tile(p, c, Six{});
        }
    }
    for (int p = tiledPixels; p < pixels; ++p) {
        for (int c = 0; c < outChannels; c += 16) tile(p, c, One{});
    }
    activateAll(out, static_cast<std::size_t>(pixels) * outStride, activation);
}

namespace {
// N neighbouring output pixels of a K × K depthwise window lying wholly inside the input
// (dilation 1), V vectors of channels from c: the taps are fixed offsets from each window's
// corner, so the sums unroll completely, and each weight is loaded once for all N pixels.
template <int K, int N, int V>
TOVU_INLINE void depthwiseInteriorChannels(const float* const* corners, std::size_t rowStride,
                                           const float* weights, std::size_t channels,
                                           const float* bias, int c, float* const* outs) {
    Vec8 sum[N][V];
    for (int v = 0; v < V; ++v) {
        const Vec8 start = bias ? load8(bias + c + 8 * v) : splat8(0.0f);
        for (int n = 0; n < N; ++n) sum[n][v] = start;
    }
    for (int ky = 0; ky < K; ++ky) {
        for (int kx = 0; kx < K; ++kx) {
            const std::size_t offset = ky * rowStride + kx * channels + c;
            const float* w = weights + static_cast<std::size_t>(ky * K + kx) * channels + c;
            for (int v = 0; v < V; ++v) {
                const Vec8 weight = load8(w + 8 * v);
                for (int n = 0; n < N; ++n) {
                    sum[n][v] += load8(corners[n] + offset + 8 * v) * weight;
                }
            }
        }
    }
    for (int n = 0; n < N; ++n) {
        for (int v = 0; v < V; ++v) store8(outs[n] + c + 8 * v, sum[n][v]);
    }
}

template <int K, int N>
TOVU_INLINE void depthwiseInterior(const float* const* corners, std::size_t rowStride,
                                   const float* weights, int channels, const float* bias,
                                   float* const* outs) {
    const auto cs = static_cast<std::size_t>(channels);
    int c = 0;
    for (; c + 16 <= channels; c += 16) {
        depthwiseInteriorChannels<K, N, 2>(corners, rowStride, weights, cs, bias, c, outs);
    }
    for (; c + 8 <= channels; c += 8) {
        depthwiseInteriorChannels<K, N, 1>(corners, rowStride, weights, cs, bias, c, outs);
    }
    for (; c < channels; ++c) {
        for (int n = 0; n < N; ++n) {
            float sum = bias ? bias[c] : 0.0f;
            for (int ky = 0; ky < K; ++ky) {
                for (int kx = 0; kx < K; ++kx) {
                    sum += corners[n][ky * rowStride + kx * cs + c] *
                           weights[static_cast<std::size_t>(ky * K + kx) * cs + c];
                }
            }
            outs[n][c] = sum;
        }
    }
}

// Any output pixel: only the taps inside the input.
TOVU_INLINE void depthwiseBorder(const float* in, Shape4 inShape, const float* weights,
                                 const float* bias, Shape4 outShape, const Window& window, int oy,
                                 int ox, Taps& taps, float* o) {
    windowTaps(in, inShape, window, oy, ox, taps);
    const int channels = outShape.c;
    const int vectorEnd = channels / 8 * 8;
    int c = 0;
    for (; c < vectorEnd; c += 32) {
        switch (std::min(4, (vectorEnd - c) / 8)) {
            case 4:
                depthwiseChannels<4>(taps, weights, channels, bias, c, o);
                break;
            case 3:
                depthwiseChannels<3>(taps, weights, channels, bias, c, o);
                break;
            case 2:
                depthwiseChannels<2>(taps, weights, channels, bias, c, o);
                break;
            default:
                depthwiseChannels<1>(taps, weights, channels, bias, c, o);
                break;
        }
    }
    c = vectorEnd;
    for (; c < channels; ++c) {
        float sum = bias ? bias[c] : 0.0f;
        for (int t = 0; t < taps.count; ++t) {
            sum += taps.input[t][c] * weights[static_cast<std::size_t>(taps.tap[t]) * channels + c];
        }
        o[c] = sum;
    }
}

template <int K>
TOVU_INLINE void depthwiseSquare(const float* in, Shape4 inShape, const float* weights,
                                 const float* bias, float* out, Shape4 outShape,
                                 const Window& window) {
    Taps taps;
    const auto rowStride = static_cast<std::size_t>(inShape.w) * inShape.c;
    for (int oy = 0; oy < outShape.h; ++oy) {
        const int y0 = oy * window.strideH - window.padTop;
        const bool rowInside = y0 >= 0 && y0 + K <= inShape.h;
        const auto inside = [&](int ox) {
            const int x0 = ox * window.strideW - window.padLeft;
            return rowInside && x0 >= 0 && x0 + K <= inShape.w;
        };
        const auto corner = [&](int ox) {
            return in + at(inShape, y0, ox * window.strideW - window.padLeft);
        };
        for (int ox = 0; ox < outShape.w;) {
            if (ox + 1 < outShape.w && inside(ox) && inside(ox + 1)) {
                const float* corners[2] = {corner(ox), corner(ox + 1)};
                float* outs[2] = {out + at(outShape, oy, ox), out + at(outShape, oy, ox + 1)};
                depthwiseInterior<K, 2>(corners, rowStride, weights, outShape.c, bias, outs);
                ox += 2;
            } else if (inside(ox)) {
                const float* corners[1] = {corner(ox)};
                float* outs[1] = {out + at(outShape, oy, ox)};
                depthwiseInterior<K, 1>(corners, rowStride, weights, outShape.c, bias, outs);
                ++ox;
            } else {
                depthwiseBorder(in, inShape, weights, bias, outShape, window, oy, ox, taps,
                                out + at(outShape, oy, ox));
                ++ox;
            }
        }
    }
}
}  // namespace

TOVU_KERNEL
void depthwiseConv2d(const float* in, Shape4 inShape, const float* weights, const float* bias,
                     float* out, Shape4 outShape, const Window& window, Activation activation) {
    const bool plain =
        window.dilationH == 1 && window.dilationW == 1 && window.kernelH == window.kernelW;
    if (plain && window.kernelH == 3) {
        depthwiseSquare<3>(in, inShape, weights, bias, out, outShape, window);
    } else if (plain && window.kernelH == 5) {
        depthwiseSquare<5>(in, inShape, weights, bias, out, outShape, window);
    } else {
        Taps taps;
        for (int oy = 0; oy < outShape.h; ++oy) {
            for (int ox = 0; ox < outShape.w; ++ox) {
                depthwiseBorder(in, inShape, weights, bias, outShape, window, oy, ox, taps,
                                out + at(outShape, oy, ox));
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
    const int vectorEnd = channels / 8 * 8;
    const Vec8 zero{};
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = in + p * static_cast<std::size_t>(channels);
        float* y = out + p * static_cast<std::size_t>(channels);
        for (int c = 0; c < vectorEnd; c += 8) {
            const Vec8 v = load8(x + c);
            store8(y + c, v >= zero ? v : v * load8(alpha + c));
        }
        for (int c = vectorEnd; c < channels; ++c) y[c] = x[c] >= 0.0f ? x[c] : alpha[c] * x[c];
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
