#include "webaudio/dsp/analyser_kernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "webaudio/errors.h"

namespace tovu::webaudio::dsp {

namespace {

bool validFftSize(int n) {
    return n >= AnalyserKernel::MIN_FFT_SIZE && n <= AnalyserKernel::MAX_FFT_SIZE &&
           (n & (n - 1)) == 0;
}

float downMixed(const float* const* c, int channelCount, int i) {
    constexpr float SQRT_HALF = 0.70710678f;
    switch (channelCount) {
        case 2:
            return 0.5f * (c[0][i] + c[1][i]);
        case 4:
            return 0.25f * (c[0][i] + c[1][i] + c[2][i] + c[3][i]);
        case 6:
            return SQRT_HALF * (c[0][i] + c[1][i]) + c[2][i] + 0.5f * (c[4][i] + c[5][i]);
        default:
            return c[0][i];
    }
}

}  // namespace

AnalyserKernel::AnalyserKernel(int fftSize)
    : ring_(std::make_unique<std::atomic<float>[]>(RING_SIZE)), fftSize_(fftSize) {
    if (!validFftSize(fftSize)) {
        throw IndexSizeError("fftSize must be a power of two between 32 and 32768");
    }
    for (int i = 0; i < RING_SIZE; ++i) ring_[i].store(0.0f, std::memory_order_relaxed);
    rebuildForSize();
}

AnalyserKernel::~AnalyserKernel() = default;

void AnalyserKernel::write(const float* const* channels, int channelCount, int frames) noexcept {
    const std::uint64_t start = written_.load(std::memory_order_relaxed);
    const std::uint64_t end = start + std::uint64_t(frames);
    writing_.store(end, std::memory_order_relaxed);
    // Release stores (plain moves on x86): a reader that loads an overwritten sample with
    // acquire also sees the announcement made before it.
    for (int i = 0; i < frames; ++i) {
        const float v = channelCount > 0 ? downMixed(channels, channelCount, i) : 0.0f;
        ring_[(start + std::uint64_t(i)) % RING_SIZE].store(v, std::memory_order_release);
    }
    written_.store(end, std::memory_order_release);
}

void AnalyserKernel::setFftSize(int fftSize) {
    if (!validFftSize(fftSize)) {
        throw IndexSizeError("fftSize must be a power of two between 32 and 32768");
    }
    if (fftSize == fftSize_) return;
    fftSize_ = fftSize;
    rebuildForSize();
}

void AnalyserKernel::setDecibelRange(double minDecibels, double maxDecibels) {
    if (!(minDecibels < maxDecibels)) {
        throw IndexSizeError("minDecibels must be less than maxDecibels");
    }
    minDecibels_ = minDecibels;
    maxDecibels_ = maxDecibels;
}

void AnalyserKernel::setSmoothingTimeConstant(double smoothing) {
    if (!(smoothing >= 0.0 && smoothing <= 1.0)) {
        throw IndexSizeError("smoothingTimeConstant must be between 0 and 1");
    }
    smoothing_ = smoothing;
}

void AnalyserKernel::rebuildForSize() {
    const int n = fftSize_;
    fft_ = std::make_unique<RealFft>(n);
    window_.resize(std::size_t(n));
    constexpr double ALPHA = 0.16;
    constexpr double A0 = (1.0 - ALPHA) / 2.0;
    constexpr double A1 = 0.5;
    constexpr double A2 = ALPHA / 2.0;
    for (int i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * i / n;
        window_[std::size_t(i)] = float(A0 - A1 * std::cos(phase) + A2 * std::cos(2.0 * phase));
    }
    frame_ = FftBuffer<float>(std::size_t(n));
    windowed_ = FftBuffer<float>(std::size_t(n));
    spectrum_ = FftBuffer<Complex>(std::size_t(n / 2 + 1));
    smoothed_.assign(std::size_t(n / 2), 0.0f);
    spectrumAt_ = UINT64_MAX;
}

void AnalyserKernel::snapshotTimeDomain() {
    const std::uint64_t n = std::uint64_t(fftSize_);
    // The ring leaves a lap of RING_SIZE − fftSize ≥ 32768 frames between writer and reader,
    // so a retry is practically never needed; the bound keeps the control thread from spinning.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint64_t end = written_.load(std::memory_order_acquire);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t at = end + i;  // end − n + i without underflow below
            frame_[std::size_t(i)] =
                at < n ? 0.0f : ring_[(at - n) % RING_SIZE].load(std::memory_order_acquire);
        }
        const std::uint64_t announced = writing_.load(std::memory_order_relaxed);
        if (announced <= end - std::min(end, n) + RING_SIZE) return;
    }
}

void AnalyserKernel::getFloatTimeDomainData(std::span<float> destination) {
    snapshotTimeDomain();
    const std::size_t count = std::min(destination.size(), std::size_t(fftSize_));
    std::copy_n(frame_.data(), count, destination.data());
}

void AnalyserKernel::getByteTimeDomainData(std::span<std::uint8_t> destination) {
    snapshotTimeDomain();
    const std::size_t count = std::min(destination.size(), std::size_t(fftSize_));
    for (std::size_t i = 0; i < count; ++i) {
        const double b = std::floor(128.0 * (1.0 + double(frame_[i])));
        destination[i] = std::uint8_t(std::clamp(b, 0.0, 255.0));
    }
}

void AnalyserKernel::updateSpectrum() {
    const std::uint64_t now = written_.load(std::memory_order_acquire);
    if (now == spectrumAt_) return;
    spectrumAt_ = now;
    snapshotTimeDomain();
    const int n = fftSize_;
    for (int i = 0; i < n; ++i) {
        windowed_[std::size_t(i)] = frame_[std::size_t(i)] * window_[std::size_t(i)];
    }
    fft_->forward(windowed_.data(), spectrum_.data());
    const float tau = float(smoothing_);
    const float inverseN = 1.0f / float(n);
    for (std::size_t k = 0; k < smoothed_.size(); ++k) {
        const float magnitude = std::abs(spectrum_[k]) * inverseN;
        float v = tau * smoothed_[k] + (1.0f - tau) * magnitude;
        if (!std::isfinite(v)) v = 0.0f;
        smoothed_[k] = v;
    }
}

void AnalyserKernel::getFloatFrequencyData(std::span<float> destination) {
    updateSpectrum();
    const std::size_t count = std::min(destination.size(), smoothed_.size());
    for (std::size_t k = 0; k < count; ++k) destination[k] = 20.0f * std::log10(smoothed_[k]);
}

void AnalyserKernel::getByteFrequencyData(std::span<std::uint8_t> destination) {
    updateSpectrum();
    const std::size_t count = std::min(destination.size(), smoothed_.size());
    const double range = maxDecibels_ - minDecibels_;
    for (std::size_t k = 0; k < count; ++k) {
        const double db = 20.0 * std::log10(double(smoothed_[k]));
        // −∞ dB (silence) floors to 0 like any level below minDecibels.
        const double scaled = std::floor(255.0 / range * (db - minDecibels_));
        destination[k] = std::uint8_t(std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, 255.0));
    }
}

}  // namespace tovu::webaudio::dsp
