#pragma once
// CHAIN: the signal path laid out left to right, VOICES into FILTER, RESONANCE, DRIVE, CHAMBER
// and ECHO, into OUT, each stage a vertical fader that can be dragged, with the signal drawn
// as a line flowing through them that brightens and thickens with what actually sounds.
#include <array>
#include <optional>
#include <string_view>

#include "lenses/lens.h"

namespace tovu::lenses {

class ChainLens final : public Lens {
  public:
    enum class Stage { Filter, Resonance, Drive, Chamber, Echo };
    struct StageInfo {
        Stage stage;
        std::string_view label;
        std::string_view unit;
        double lo;
        double hi;
        bool logarithmic;
    };
    static constexpr std::size_t STAGES = 5;
    static const std::array<StageInfo, STAGES> STAGE_LIST;
    // How near a press must land to a stage's column to grab it.
    static constexpr double GRAB = 46;

    ChainLens();

    void bind(LensBindings& bindings) override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;
    bool onPointer(PointerType type, double x, double y, double w, double h) override;

    // The stage's value in the engine view.
    static double value(const StageInfo& stage, const EngineView& engine);
    // The fader position 0 ... 1 of a value (unclamped).
    static double position(const StageInfo& stage, double v);
    // The value a fader position sets.
    static double valueAt(const StageInfo& stage, double u);
    // "2.6k Hz", "0.8 Q", "0.18": the value text, a space and the unit, trimmed.
    static int valueText(const StageInfo& stage, double v, char* out, std::size_t size);

    // The stage being dragged, if any.
    std::optional<std::size_t> dragging() const { return drag_; }

  private:
    struct Geometry {
        bool valid = false;
        std::array<double, STAGES> column{};
        double top = 0;
        double track = 1;
    };
    void set(std::size_t stage, double y);

    LensShaping* shaping_ = nullptr;
    Geometry geometry_;
    std::optional<std::size_t> drag_;
};

}  // namespace tovu::lenses
