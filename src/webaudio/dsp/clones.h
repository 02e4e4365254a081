#pragma once
// TOVU_AVX2_CLONES: builds a hot loop twice, for AVX2 and for the baseline, and lets the loader
// pick one (GCC/Clang function multiversioning). Under ThreadSanitizer the loader's resolver is
// instrumented and runs before the sanitizer's runtime has started, which crashes the program
// at load time; sanitized builds keep the baseline only.
#if defined(__SANITIZE_THREAD__)
#define TOVU_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVU_NO_CLONES 1
#endif
#endif

#if defined(TOVU_NO_CLONES)
#define TOVU_AVX2_CLONES
#else
#define TOVU_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
