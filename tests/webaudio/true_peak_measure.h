#pragma once
// The true peak of a rendered signal as ITU-R BS.1770-4 Annex 2 defines it — the largest
// absolute value of the signal interpolated 4x — measured independently of the limiter's own
// detector: a long band-limited interpolation (a Kaiser-windowed sinc reaching 32 samples each
// side) in double precision. Between samples it is evaluated only where the interpolation's
// whole reach lies inside the span: taking the world outside as silence would add the ringing
// of an abrupt cut, which is not in the signal.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace tovu::webaudio::test {

inline double truePeak(std::span<const float> x) {
    constexpr int REACH = 32;
    constexpr int PHASES = 4;
    constexpr double BETA = 8.0;
    auto i0 = [](double v) {
        double sum = 1, term = 1;
        for (int k = 1; k < 40; ++k) {
            term *= (v / (2 * k)) * (v / (2 * k));
            sum += term;
        }
        return sum;
    };
    // taps[p][j]: the weight of x[n − REACH + 1 + j] for the value at n + p/4.
    std::array<std::array<double, 2 * REACH>, PHASES> taps{};
    for (int p = 1; p < PHASES; ++p) {
        for (int j = 0; j < 2 * REACH; ++j) {
            const double a = (REACH - 1 - j) + p / 4.0;
            const double r = a / REACH;
            const double w = i0(BETA * std::sqrt(std::max(0.0, 1 - r * r))) / i0(BETA);
            taps[p][j] = std::sin(std::numbers::pi * a) / (std::numbers::pi * a) * w;
        }
    }
    const auto n = static_cast<long>(x.size());
    double peak = 0;
    for (long i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(x[static_cast<std::size_t>(i)])));
        if (i - REACH + 1 < 0 || i + REACH >= n) continue;
        for (int p = 1; p < PHASES; ++p) {
            double v = 0;
            for (int j = 0; j < 2 * REACH; ++j)
                v += taps[p][j] * x[static_cast<std::size_t>(i - REACH + 1 + j)];
            peak = std::max(peak, std::fabs(v));
        }
    }
    return peak;
}

inline double truePeakDb(std::span<const float> x) {
    return 20 * std::log10(std::max(1e-12, truePeak(x)));
}

}  // namespace tovu::webaudio::test
