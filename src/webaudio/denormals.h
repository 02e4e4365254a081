#pragma once
// Flush-to-zero and denormals-are-zero for the scope of one render call: decaying filter and
// reverb tails would otherwise fall into denormal floats and cost a hundred times more.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tovu::webaudio {

class DenormalGuard {
  public:
#if defined(__SSE__) || defined(__x86_64__)
    DenormalGuard() noexcept : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | 0x8040u);
    }
    ~DenormalGuard() noexcept {
        _mm_setcsr(saved_);
    }

  private:
    unsigned saved_;
#else
    DenormalGuard() = default;
#endif
  public:
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;
};

}  // namespace tovu::webaudio
