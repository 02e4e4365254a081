#include "webaudio/periodic_wave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "webaudio/dsp/fft.h"

namespace tovu::webaudio {
namespace {

constexpr int SIZE = WaveTables::TABLE_SIZE;
// The highest partial a table holds: a quarter of the table keeps at least four samples per
// cycle of the top partial, so reading with linear interpolation stays clean.
constexpr int MAX_PARTIALS = SIZE / 4;
constexpr double TABLES_PER_OCTAVE = 3.0;

std::vector<int> partialLadder(int top) {
    std::vector<int> ladder;
    for (int k = 0;; ++k) {
        const int p =
            std::max(1, static_cast<int>(std::floor(top / std::pow(2.0, k / TABLES_PER_OCTAVE))));
        if (ladder.empty() || p < ladder.back()) ladder.push_back(p);
        if (p == 1) break;
    }
    return ladder;
}

}  // namespace

int WaveTables::tableFor(double frequency) const {
    const double f = std::fabs(frequency);
    const double nyquist = sampleRate / 2;
    const int last = tableCount() - 1;
    if (f <= 0) return 0;
    const double ratio = partials[0] * f / nyquist;
    int k = ratio <= 1 ? 0 : static_cast<int>(std::ceil(TABLES_PER_OCTAVE * std::log2(ratio)));
    k = std::clamp(k - 1, 0, last);
    while (k < last && partials[static_cast<size_t>(k)] * f > nyquist) ++k;
    return k;
}

std::shared_ptr<const WaveTables> buildWaveTables(std::span<const float> real,
                                                  std::span<const float> imag, bool normalize,
                                                  double sampleRate) {
    const int given = static_cast<int>(std::max(real.size(), imag.size())) - 1;
    const int top = std::clamp(given, 1, MAX_PARTIALS);
    auto tables = std::make_shared<WaveTables>();
    tables->sampleRate = sampleRate;
    tables->partials = partialLadder(top);
    tables->samples.assign(tables->partials.size() * (SIZE + 1), 0.0f);

    auto fft = std::make_unique<dsp::RealFft>(SIZE);
    dsp::FftBuffer<dsp::Complex> bins(static_cast<size_t>(fft->bins()));
    dsp::FftBuffer<float> wave(SIZE);
    auto term = [](std::span<const float> s, int k) {
        return k < static_cast<int>(s.size()) ? s[static_cast<size_t>(k)] : 0.0f;
    };
    float scale = 1.0f;
    for (size_t t = 0; t < tables->partials.size(); ++t) {
        const int partials = tables->partials[t];
        std::fill(bins.data(), bins.data() + bins.size(), dsp::Complex{});
        // x[n] = Σ a_k cos(2πkn/N) + b_k sin(2πkn/N) from a Hermitian spectrum with
        // X[k] = (a_k − i·b_k) / 2 and FFTW's unscaled inverse.
        for (int k = 1; k <= partials; ++k) {
            bins[static_cast<size_t>(k)] =
                dsp::Complex(0.5f * term(real, k), -0.5f * term(imag, k));
        }
        fft->inverse(bins.data(), wave.data());
        if (t == 0 && normalize) {
            float peak = 0;
            for (int i = 0; i < SIZE; ++i)
                peak = std::max(peak, std::fabs(wave[static_cast<size_t>(i)]));
            scale = peak > 0 ? 1.0f / peak : 1.0f;
        }
        float* dst = tables->samples.data() + t * (SIZE + 1);
        for (int i = 0; i < SIZE; ++i) dst[i] = wave[static_cast<size_t>(i)] * scale;
        dst[SIZE] = dst[0];
    }
    return tables;
}

std::shared_ptr<const WaveTables> buildBuiltInWave(OscillatorType type, double sampleRate) {
    const int n = type == OscillatorType::Sine ? 2 : MAX_PARTIALS + 1;
    std::vector<float> real(static_cast<size_t>(n), 0.0f), imag(static_cast<size_t>(n), 0.0f);
    const double pi = std::numbers::pi;
    for (int k = 1; k < n; ++k) {
        double b = 0;
        switch (type) {
            case OscillatorType::Sine:
                b = k == 1 ? 1 : 0;
                break;
            case OscillatorType::Square:
                b = 2.0 / (k * pi) * (1 - ((k & 1) ? -1 : 1));
                break;
            case OscillatorType::Sawtooth:
                b = ((k & 1) ? 2.0 : -2.0) / (k * pi);
                break;
            case OscillatorType::Triangle:
                b = 8.0 * std::sin(k * pi / 2) / (pi * k * pi * k);
                break;
            case OscillatorType::Custom:
                break;
        }
        imag[static_cast<size_t>(k)] = static_cast<float>(b);
    }
    return buildWaveTables(real, imag, true, sampleRate);
}

}  // namespace tovu::webaudio
