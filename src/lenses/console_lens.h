#pragma once
// CONSOLE: the operator's workbench inside the aperture. A spectrum sculptor (the 16 partial
// amplitudes of the sculpted waveform, drawn by hand), two XY fields (aperture against drive,
// chamber against echo), a mix field where the bank voices sit by pan and level, and under
// everything the analyser's spectrum, so what is shaped is always compared with what sounds.
#include <array>
#include <functional>

#include "lenses/lens.h"

namespace tovu::lenses {

class ConsoleLens final : public Lens {
  public:
    static constexpr std::size_t N_PARTIALS = 16;
    static constexpr std::size_t VOICES = 3;
    static constexpr std::size_t TRACE_BINS = 320;
    // How far outside its frame a press still hits a zone.
    static constexpr double HIT_SLACK = 6;

    struct Zone {
        double x = 0, y = 0, w = 0, h = 0;
        bool hit(double px, double py) const {
            return px >= x - HIT_SLACK && px <= x + w + HIT_SLACK && py >= y - HIT_SLACK &&
                   py <= y + h + HIT_SLACK;
        }
    };
    struct Zones {
        Zone sculptor, xy1, xy2, mix, trace;
    };
    enum class Drag { None, Sculptor, Xy1, Xy2, Mix };

    ConsoleLens();

    void bind(LensBindings& bindings) override;
    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;
    bool onPointer(PointerType type, double x, double y, double w, double h) override;

    // The zones of a layer w × h (wide from 760 px up), laid out below `top` (the host's
    // overlays above it).
    static Zones zones(double w, double h, double top = 0);
    // "2.6k" from 1000 Hz up, else the number as stored.
    static int cutoffText(double hz, char* out, std::size_t size);
    // "C" near the centre, else "L0.30" / "R0.30".
    static int panText(double pan, char* out, std::size_t size);

    Drag drag() const { return drag_; }

  private:
    static Zones zonesOf(double w, double h);

    void drawSculptor(canvas::Canvas2D& ctx, const Zone& z);
    void drawXy(canvas::Canvas2D& ctx, const Zone& z, double fx, double fy, const char* readout);
    void drawMix(canvas::Canvas2D& ctx, const Zone& z, const EngineView& engine);
    void drawTrace(canvas::Canvas2D& ctx, const Zone& z, const EngineView& engine);
    void shape(double x, double y);

    LensShaping* shaping_ = nullptr;
    std::function<void()> onVoicesChanged_;
    Zones zones_;
    double overlayTop_ = 0;
    bool drawn_ = false;
    Drag drag_ = Drag::None;
    std::size_t mixVoice_ = 0;
    // The sculpt list as last drawn (and as this lens last set it).
    std::array<double, N_PARTIALS> sculpt_{};
    std::size_t sculptCount_ = 0;
    std::array<double, VOICES> starX_{};
    std::array<double, VOICES> starY_{};
};

}  // namespace tovu::lenses
