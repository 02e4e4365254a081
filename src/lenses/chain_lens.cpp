/*
 * Draws the signal chain as five vertical faders between a VOICES label on the left and an OUT
 * label on the right, and turns drags on those faders back into engine settings. Each stage's
 * range, unit and scale come from STAGE_LIST; value reads the stage's setting from the engine
 * view, position maps it to a 0 … 1 fader height and valueAt maps a height back. render must run
 * before any drag works, because it records the column centres and track extent in geometry_,
 * which onPointer and set use to hit-test and convert the pointer's y. Writes go through the
 * LensShaping pointer handed over in bind.
 */
#include "lenses/chain_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

// A full turn in radians, used to draw each flowing dot as a complete circle.
constexpr double TAU = 2 * std::numbers::pi;
// The layer is split into seven equal columns: the outer two hold the VOICES and OUT labels, the
// inner five the stage faders.
constexpr int COLUMNS = 7;  // VOICES, the five stages, OUT
constexpr int DOTS = 8;
constexpr canvas::Font TEXT_FONT{10, canvas::FontFamily::Monospace, false};

double frac(double v) {
    return v - std::floor(v);
}

}  // namespace

// Filter is the only logarithmic stage, so equal fader travel multiplies the cutoff by a fixed
// ratio; the other four move their value linearly between lo and hi.
const std::array<ChainLens::StageInfo, ChainLens::STAGES> ChainLens::STAGE_LIST{{
    {Stage::Filter, "FILTER", "Hz", 200, 8000, true},
    {Stage::Resonance, "RESONANCE", "Q", 0.5, 10, false},
    {Stage::Drive, "DRIVE", "×", 1, 2.5, false},
    {Stage::Chamber, "CHAMBER", "wet", 0, 1, false},
    {Stage::Echo, "ECHO", "", 0, 0.6, false},
}};

ChainLens::ChainLens() : Lens(LENSES[CHAIN_LENS]) {}

void ChainLens::bind(LensBindings& bindings) {
    shaping_ = bindings.shaping;
}

double ChainLens::value(const StageInfo& stage, const EngineView& engine) {
    switch (stage.stage) {
        case Stage::Filter:
            return engine.cutoff;
        case Stage::Resonance:
            return engine.resonance;
        case Stage::Drive:
            return engine.drive;
        case Stage::Chamber:
            return engine.chamber;
        case Stage::Echo:
            return engine.echo;
    }
    // Reached only if the stage holds a value outside the enumeration; it reads as zero.
    return 0;
}

double ChainLens::position(const StageInfo& stage, double v) {
    if (stage.logarithmic)
        return std::log(std::max(stage.lo, v) / stage.lo) / std::log(stage.hi / stage.lo);
    return (v - stage.lo) / (stage.hi - stage.lo);
}

// Inverse of position: on the filter, u = 0.5 gives 200 · √40 ≈ 1265 Hz; on echo, u = 0.5 gives
// 0.3.
double ChainLens::valueAt(const StageInfo& stage, double u) {
    if (stage.logarithmic) return stage.lo * std::pow(stage.hi / stage.lo, u);
    return stage.lo + (stage.hi - stage.lo) * u;
}

// The unit length is passed to %.*s as a byte count, so multi-byte units such as "×" print whole.
// An empty unit also drops the space, so echo prints as "0.18". Returns snprintf's result, the
// length the full text would need.
int ChainLens::valueText(const StageInfo& stage, double v, char* out, std::size_t size) {
    const int unit = static_cast<int>(stage.unit.size());
    const char* space = unit > 0 ? " " : "";
    switch (stage.stage) {
        case Stage::Filter:
            // From 1000 Hz the cutoff is shown in kilohertz to one decimal, so 2600 becomes "2.6k
            // Hz"; below that it is whole hertz, such as "800 Hz".
            if (v >= 1000)
                return std::snprintf(out, size, "%.1fk%s%.*s", v / 1000, space, unit,
                                     stage.unit.data());
            return std::snprintf(out, size, "%.0f%s%.*s", v, space, unit, stage.unit.data());
        case Stage::Resonance:
            return std::snprintf(out, size, "%.1f%s%.*s", v, space, unit, stage.unit.data());
        case Stage::Drive:
        case Stage::Chamber:
        case Stage::Echo:
            break;
    }
    // Drive, chamber and echo share two decimals, for example "1.75 ×" or "0.40 wet".
    return std::snprintf(out, size, "%.2f%s%.*s", v, space, unit, stage.unit.data());
}

void ChainLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const EngineView& engine = state.engine;
    // With no engine present nothing is drawn, not even the fade, so the previous frame stays as
    // it was.
    if (!engine.present) return;
    // Loudness saturates early: an amplitude of 0.25 already gives 0.55 and anything from about
    // 0.455 up gives 1.
    const double loud = std::min(1.0, 2.2 * state.amp);
    // A translucent void over the previous frame, so the moving dots leave short trails instead of
    // being wiped each frame.
    dissolve(ctx, w, h, 0.22);

    const double pad = 0.12 * std::min(w, h);
    const double top = pad;
    // The bottom margin is larger than the top one to leave room for the value text and the hint
    // line below the faders.
    const double bottom = h - 1.3 * pad;
    const double track = bottom - top;
    const double spine = (top + bottom) / 2;
    const double columnWidth = (w - 2 * pad) / COLUMNS;
    ctx.setFont(TEXT_FONT);

    ctx.setStrokeStyle(wash(PIG.copper, 0.18 + 0.5 * loud));
    ctx.setLineWidth(1 + 2 * loud);
    ctx.beginPath();
    ctx.moveTo(pad, spine);
    ctx.lineTo(w - pad, spine);
    ctx.stroke();
    // The dots' phase advances faster when louder, from 0.15 to 0.65 track lengths per second of
    // state.t, wrapping back to the left edge through frac.
    const double f = frac(state.t * (0.15 + 0.5 * loud));
    ctx.setFillStyle(wash(PIG.amber, 0.35 + 0.5 * loud));
    ctx.beginPath();
    for (int d = 0; d < DOTS; ++d) {
        // Offsets of d/8 spread the eight dots evenly along the spine; each wraps independently as
        // f advances.
        const double x = pad + frac(f + d / static_cast<double>(DOTS)) * (w - 2 * pad);
        const double r = 1.6 + 1.4 * loud;
        // Moving to the circle's right edge before each arc starts a new subpath, so one fill
        // draws separate dots with no joining lines.
        ctx.moveTo(x + r, spine);
        ctx.arc(x, spine, r, 0, TAU);
    }
    ctx.fill();

    ctx.setFillStyle(wash(PIG.ash, 0.7));
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.fillText("VOICES", pad, spine - 12);
    ctx.setTextAlign(canvas::TextAlign::Right);
    ctx.fillText("OUT", w - pad, spine - 12);

    // Saved for onPointer and set, which need the same fader geometry as the frame just drawn.
    geometry_.valid = true;
    geometry_.top = top;
    geometry_.track = track;
    ctx.setTextAlign(canvas::TextAlign::Center);
    char text[32];
    for (std::size_t i = 0; i < STAGES; ++i) {
        const StageInfo& stage = STAGE_LIST[i];
        // Stage i sits in column i + 1, centred: with w = 800 and h = 600, pad = 72 and
        // columnWidth ≈ 93.7, so FILTER lands near x = 212.6.
        const double x = pad + columnWidth * (static_cast<double>(i) + 1.5);
        geometry_.column[i] = x;
        const double v = value(stage, engine);
        const double u = std::clamp(position(stage, v), 0.0, 1.0);
        // Higher values sit higher: u = 1 puts the handle at top and u = 0 at bottom.
        const double handle = top + (1 - u) * track;

        ctx.setStrokeStyle(wash(PIG.ash, 0.22));
        ctx.setLineWidth(1);
        ctx.beginPath();
        ctx.moveTo(x, top);
        ctx.lineTo(x, bottom);
        ctx.stroke();
        ctx.setFillStyle(wash(PIG.amber, 0.5));
        ctx.fillRect(x - 2, handle, 4, bottom - handle);
        ctx.setStrokeStyle(wash(PIG.ivory, 0.85));
        ctx.setLineWidth(1.5);
        ctx.beginPath();
        ctx.moveTo(x - 14, handle);
        ctx.lineTo(x + 14, handle);
        ctx.stroke();

        ctx.setFillStyle(wash(PIG.ash, 0.75));
        ctx.fillText(stage.label, x, top - 12);
        // The 32-byte buffer is large enough for every range in STAGE_LIST; snprintf would
        // truncate anything longer.
        valueText(stage, v, text, sizeof text);
        ctx.setFillStyle(wash(PIG.ivory, 0.7));
        ctx.fillText(text, x, bottom + 20);
    }
    ctx.setFillStyle(wash(PIG.ash, 0.5));
    ctx.fillText("drag a stage · the signal flows left to right", w / 2, bottom + 44);
    ctx.setTextAlign(canvas::TextAlign::Left);
}

// Inverse of the handle placement in render: a y at geometry_.top sets the stage's hi, at top +
// track its lo, and positions beyond either end are clamped first.
void ChainLens::set(std::size_t stage, double y) {
    const StageInfo& info = STAGE_LIST[stage];
    const double u = 1 - std::clamp((y - geometry_.top) / geometry_.track, 0.0, 1.0);
    const double v = valueAt(info, u);
    switch (info.stage) {
        case Stage::Filter:
            shaping_->setCutoff(v);
            break;
        case Stage::Resonance:
            shaping_->setResonance(v);
            break;
        case Stage::Drive:
            shaping_->setDrive(v);
            break;
        case Stage::Chamber:
            shaping_->setChamber(v);
            break;
        case Stage::Echo:
            shaping_->setEcho(v);
            break;
    }
}

bool ChainLens::onPointer(PointerType type, double x, double y, double /*w*/, double /*h*/) {
    // Pointer input is ignored until the lens is bound and has rendered at least once, since the
    // columns are unknown before then.
    if (shaping_ == nullptr || !geometry_.valid) return false;
    if (type == PointerType::Up) {
        drag_.reset();
        return true;
    }
    if (type == PointerType::Down) {
        drag_.reset();
        // The first column within GRAB pixels wins, so when columns are closer than twice GRAB a
        // press between two goes to the one on the left.
        for (std::size_t i = 0; i < STAGES; ++i) {
            if (std::fabs(x - geometry_.column[i]) <= GRAB) {
                drag_ = i;
                break;
            }
        }
        if (!drag_) return false;
    }
    // Moves without an active drag, such as after a press that missed every column, are left for
    // other handlers.
    if (!drag_) return false;
    set(*drag_, y);
    return true;
}

}  // namespace tovu::lenses
