#pragma once
// BREATH: a visual pacer. One ribbon of five strands runs across the aperture, swelling on the
// inhale and settling on the exhale; a ripple train per sounding voice travels along it and a
// poke sends a wave down it. The breath pattern is written in the corner.
#include <array>

#include "lenses/lens.h"

namespace tovu::lenses {

class BreathLens final : public Lens {
  public:
    static constexpr int STRANDS = 5;
    static constexpr int POINTS = 221;

    BreathLens();

    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;

    // The breath value followed with inertia (6 % of the distance per frame).
    double envelope() const { return envelope_; }
    // The y of point j of strand s in the last frame.
    double strandY(int strand, int point) const {
        return ys_[static_cast<std::size_t>(strand)][static_cast<std::size_t>(point)];
    }
    // The corner line: phase, pattern and cycle phase, e.g. "IN · 4:6 · φ 0.25".
    static int breathLine(const BreathView& breath, char* out, std::size_t size);

  private:
    double envelope_ = 0;
    std::array<std::array<double, POINTS>, STRANDS> ys_{};
};

}  // namespace tovu::lenses
