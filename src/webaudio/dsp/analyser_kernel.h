#pragma once
// The AnalyserNode's measuring core (W3C Web Audio API).
//
// Threading: write() is the render side (one thread); everything else is the control side
// (one thread), as realtime.h has it. The render side down-mixes its input to mono and
// appends it to a ring of atomic samples; the control side copies the most recent fftSize
// frames out of that ring and checks afterwards that the writer did not lap it (a sequence
// check, retried). Neither side ever waits for the other. The FFT runs on the control side.
//
// Frequency data follows the standard: Blackman window (α = 0.16: a0 = 0.42, a1 = 0.5,
// a2 = 0.08) over the most recent fftSize frames, X[k] = (1/N)·Σ x[n]w[n]e^(−2πikn/N),
// smoothing over time X̂[k] = τ·X̂₋₁[k] + (1 − τ)·|X[k]|, Y[k] = 20·log10 X̂[k] in dB, and
// bytes b[k] = ⌊255/(dBmax − dBmin)·(Y[k] − dBmin)⌋ clamped to 0..255. A new spectrum (and a
// smoothing step) is computed only when new input arrived since the last one; otherwise the
// previous spectrum is returned again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "webaudio/dsp/fft.h"

namespace tovu::webaudio::dsp {

class AnalyserKernel {
  public:
    static constexpr int MIN_FFT_SIZE = 32;
    static constexpr int MAX_FFT_SIZE = 32768;
    static constexpr int DEFAULT_FFT_SIZE = 2048;
    static constexpr double DEFAULT_MIN_DECIBELS = -100.0;
    static constexpr double DEFAULT_MAX_DECIBELS = -30.0;
    static constexpr double DEFAULT_SMOOTHING = 0.8;

    // Control thread. Throws IndexSizeError for an fftSize that is not a power of two in
    // [32, 32768].
    explicit AnalyserKernel(int fftSize = DEFAULT_FFT_SIZE);
    ~AnalyserKernel();
    AnalyserKernel(const AnalyserKernel&) = delete;
    AnalyserKernel& operator=(const AnalyserKernel&) = delete;

    // Render thread. Down-mixes `channelCount` planar channels to mono with the standard's
    // speaker rules (1: copy; 2: ½(L+R); 4: ¼(L+R+SL+SR); 6: √½(L+R) + C + ½(SL+SR); any other
    // count: the first channel) and appends `frames` samples. channelCount 0 appends silence.
    void write(const float* const* channels, int channelCount, int frames) noexcept;

    // Control thread setters. Each throws IndexSizeError, leaving the old value, as the standard
    // does: fftSize not a power of two in range, minDecibels ≥ maxDecibels, smoothing outside
    // [0, 1].
    void setFftSize(int fftSize);
    void setDecibelRange(double minDecibels, double maxDecibels);
    void setSmoothingTimeConstant(double smoothing);

    int fftSize() const { return fftSize_; }
    int frequencyBinCount() const { return fftSize_ / 2; }
    double minDecibels() const { return minDecibels_; }
    double maxDecibels() const { return maxDecibels_; }
    double smoothingTimeConstant() const { return smoothing_; }

    // Control thread readers. Each fills min(destination size, fftSize or frequencyBinCount)
    // elements and leaves the rest untouched, as the standard's get*Data do.
    void getFloatTimeDomainData(std::span<float> destination);
    void getByteTimeDomainData(std::span<std::uint8_t> destination);
    void getFloatFrequencyData(std::span<float> destination);
    void getByteFrequencyData(std::span<std::uint8_t> destination);

    // Total frames written so far (any thread).
    std::uint64_t framesWritten() const { return written_.load(std::memory_order_acquire); }

  private:
    static constexpr int RING_SIZE = 2 * MAX_FFT_SIZE;

    void snapshotTimeDomain();
    void updateSpectrum();
    void rebuildForSize();

    std::unique_ptr<std::atomic<float>[]> ring_;
    // The writer announces the end of the block it is about to write (writing_), then the
    // samples, then publishes them (written_). A reader that copied samples between the two
    // checks that no announced block reached back into its copy.
    std::atomic<std::uint64_t> writing_{0};
    std::atomic<std::uint64_t> written_{0};

    int fftSize_;
    double minDecibels_ = DEFAULT_MIN_DECIBELS;
    double maxDecibels_ = DEFAULT_MAX_DECIBELS;
    double smoothing_ = DEFAULT_SMOOTHING;

    std::unique_ptr<RealFft> fft_;
    std::vector<float> window_;
    FftBuffer<float> frame_;  // the latest time-domain snapshot, fftSize samples
    FftBuffer<float> windowed_;
    FftBuffer<Complex> spectrum_;
    std::vector<float> smoothed_;            // X̂, frequencyBinCount
    std::uint64_t spectrumAt_ = UINT64_MAX;  // framesWritten when the spectrum was computed
};

}  // namespace tovu::webaudio::dsp
