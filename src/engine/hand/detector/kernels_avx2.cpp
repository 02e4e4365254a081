// The hot kernels built for AVX2 with FMA (this file is compiled with -mavx2 -mfma): see
// kernels_simd.h.
#define TOVU_SIMD_NAMESPACE avx2
#define TOVU_SIMD_LANES 8
#define TOVU_SIMD_NAME "avx2"
#include "engine/hand/detector/kernels_simd.h"
