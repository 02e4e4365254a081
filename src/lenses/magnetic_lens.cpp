#include "lenses/magnetic_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/hash.h"
#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

constexpr double PI = std::numbers::pi;
// Softens each pole's 1/r so the field stays finite on the pole itself (square pixels).
constexpr double POLE_SOFTENING = 40;
constexpr canvas::Font LABEL_FONT{9, canvas::FontFamily::Monospace, false};

}  // namespace

MagneticLens::MagneticLens() : Lens(LENSES[MAGNETIC_LENS]) {}

void MagneticLens::init() {
    axis_ = 0;
    lines_ = 0;
}

int MagneticLens::lineCount(double amp) {
    return 14 + static_cast<int>(core::roundHalfUp(14 * std::clamp(amp, 0.0, 1.0)));
}

void MagneticLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double amp = state.amp;
    const double t = state.t;
    const double cx = w / 2;
    const double cy = h / 2;
    const double scale = std::min(w, h);
    ctx.setFillStyle(PIG.voidColour);
    ctx.fillRect(0, 0, w, h);

    axis_ = approach(axis_, -0.25 + 0.5 * state.breath.value, 0.02);
    const int n = lineCount(amp);
    const double poleR = 0.055 * scale;
    const double ax = std::cos(axis_ + PI / 2);
    const double ay = std::sin(axis_ + PI / 2);
    north_ = {cx + poleR * ax, cy + poleR * ay};
    south_ = {cx - poleR * ax, cy - poleR * ay};

    const double stepLength = 0.008 * scale;
    const double arrive2 = 0.2 * poleR * poleR;  // within √0.2·R of the south pole
    const double reach = 0.2 * scale;
    const double marginX = w / 5;
    const double marginY = h / 5;
    lines_ = n;
    ctx.setLineWidth(1);
    for (int l = 0; l < n; ++l) {
        const double a0 = axis_ + PI / 2 + ((l + 0.5) / n - 0.5) * 1.9 * PI;
        double x = north_.x + 0.4 * poleR * std::cos(a0);
        double y = north_.y + 0.4 * poleR * std::sin(a0);
        Line& traced = traced_[static_cast<std::size_t>(l)];
        traced = Line{{x, y}, {x, y}, 0, false};
        ctx.setStrokeStyle(wash(PIG.smoke, (l % 3 == 0 ? 0.40 : 0.22) + 0.2 * amp));
        ctx.beginPath();
        ctx.moveTo(x, y);
        for (int step = 0; step < MAX_STEPS; ++step) {
            const double nx = x - north_.x;
            const double ny = y - north_.y;
            const double sx = x - south_.x;
            const double sy = y - south_.y;
            const double nd = nx * nx + ny * ny + POLE_SOFTENING;
            const double sd = sx * sx + sy * sy + POLE_SOFTENING;
            double fx = nx / nd - sx / sd;
            double fy = ny / nd - sy / sd;
            const double length = std::max(1e-9, std::sqrt(fx * fx + fy * fy));
            fx /= length;
            fy /= length;

            double bend = 0;
            for (std::size_t k = 0; k < state.voices.size(); ++k) {
                const VoiceRecord& v = state.voices[k];
                bend += std::sin(0.11 * step * (2 + static_cast<double>(k)) +
                                 t * 2 * PI * visualHz(v.freq) + l) *
                        v.level * amp * 2.6;
            }
            for (const Poke& poke : state.pokes) {
                const double d = std::hypot(x - poke.x, y - poke.y);
                if (d >= reach) continue;
                bend += std::sin(0.1 * d - 8 * poke.age) * std::exp(-1.5 * poke.age) *
                        (1 - d / reach) * 4;
            }
            x += (fx - fy * bend * 0.15) * stepLength;
            y += (fy + fx * bend * 0.15) * stepLength;
            ctx.lineTo(x, y);
            traced.end = {x, y};
            traced.steps = step + 1;
            const double ex = x - south_.x;
            const double ey = y - south_.y;
            if (ex * ex + ey * ey < arrive2) {
                traced.reachedSouth = true;
                break;
            }
            if (x < -marginX || x > w + marginX || y < -marginY || y > h + marginY) break;
        }
        ctx.stroke();
    }

    ctx.setFillStyle(wash(PIG.ivory, 0.5));
    ctx.fillRect(north_.x - 1, north_.y - 1, 2, 2);
    ctx.fillRect(south_.x - 1, south_.y - 1, 2, 2);
    ctx.setFillStyle(wash(PIG.ash, 0.7));
    ctx.setFont(LABEL_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.fillText("N", north_.x + 6, north_.y + 3);
    ctx.fillText("S", south_.x + 6, south_.y + 3);
    char text[64];
    std::snprintf(text, sizeof text, "AXIS %.1f° · LINES %d", axis_ * 57.2958, n);
    ctx.fillText(text, 16, h - 14);
}

}  // namespace tovu::lenses
