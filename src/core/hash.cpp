#include "core/hash.h"

#include <cmath>
#include <cstdint>

#include "core/text.h"

namespace tovu::core {
namespace {

constexpr std::uint32_t FNV_OFFSET_BASIS = 0x811c9dc5u;
constexpr std::uint32_t FNV_PRIME = 0x01000193u;

constexpr double LCG_MULTIPLIER = 1103515245.0;
constexpr double LCG_INCREMENT = 12345.0;
constexpr double TWO_TO_32 = 4294967296.0;

constexpr std::uint32_t MULBERRY_INCREMENT = 0x6D2B79F5u;

// ECMAScript ToUint32: truncate toward zero, then the mathematical remainder modulo 2^32.
// fmod is exact, so this holds for every double, including those above 2^53.
std::uint32_t toUint32(double value) {
    if (!std::isfinite(value)) return 0;
    const double whole = std::trunc(value);
    // Within ±2^63 the two's-complement wrap of the integer is exactly x mod 2^32 and costs a
    // cast instead of a division; the seeded room generator runs this half a million times.
    if (std::fabs(whole) < 9223372036854775808.0)
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
    double remainder = std::fmod(whole, TWO_TO_32);
    if (remainder < 0) remainder += TWO_TO_32;
    return static_cast<std::uint32_t>(remainder);
}

}  // namespace

std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t hash = FNV_OFFSET_BASIS;
    for (const char16_t unit : utf8ToUtf16(text)) {
        hash ^= unit;
        hash *= FNV_PRIME;
    }
    return hash;
}

std::string hex8(std::uint32_t value) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = HEX[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::uint32_t lcgNext(double seed) {
    const double product = seed * LCG_MULTIPLIER;
    const double sum = product + LCG_INCREMENT;
    return toUint32(sum) & 0x7fffffffu;
}

std::uint32_t Mulberry32::nextUint32() {
    state_ += MULBERRY_INCREMENT;
    std::uint32_t t = state_;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
}

double Mulberry32::next() {
    return nextUint32() / TWO_TO_32;
}

double roundHalfUp(double value) {
    if (!std::isfinite(value)) return value;
    double rounded = std::floor(value);
    // value - floor(value) is exact for every double, so the half test sees the true
    // fraction (floor(value + 0.5) would round 0.49999999999999994 up to 1).
    if (value - rounded >= 0.5) rounded += 1.0;
    // Math.round keeps the sign of a zero result: -0.5 and -0 give -0.
    if (rounded == 0) return std::copysign(0.0, value);
    return rounded;
}

}  // namespace tovu::core
