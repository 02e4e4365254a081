#pragma once
// Synthetic hands for the grammar's tests: a hand is built from where its palm is, its size,
// how far each fingertip reaches from the palm centre (in hand sizes) and which finger, if any,
// touches the thumb. The builder places the points so that those readings come back exactly.
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand::testing {

struct HandSpec {
    double sx = 0.5;  // mirrored palm position (the grammar's x)
    double py = 0.5;
    double size = 0.16;
    // thumb, index, middle, ring, pinky
    std::array<double, 5> ext{1.2, 1.6, 1.6, 1.6, 1.6};
    int touching = -1;      // 1 … 4: that fingertip meets the thumb tip
    double touchGap = 0.0;  // the distance left between them, in hand sizes
};

inline HandLandmarks makeHand(const HandSpec& spec) {
    const double s = spec.size;
    // Local frame: wrist at the origin, the middle knuckle one size straight up; the fingers
    // fan out 30° apart so that only the finger meant to touch the thumb comes near it.
    constexpr double DEG = 3.14159265358979323846 / 180;
    const std::array<double, 4> knuckleX{-0.2 * s, 0, 0.2 * s, 0.4 * s};
    const std::array<double, 4> fingerAngle{-45 * DEG, -15 * DEG, 15 * DEG, 45 * DEG};
    const double cx = (knuckleX[0] + knuckleX[1] + knuckleX[2] + knuckleX[3]) / 5;
    const double cy = -0.8 * s;
    // The palm centre lands on the image point (1 − sx, py).
    const double ox = (1 - spec.sx) - cx;
    const double oy = spec.py - cy;
    HandLandmarks lm{};
    auto put = [&](int i, double x, double y) {
        lm[static_cast<std::size_t>(i)] = {x + ox, y + oy, 0};
    };
    auto tipAt = [&](double angle, double ext) {
        return std::array<double, 2>{cx + std::sin(angle) * ext * s,
                                     cy - std::cos(angle) * ext * s};
    };
    std::array<std::array<double, 2>, 5> tips{};
    tips[0] = tipAt(-80 * DEG, spec.ext[0]);
    for (std::size_t f = 0; f < 4; ++f) tips[f + 1] = tipAt(fingerAngle[f], spec.ext[f + 1]);
    if (spec.touching >= 1) {
        const auto& t = tips[static_cast<std::size_t>(spec.touching)];
        tips[0] = {t[0] - spec.touchGap * s, t[1]};
    }
    put(0, 0, 0);
    // Thumb: from its base near the wrist to the tip.
    const double bx = -0.25 * s, by = -0.2 * s;
    for (int j = 1; j <= 4; ++j) {
        const double k = (j - 1) / 3.0;
        put(j, bx + (tips[0][0] - bx) * k, by + (tips[0][1] - by) * k);
    }
    for (std::size_t f = 0; f < 4; ++f) {
        const int base = 5 + 4 * static_cast<int>(f);
        const double kx = knuckleX[f], ky = -s;
        const auto& tip = tips[f + 1];
        put(base, kx, ky);
        put(base + 1, kx + (tip[0] - kx) / 3, ky + (tip[1] - ky) / 3);
        put(base + 2, kx + 2 * (tip[0] - kx) / 3, ky + 2 * (tip[1] - ky) / 3);
        put(base + 3, tip[0], tip[1]);
    }
    return lm;
}

// Shapes by name.
inline HandSpec openHand(double sx, double py) {
    HandSpec h;
    h.sx = sx;
    h.py = py;
    return h;
}
inline HandSpec fist(double sx, double py) {
    HandSpec h = openHand(sx, py);
    h.ext = {0.7, 0.6, 0.6, 0.6, 0.6};
    return h;
}
// Thumb and index tips together, the other fingers spread.
inline HandSpec pinch(double sx, double py) {
    HandSpec h = openHand(sx, py);
    h.ext = {1.2, 1.2, 1.6, 1.6, 1.6};
    h.touching = 1;
    return h;
}
// Thumb tip on the given fingertip (1 index … 4 pinky), the others bent.
inline HandSpec fingerTouch(double sx, double py, int finger) {
    HandSpec h = openHand(sx, py);
    h.ext = {1.0, 1.0, 1.0, 1.0, 1.0};
    h.ext[static_cast<std::size_t>(finger)] = 1.2;
    h.touching = finger;
    return h;
}
// Index, middle, ring raised; thumb tucked.
inline HandSpec three(double sx, double py) {
    HandSpec h = openHand(sx, py);
    h.ext = {0.7, 1.6, 1.6, 1.6, 0.6};
    return h;
}

inline std::vector<HandLandmarks> hands(std::initializer_list<HandSpec> specs) {
    std::vector<HandLandmarks> out;
    for (const auto& s : specs) out.push_back(makeHand(s));
    return out;
}

}  // namespace tovu::engine::hand::testing
