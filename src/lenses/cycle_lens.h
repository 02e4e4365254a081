#pragma once
// CYCLE: the performance surface of the painted loop. Sixteen steps by six effect lanes, each
// cell a small lattice of dots whose count is its intensity, a playhead at the eighth notes of
// the tempo, RUN and CLEAR. The lens only paints the cycle engine's grid and throws its switch;
// the engine sweeps and modulates.
#include "engine/cycle.h"
#include "lenses/lens.h"

namespace tovu::lenses {

class CycleLens final : public Lens {
  public:
    static constexpr double MARGIN = 42;
    static constexpr double BUTTON_W = 74;
    static constexpr double BUTTON_H = 26;

    struct Box {
        double x = 0, y = 0, w = 0, h = 0;
        bool contains(double px, double py) const {
            return px >= x && px <= x + w && py >= y && py <= y + h;
        }
    };
    struct Layout {
        Box run, clear, grid;
        double labelWidth = 0;
        double cellW() const { return grid.w / static_cast<double>(engine::CYCLE_STEPS); }
        double cellH() const { return grid.h / static_cast<double>(engine::CYCLE_LANES); }
    };

    CycleLens();

    void bind(LensBindings& bindings) override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;
    bool onPointer(PointerType type, double x, double y, double w, double h) override;

    // `overlayTop` is where the host's own controls over the aperture end (0 when none): the
    // button row moves below them and the grid shortens, so nothing of the lens sits under them.
    static Layout layout(double w, double h, double overlayTop = 0);
    // The intensity a press paints at height f (0 bottom, 1 top) of an empty cell.
    static double pressValue(double f);
    bool painting() const { return painting_; }

  private:
    engine::CycleEngine* cycle_ = nullptr;
    Layout layout_;
    bool laidOut_ = false;
    double overlayTop_ = 0;
    bool painting_ = false;
    double paintValue_ = 0;
};

}  // namespace tovu::lenses
