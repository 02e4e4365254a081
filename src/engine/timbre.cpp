#include "engine/timbre.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovu::engine {
namespace {

constexpr std::array<double, 8> HARMONIC_PARTIALS{1, 0.5, 0.33, 0.25, 0.2, 0.167, 0.143, 0.125};
// Harmonics 1, 4, 7, 10 and 13 only: a struck, bell-like glass.
constexpr std::array<double, 13> GLASS_PARTIALS{1, 0, 0, 0.4, 0, 0, 0.25, 0, 0, 0.15, 0, 0, 0.08};
constexpr std::array<double, 10> VOX_PARTIALS{1, 0.7, 0.35, 0.15, 0.3, 0.25, 0.1, 0.05, 0.15, 0.1};
constexpr std::array<double, 12> PROPHET_PARTIALS{1,     0.33,  0.128, 0.036, 0.016, 0.004,
                                                  0.004, 0.002, 0.003, 0.001, 0.002, 0.001};

double clamp01(double v) {
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

// Math.round semantics for the fingerprint's rounding (halves up).
double roundHalfUpTo(double value, double scale) {
    return std::floor(value * scale + 0.5) / scale;
}

// The autocorrelation window of a fingerprint: `span` products from `start`.
struct CorrWindow {
    std::span<const float> x;
    std::size_t start;
    std::size_t span;
    double r0;

    double corr(std::size_t lag) const {
        double sum = 0;
        for (std::size_t i = 0; i < span; ++i) {
            sum += static_cast<double>(x[start + i]) * static_cast<double>(x[start + i + lag]);
        }
        return sum / r0;
    }
};

std::vector<double> harmonicMagnitudes(std::span<const double> cycle, int nPartials) {
    const double period = static_cast<double>(cycle.size());
    std::vector<double> mags(static_cast<std::size_t>(nPartials));
    for (int k = 1; k <= nPartials; ++k) {
        double re = 0;
        double im = 0;
        for (std::size_t j = 0; j < cycle.size(); ++j) {
            const double phase = 2 * std::numbers::pi * k * static_cast<double>(j) / period;
            re += cycle[j] * std::cos(phase);
            im -= cycle[j] * std::sin(phase);
        }
        mags[static_cast<std::size_t>(k - 1)] = std::sqrt(re * re + im * im);
    }
    return mags;
}

void normalise(std::vector<double>& values) {
    double peak = 1e-9;
    for (double v : values) peak = std::max(peak, v);
    for (double& v : values) v /= peak;
}

// A note whose odd harmonics are (nearly) absent was measured an octave low: keep the even
// harmonics as the true series and double the frequency.
bool foldSubharmonic(std::vector<double>& partials, double& freq) {
    double odd = 0;
    double even = 0;
    for (std::size_t i = 0; i < partials.size(); ++i) {
        (i % 2 == 0 ? odd : even) = std::max(i % 2 == 0 ? odd : even, partials[i]);
    }
    if (!(odd < 0.06 * even)) return false;
    std::vector<double> evens;
    for (std::size_t i = 1; i < partials.size(); i += 2) evens.push_back(partials[i]);
    partials = std::move(evens);
    normalise(partials);
    freq *= 2;
    return true;
}

}  // namespace

const WaveInfo* findWave(std::string_view name) {
    for (const WaveInfo& wave : WAVES) {
        if (wave.name == name) return &wave;
    }
    return nullptr;
}

double waveMakeup(std::string_view name) {
    const WaveInfo* wave = findWave(name);
    return wave ? wave->makeup : 1.0;
}

std::span<const double> customWavePartials(std::string_view name) {
    if (name == "harmonic") return HARMONIC_PARTIALS;
    if (name == "glass") return GLASS_PARTIALS;
    if (name == "vox") return VOX_PARTIALS;
    if (name == "prophet") return PROPHET_PARTIALS;
    return {};
}

std::vector<double> clampSculpt(std::span<const double> partials) {
    const std::size_t n = std::min(partials.size(), MAX_SCULPT);
    std::vector<double> out(n);
    double peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = clamp01(partials[i]);
        peak = std::max(peak, out[i]);
    }
    if (peak < 0.01) {
        if (out.empty()) out.push_back(0);
        out[0] = 0.01;
    }
    return out;
}

void writeSoftClipCurve(double drive, std::span<float> out) {
    const double d = (std::isfinite(drive) && drive > 0) ? drive : 1.0;
    const double n = static_cast<double>(out.size());
    const double norm = std::tanh(d);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = n > 1 ? 2 * static_cast<double>(i) / (n - 1) - 1 : 0;
        out[i] = static_cast<float>(std::tanh(x * d) / norm);
    }
}

std::vector<float> softClipCurve(double drive, int n) {
    std::vector<float> curve(static_cast<std::size_t>(std::max(0, n)));
    writeSoftClipCurve(drive, curve);
    return curve;
}

std::array<double, 4> shimmerHz(double carrier) {
    std::array<double, 4> hz{};
    for (std::size_t i = 0; i < hz.size(); ++i) {
        hz[i] = std::clamp(SHIMMER_RATIOS[i] * carrier, SHIMMER_MIN, SHIMMER_MAX);
    }
    return hz;
}

double dryGainFor(double chamber) {
    return std::cos(clamp01(chamber) * std::numbers::pi / 2);
}

double wetGain(double chamber) {
    return std::sin(clamp01(chamber) * std::numbers::pi / 2);
}

ChamberGains chamberGains(double chamber) {
    return {dryGainFor(chamber), wetGain(chamber)};
}

double clampAdaptiveAperture(double mul, double previous) {
    return std::isnan(mul) ? previous
                           : std::clamp(mul, ADAPTIVE_APERTURE_MIN, ADAPTIVE_APERTURE_MAX);
}

ApertureTarget aperture(double cutoff, double breath, double perfCutoffMul, double adaptiveMul) {
    const double f =
        cutoff * (APERTURE_FLOOR + APERTURE_SPAN * breath) * perfCutoffMul * adaptiveMul;
    // A non-finite product (a corrupt input) keeps the filter at its floor rather than
    // poisoning the automation timeline.
    const double hz = std::isfinite(f) ? std::max(APERTURE_MIN_HZ, f) : APERTURE_MIN_HZ;
    return {hz, perfCutoffMul < 1 ? APERTURE_TAU_PERF : APERTURE_TAU};
}

PerfStutter perfStutter(double gateDip, double stepDur) {
    constexpr double TAU = 0.04;
    if (gateDip > 0.01) {
        return {std::max(0.06, 1 - 0.94 * gateDip), 0.35 * stepDur, TAU};
    }
    return {std::nullopt, 0, TAU};
}

PerfTargets perfTargets(const PerfBase& base, const PerfStep& step) {
    return {
        std::min(0.6, base.echo + step.echoAdd),
        wetGain(std::min(1.0, base.chamber + step.chamberAdd)),
        std::min(1.0, base.shimmer + step.shimmerAdd) * SHIMMER_GAIN_SCALE,
        std::min(MAX_DRIVE, base.drive + step.driveDelta),
    };
}

bool perfDriveNeedsCurve(std::optional<double> lastPerfDrive, double drive) {
    return !lastPerfDrive || std::abs(drive - *lastPerfDrive) > 0.02;
}

std::optional<Partials> extractPartials(double sr, std::span<const float> samples, int nPartials) {
    if (!(sr > 0) || nPartials < 1) return std::nullopt;
    const std::size_t len = samples.size();
    if (static_cast<double>(len) < 0.6 * sr) return std::nullopt;

    const std::size_t start = len / 2;
    const std::size_t w = std::min(static_cast<std::size_t>(std::floor(0.5 * sr)), len - start - 1);
    if (w < 8) return std::nullopt;
    double energy = 0;
    for (std::size_t i = 0; i < w; ++i) energy += double(samples[start + i]) * samples[start + i];
    if (energy / static_cast<double>(w) < 1e-7) return std::nullopt;

    const auto minLag = static_cast<std::size_t>(std::floor(sr / 1000));
    const std::size_t maxLag = std::min(static_cast<std::size_t>(std::floor(sr / 50)), w - 2);
    if (maxLag <= minLag + 2) return std::nullopt;
    const std::size_t span = std::min(w - maxLag, static_cast<std::size_t>(std::floor(0.25 * sr)));
    CorrWindow window{samples, start, span, 0};
    for (std::size_t i = 0; i < span; ++i) {
        window.r0 += double(samples[start + i]) * samples[start + i];
    }
    if (window.r0 < 1e-9) return std::nullopt;

    std::vector<double> corr(maxLag + 2, 0.0);
    std::size_t best = minLag;
    for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
        corr[lag] = window.corr(lag);
        if (corr[lag] > corr[best]) best = lag;
    }
    // A clamp, a chord or noise has no single fundamental.
    if (best <= minLag + 2 || best >= maxLag - 2 || corr[best] < 0.5) return std::nullopt;

    for (const double d : {4.0, 3.0, 2.0}) {
        const auto cand = static_cast<std::size_t>(std::floor(double(best) / d + 0.5));
        if (cand <= minLag + 2) continue;
        const double c = window.corr(cand);
        if (c >= window.corr(cand - 1) && c >= window.corr(cand + 1) && c > 0.97 * corr[best]) {
            best = cand;
            break;
        }
    }

    const std::size_t period = best;
    const long cycles = std::min(8L, static_cast<long>(w / period) - 1);
    if (cycles < 2) return std::nullopt;
    std::vector<double> cycle(period, 0.0);
    for (long c = 0; c < cycles; ++c) {
        for (std::size_t j = 0; j < period; ++j) {
            cycle[j] += samples[start + static_cast<std::size_t>(c) * period + j];
        }
    }
    for (double& v : cycle) v /= static_cast<double>(cycles);

    Partials out{harmonicMagnitudes(cycle, nPartials), sr / static_cast<double>(period)};
    normalise(out.partials);
    for (int fold = 0; fold < 2 && foldSubharmonic(out.partials, out.freq); ++fold) {
    }
    for (double& p : out.partials) p = roundHalfUpTo(p, 1000);
    out.freq = roundHalfUpTo(out.freq, 100);
    return out;
}

}  // namespace tovu::engine
