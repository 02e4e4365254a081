#pragma once
// Drawing vocabulary shared by the lenses: the palette, thin washes, the one easing, the
// dissolve toward the void, stars and the centre reticle.
#include <string_view>

#include "canvas/canvas2d.h"

namespace tovu::lenses {

// The pigments. Lenses paint thin washes of these, never solids.
struct Pigments {
    canvas::Colour voidColour = canvas::rgbHex(0x141218);
    canvas::Colour ivory = canvas::rgbHex(0xe6e1d3);
    canvas::Colour ivoryDim = canvas::rgbHex(0xa39e91);
    canvas::Colour ash = canvas::rgbHex(0x6c675f);
    canvas::Colour copper = canvas::rgbHex(0x6fa08c);
    canvas::Colour amber = canvas::rgbHex(0xc4a06a);
    canvas::Colour sage = canvas::rgbHex(0x98a683);
    canvas::Colour smoke = canvas::rgbHex(0x8d7d9d);
    canvas::Colour iron = canvas::rgbHex(0xa35f4d);
    canvas::Colour dust = canvas::rgbHex(0x7e94ad);
};
inline constexpr Pigments PIG{};

// The carrier whose sounding frequency shows as one visual Hz.
inline constexpr double DEFAULT_CARRIER_HZ = 136.10;

// A six-digit "#rrggbb" colour at opacity a (transparent black when the text is not one).
canvas::Colour wash(std::string_view hex, double a);
inline constexpr canvas::Colour wash(const canvas::Colour& colour, double a) {
    return colour.withAlpha(a);
}

// A slow visible rate for a sounding frequency: the default carrier pulses at 1 Hz.
inline constexpr double visualHz(double freq) {
    return 0.4 + (freq / DEFAULT_CARRIER_HZ) * 0.6;
}

// The one easing of the instrument's visuals.
inline constexpr double approach(double current, double target, double k) {
    return current + (target - current) * k;
}

// Fills the whole layer (w × h CSS pixels) with the void at opacity a: trails fade by this
// much each frame.
void dissolve(canvas::Canvas2D& ctx, double w, double h, double a = 0.08);

// A node drawn as a star: a soft glow of radius 3r, a cross of half-length r and fainter
// diagonals, all scaled by the brightness (clamped to 0 ... 1; nothing at 0.01 or below).
void star(canvas::Canvas2D& ctx, double x, double y, double r, const canvas::Colour& colour,
          double brightness);

// A faint cross of half-length 8 px at the centre of the layer.
void reticle(canvas::Canvas2D& ctx, double w, double h);

// The width of a line of the monospace face at the given pixel size: every code point
// advances by 0.6 em, so a lens can tell whether a label fits without measuring it.
double monoTextWidth(std::string_view utf8, double pixelSize);

}  // namespace tovu::lenses
