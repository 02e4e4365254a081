#pragma once
// MAGNETIC: the force lines of a dipole around the disturbance. Frequency bends the lines,
// amplitude packs them closer, and the breath slowly turns the dipole's axis. Each line is
// traced from the north pole along the field until it reaches the south pole or leaves.
#include <array>

#include "lenses/lens.h"

namespace tovu::lenses {

class MagneticLens final : public Lens {
  public:
    static constexpr int MAX_LINES = 28;
    static constexpr int MAX_STEPS = 260;

    struct Point {
        double x = 0, y = 0;
    };
    struct Line {
        Point start;
        Point end;
        int steps = 0;
        bool reachedSouth = false;
    };

    MagneticLens();

    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;

    // 14 lines in silence, 28 at full amplitude.
    static int lineCount(double amp);
    double axis() const { return axis_; }
    const Point& north() const { return north_; }
    const Point& south() const { return south_; }
    // The lines traced in the last frame.
    int lines() const { return lines_; }
    const Line& line(int i) const { return traced_[static_cast<std::size_t>(i)]; }

  private:
    double axis_ = 0;
    int lines_ = 0;
    Point north_;
    Point south_;
    std::array<Line, MAX_LINES + 1> traced_{};
};

}  // namespace tovu::lenses
