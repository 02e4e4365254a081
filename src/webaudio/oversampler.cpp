#include "webaudio/oversampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "webaudio/dsp/clones.h"

namespace tovu::webaudio {
namespace {

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

// y[i] = Σ_k c[k]·x[i + k] for i in [0, n), k in [0, taps): four taps per pass over the
// block, so each pass is one vectorisable loop over i. Built for AVX2 and for the baseline,
// chosen at load time; lane by lane the operations are the same.
TOVU_AVX2_CLONES void convolveBlock(const float* c, int taps, const float* x, int n,
                                    float* __restrict y) {
    std::fill(y, y + n, 0.0f);
    int k = 0;
    for (; k + 4 <= taps; k += 4) {
        const float c0 = c[k], c1 = c[k + 1], c2 = c[k + 2], c3 = c[k + 3];
        const float* __restrict x0 = x + k;
        for (int i = 0; i < n; ++i) {
            y[i] += (c0 * x0[i] + c1 * x0[i + 1]) + (c2 * x0[i + 2] + c3 * x0[i + 3]);
        }
    }
    for (; k < taps; ++k) {
        const float ck = c[k];
        const float* __restrict xk = x + k;
        for (int i = 0; i < n; ++i) y[i] += ck * xk[i];
    }
}

}  // namespace

std::vector<float> halfRateLowpass(int taps, double kaiserBeta) {
    std::vector<float> h(static_cast<size_t>(taps));
    const int centre = (taps - 1) / 2;
    const double norm = besselI0(kaiserBeta);
    double sum = 0;
    for (int j = 0; j < taps; ++j) {
        const int t = j - centre;
        double sinc = 0.5;
        if (t != 0)
            sinc = t % 2 == 0 ? 0.0 : std::sin(std::numbers::pi * 0.5 * t) / (std::numbers::pi * t);
        const double r = static_cast<double>(t) / centre;
        const double window = besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
        h[static_cast<size_t>(j)] = static_cast<float>(sinc * window);
        sum += sinc * window;
    }
    for (float& v : h) v = static_cast<float>(v / sum);  // unity gain at DC
    return h;
}

// Taps: 0..L−1 with centre c odd; h[j] = 0 for odd j other than c.
Interpolator2x::Interpolator2x(const std::vector<float>& taps, int maxFrames) {
    const int c = (static_cast<int>(taps.size()) - 1) / 2;
    // y[2n] = Σ_i 2h[2i]·x[n−i], i = 0..(L−1)/2; y[2n+1] = 2h[c]·x[n − (c−1)/2].
    for (size_t j = 0; j < taps.size(); j += 2) dense_.push_back(2 * taps[j]);
    std::reverse(dense_.begin(), dense_.end());
    centre_ = 2 * taps[static_cast<size_t>(c)];
    centreDelay_ = (c - 1) / 2;
    history_ = static_cast<int>(dense_.size()) - 1;
    buffer_.assign(static_cast<size_t>(history_ + maxFrames), 0.0f);
    sums_.assign(static_cast<size_t>(maxFrames), 0.0f);
}

void Interpolator2x::reset() noexcept {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
}

void Interpolator2x::process(const float* in, int n, float* out) noexcept {
    float* b = buffer_.data();
    std::copy(in, in + n, b + history_);
    // x[n − k] sits at b[history_ + i − k]; the oldest needed is k = taps − 1.
    float* sums = sums_.data();
    convolveBlock(dense_.data(), static_cast<int>(dense_.size()), b, n, sums);
    const float* centre = b + history_ - centreDelay_;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = sums[i];
        out[2 * i + 1] = centre_ * centre[i];
    }
    std::copy(b + n, b + n + history_, b);
}

Decimator2x::Decimator2x(const std::vector<float>& taps, int maxFrames) {
    const int c = (static_cast<int>(taps.size()) - 1) / 2;
    // y[n] = Σ_i h[2i]·v[2n−2i] + h[c]·v[2n−c]; with v split into its even and odd phases
    // e[m] = v[2m], o[m] = v[2m+1]: Σ_i h[2i]·e[n−i] + h[c]·o[n − (c+1)/2].
    for (size_t j = 0; j < taps.size(); j += 2) dense_.push_back(taps[j]);
    std::reverse(dense_.begin(), dense_.end());
    centre_ = taps[static_cast<size_t>(c)];
    centreDelay_ = (c + 1) / 2;
    history_ = static_cast<int>(dense_.size()) - 1;
    even_.assign(static_cast<size_t>(history_ + maxFrames / 2), 0.0f);
    odd_.assign(static_cast<size_t>(history_ + maxFrames / 2), 0.0f);
}

void Decimator2x::reset() noexcept {
    std::fill(even_.begin(), even_.end(), 0.0f);
    std::fill(odd_.begin(), odd_.end(), 0.0f);
}

void Decimator2x::process(const float* in, int n, float* out) noexcept {
    const int half = n / 2;
    float* e = even_.data();
    float* o = odd_.data();
    for (int m = 0; m < half; ++m) {
        e[history_ + m] = in[2 * m];
        o[history_ + m] = in[2 * m + 1];
    }
    convolveBlock(dense_.data(), static_cast<int>(dense_.size()), e, half, out);
    const float* centre = o + history_ - centreDelay_;
    for (int i = 0; i < half; ++i) out[i] += centre_ * centre[i];
    std::copy(e + half, e + half + history_, e);
    std::copy(o + half, o + half + history_, o);
}

}  // namespace tovu::webaudio
