#pragma once
// An oscillator's phase steps for one render quantum: a frequency per frame becomes a 32-bit
// phase increment (2^32 per cycle). Two implementations that give identical steps: a portable
// loop and an AVX2 one that the oscillator uses when the processor has it.
#include <cstdint>

namespace tovu::webaudio::dsp {

// std::llround's rounding (halves away from zero) inline: the library call per sample cost a
// tenth of a render. x is finite and far inside the int64 range.
inline std::int64_t roundHalfAwayFromZero(double x) {
    const auto t = static_cast<std::int64_t>(x);  // toward zero; x − t is exact
    const double rest = x - static_cast<double>(t);
    return rest >= 0.5 ? t + 1 : rest <= -0.5 ? t - 1 : t;
}

// The phase steps of frames from..to whose frequency is fv[i] × factor, limited to ±nyquist,
// at `scale` steps per hertz (2^32 / sample rate; the scale × nyquist must not pass 2^31).
// Returns the largest |frequency|, which picks the band-limited table.
double phaseStepsPortable(const float* fv, double factor, double nyquist, double scale,
                          std::uint32_t* steps, int from, int to);
#if defined(__x86_64__)
// Only on a processor with AVX2.
double phaseStepsAvx2(const float* fv, double factor, double nyquist, double scale,
                      std::uint32_t* steps, int from, int to);
#endif

}  // namespace tovu::webaudio::dsp
