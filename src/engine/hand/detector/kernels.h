#pragma once
// The numeric kernels of the hand models' operators on float32 tensors in NHWC order (batch 1).
// They follow the TFLite operators' definitions (SAME padding split with the smaller half
// before, bilinear resizing with its corner and half-pixel rules, PReLU with per-channel
// slopes). Every kernel writes into memory it is given and allocates nothing.
//
// Thread contract: pure functions; call them from any thread.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/hand/detector/tflite_model.h"

namespace tovu::engine::hand::tflite {

struct Shape4 {
    int h = 1;
    int w = 1;
    int c = 1;
    std::size_t size() const {
        return static_cast<std::size_t>(h) * static_cast<std::size_t>(w) *
               static_cast<std::size_t>(c);
    }
};

// A sliding window: its size, strides, dilations and the padding before the first row and
// column (the rest of the padding falls after the last).
struct Window {
    int kernelH = 1;
    int kernelW = 1;
    int strideH = 1;
    int strideW = 1;
    int dilationH = 1;
    int dilationW = 1;
    int padTop = 0;
    int padLeft = 0;
};

// The padding before the first element of one dimension for SAME padding (zero for VALID).
int samePaddingBefore(int inSize, int outSize, int kernel, int stride, int dilation);

inline float activate(float x, Activation activation) {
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
            return std::tanh(x);
    }
    return x;
}

// Output rows [first, first + count).
struct RowRange {
    int first = 0;
    int count = 0;
};

// What a convolution does to its sums before storing them: add a residual (a tensor of the
// output's layout), then apply per-channel PReLU slopes, or else the activation.
struct Epilogue {
    const float* residual = nullptr;
    const float* alpha = nullptr;
    Activation activation = Activation::None;
};

// The hot kernels exist for several instruction sets; the best one this processor runs is used
// unless a test or benchmark chose another. Names: "avx512", "avx2", "generic".
std::vector<std::string_view> supportedKernelVariants();
std::string_view kernelVariant();
// False (and nothing changes) when the name is unknown or this processor cannot run it.
bool useKernelVariant(std::string_view name);

// Output channels rounded up to 16: the convolutions' packed weight rows and their bias are
// this long (zeros past the real channels).
int paddedChannels(int channels);
// Weights from the file's [out][kh][kw][in] order to the convolutions' packed order: rows
// [kh][kw][in], each paddedChannels(out) long. `packed` holds kh × kw × in rows.
void packConvWeights(std::span<const float> ohwi, int outChannels, int kernelH, int kernelW,
                     int inChannels, std::span<float> packed);

// The longest window row a general convolution takes (kernelH × kernelW × input channels).
inline constexpr int MAX_WINDOW_ROW = 4096;
// General convolution: each chunk of output pixels gathers its windows into rows (zeros where
// a window leaves the input) and multiplies them with the packed weights as a 1 × 1
// convolution would. Weights packed, bias paddedChannels(out) long or null; the window row
// must not exceed MAX_WINDOW_ROW.
void conv2d(const float* in, Shape4 inShape, const float* weights, const float* bias, float* out,
            Shape4 outShape, const Window& window, const Epilogue& epilogue);
void conv2d(const float* in, Shape4 inShape, const float* weights, const float* bias, float* out,
            Shape4 outShape, const Window& window, Activation activation);
// The windows of `count` output pixels from `first` on, one row each (see conv2d).
void gatherWindows(const float* in, Shape4 inShape, Shape4 outShape, const Window& window,
                   int first, int count, float* rows);
// 1 × 1 convolution with stride 1: a matrix product; weights packed ([in][paddedChannels(out)]),
// bias paddedChannels(out) long or null.
void pointwiseConv(const float* in, int pixels, int inChannels, const float* weights,
                   const float* bias, float* out, int outChannels, Activation activation);
void pointwiseConv(const float* in, int pixels, int inChannels, const float* weights,
                   const float* bias, float* out, int outChannels, const Epilogue& epilogue);
// Depthwise convolution with one output per input channel; weights [kh][kw][c].
void depthwiseConv2d(const float* in, Shape4 inShape, const float* weights, const float* bias,
                     float* out, Shape4 outShape, const Window& window, Activation activation);
// Only the output rows `rows`; `out` holds them from its start.
void depthwiseConv2d(const float* in, Shape4 inShape, const float* weights, const float* bias,
                     float* out, Shape4 outShape, const Window& window, Activation activation,
                     RowRange rows);
// The largest value of each window, padding excluded.
void maxPool2d(const float* in, Shape4 inShape, float* out, Shape4 outShape, const Window& window,
               Activation activation);
void add(const float* a, const float* b, float* out, std::size_t count, Activation activation);
// x for x ≥ 0, else alpha[channel] × x; alpha has one slope per channel.
void prelu(const float* in, const float* alpha, float* out, std::size_t pixels, int channels);
void logistic(const float* in, float* out, std::size_t count);
// Zero padding of an NHWC tensor; `before`/`after` per dimension h, w, c.
void pad(const float* in, Shape4 inShape, float* out, Shape4 outShape, const int before[3]);
void resizeBilinear(const float* in, Shape4 inShape, float* out, Shape4 outShape, bool alignCorners,
                    bool halfPixelCenters);
// The mean over height and width: one value per channel.
void meanOverSpace(const float* in, Shape4 inShape, float* out);
// weights [out][in].
void fullyConnected(const float* in, int inputs, const float* weights, const float* bias,
                    float* out, int outputs, Activation activation);

}  // namespace tovu::engine::hand::tflite
