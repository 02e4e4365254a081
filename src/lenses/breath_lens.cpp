/*
 * Draws the BREATH lens each frame: the breath value is smoothed into an envelope that sets the
 * ribbon's swell, voice and poke ripples are summed once into a shared offset array, and each
 * strand adds its own body and noise drift before its points are stroked and kept for strandY.
 */
#include "lenses/breath_lens.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "lenses/common.h"
#include "lenses/lens_list.h"
#include "lenses/noise.h"

namespace tovu::lenses {
namespace {

constexpr double PI = std::numbers::pi;
constexpr canvas::Font LABEL_FONT{9, canvas::FontFamily::Monospace, false};

}  // namespace

BreathLens::BreathLens() : Lens(LENSES[BREATH_LENS]) {}

void BreathLens::init() {
    envelope_ = 0;
}

// %.*s prints the phase view by length since it need not end in a null; a non-zero hold adds a
// third number, as in "IN · 4:2:6 · φ 0.25". The return is snprintf's, the length it wanted, which
// can exceed size.
int BreathLens::breathLine(const BreathView& breath, char* out, std::size_t size) {
    // Seconds as a person writes them: 4, 4.5, never 4.000000.
    if (breath.hold != 0) {
        return std::snprintf(out, size, "%.*s · %g:%g:%g · φ %.2f",
                             static_cast<int>(breath.phase.size()), breath.phase.data(),
                             breath.inhale, breath.hold, breath.exhale, breath.cyclePhase);
    }
    return std::snprintf(out, size, "%.*s · %g:%g · φ %.2f", static_cast<int>(breath.phase.size()),
                         breath.phase.data(), breath.inhale, breath.exhale, breath.cyclePhase);
}

void BreathLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double t = state.t;
    const double amp = state.amp;
    ctx.setFillStyle(PIG.voidColour);
    ctx.fillRect(0, 0, w, h);

    // From 0 toward a breath of 1 the envelope reads 0.06, then 0.1164.
    envelope_ += (state.breath.value - envelope_) * 0.06;
    // The swell runs from 4 % of the height at rest to 20 % at full envelope: h 500 with envelope
    // 0.5 gives 60.
    const double swell = h * (0.04 + 0.16 * envelope_);
    const double cy = h / 2;

    // The ripples do not depend on the strand: one pass over the points for all five.
    std::array<double, POINTS> ripple{};
    for (std::size_t n = 0; n < state.voices.size(); ++n) {
        const VoiceRecord& v = state.voices[n];
        // Voice 0 has k = 14π, seven waves across the width, and each further voice adds 4.5 more;
        // the phase moves the train with time.
        const double k = (14 + 9 * static_cast<double>(n)) * PI;
        const double phase = t * 2 * PI * visualHz(v.freq);
        const double gain = v.level * amp * 0.012 * h;
        if (gain == 0) continue;
        for (int j = 0; j < POINTS; ++j) {
            const double u = static_cast<double>(j) / (POINTS - 1);
            ripple[static_cast<std::size_t>(j)] += std::sin(u * k - phase) * gain;
        }
    }
    for (const Poke& poke : state.pokes) {
        const double px = poke.x / w;
        const double fade = std::exp(-1.5 * poke.age) * 0.02 * h;
        for (int j = 0; j < POINTS; ++j) {
            const double du = static_cast<double>(j) / (POINTS - 1) - px;
            ripple[static_cast<std::size_t>(j)] +=
                std::sin(40 * du - 7 * poke.age) * std::exp(-8 * std::fabs(du)) * fade;
        }
    }

    ctx.setLineWidth(1);
    for (int s = 0; s < STRANDS; ++s) {
        // Strands 0 to 4 get o = -1, -0.5, 0, 0.5, 1: the centre one has no body and draws most
        // opaque, the outer two spread furthest.
        const double o = (s - 2) / 2.0;
        auto& ys = ys_[static_cast<std::size_t>(s)];
        ctx.setStrokeStyle(wash(PIG.dust, 0.06 + 0.18 * (1 - std::fabs(o)) + 0.12 * amp));
        ctx.beginPath();
        for (int j = 0; j < POINTS; ++j) {
            const double u = static_cast<double>(j) / (POINTS - 1);
            // sin(uπ) is zero at both ends, so the strands meet at the edges apart from drift and
            // ripple.
            const double body = std::sin(u * PI) * swell * o;
            const double drift = fbm3(2.2 * u + 0.4 * s, 1.3 * s, 0.05 * t) * 0.03 * h;
            const double y = cy + body + drift + ripple[static_cast<std::size_t>(j)];
            ys[static_cast<std::size_t>(j)] = y;
            if (j == 0) {
                ctx.moveTo(u * w, y);
            } else {
                ctx.lineTo(u * w, y);
            }
        }
        ctx.stroke();
    }

    ctx.setStrokeStyle(wash(PIG.ash, 0.2));
    ctx.beginPath();
    for (int i = 1; i <= 9; ++i) {
        ctx.moveTo(w * i / 10, cy - 4);
        ctx.lineTo(w * i / 10, cy + 4);
    }
    ctx.stroke();

    char text[96];
    breathLine(state.breath, text, sizeof text);
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    ctx.setFont(LABEL_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.fillText(text, 16, h - 14);
}

}  // namespace tovu::lenses
