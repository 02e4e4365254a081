/*
 * Lays out a workbench of five zones — a partial sculptor, two XY fields, a pan/level mix field
 * and the analyser trace — and maps drags in them onto engine settings. render recomputes the
 * zones below the host's overlays, caches the sculpt list and the voices' star positions, and sets
 * drawn_; onPointer chooses a Drag mode on press and passes every later move to shape, which
 * converts the position into setter calls on the bound LensShaping. Zones and caches from the last
 * render are what hit-testing uses, so input matches what is on screen; before the first render
 * onPointer computes the zones itself from the size it is given.
 */
#include "lenses/console_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/hash.h"
#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

constexpr double MARGIN = 40;
constexpr double WIDE = 760;
// The cutoff axis runs logarithmically from CUTOFF_LO up CUTOFF_SPAN times, giving the 200 … 8000
// Hz range noted beside it.
constexpr double CUTOFF_LO = 200;
constexpr double CUTOFF_SPAN = 40;  // 200 ... 8000 Hz
constexpr canvas::Font TEXT_FONT{9, canvas::FontFamily::Monospace, false};
// Indexed by bank position, so the first three voices are amber, copper and dust in the mix field.
const std::array<canvas::Colour, ConsoleLens::VOICES> VOICE_COLOURS{PIG.amber, PIG.copper,
                                                                    PIG.dust};

void label(canvas::Canvas2D& ctx, const ConsoleLens::Zone& z, const char* text, double above) {
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    ctx.fillText(text, z.x, z.y - above);
}

void frame(canvas::Canvas2D& ctx, const ConsoleLens::Zone& z, double a) {
    ctx.setStrokeStyle(wash(PIG.ash, a));
    ctx.setLineWidth(1);
    ctx.strokeRect(z.x, z.y, z.w, z.h);
}

}  // namespace

ConsoleLens::ConsoleLens() : Lens(LENSES[CONSOLE_LENS]) {}

void ConsoleLens::bind(LensBindings& bindings) {
    shaping_ = bindings.shaping;
    onVoicesChanged_ = bindings.onVoicesChanged;
}

// Resets the drag, the sculpt cache and drawn_, so input before the next render uses freshly
// computed zones.
void ConsoleLens::init() {
    drag_ = Drag::None;
    drawn_ = false;
    sculptCount_ = 0;
}

ConsoleLens::Zones ConsoleLens::zonesOf(double w, double h) {
    const double m = MARGIN;
    // From 760 px wide the sculptor and the two XY fields share one row. Example w = 1000: c =
    // 440, the sculptor spans 40 … 480, xy1 starts at 520 and xy2 at 757.6, each 202.4 wide, so
    // xy2 ends at 960, one margin from the edge.
    if (w >= WIDE) {
        const double c = (w - 3 * m) / 2;
        return Zones{{m, m + 24, c, 0.40 * h},
                     {2 * m + c, m + 24, 0.46 * c, 0.40 * h},
                     {2 * m + 1.54 * c, m + 24, 0.46 * c, 0.40 * h},
                     {m, 0.56 * h, w - 2 * m, 0.14 * h},
                     {m, 0.78 * h, w - 2 * m, 0.14 * h}};
    }
    // Narrower layers stack the sculptor full width on top and put the two XY fields side by side
    // beneath it, each half of the space left between three margins.
    const double k = (w - 3 * m) / 2;
    return Zones{{m, m + 18, w - 2 * m, 0.24 * h},
                 {m, 0.38 * h, k, 0.16 * h},
                 {2 * m + k, 0.38 * h, k, 0.16 * h},
                 {m, 0.60 * h, w - 2 * m, 0.12 * h},
                 {m, 0.79 * h, w - 2 * m, 0.13 * h}};
}

ConsoleLens::Zones ConsoleLens::zones(double w, double h, double top) {
    // The layout is computed for the height left under the overlays and then moved down by top, so
    // the proportions apply to the visible area only.
    Zones z = zonesOf(w, h - top);
    for (Zone* zone : {&z.sculptor, &z.xy1, &z.xy2, &z.mix, &z.trace}) zone->y += top;
    return z;
}

int ConsoleLens::cutoffText(double hz, char* out, std::size_t size) {
    if (hz >= 1000) return std::snprintf(out, size, "%.1fk", hz / 1000);
    // %g prints the number without trailing zeros, so 440 becomes "440" and 523.5 becomes "523.5".
    return std::snprintf(out, size, "%g", hz);
}

int ConsoleLens::panText(double pan, char* out, std::size_t size) {
    // Pans within 0.005 of zero read as centre; otherwise the side letter and magnitude, so −0.3
    // becomes "L0.30".
    if (std::fabs(pan) < 0.005) return std::snprintf(out, size, "C");
    return std::snprintf(out, size, "%c%.2f", pan < 0 ? 'L' : 'R', std::fabs(pan));
}

void ConsoleLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    // An opaque clear each frame, unlike the dissolving lenses, so no trails build up behind the
    // controls.
    ctx.setFillStyle(PIG.voidColour);
    ctx.fillRect(0, 0, w, h);
    const EngineView& engine = state.engine;
    if (!engine.present) return;
    overlayTop_ = state.overlayTop;
    zones_ = zones(w, h, overlayTop_);
    drawn_ = true;
    // Only the first 16 partials are kept; the cache is what drawSculptor shows and what shape
    // edits and sends back.
    sculptCount_ = std::min(N_PARTIALS, engine.sculpt.size());
    std::copy_n(engine.sculpt.begin(), sculptCount_, sculpt_.begin());

    ctx.setFont(TEXT_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    drawSculptor(ctx, zones_.sculptor);

    char readout[64];
    char cutoff[24];
    cutoffText(engine.cutoff, cutoff, sizeof cutoff);
    std::snprintf(readout, sizeof readout, "%s Hz · %.2f", cutoff, engine.drive);
    label(ctx, zones_.xy1, "APERTURE", 10);
    // The marker position inverts the drag mapping in shape: cutoff 8000 Hz gives x = 1 and drive
    // 2.5 gives y = 1.
    drawXy(ctx, zones_.xy1, std::log(engine.cutoff / CUTOFF_LO) / std::log(CUTOFF_SPAN),
           (engine.drive - 1) / 1.5, readout);
    std::snprintf(readout, sizeof readout, "CH %.2f · EC %.2f", engine.chamber, engine.echo);
    label(ctx, zones_.xy2, "SPACE", 10);
    // Echo is divided by 0.6, the top of its drag range, so full echo reaches the top of the
    // field.
    drawXy(ctx, zones_.xy2, engine.chamber, engine.echo / 0.6, readout);

    drawMix(ctx, zones_.mix, engine);
    drawTrace(ctx, zones_.trace, engine);

    ctx.setFillStyle(wash(PIG.ash, 0.5));
    ctx.fillText("draw with the hand · select SCP as a VOICE or OSC waveform to hear it",
                 zones_.sculptor.x, h - 14);
}

void ConsoleLens::drawSculptor(canvas::Canvas2D& ctx, const Zone& z) {
    label(ctx, z, "SPECTRUM SCULPTOR · SCP", 10);
    frame(ctx, z, 0.25);
    // One bar slot per partial; slots beyond the cached count are drawn empty at zero height.
    const double b = z.w / N_PARTIALS;
    const double bottom = z.y + z.h;
    char number[8];
    for (std::size_t i = 0; i < N_PARTIALS; ++i) {
        const double v = i < sculptCount_ ? std::clamp(sculpt_[i], 0.0, 1.0) : 0.0;
        const double x = z.x + b * static_cast<double>(i);
        const double height = v * (z.h - 8);
        const double top = bottom - 4 - height;
        ctx.setFillStyle(wash(PIG.amber, 0.16 + 0.4 * v));
        ctx.fillRect(x + 0.32 * b, top, 0.36 * b, height);
        ctx.setStrokeStyle(wash(PIG.ivory, 0.5 + 0.3 * v));
        ctx.beginPath();
        ctx.moveTo(x + 0.25 * b, top);
        ctx.lineTo(x + 0.75 * b, top);
        ctx.stroke();
        std::snprintf(number, sizeof number, "%zu", i + 1);
        // Partials 1, 5, 9 and 13 have brighter numbers, marking groups of four.
        ctx.setFillStyle(wash(PIG.ash, i % 4 == 0 ? 0.55 : 0.25));
        ctx.fillText(number, x + 0.34 * b, bottom + 12);
    }
}

void ConsoleLens::drawXy(canvas::Canvas2D& ctx, const Zone& z, double fx, double fy,
                         const char* readout) {
    frame(ctx, z, 0.25);
    ctx.setStrokeStyle(wash(PIG.ash, 0.10));
    ctx.beginPath();
    for (int q = 1; q < 4; ++q) {
        ctx.moveTo(z.x + z.w * q / 4, z.y);
        ctx.lineTo(z.x + z.w * q / 4, z.y + z.h);
        ctx.moveTo(z.x, z.y + z.h * q / 4);
        ctx.lineTo(z.x + z.w, z.y + z.h * q / 4);
    }
    ctx.stroke();
    const double x = z.x + std::clamp(fx, 0.0, 1.0) * z.w;
    const double y = z.y + (1 - std::clamp(fy, 0.0, 1.0)) * z.h;
    ctx.setStrokeStyle(wash(PIG.dust, 0.8));
    ctx.beginPath();
    ctx.moveTo(x - 6, y);
    ctx.lineTo(x + 6, y);
    ctx.moveTo(x, y - 6);
    ctx.lineTo(x, y + 6);
    ctx.stroke();
    ctx.setFillStyle(wash(PIG.ivory, 0.55));
    ctx.fillText(readout, z.x + 4, z.y + z.h + 14);
}

void ConsoleLens::drawMix(canvas::Canvas2D& ctx, const Zone& z, const EngineView& engine) {
    label(ctx, z, "MIX · THE VOICES IN THE FIELD · pan ↔ · level ↕", 8);
    frame(ctx, z, 0.25);
    ctx.setStrokeStyle(wash(PIG.ash, 0.12));
    ctx.beginPath();
    ctx.moveTo(z.x + z.w / 2, z.y);
    ctx.lineTo(z.x + z.w / 2, z.y + z.h);
    ctx.stroke();
    ctx.setFillStyle(wash(PIG.ash, 0.4));
    ctx.fillText("L", z.x + 4, z.y + z.h - 4);
    ctx.setTextAlign(canvas::TextAlign::Right);
    ctx.fillText("R", z.x + z.w - 4, z.y + z.h - 4);
    ctx.setTextAlign(canvas::TextAlign::Left);

    char line[160];
    std::size_t used = 0;
    char pan[16];
    for (std::size_t i = 0; i < VOICES; ++i) {
        const BankVoiceView& v = engine.bank[i];
        // Pan −1 … 1 maps across the full width; level 0 … 1 maps bottom to top inside a 5 px
        // inset, the same inverse used by shape.
        const double x = z.x + (v.pan + 1) / 2 * z.w;
        const double y = z.y + (1 - v.level) * (z.h - 10) + 5;
        // Cached so a press in the mix field can pick the nearest voice's star.
        starX_[i] = x;
        starY_[i] = y;
        star(ctx, x, y, 4, VOICE_COLOURS[i], v.on ? 0.45 + 0.4 * v.level : 0.12);
        ctx.setFillStyle(v.on ? wash(PIG.ivory, 0.6) : wash(PIG.ash, 0.3));
        ctx.fillText(v.id, x + 8, y + 3);
        panText(v.pan, pan, sizeof pan);
        // snprintf returns the length the text would need, so used is held at one below the buffer
        // size; after truncation later writes have no room left and the shown view stays within
        // what was written.
        const int n = std::snprintf(line + used, sizeof line - used, "%s%.*s%s%s %.2f",
                                    i == 0 ? "" : "   ·   ", static_cast<int>(v.id.size()),
                                    v.id.data(), v.on ? " " : "·muted ", pan, v.level);
        if (n > 0) used = std::min(sizeof line - 1, used + static_cast<std::size_t>(n));
    }
    ctx.setFillStyle(wash(PIG.ivory, 0.45));
    ctx.fillText({line, used}, z.x, z.y + z.h + 14);
}

void ConsoleLens::drawTrace(canvas::Canvas2D& ctx, const Zone& z, const EngineView& engine) {
    label(ctx, z, "ANALYSER · WHAT ACTUALLY SOUNDS", 8);
    frame(ctx, z, 0.2);
    if (!engine.built || engine.spectrum.empty()) {
        ctx.setFillStyle(wash(PIG.ash, 0.5));
        ctx.fillText("STANDBY — ENGAGE to measure", z.x + 10, z.y + z.h / 2 + 3);
        return;
    }
    const std::size_t bins = std::min(TRACE_BINS, engine.spectrum.size());
    ctx.setStrokeStyle(wash(PIG.copper, 0.75));
    ctx.setLineWidth(1);
    ctx.beginPath();
    // Spacing is fixed by TRACE_BINS, so a spectrum with fewer bins draws a shorter trace rather
    // than one stretched to the full width.
    const double step = z.w / static_cast<double>(TRACE_BINS - 1);
    for (std::size_t i = 0; i < bins; ++i) {
        const double x = z.x + step * static_cast<double>(i);
        // Bins are read as 0 … 255 and drawn with a 2 px inset at the bottom and top of the zone.
        const double y = z.y + z.h - engine.spectrum[i] / 255.0 * (z.h - 4) - 2;
        if (i == 0) {
            ctx.moveTo(x, y);
        } else {
            ctx.lineTo(x, y);
        }
    }
    ctx.stroke();
}

void ConsoleLens::shape(double x, double y) {
    auto fraction = [](double v, double from, double span) {
        return std::clamp((v - from) / span, 0.0, 1.0);
    };
    switch (drag_) {
        case Drag::Sculptor: {
            const Zone& z = zones_.sculptor;
            // The bar under x, clamped to partials 0 … 15, so drags past either edge keep editing
            // the end bars.
            const auto i = static_cast<std::size_t>(std::clamp(
                std::floor((x - z.x) / (z.w / N_PARTIALS)), 0.0, double{N_PARTIALS - 1}));
            // Drawing past the end of the list fills the gap with zeros: with four partials set, a
            // drag in bar 7 zeroes entries 4 … 7, raises the count to 8 and then sets entry 7.
            for (std::size_t k = sculptCount_; k <= i; ++k) sculpt_[k] = 0;
            sculptCount_ = std::max(sculptCount_, i + 1);
            // Height within the zone sets the amplitude: the top edge gives 1 and the bottom edge
            // 0.
            sculpt_[i] = std::clamp(1 - (y - z.y) / z.h, 0.0, 1.0);
            shaping_->setSculpt({sculpt_.data(), sculptCount_});
            break;
        }
        case Drag::Xy1: {
            const Zone& z = zones_.xy1;
            const double fx = fraction(x, z.x, z.w);
            const double fy = 1 - fraction(y, z.y, z.h);
            // Example: the middle of the field gives 200 · 40^0.5 ≈ 1264.9, rounded by
            // core::roundHalfUp to 1265 Hz; drive runs from 1 at the bottom to 2.5 at the top.
            shaping_->setCutoff(core::roundHalfUp(CUTOFF_LO * std::pow(CUTOFF_SPAN, fx)));
            shaping_->setDrive(1 + 1.5 * fy);
            break;
        }
        case Drag::Xy2: {
            const Zone& z = zones_.xy2;
            shaping_->setChamber(fraction(x, z.x, z.w));
            shaping_->setEcho(0.6 * (1 - fraction(y, z.y, z.h)));
            break;
        }
        case Drag::Mix: {
            const Zone& z = zones_.mix;
            const double pan = std::clamp(2 * (x - z.x) / z.w - 1, -1.0, 1.0);
            const double level = std::clamp(1 - (y - z.y - 5) / (z.h - 10), 0.0, 1.0);
            // The voice is the one picked at press time, so dragging past another star keeps
            // moving the first voice.
            shaping_->setVoicePan(static_cast<int>(mixVoice_), pan, level);
            if (onVoicesChanged_) onVoicesChanged_();
            break;
        }
        case Drag::None:
            break;
    }
}

bool ConsoleLens::onPointer(PointerType type, double x, double y, double w, double h) {
    if (shaping_ == nullptr) return false;
    // Before the first render the zones come from the pointer's layer size, so a press is not
    // tested against empty zones.
    if (!drawn_) zones_ = zones(w, h, overlayTop_);
    if (type == PointerType::Up) {
        drag_ = Drag::None;
        return true;
    }
    if (type == PointerType::Down) {
        drag_ = Drag::None;
        // Zones are tested in this order, so where slack makes two overlap the earlier one takes
        // the press.
        if (zones_.sculptor.hit(x, y)) {
            drag_ = Drag::Sculptor;
        } else if (zones_.xy1.hit(x, y)) {
            drag_ = Drag::Xy1;
        } else if (zones_.xy2.hit(x, y)) {
            drag_ = Drag::Xy2;
        } else if (zones_.mix.hit(x, y)) {
            drag_ = Drag::Mix;
            // The voice whose star is closest to the press is chosen, whether or not the press is
            // on the star itself.
            double nearest = INFINITY;
            for (std::size_t i = 0; i < VOICES; ++i) {
                const double d = std::hypot(x - starX_[i], y - starY_[i]);
                if (d < nearest) {
                    nearest = d;
                    mixVoice_ = i;
                }
            }
        } else {
            return false;
        }
    }
    if (drag_ == Drag::None) return false;
    shape(x, y);
    return true;
}

}  // namespace tovu::lenses
