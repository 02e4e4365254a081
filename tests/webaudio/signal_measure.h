#pragma once
// Measurements the render tests share: amplitude spectra by FFT, RMS, peaks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "webaudio/dsp/fft.h"

namespace tovu::webaudio::test {

// Single-sided amplitude spectrum of the first n samples (n a power of two; no window:
// tests choose frequencies on bin centres, e.g. a 32768 Hz context and n = 32768 gives 1 Hz
// bins). A sine of amplitude A reads A in its bin.
inline std::vector<double> amplitudeSpectrum(const float* x, int n) {
    dsp::RealFft fft(n);
    dsp::FftBuffer<float> in(static_cast<size_t>(n));
    dsp::FftBuffer<dsp::Complex> out(static_cast<size_t>(fft.bins()));
    std::copy(x, x + n, in.data());
    fft.forward(in.data(), out.data());
    std::vector<double> amp(static_cast<size_t>(fft.bins()));
    for (size_t k = 0; k < amp.size(); ++k) amp[k] = std::abs(out[k]) * 2.0 / n;
    amp[0] /= 2;
    return amp;
}

inline double rms(const float* x, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / n);
}

inline float peak(const float* x, int n) {
    float p = 0;
    for (int i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

}  // namespace tovu::webaudio::test
