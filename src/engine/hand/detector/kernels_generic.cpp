// The hot kernels built for the baseline instruction set, for processors without AVX2: see
// kernels_simd.h.
#define TOVU_SIMD_NAMESPACE generic
#define TOVU_SIMD_LANES 8
#define TOVU_SIMD_NAME "generic"
#include "engine/hand/detector/kernels_simd.h"
