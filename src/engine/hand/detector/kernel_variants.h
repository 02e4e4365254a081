#pragma once
// The hot kernels (1 × 1 and depthwise convolutions, additions, PReLU) exist once per instruction
// set: built for AVX-512, for AVX2 with FMA and for the baseline, each in a namespace of its own
// (their definitions are in kernels_simd.h). kernels.cpp picks the best one this processor runs
// when first asked; tests and benchmarks may choose another (kernels.h).
//
// Thread contract: a KernelSet is immutable; its functions are pure.
#include <cstddef>

#include "engine/hand/detector/kernels.h"

namespace tovu::engine::hand::tflite {

struct KernelSet {
    const char* name;
    void (*pointwise)(const float* in, int pixels, int inChannels, const float* weights,
                      const float* bias, float* out, int outChannels, const Epilogue& epilogue);
    void (*depthwise)(const float* in, Shape4 inShape, const float* weights, const float* bias,
                      float* out, Shape4 outShape, const Window& window, Activation activation,
                      RowRange rows);
    void (*add)(const float* a, const float* b, float* out, std::size_t count,
                Activation activation);
    void (*prelu)(const float* in, const float* alpha, float* out, std::size_t pixels,
                  int channels);
};

namespace generic {
const KernelSet& kernels();
}
namespace avx2 {
const KernelSet& kernels();
}
namespace avx512 {
const KernelSet& kernels();
}

}  // namespace tovu::engine::hand::tflite
