#pragma once
// The lens contract: one object per lens for the life of the window. A lens draws only into
// its own persistent layer, from the shared live state; its private fields (geometry,
// particles, smoothed values) are never part of a recipe.
//
// Thread contract: interface thread only (inside the frame callback or an input event).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "canvas/canvas2d.h"
#include "lenses/live_state.h"

namespace tovu::engine {
class CycleEngine;
}

namespace tovu::lenses {

struct HandServices;

enum class Provenance { None, Physics, Tradition, Orientation, Measurement };
enum class TruthChip { Measured, Modeled, Tradition, Composed };
enum class PointerType { Down, Move, Up };

// The hooks a lens offers besides the required ones (bit flags).
enum LensHook : unsigned {
    HOOK_ALTERNATE = 1u << 0,
    HOOK_BIND = 1u << 1,
    HOOK_POINTER = 1u << 2,
    HOOK_KEY = 1u << 3,
    HOOK_DEACTIVATE = 1u << 4,
    HOOK_INSTRUMENT_CONTEXT = 1u << 5,
};

struct LensInfo {
    std::string_view id;       // "L·01" ... "L·13"
    std::string_view name;     // upper case, for the rail, caption and the Player's buttons
    std::string_view measure;  // one lower-case line for the caption
    Provenance provenance = Provenance::None;
    std::array<TruthChip, 3> chipList{};
    std::size_t chipCount = 0;
    char key = 0;  // the digit key that selects it, 0 when none
    unsigned hooks = 0;
    bool folded = false;  // keeps its index, but has no rail button and no key

    std::span<const TruthChip> chips() const { return {chipList.data(), chipCount}; }
    // A lens that takes the pointer shapes the instrument; the others only observe.
    bool shapes() const { return (hooks & HOOK_POINTER) != 0; }
};

struct ProvenanceTag {
    Provenance provenance;
    std::string_view key;  // "physics", "tradition", ...
    std::string_view tag;  // "PHYSICS", "TRADITION", ...
};
inline constexpr std::array<ProvenanceTag, 4> PROVENANCE_TAGS{{
    {Provenance::Physics, "physics", "PHYSICS"},
    {Provenance::Tradition, "tradition", "TRADITION"},
    {Provenance::Orientation, "orientation", "ORIENTATION"},
    {Provenance::Measurement, "measurement", "MEASUREMENT"},
}};

struct TruthChipInfo {
    TruthChip chip;
    std::string_view label;
    std::string_view caveat;  // the chip's tooltip
};
inline constexpr std::array<TruthChipInfo, 4> TRUTH_CHIPS{{
    {TruthChip::Measured, "MEASURED", "derived from mic, MIDI, camera, or sensor input"},
    {TruthChip::Modeled, "MODELED",
     "a calculated representation — plate model, standing-wave estimate, ratios"},
    {TruthChip::Tradition, "TRADITION",
     "an interpretation of a practitioner or historical correspondence, credited"},
    {TruthChip::Composed, "COMPOSED", "an artistic mapping authored by TOVU or a practitioner"},
}};

const TruthChipInfo& truthChip(TruthChip chip);
// The provenance tag text, empty for none.
std::string_view provenanceTag(Provenance provenance);
// The caption line: the measure line, then " · " and the tag when the lens has provenance.
std::string captionLine(const LensInfo& info);
// The truth footer: chip labels joined by " + " (empty: the footer hides).
std::string chipLine(const LensInfo& info);

// An instrument key as offered to the active lens.
struct KeyEvent {
    std::string_view key;  // the key's name, e.g. "Escape", "a", "ArrowUp"
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool synthetic = false;  // the safe back's Escape
};

// What a shaping lens may change of the instrument: the setters the bench reaches, which clamp
// and smooth as they always do. The instrument module implements it over its engine; a lens
// sees nothing else of the engine and reads every value it draws from the live state.
class LensShaping {
  public:
    virtual ~LensShaping() = default;
    virtual void setCutoff(double hz) = 0;
    virtual void setResonance(double q) = 0;
    virtual void setDrive(double drive) = 0;
    virtual void setChamber(double amount) = 0;
    virtual void setEcho(double level) = 0;
    // At most 16 partial amplitudes 0 ... 1.
    virtual void setSculpt(std::span<const double> partials) = 0;
    // Bank voice `index` (0 ... 2); level only when given.
    virtual void setVoicePan(int index, double pan, std::optional<double> level) = 0;
    virtual void setSuiteSpread(double spread) = 0;
};

// The engine objects a shaping lens needs, handed over by the instrument module before init().
struct LensBindings {
    LensShaping* shaping = nullptr;
    // Called after a lens moved a bank voice, so the voice controls can refresh.
    std::function<void()> onVoicesChanged;
    // The painted loop the CYCLE lens paints and switches.
    engine::CycleEngine* cycle = nullptr;
    // HANDMADE's sound, camera, detector, clipboard and clock (lenses/handmade_services.h).
    HandServices* hands = nullptr;
};

class Lens {
  public:
    explicit Lens(const LensInfo& info) : info_(info) {}
    virtual ~Lens() = default;
    Lens(const Lens&) = delete;
    Lens& operator=(const Lens&) = delete;

    const LensInfo& info() const { return info_; }

    // Called at boot before init() by lenses that need engine access.
    virtual void bind(LensBindings& /*bindings*/) {}
    // Called once at boot, in list order; builds the lens's private geometry.
    virtual void init() {}
    // One frame into the lens's own layer. w, h: the aperture in CSS pixels; the context is
    // already scaled by the device pixel ratio.
    virtual void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) = 0;
    // Rotate the lens's form (the active lens selected again).
    virtual void alternate() {}
    // The lens stopped being the active one.
    virtual void deactivate() {}
    // Offered every instrument key first; true when consumed.
    virtual bool onKey(const KeyEvent& /*event*/) { return false; }
    // Offered every aperture pointer event (aperture CSS pixels and the aperture size); true
    // when consumed. Only shaping lenses consume.
    virtual bool onPointer(PointerType /*type*/, double /*x*/, double /*y*/, double /*w*/,
                           double /*h*/) {
        return false;
    }

  private:
    const LensInfo& info_;
};

}  // namespace tovu::lenses
