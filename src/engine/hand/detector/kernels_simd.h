// The hot kernels written once over a vector of TOVU_SIMD_LANES floats, and compiled once per
// instruction set by the kernels_<set>.cpp files, each inside its own namespace
// TOVU_SIMD_NAMESPACE (see kernel_variants.h). Included only by those files.
//
// Everything here but the exported entry points has internal linkage, and nothing here calls an
// inline function of a library header: a translation unit built for AVX-512 must not hand the
// linker an out-of-line copy of a shared inline function that another variant would then call.
#include <cstddef>
#include <utility>

#include "engine/hand/detector/kernel_variants.h"

#if !defined(TOVU_SIMD_NAMESPACE) || !defined(TOVU_SIMD_LANES) || !defined(TOVU_SIMD_NAME)
#error "define TOVU_SIMD_NAMESPACE, TOVU_SIMD_LANES and TOVU_SIMD_NAME before kernels_simd.h"
#endif
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tovu::engine::hand::tflite::TOVU_SIMD_NAMESPACE {
namespace {

#define TOVU_INLINE [[gnu::always_inline]] inline

constexpr int L = TOVU_SIMD_LANES;
// L floats in one vector; memory is read and written through the unaligned type, which may sit
// anywhere a float may. Half is eight floats, for channel counts that leave eight over.
typedef float Vec __attribute__((vector_size(4 * L)));
typedef float UnalignedVec __attribute__((vector_size(4 * L), aligned(4), may_alias));
typedef float Half __attribute__((vector_size(32)));
typedef float UnalignedHalf __attribute__((vector_size(32), aligned(4), may_alias));

TOVU_INLINE Vec load(const float* p) {
    return *reinterpret_cast<const UnalignedVec*>(p);
}
TOVU_INLINE void store(float* p, Vec v) {
    *reinterpret_cast<UnalignedVec*>(p) = v;
}
TOVU_INLINE Half loadHalf(const float* p) {
    return *reinterpret_cast<const UnalignedHalf*>(p);
}
TOVU_INLINE void storeHalf(float* p, Half v) {
    *reinterpret_cast<UnalignedHalf*>(p) = v;
}
// A scalar in every lane, as one broadcast (adding it to a zero vector would cost an addition
// first: 0 + x is not x when x is −0).
template <std::size_t... LANE>
TOVU_INLINE Vec splatLanes(float x, std::index_sequence<LANE...>) {
    return Vec{((void)LANE, x)...};
}
TOVU_INLINE Vec splat(float x) {
    return splatLanes(x, std::make_index_sequence<L>{});
}
TOVU_INLINE int smaller(int a, int b) {
    return a < b ? a : b;
}

TOVU_INLINE std::size_t at(Shape4 s, int y, int x) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) +
            static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(s.c);
}

// The activations on one value and on a vector (tanh only ever on single values).
TOVU_INLINE float activated(float x, Activation activation) {
    switch (activation) {
        case Activation::None:
            return x;
        case Activation::Relu:
            return x > 0.0f ? x : 0.0f;
        case Activation::ReluN1To1:
            return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
        case Activation::Relu6:
            return x < 0.0f ? 0.0f : (x > 6.0f ? 6.0f : x);
        case Activation::Tanh:
            return __builtin_tanhf(x);
    }
    return x;
}

template <typename V>
TOVU_INLINE V activatedVector(V x, Activation activation) {
    const V zero{};
    switch (activation) {
        case Activation::None:
            return x;
        case Activation::Relu:
            return x > zero ? x : zero;
        case Activation::ReluN1To1: {
            const V low = zero - 1.0f, high = zero + 1.0f;
            x = x < low ? low : x;
            return x > high ? high : x;
        }
        case Activation::Relu6: {
            const V six = zero + 6.0f;
            x = x < zero ? zero : x;
            return x > six ? six : x;
        }
        case Activation::Tanh:
            for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(float)); ++i)
                x[i] = __builtin_tanhf(x[i]);
            return x;
    }
    return x;
}

// What happens to a convolution's sums before they are stored: the residual added, then the
// slopes or the activation.
TOVU_INLINE Vec finish(Vec x, const float* residual, const float* alpha, Activation activation) {
    if (residual != nullptr) x += load(residual);
    if (alpha != nullptr) {
        const Vec zero{};
        return x >= zero ? x : x * load(alpha);
    }
    return activatedVector(x, activation);
}
TOVU_INLINE float finishOne(float x, const float* residual, const float* alpha,
                            Activation activation) {
    if (residual != nullptr) x += *residual;
    if (alpha != nullptr) return x >= 0.0f ? x : x * *alpha;
    return activated(x, activation);
}

// ---- 1 × 1 convolutions -----------------------------------------------------------------------

// P pixels × V vectors of output channels: the sums stay in registers across the whole input
// depth and each weight row is loaded once for all P pixels. Channels past `valid` are computed
// (the weights are zero there) but not stored.
template <int P, int V>
TOVU_INLINE void pointwiseTile(const float* src, std::size_t inStride, int inChannels,
                               const float* weights, std::size_t weightStride, const float* bias,
                               float* dst, std::size_t outStride, int valid, const float* residual,
                               const float* alpha, Activation activation) {
    Vec sum[P][V];
    for (int v = 0; v < V; ++v) {
        const Vec start = bias != nullptr ? load(bias + L * v) : Vec{};
        for (int i = 0; i < P; ++i) sum[i][v] = start;
    }
    for (int k = 0; k < inChannels; ++k) {
        const float* row = weights + static_cast<std::size_t>(k) * weightStride;
        Vec w[V];
        for (int v = 0; v < V; ++v) w[v] = load(row + L * v);
        for (int i = 0; i < P; ++i) {
            const Vec x = splat(src[static_cast<std::size_t>(i) * inStride + k]);
            for (int v = 0; v < V; ++v) sum[i][v] += x * w[v];
        }
    }
    for (int i = 0; i < P; ++i) {
        const std::size_t offset = static_cast<std::size_t>(i) * outStride;
        float* o = dst + offset;
        const float* r = residual != nullptr ? residual + offset : nullptr;
        if (valid >= L * V) {
            for (int v = 0; v < V; ++v) {
                store(o + L * v, finish(sum[i][v], r != nullptr ? r + L * v : nullptr,
                                        alpha != nullptr ? alpha + L * v : nullptr, activation));
            }
            continue;
        }
        // Whole vectors as above; the last channels through a buffer, so that the sums stay in
        // registers.
        for (int v = 0; v < V && L * v < valid; ++v) {
            if (L * (v + 1) <= valid) {
                store(o + L * v, finish(sum[i][v], r != nullptr ? r + L * v : nullptr,
                                        alpha != nullptr ? alpha + L * v : nullptr, activation));
                continue;
            }
            float lanes[L];
            store(lanes, sum[i][v]);
            for (int j = L * v; j < valid; ++j) {
                o[j] = finishOne(lanes[j - L * v], r != nullptr ? r + j : nullptr,
                                 alpha != nullptr ? alpha + j : nullptr, activation);
            }
        }
    }
}

// Pixel tiles: as many as the registers hold (twelve with 32 vector registers, six with 16),
// then fours, then single pixels.
constexpr int PIXEL_TILE = L >= 16 ? 12 : 6;

struct PointwiseJob {
    const float* in;
    int inChannels;
    const float* weights;
    const float* bias;
    float* out;
    int outChannels;
    std::size_t inStride, outStride, weightStride;
    const Epilogue* epilogue;

    // Output channels from c (a group of 2 L, or one vector for the last L or fewer) for P
    // pixels from p.
    template <int P>
    TOVU_INLINE void tile(int p, int c) const {
        const int valid = outChannels - c;
        const std::size_t pixel = static_cast<std::size_t>(p);
        const float* residual =
            epilogue->residual != nullptr ? epilogue->residual + pixel * outStride + c : nullptr;
        const float* alpha = epilogue->alpha != nullptr ? epilogue->alpha + c : nullptr;
        if (valid <= L) {
            pointwiseTile<P, 1>(in + pixel * inStride, inStride, inChannels, weights + c,
                                weightStride, bias != nullptr ? bias + c : nullptr,
                                out + pixel * outStride + c, outStride, valid, residual, alpha,
                                epilogue->activation);
        } else {
            pointwiseTile<P, 2>(in + pixel * inStride, inStride, inChannels, weights + c,
                                weightStride, bias != nullptr ? bias + c : nullptr,
                                out + pixel * outStride + c, outStride, valid, residual, alpha,
                                epilogue->activation);
        }
    }
    template <int P>
    TOVU_INLINE void pixelsFrom(int p) const {
        for (int c = 0; c < outChannels; c += 2 * L) tile<P>(p, c);
    }
};

}  // namespace

// The weights are [in][out rounded up to 16], so a group of 2 L channels never reads past a
// row: it is only used when more than L channels remain, and the rounded row then reaches it.
void pointwiseConv(const float* in, int pixels, int inChannels, const float* weights,
                   const float* bias, float* out, int outChannels, const Epilogue& epilogue) {
    const auto weightStride = static_cast<std::size_t>((outChannels + 15) / 16 * 16);
    const PointwiseJob job{in,
                           inChannels,
                           weights,
                           bias,
                           out,
                           outChannels,
                           static_cast<std::size_t>(inChannels),
                           static_cast<std::size_t>(outChannels),
                           weightStride,
                           &epilogue};
    // Small weights stay in cache while every pixel tile meets every channel group (the tile's
    // inputs are then read once); large ones are walked once, channel group by group, each
    // group meeting every pixel while it is in cache.
    const bool weightsFitCache =
        weightStride * static_cast<std::size_t>(inChannels) * sizeof(float) <= (256u << 10);
    const int tiled = pixels / PIXEL_TILE * PIXEL_TILE;
    const int fours = tiled + (pixels - tiled) / 4 * 4;
    if (weightsFitCache) {
        for (int p = 0; p < tiled; p += PIXEL_TILE) job.pixelsFrom<PIXEL_TILE>(p);
        for (int p = tiled; p < fours; p += 4) job.pixelsFrom<4>(p);
        for (int p = fours; p < pixels; ++p) job.pixelsFrom<1>(p);
        return;
    }
    for (int c = 0; c < outChannels; c += 2 * L) {
        for (int p = 0; p < tiled; p += PIXEL_TILE) job.tile<PIXEL_TILE>(p, c);
        for (int p = tiled; p < fours; p += 4) job.tile<4>(p, c);
        for (int p = fours; p < pixels; ++p) job.tile<1>(p, c);
    }
}

// ---- Depthwise convolutions ----------------------------------------------------------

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

// Depthwise: the channels from c of one window, over the window's taps inside the input, as V
// vectors, then eight, then one at a time.
template <int V>
TOVU_INLINE void depthwiseTapsVectors(const Taps& taps, const float* weights, int channels,
                                      const float* bias, int c, float* o, Activation activation) {
    Vec sum[V];
    for (int v = 0; v < V; ++v) sum[v] = bias ? load(bias + c + L * v) : splat(0.0f);
    for (int t = 0; t < taps.count; ++t) {
        const float* p = taps.input[t] + c;
        const float* w = weights + static_cast<std::size_t>(taps.tap[t]) * channels + c;
        for (int v = 0; v < V; ++v) sum[v] += load(p + L * v) * load(w + L * v);
    }
    for (int v = 0; v < V; ++v) store(o + c + L * v, activatedVector(sum[v], activation));
}

TOVU_INLINE void depthwiseTaps(const Taps& taps, const float* weights, int channels,
                               const float* bias, float* o, Activation activation) {
    int c = 0;
    for (; c + 4 * L <= channels; c += 4 * L)
        depthwiseTapsVectors<4>(taps, weights, channels, bias, c, o, activation);
    for (; c + L <= channels; c += L)
        depthwiseTapsVectors<1>(taps, weights, channels, bias, c, o, activation);
    for (; c < channels; ++c) {
        float sum = bias ? bias[c] : 0.0f;
        for (int t = 0; t < taps.count; ++t) {
            sum += taps.input[t][c] * weights[static_cast<std::size_t>(taps.tap[t]) * channels + c];
        }
        o[c] = activated(sum, activation);
    }
}

// The two vector widths the interior sums use: L lanes, and eight for what is left over.
struct Lanes {
    using Vector = Vec;
    static Vector get(const float* p) { return load(p); }
    static void put(float* p, Vector v) { store(p, v); }
};
struct EightLanes {
    using Vector = Half;
    static Vector get(const float* p) { return loadHalf(p); }
    static void put(float* p, Vector v) { storeHalf(p, v); }
};

// N neighbouring output pixels whose K × K windows (dilation 1) lie wholly inside the input and
// start S columns apart, the channels from c as one vector of T: each row of the windows is
// loaded once for all N pixels (one column serves every window that covers it), and each
// weight once.
template <int K, int S, int N, typename T>
TOVU_INLINE void depthwiseRunChannels(const float* top, std::size_t rowStride, int ky0, int ky1,
                                      const float* weights, std::size_t channels, const float* bias,
                                      int c, float* out, Activation activation) {
    using Vector = typename T::Vector;
    constexpr int COLUMNS = S * (N - 1) + K;
    Vector sum[N];
    const Vector start = bias ? T::get(bias + c) : Vector{};
    for (int n = 0; n < N; ++n) sum[n] = start;
    for (int ky = ky0; ky < ky1; ++ky) {
        const float* row = top + static_cast<std::size_t>(ky - ky0) * rowStride + c;
        Vector column[COLUMNS];
        for (int j = 0; j < COLUMNS; ++j) column[j] = T::get(row + j * channels);
        const float* w = weights + static_cast<std::size_t>(ky * K) * channels + c;
        for (int kx = 0; kx < K; ++kx) {
            const Vector weight = T::get(w + kx * channels);
            for (int n = 0; n < N; ++n) sum[n] += column[S * n + kx] * weight;
        }
    }
    for (int n = 0; n < N; ++n) T::put(out + n * channels + c, activatedVector(sum[n], activation));
}

// The run's windows lose their rows outside the input (ky0 to ky1 remain, `top` is where row
// ky0 of the first window starts).
template <int K, int S, int N>
TOVU_INLINE void depthwiseRun(const float* top, std::size_t rowStride, int ky0, int ky1,
                              const float* weights, int channels, const float* bias, float* out,
                              Activation activation) {
    const auto cs = static_cast<std::size_t>(channels);
    int c = 0;
    for (; c + L <= channels; c += L) {
        depthwiseRunChannels<K, S, N, Lanes>(top, rowStride, ky0, ky1, weights, cs, bias, c, out,
                                             activation);
    }
    for (; c + 8 <= channels; c += 8) {
        depthwiseRunChannels<K, S, N, EightLanes>(top, rowStride, ky0, ky1, weights, cs, bias, c,
                                                  out, activation);
    }
    for (; c < channels; ++c) {
        for (int n = 0; n < N; ++n) {
            float sum = bias ? bias[c] : 0.0f;
            for (int ky = ky0; ky < ky1; ++ky) {
                for (int kx = 0; kx < K; ++kx) {
                    sum += top[static_cast<std::size_t>(ky - ky0) * rowStride +
                               static_cast<std::size_t>(S * n + kx) * cs + c] *
                           weights[static_cast<std::size_t>(ky * K + kx) * cs + c];
                }
            }
            out[n * cs + c] = activated(sum, activation);
        }
    }
}

// One output pixel of a K × K window (dilation 1) that crosses the input's border: only the
// rows and columns of the window inside the input are summed, V vectors of T at a time.
template <int K, int V, typename T>
TOVU_INLINE void depthwiseClippedChannels(const float* in, Shape4 inShape, const float* weights,
                                          const float* bias, int y0, int x0, int c, float* o,
                                          Activation activation) {
    using Vector = typename T::Vector;
    constexpr int W = static_cast<int>(sizeof(Vector) / sizeof(float));
    const auto channels = static_cast<std::size_t>(inShape.c);
    const int ky0 = y0 < 0 ? -y0 : 0, ky1 = smaller(K, inShape.h - y0);
    const int kx0 = x0 < 0 ? -x0 : 0, kx1 = smaller(K, inShape.w - x0);
    Vector sum[V];
    for (int v = 0; v < V; ++v) sum[v] = bias ? T::get(bias + c + W * v) : Vector{};
    for (int ky = ky0; ky < ky1; ++ky) {
        const float* p = in + at(inShape, y0 + ky, x0 + kx0) + c;
        const float* w = weights + static_cast<std::size_t>(ky * K + kx0) * channels + c;
        for (int kx = kx0; kx < kx1; ++kx, p += channels, w += channels) {
            for (int v = 0; v < V; ++v) sum[v] += T::get(p + W * v) * T::get(w + W * v);
        }
    }
    for (int v = 0; v < V; ++v) T::put(o + c + W * v, activatedVector(sum[v], activation));
}

template <int K>
TOVU_INLINE void depthwiseClipped(const float* in, Shape4 inShape, const float* weights,
                                  const float* bias, int y0, int x0, float* o,
                                  Activation activation) {
    const int channels = inShape.c;
    int c = 0;
    for (; c + 4 * L <= channels; c += 4 * L)
        depthwiseClippedChannels<K, 4, Lanes>(in, inShape, weights, bias, y0, x0, c, o, activation);
    for (; c + L <= channels; c += L)
        depthwiseClippedChannels<K, 1, Lanes>(in, inShape, weights, bias, y0, x0, c, o, activation);
    for (; c + 8 <= channels; c += 8) {
        depthwiseClippedChannels<K, 1, EightLanes>(in, inShape, weights, bias, y0, x0, c, o,
                                                   activation);
    }
    if (c == channels) return;
    const int ky0 = y0 < 0 ? -y0 : 0, ky1 = smaller(K, inShape.h - y0);
    const int kx0 = x0 < 0 ? -x0 : 0, kx1 = smaller(K, inShape.w - x0);
    for (; c < channels; ++c) {
        float sum = bias ? bias[c] : 0.0f;
        for (int ky = ky0; ky < ky1; ++ky) {
            for (int kx = kx0; kx < kx1; ++kx) {
                sum += in[at(inShape, y0 + ky, x0 + kx) + c] *
                       weights[static_cast<std::size_t>(ky * K + kx) * channels + c];
            }
        }
        o[c] = activated(sum, activation);
    }
}

// Runs of neighbouring pixels whose windows lie inside the input's columns (windows S columns
// apart; S 0 for strides without runs), over the window rows inside the input, then single
// pixels; the pixels at the left and right borders over the part of their window inside.
template <int K, int S>
TOVU_INLINE void depthwiseSquare(const float* in, Shape4 inShape, const float* weights,
                                 const float* bias, float* out, Shape4 outShape,
                                 const Window& window, Activation activation, RowRange rows) {
    // As many pixels as the registers hold their sums and window rows for.
    constexpr int N = S == 0 ? 1 : (S == 1 && L >= 16 ? 8 : 4);
    constexpr int STEP = S == 0 ? 1 : S;
    const auto rowStride = static_cast<std::size_t>(inShape.w) * inShape.c;
    for (int oy = rows.first; oy < rows.first + rows.count; ++oy) {
        const int y0 = oy * window.strideH - window.padTop;
        const int ky0 = y0 < 0 ? -y0 : 0, ky1 = smaller(K, inShape.h - y0);
        const auto columnInside = [&](int ox) {
            const int x0 = ox * window.strideW - window.padLeft;
            return ky0 < ky1 && x0 >= 0 && x0 + K <= inShape.w;
        };
        const auto top = [&](int ox) {
            return in + at(inShape, y0 + ky0, ox * window.strideW - window.padLeft);
        };
        for (int ox = 0; ox < outShape.w;) {
            float* o = out + at(outShape, oy - rows.first, ox);
            if (N > 1 && ox + N <= outShape.w && columnInside(ox) && columnInside(ox + N - 1)) {
                depthwiseRun<K, STEP, N>(top(ox), rowStride, ky0, ky1, weights, outShape.c, bias, o,
                                         activation);
                ox += N;
            } else if (columnInside(ox)) {
                depthwiseRun<K, STEP, 1>(top(ox), rowStride, ky0, ky1, weights, outShape.c, bias, o,
                                         activation);
                ++ox;
            } else {
                depthwiseClipped<K>(in, inShape, weights, bias, y0,
                                    ox * window.strideW - window.padLeft, o, activation);
                ++ox;
            }
        }
    }
}

template <int K>
TOVU_INLINE void depthwiseSquareAnyStride(const float* in, Shape4 inShape, const float* weights,
                                          const float* bias, float* out, Shape4 outShape,
                                          const Window& window, Activation activation,
                                          RowRange rows) {
    if (window.strideW == 1) {
        depthwiseSquare<K, 1>(in, inShape, weights, bias, out, outShape, window, activation, rows);
    } else if (window.strideW == 2) {
        depthwiseSquare<K, 2>(in, inShape, weights, bias, out, outShape, window, activation, rows);
    } else {
        depthwiseSquare<K, 0>(in, inShape, weights, bias, out, outShape, window, activation, rows);
    }
}
}  // namespace

void depthwiseConv2d(const float* in, Shape4 inShape, const float* weights, const float* bias,
                     float* out, Shape4 outShape, const Window& window, Activation activation,
                     RowRange rows) {
    const bool plain =
        window.dilationH == 1 && window.dilationW == 1 && window.kernelH == window.kernelW;
    if (plain && window.kernelH == 3) {
        depthwiseSquareAnyStride<3>(in, inShape, weights, bias, out, outShape, window, activation,
                                    rows);
    } else if (plain && window.kernelH == 5) {
        depthwiseSquareAnyStride<5>(in, inShape, weights, bias, out, outShape, window, activation,
                                    rows);
    } else {
        Taps taps;
        for (int oy = rows.first; oy < rows.first + rows.count; ++oy) {
            for (int ox = 0; ox < outShape.w; ++ox) {
                windowTaps(in, inShape, window, oy, ox, taps);
                depthwiseTaps(taps, weights, outShape.c, bias,
                              out + at(outShape, oy - rows.first, ox), activation);
            }
        }
    }
}

// ---- Elementwise --------------------------------------------------------------------------------

void add(const float* a, const float* b, float* out, std::size_t count, Activation activation) {
    std::size_t i = 0;
    for (; i + L <= count; i += L)
        store(out + i, activatedVector(load(a + i) + load(b + i), activation));
    for (; i < count; ++i) out[i] = activated(a[i] + b[i], activation);
}

void prelu(const float* in, const float* alpha, float* out, std::size_t pixels, int channels) {
    const int vectorEnd = channels / L * L;
    const Vec zero{};
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = in + p * static_cast<std::size_t>(channels);
        float* y = out + p * static_cast<std::size_t>(channels);
        for (int c = 0; c < vectorEnd; c += L) {
            const Vec v = load(x + c);
            store(y + c, v >= zero ? v : v * load(alpha + c));
        }
        for (int c = vectorEnd; c < channels; ++c) y[c] = x[c] >= 0.0f ? x[c] : alpha[c] * x[c];
    }
}

const KernelSet& kernels() {
    static const KernelSet set{TOVU_SIMD_NAME, pointwiseConv, depthwiseConv2d, add, prelu};
    return set;
}

#undef TOVU_INLINE

}  // namespace tovu::engine::hand::tflite::TOVU_SIMD_NAMESPACE
