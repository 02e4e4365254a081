#pragma once
// What the lens draws of the hands: the observations one camera frame behind, interpolated
// between the last two, so skeletons move smoothly at the display's rate. The grammar never
// sees these; it consumes the real observations at once.
#include <vector>

#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand {

class HandLandmarkInterpolator {
  public:
    static constexpr double DELAY_MS = 1000.0 / 30;

    void push(const std::vector<HandLandmarks>& hands, double timeMs);
    // The hands to draw at `nowMs` (empty before the first sample). The storage is reused.
    const std::vector<HandLandmarks>& sample(double nowMs);
    void reset();

  private:
    struct Observation {
        double time = 0;
        std::vector<HandLandmarks> hands;
    };
    Observation previous_, current_;
    int count_ = 0;  // samples held: 0, 1 or 2
    std::vector<HandLandmarks> drawn_;
};

}  // namespace tovu::engine::hand
