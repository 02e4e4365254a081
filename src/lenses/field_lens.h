#pragma once
// FIELD: the body's resonant topology as an anatomical plate. A standing figure in the
// eight-head canon, inked three times with a hand's tremor over a measuring reticle; thirteen
// resonance nodes pulse with the sounding voices and seven channels drift with the breath.
#include <array>

#include "lenses/lens.h"

namespace tovu::lenses {

class FieldLens final : public Lens {
  public:
    static constexpr std::size_t NODE_COUNT = 13;
    static constexpr std::size_t CENTRAL_NODES = 7;  // 0 ... 6 lie on the body's axis

    struct Point {
        double x = 0;
        double y = 0;
    };
    // Stature space: x from the body's axis, y from the crown (0) to the soles (~0.99), in
    // fractions of the drawn height.
    static const std::array<Point, NODE_COUNT> NODES;

    struct NodeLook {
        double brightness = 0;
        double radius = 0;
    };
    // How node i glows this frame, given its phase offset.
    static NodeLook nodeLook(std::size_t node, const LiveState& state, double phase);

    FieldLens();
    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;

    // Where node i sits on a layer of w × h CSS pixels at breath value b.
    static Point nodePosition(std::size_t node, double w, double h, double breath);
    double phase(std::size_t node) const { return phases_[node]; }

  private:
    std::array<double, NODE_COUNT> phases_{};
};

}  // namespace tovu::lenses
