/*
 * Dispatches the neural-network kernels and supplies the ones written once for every processor.
 * variants() probes the processor a single time and lists the runnable kernel sets, best first,
 * with the generic set always last. chosen() starts at the first of them, and useKernelVariant can
 * switch to another by name. Pointwise and depthwise convolutions, additions and PReLU go to the
 * active set. A general convolution gathers each output pixel's window into a row and runs a
 * pointwise convolution over chunks of those rows. Pooling, padding, resizing, means, fully
 * connected layers and the logistic function are plain loops over tensors stored as rows of pixels
 * with their channels next to each other.
 */
#include "engine/hand/detector/kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/hand/detector/kernel_variants.h"

namespace tovu::engine::hand::tflite {
namespace {

// The offset of channel 0 of pixel (y, x). Example: width 10, 3 channels, (2, 4) gives (20 + 4) ×
// 3 = 72.
std::size_t at(Shape4 s, int y, int x) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) +
            static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(s.c);
}

// The variants this processor runs, best first.
std::vector<const KernelSet*> runnableVariants() {
    std::vector<const KernelSet*> sets;
#if TOVU_KERNELS_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) sets.push_back(&avx512::kernels());
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        sets.push_back(&avx2::kernels());
#endif
    // The generic set is always added, so the list is never empty and front() always has a set.
    sets.push_back(&generic::kernels());
    return sets;
}

const std::vector<const KernelSet*>& variants() {
    // A function-local static, built once even when first reached from several threads.
    static const std::vector<const KernelSet*> sets = runnableVariants();
    return sets;
}

std::atomic<const KernelSet*>& chosen() {
    // Holds whichever set was stored last; calls made after a switch use the new set.
    static std::atomic<const KernelSet*> set{variants().front()};
    return set;
}

const KernelSet& active() {
    return *chosen().load(std::memory_order_relaxed);
}

}  // namespace

std::vector<std::string_view> supportedKernelVariants() {
    std::vector<std::string_view> names;
    for (const auto* set : variants()) names.emplace_back(set->name);
    return names;
}

std::string_view kernelVariant() {
    return active().name;
}

// Only names of runnable sets are accepted; an unknown name returns false and leaves the choice as
// it was.
bool useKernelVariant(std::string_view name) {
    for (const auto* set : variants()) {
        if (set->name == name) {
            chosen().store(set, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// The window's span, the total padding SAME output needs, and its smaller half placed before.
// Example: input 7, output 4, kernel 3, stride 2 needs 2 in total, 1 before. Input 8 needs 1 in
// total, 0 before, so the odd pixel goes after.
int samePaddingBefore(int inSize, int outSize, int kernel, int stride, int dilation) {
    const int effective = (kernel - 1) * dilation + 1;
    const int total = std::max(0, (outSize - 1) * stride + effective - inSize);
    return total / 2;
}

int paddedChannels(int channels) {
    // Rounds up to a multiple of 16: 3 → 16, 16 → 16, 17 → 32.
    return (channels + 15) / 16 * 16;
}

void packConvWeights(std::span<const float> ohwi, int outChannels, int kernelH, int kernelW,
                     int inChannels, std::span<float> packed) {
    const auto rows = static_cast<std::size_t>(kernelH) * kernelW * inChannels;
    const auto stride = static_cast<std::size_t>(paddedChannels(outChannels));
    // Zeroing first leaves the columns past outChannels at zero; `packed` must hold rows × the
    // padded width.
    std::fill(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(rows * stride), 0.0f);
    for (std::size_t o = 0; o < static_cast<std::size_t>(outChannels); ++o) {
        // Turns OHWI into one row per (ky, kx, c) tap, each row holding all outputs. Example: 24
        // outputs, a 3 × 3 kernel and 8 inputs give 72 rows of 32 floats; output 5 of row 10 lands
        // at 325.
        for (std::size_t row = 0; row < rows; ++row)
            packed[row * stride + o] = ohwi[o * rows + row];
    }
}

namespace {
// Copies a few floats without a library call: window rows are short (a handful of channels
// times the window's width), and a call per row would cost more than the copy.
void copyFloats(const float* from, std::size_t count, float* to) {
    std::size_t i = 0;
    // Four-float blocks first, then the remaining zero to three floats one at a time.
    for (; i + 4 <= count; i += 4) __builtin_memcpy(to + i, from + i, 4 * sizeof(float));
    for (; i < count; ++i) to[i] = from[i];
}
}  // namespace

void gatherWindows(const float* in, Shape4 inShape, Shape4 outShape, const Window& window,
                   int first, int count, float* rows) {
    const auto channels = static_cast<std::size_t>(inShape.c);
    const auto tapRow = static_cast<std::size_t>(window.kernelW) * channels;
    const auto rowLength = static_cast<std::size_t>(window.kernelH) * tapRow;
    for (int i = 0; i < count; ++i) {
        // The linear output pixel index is split into its row and column.
        const int oy = (first + i) / outShape.w;
        const int ox = (first + i) % outShape.w;
        const int x0 = ox * window.strideW - window.padLeft;
        const int xEnd = x0 + (window.kernelW - 1) * window.dilationW;
        // Undilated windows inside the row are one run of the input.
        const bool wholeRow = window.dilationW == 1 && x0 >= 0 && xEnd < inShape.w;
        float* row = rows + static_cast<std::size_t>(i) * rowLength;
        for (int ky = 0; ky < window.kernelH; ++ky, row += tapRow) {
            const int iy = oy * window.strideH - window.padTop + ky * window.dilationH;
            if (iy < 0 || iy >= inShape.h) {
                // Taps outside the input are zeros, which is zero padding.
                std::fill(row, row + tapRow, 0.0f);
            } else if (wholeRow) {
                copyFloats(in + at(inShape, iy, x0), tapRow, row);
            } else {
                for (int kx = 0; kx < window.kernelW; ++kx) {
                    const int ix = x0 + kx * window.dilationW;
                    float* tap = row + static_cast<std::size_t>(kx) * channels;
                    if (ix < 0 || ix >= inShape.w) {
                        std::fill(tap, tap + channels, 0.0f);
                    } else {
                        copyFloats(in + at(inShape, iy, ix), channels, tap);
                    }
                }
            }
        }
    }
}

void conv2d(const float* in, Shape4 inShape, const float* weights, const float* bias, float* out,
            Shape4 outShape, const Window& window, const Epilogue& epilogue) {
    // A chunk of window rows small enough to stay in the nearer caches, in whole pixel tiles.
    constexpr int SCRATCH = 16384;
    // 16384 floats, 64 KiB, on the stack for each call.
    alignas(64) float rows[SCRATCH];
    const int rowLength = window.kernelH * window.kernelW * inShape.c;
    const int fit = std::max(1, SCRATCH / std::max(1, rowLength));
    // Chunks are whole multiples of 48 rows when at least 48 fit. Example: a 3 × 3 kernel over 32
    // channels gives rows of 288, so 56 fit and the chunk is 48; over 3 channels, rows of 27 let
    // 606 fit, giving 576.
    const int chunk = fit >= 48 ? fit / 48 * 48 : fit;
    const int pixels = outShape.h * outShape.w;
    const auto channels = static_cast<std::size_t>(outShape.c);
    for (int first = 0; first < pixels; first += chunk) {
        const int count = std::min(chunk, pixels - first);
        gatherWindows(in, inShape, outShape, window, first, count, rows);
        Epilogue part = epilogue;
        const auto offset = static_cast<std::size_t>(first) * channels;
        // The residual moves by the same offset as the output, so each chunk adds only its own
        // pixels' residual.
        if (part.residual != nullptr) part.residual += offset;
        // The gathered rows act as pixels with rowLength input channels each.
        pointwiseConv(rows, count, rowLength, weights, bias, out + offset, outShape.c, part);
    }
}

void conv2d(const float* in, Shape4 inShape, const float* weights, const float* bias, float* out,
            Shape4 outShape, const Window& window, Activation activation) {
    // No residual, only the activation.
    Epilogue epilogue;
    epilogue.activation = activation;
    conv2d(in, inShape, weights, bias, out, outShape, window, epilogue);
}

void pointwiseConv(const float* in, int pixels, int inChannels, const float* weights,
                   const float* bias, float* out, int outChannels, const Epilogue& epilogue) {
    active().pointwise(in, pixels, inChannels, weights, bias, out, outChannels, epilogue);
}

void pointwiseConv(const float* in, int pixels, int inChannels, const float* weights,
                   const float* bias, float* out, int outChannels, Activation activation) {
    Epilogue epilogue;
    epilogue.activation = activation;
    pointwiseConv(in, pixels, inChannels, weights, bias, out, outChannels, epilogue);
}

void depthwiseConv2d(const float* in, Shape4 inShape, const float* weights, const float* bias,
                     float* out, Shape4 outShape, const Window& window, Activation activation) {
    // All output rows; the overload below covers just part of them.
    active().depthwise(in, inShape, weights, bias, out, outShape, window, activation,
                       RowRange{0, outShape.h});
}

void depthwiseConv2d(const float* in, Shape4 inShape, const float* weights, const float* bias,
                     float* out, Shape4 outShape, const Window& window, Activation activation,
                     RowRange rows) {
    active().depthwise(in, inShape, weights, bias, out, outShape, window, activation, rows);
}

void maxPool2d(const float* in, Shape4 inShape, float* out, Shape4 outShape, const Window& window,
               Activation activation) {
    for (int oy = 0; oy < outShape.h; ++oy) {
        for (int ox = 0; ox < outShape.w; ++ox) {
            float* o = out + at(outShape, oy, ox);
            // Starting at minus infinity, taps outside the input are skipped rather than read as
            // zero, so padding never wins the maximum.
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
            // The activation is applied after the maximum is taken.
            for (int c = 0; c < outShape.c; ++c) o[c] = activate(o[c], activation);
        }
    }
}

void add(const float* a, const float* b, float* out, std::size_t count, Activation activation) {
    active().add(a, b, out, count, activation);
}

void prelu(const float* in, const float* alpha, float* out, std::size_t pixels, int channels) {
    active().prelu(in, alpha, out, pixels, channels);
}

void logistic(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = 1.0f / (1.0f + std::exp(-in[i]));
}

void pad(const float* in, Shape4 inShape, float* out, Shape4 outShape, const int before[3]) {
    // Everything is zeroed first. Each input pixel's channels are then copied to an output offset
    // of before[0] rows, before[1] columns and before[2] channels; outShape sets the padding
    // after.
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
    // The weight is measured from the clamped lower index. Example: index 1, scale 2 and
    // half-pixel centres give position 2.5: neighbours 2 and 3, weight 0.5. Without half-pixel
    // centres the position is 2.0: both neighbours 2, weight 0.
    return {low, high, position - static_cast<float>(low)};
}

float resizeScale(int inSize, int outSize, bool alignCorners) {
    // With aligned corners, 4 to 7 gives 3/6 = 0.5; a single output falls back to in/out, which
    // avoids dividing by zero.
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
    // Each channel's sum is divided by height × width.
    for (int c = 0; c < inShape.c; ++c) out[c] /= static_cast<float>(pixels);
}

void fullyConnected(const float* in, int inputs, const float* weights, const float* bias,
                    float* out, int outputs, Activation activation) {
    for (int o = 0; o < outputs; ++o) {
        // The weights are stored as one row of `inputs` values per output; a null bias adds zero.
        const float* row = weights + static_cast<std::size_t>(o) * inputs;
        float sum = 0.0f;
        for (int i = 0; i < inputs; ++i) sum += in[i] * row[i];
        out[o] = activate(sum + (bias ? bias[o] : 0.0f), activation);
    }
}

}  // namespace tovu::engine::hand::tflite
