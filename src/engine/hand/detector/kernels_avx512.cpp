// The hot kernels built for AVX-512 (this file is compiled with -mavx512f -mfma): see
// kernels_simd.h.
#define TOVU_SIMD_NAMESPACE avx512
#define TOVU_SIMD_LANES 16
#define TOVU_SIMD_NAME "avx512"
#include "engine/hand/detector/kernels_simd.h"
