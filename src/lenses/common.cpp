/*
 * Holds the small drawing helpers the lenses share: colour washes at a given opacity, the
 * per-frame dissolve, star-shaped nodes, a centre reticle and a width estimate for monospace text.
 * Each helper draws straight onto the Canvas2D passed in and keeps no state between calls.
 */
#include "lenses/common.h"

#include <algorithm>

namespace tovu::lenses {

canvas::Colour wash(std::string_view hex, double a) {
    // Only the exact "#rrggbb" form reaches the parser; any other text, and any parse failure,
    // comes back as fully transparent black, so a bad colour draws nothing.
    if (hex.size() != 7 || hex.front() != '#') return canvas::Colour{0, 0, 0, 0};
    const auto parsed = canvas::parseColour(hex);
    return parsed ? parsed->withAlpha(a) : canvas::Colour{0, 0, 0, 0};
}

void dissolve(canvas::Canvas2D& ctx, double w, double h, double a) {
    ctx.setFillStyle(wash(PIG.voidColour, a));
    ctx.fillRect(0, 0, w, h);
}

void star(canvas::Canvas2D& ctx, double x, double y, double r, const canvas::Colour& colour,
          double brightness) {
    const double b = std::clamp(brightness, 0.0, 1.0);
    // Near-zero brightness draws nothing at all rather than an invisible glow.
    if (b <= 0.01) return;
    // The glow fades from half of the brightness at the centre to transparent at 3r; the filled
    // square of side 6r just covers that circle.
    auto glow = canvas::Gradient::radial(x, y, 0, x, y, 3 * r);
    glow.addColorStop(0, wash(colour, 0.5 * b)).addColorStop(1, wash(colour, 0));
    ctx.setFillStyle(glow);
    ctx.fillRect(x - 3 * r, y - 3 * r, 6 * r, 6 * r);

    ctx.setLineWidth(1);
    ctx.setStrokeStyle(wash(colour, 0.9 * b));
    ctx.beginPath();
    ctx.moveTo(x - r, y);
    ctx.lineTo(x + r, y);
    ctx.moveTo(x, y - r);
    ctx.lineTo(x, y + r);
    ctx.stroke();

    // The diagonals reach 0.55r along each axis, shorter than the cross arms and drawn at about a
    // third of their opacity.
    const double d = 0.55 * r;
    ctx.setStrokeStyle(wash(colour, 0.35 * b));
    ctx.beginPath();
    ctx.moveTo(x - d, y - d);
    ctx.lineTo(x + d, y + d);
    ctx.moveTo(x - d, y + d);
    ctx.lineTo(x + d, y - d);
    ctx.stroke();
}

void reticle(canvas::Canvas2D& ctx, double w, double h) {
    constexpr double HALF = 8;
    ctx.setStrokeStyle(wash(PIG.ash, 0.10));
    ctx.setLineWidth(1);
    ctx.beginPath();
    ctx.moveTo(w / 2 - HALF, h / 2);
    ctx.lineTo(w / 2 + HALF, h / 2);
    ctx.moveTo(w / 2, h / 2 - HALF);
    ctx.lineTo(w / 2, h / 2 + HALF);
    ctx.stroke();
}

double monoTextWidth(std::string_view utf8, double pixelSize) {
    constexpr double ADVANCE_EM = 0.6;
    std::size_t points = 0;
    for (const char c : utf8) {
        // Counting every byte that is not a UTF-8 continuation byte counts code points: "×1" is
        // three bytes but two points, so at 10 px it measures 2 · 0.6 · 10 = 12 px.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++points;  // not a continuation byte
    }
    return static_cast<double>(points) * ADVANCE_EM * pixelSize;
}

}  // namespace tovu::lenses
