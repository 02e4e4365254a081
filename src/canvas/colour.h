#pragma once
// Colours as the lenses write them: CSS colour strings parsed once into straight (not
// premultiplied) 8-bit RGB with a real alpha, so a frame never parses text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovu::canvas {

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    double a = 1;  // 0 ... 1

    // The same colour at opacity `alpha` (clamped to 0 ... 1).
    constexpr Colour withAlpha(double alpha) const {
        return Colour{r, g, b, alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha)};
    }
    friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

// 0xRRGGBB, opaque.
constexpr Colour rgbHex(std::uint32_t rgb) {
    return Colour{static_cast<std::uint8_t>((rgb >> 16) & 0xff),
                  static_cast<std::uint8_t>((rgb >> 8) & 0xff),
                  static_cast<std::uint8_t>(rgb & 0xff), 1.0};
}

// Parses "#rgb", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)" and "rgba(r, g, b, a)" (channels
// 0 ... 255, clamped; alpha 0 ... 1, clamped). Anything else gives nothing, the way a canvas
// ignores an unparseable style.
std::optional<Colour> parseColour(std::string_view text);

}  // namespace tovu::canvas
