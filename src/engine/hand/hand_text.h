#pragma once
// Numbers as the grammar's status lines print them.
#include <string>

namespace tovu::engine::hand {

// The shortest decimal that reads back as the value (1.4, 2600, 0.25).
std::string numberText(double v);
// round(v × 100) as a whole number, without the sign.
std::string percentText(double v01);
// The value with exactly one decimal ("288.3").
std::string oneDecimal(double v);

}  // namespace tovu::engine::hand
