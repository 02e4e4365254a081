/*
 * Keeps the two latest hand observations and blends between them for drawing. push shifts the
 * newest into place, or restarts when the set of hands changes, and sample interpolates landmarks
 * at a point one camera frame behind.
 */
#include "engine/hand/hand_interpolator.h"

#include <algorithm>

namespace tovu::engine::hand {

void HandLandmarkInterpolator::push(const std::vector<HandLandmarks>& hands, double timeMs) {
    if (hands.empty()) {
        reset();
        return;
    }
    // A change in hand count, or a time not strictly later (NaN included), drops the older
    // observation, so hands never blend across mismatched sets.
    const bool restart =
        count_ == 0 || hands.size() != current_.hands.size() || !(timeMs > current_.time);
    if (restart) {
        current_.time = timeMs;
        current_.hands = hands;
        previous_ = current_;
        count_ = 1;
        return;
    }
    std::swap(previous_, current_);
    current_.time = timeMs;
    current_.hands = hands;
    count_ = 2;
}

const std::vector<HandLandmarks>& HandLandmarkInterpolator::sample(double nowMs) {
    drawn_.clear();
    if (count_ == 0) return drawn_;
    if (count_ == 1) {
        drawn_ = current_.hands;
        return drawn_;
    }
    const double span = std::max(1.0, current_.time - previous_.time);
    // With previous at 0 ms, current at 33.3 ms and now at 50 ms, t is (50 − 33.3)/33.3 ≈ 0.5,
    // halfway between; a span under 1 ms is treated as 1.
    const double t = std::clamp((nowMs - DELAY_MS - previous_.time) / span, 0.0, 1.0);
    drawn_.resize(current_.hands.size());
    for (std::size_t h = 0; h < drawn_.size(); ++h) {
        for (std::size_t i = 0; i < drawn_[h].size(); ++i) {
            const HandPoint& a = previous_.hands[h][i];
            const HandPoint& b = current_.hands[h][i];
            drawn_[h][i] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
        }
    }
    return drawn_;
}

void HandLandmarkInterpolator::reset() {
    count_ = 0;
    previous_.hands.clear();
    current_.hands.clear();
}

}  // namespace tovu::engine::hand
