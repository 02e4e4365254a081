#include "canvas/colour.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tovu::canvas {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Colour> parseHex(std::string_view digits) {
    std::array<int, 8> d{};
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        d[i] = hexDigit(digits[i]);
        if (d[i] < 0) return std::nullopt;
    }
    auto byte = [](int hi, int lo) { return static_cast<std::uint8_t>(hi * 16 + lo); };
    if (digits.size() == 3) return Colour{byte(d[0], d[0]), byte(d[1], d[1]), byte(d[2], d[2]), 1};
    Colour c{byte(d[0], d[1]), byte(d[2], d[3]), byte(d[4], d[5]), 1};
    if (digits.size() == 8) c.a = byte(d[6], d[7]) / 255.0;
    return c;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<double> parseNumber(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// "r, g, b" or "r, g, b, a" inside rgb(...) / rgba(...).
std::optional<Colour> parseFunctional(std::string_view inner) {
    std::array<double, 4> v{0, 0, 0, 1};
    std::size_t count = 0;
    while (true) {
        const auto comma = inner.find(',');
        if (count == v.size()) return std::nullopt;
        const auto number = parseNumber(inner.substr(0, comma));
        if (!number) return std::nullopt;
        v[count++] = *number;
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
    }
    if (count != 3 && count != 4) return std::nullopt;
    auto channel = [](double x) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 255.0)));
    };
    return Colour{channel(v[0]), channel(v[1]), channel(v[2]), std::clamp(v[3], 0.0, 1.0)};
}

}  // namespace

std::optional<Colour> parseColour(std::string_view text) {
    text = trim(text);
    if (text.starts_with('#')) return parseHex(text.substr(1));
    for (const std::string_view prefix : {std::string_view{"rgba("}, std::string_view{"rgb("}}) {
        if (text.starts_with(prefix) && text.ends_with(')')) {
            return parseFunctional(text.substr(prefix.size(), text.size() - prefix.size() - 1));
        }
    }
    return std::nullopt;
}

}  // namespace tovu::canvas
