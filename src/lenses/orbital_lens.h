#pragma once
// ORBITAL: harmonic relationships as celestial mechanics. Every sounding voice is a body on an
// ellipse around the carrier; the orbit's size and speed follow the voice's ratio to the
// carrier, and a ratio far from a simple fraction makes the orbit precess while simple ratios
// hold still. Bodies in a simple ratio are joined by a labelled resonance chord.
#include <vector>

#include "lenses/lens.h"

namespace tovu::lenses {

class OrbitalLens final : public Lens {
  public:
    struct Rational {
        int p = 1;
        int q = 1;
        double error = 0;  // |r − p/q| / r
    };
    struct Body {
        double x = 0, y = 0;
    };

    OrbitalLens();

    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;

    // The best p/q with q = 1 ... 8 (p ≥ 1), the smaller q on a tie.
    static Rational bestRational(double ratio);

    // One entry per voice slot ever seen; a slot keeps its angles while its voice is absent.
    const std::vector<double>& angles() const { return theta_; }
    const std::vector<double>& precessions() const { return precession_; }
    // The bodies drawn in the last frame, in voice order.
    const std::vector<Body>& bodies() const { return bodies_; }

  private:
    std::vector<double> theta_;
    std::vector<double> precession_;
    std::vector<Body> bodies_;
};

}  // namespace tovu::lenses
