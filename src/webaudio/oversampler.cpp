#include "webaudio/oversampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

}  // namespace

std::vector<float> halfRateLowpass(int taps, double kaiserBeta) {
    std::vector<float> h(static_cast<size_t>(taps));
    const double centre = (taps - 1) / 2.0;
    const double norm = besselI0(kaiserBeta);
    double sum = 0;
    for (int j = 0; j < taps; ++j) {
        const double t = j - centre;
        const double sinc =
            t == 0 ? 0.5 : std::sin(std::numbers::pi * 0.5 * t) / (std::numbers::pi * t);
        const double r = t / centre;
        const double window = besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
        h[static_cast<size_t>(j)] = static_cast<float>(sinc * window);
        sum += sinc * window;
    }
    for (float& v : h) v = static_cast<float>(v / sum);  // unity gain at DC
    return h;
}

Interpolator2x::Interpolator2x(const std::vector<float>& taps, int maxFrames) {
    for (size_t j = 0; j < taps.size(); ++j) {
        (j % 2 == 0 ? even_ : odd_).push_back(2 * taps[j]);
    }
    history_ = static_cast<int>(even_.size()) - 1;
    buffer_.assign(static_cast<size_t>(history_ + maxFrames), 0.0f);
}

void Interpolator2x::reset() {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
}

void Interpolator2x::process(const float* in, int n, float* out) {
    float* b = buffer_.data();
    std::copy(in, in + n, b + history_);
    const int ne = static_cast<int>(even_.size()), no = static_cast<int>(odd_.size());
    for (int i = 0; i < n; ++i) {
        // x[n − k] sits at b[history_ + i − k].
        const float* x = b + history_ + i;
        float e = 0, o = 0;
        for (int k = 0; k < ne; ++k) e += even_[static_cast<size_t>(k)] * x[-k];
        for (int k = 0; k < no; ++k) o += odd_[static_cast<size_t>(k)] * x[-k];
        out[2 * i] = e;
        out[2 * i + 1] = o;
    }
    std::copy(b + n, b + n + history_, b);
}

Decimator2x::Decimator2x(const std::vector<float>& taps, int maxFrames) : taps_(taps) {
    history_ = static_cast<int>(taps_.size()) - 1;
    buffer_.assign(static_cast<size_t>(history_ + maxFrames), 0.0f);
}

void Decimator2x::reset() {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
}

void Decimator2x::process(const float* in, int n, float* out) {
    float* b = buffer_.data();
    std::copy(in, in + n, b + history_);
    const int taps = static_cast<int>(taps_.size());
    for (int i = 0; i < n / 2; ++i) {
        const float* x = b + history_ + 2 * i;
        float acc = 0;
        for (int k = 0; k < taps; ++k) acc += taps_[static_cast<size_t>(k)] * x[-k];
        out[i] = acc;
    }
    std::copy(b + n, b + n + history_, b);
}

}  // namespace tovu::webaudio
