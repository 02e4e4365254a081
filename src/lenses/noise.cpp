#include "lenses/noise.h"

#include <cmath>

namespace tovu::lenses {
namespace {

double frac(double v) {
    return v - std::floor(v);
}
double smooth(double u) {
    return u * u * (3 - 2 * u);
}

// The lattice offsets between noise3 slices and the octave ratio of fbm3: irrational-looking
// steps so that slices and octaves never line up on the lattice.
constexpr double SLICE_DX = 17.13;
constexpr double SLICE_DY = 9.71;
constexpr double OCTAVE_RATIO = 2.03;

}  // namespace

double hash2(double x, double y) {
    return frac(std::sin(127.1 * x + 311.7 * y) * 43758.5453);
}

double noise2(double x, double y) {
    const double ix = std::floor(x);
    const double iy = std::floor(y);
    const double a = hash2(ix, iy);
    const double b = hash2(ix + 1, iy);
    const double c = hash2(ix, iy + 1);
    const double d = hash2(ix + 1, iy + 1);
    const double u = smooth(x - ix);
    const double v = smooth(y - iy);
    return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

double noise3(double x, double y, double z) {
    const double zi = std::floor(z);
    const double lo = noise2(x + SLICE_DX * zi, y + SLICE_DY * zi);
    const double hi = noise2(x + SLICE_DX * (zi + 1), y + SLICE_DY * (zi + 1));
    return lo + (hi - lo) * smooth(z - zi);
}

double fbm3(double x, double y, double z) {
    double sum = 0;
    double amplitude = 0.5;
    double f = 1;
    for (int octave = 0; octave < 3; ++octave) {
        sum += amplitude * (2 * noise3(f * x, f * y, f * z) - 1);
        amplitude *= 0.5;
        f *= OCTAVE_RATIO;
    }
    return sum;
}

double rand(double i, double salt) {
    return hash2(12.9898 * i, 78.233 * salt + 4.1414);
}

}  // namespace tovu::lenses
