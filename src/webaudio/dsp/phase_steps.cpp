#include "webaudio/dsp/phase_steps.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovu::webaudio::dsp {

double phaseStepsPortable(const float* fv, double factor, double nyquist, double scale,
                          std::uint32_t* steps, int from, int to) {
    double peak = 0;
    for (int i = from; i < to; ++i) {
        const double f = std::clamp(fv[i] * factor, -nyquist, nyquist);
        steps[i] = static_cast<std::uint32_t>(roundHalfAwayFromZero(f * scale));
        peak = std::max(peak, std::fabs(f));
    }
    return peak;
}

#if defined(__x86_64__)
// The same, four frames at a time with AVX2: the same operations on the same doubles, and the
// rounding spelled out (toward zero, then the half away from it), so both give identical steps.
// A step of +2^31 (a tone at Nyquist) wraps to −2^31 before the 32-bit conversion; as an
// unsigned step the two are the same.
__attribute__((target("avx2"))) double phaseStepsAvx2(const float* fv, double factor,
                                                      double nyquist, double scale,
                                                      std::uint32_t* steps, int from, int to) {
    const __m256d fac = _mm256_set1_pd(factor);
    const __m256d hi = _mm256_set1_pd(nyquist);
    const __m256d lo = _mm256_set1_pd(-nyquist);
    const __m256d sc = _mm256_set1_pd(scale);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d wrapAt = _mm256_set1_pd(2147483648.0);
    const __m256d wrap = _mm256_set1_pd(4294967296.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d peak = _mm256_setzero_pd();
    int i = from;
    for (; i + 4 <= to; i += 4) {
        __m256d f = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(fv + i)), fac);
        f = _mm256_min_pd(_mm256_max_pd(f, lo), hi);
        peak = _mm256_max_pd(peak, _mm256_andnot_pd(sign, f));
        const __m256d x = _mm256_mul_pd(f, sc);
        const __m256d t = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d rest = _mm256_sub_pd(x, t);
        __m256d r = _mm256_add_pd(
            t, _mm256_and_pd(_mm256_cmp_pd(rest, _mm256_set1_pd(0.5), _CMP_GE_OQ), one));
        r = _mm256_sub_pd(
            r, _mm256_and_pd(_mm256_cmp_pd(rest, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one));
        r = _mm256_sub_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, wrapAt, _CMP_GE_OQ), wrap));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + i), _mm256_cvtpd_epi32(r));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, peak);
    const double vectorPeak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    return std::max(vectorPeak, phaseStepsPortable(fv, factor, nyquist, scale, steps, i, to));
}
#endif

}  // namespace tovu::webaudio::dsp
