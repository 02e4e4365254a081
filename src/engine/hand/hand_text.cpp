/*
 * Turns doubles into status-line text, rounding half up through core::roundHalfUp before
 * formatting.
 */
#include "engine/hand/hand_text.h"

#include <charconv>
#include <cstdio>

#include "core/hash.h"

namespace tovu::engine::hand {

std::string numberText(double v) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    // to_chars with no precision writes the shortest text that reads back as the same double, and
    // 32 bytes holds any such text.
    return {buffer, result.ptr};
}

std::string percentText(double v01) {
    return numberText(core::roundHalfUp(v01 * 100));
}

std::string oneDecimal(double v) {
    char buffer[32];
    // Rounding to tenths before formatting makes 288.25 become 2882.5, then 2883, then "288.3", so
    // printf's own rounding never decides the digit.
    std::snprintf(buffer, sizeof buffer, "%.1f", core::roundHalfUp(v * 10) / 10);
    return buffer;
}

}  // namespace tovu::engine::hand
