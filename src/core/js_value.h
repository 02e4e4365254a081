#pragma once
// JavaScript's conversions of a JSON value, as a recipe or document written by a script means
// them: ToNumber, ToBoolean, ToString and String.prototype.trim, and the readings built on them.
// Values come from strangers: every function accepts any JSON, and a `const Json*` of nullptr
// stands for an absent member (undefined).
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovu::core {

// ECMAScript ToNumber: numbers as they are, numeric text converted ("  16 " -> 16, "" -> 0,
// "0x10" -> 16, "abc" -> NaN), true/false -> 1/0, null -> 0, [] -> 0, [x] -> ToNumber(x),
// objects and absent members -> NaN.
double toNumber(const Json* value);
// ECMAScript ToBoolean: false for absent, null, false, 0, NaN and ""; true otherwise.
bool isTruthy(const Json* value);
// True when the value converts to a finite number ("a numeric string converts").
bool convertsToFinite(const Json* value);
// Number.isInteger: a JSON number (not text) with an integral finite value.
bool isIntegerNumber(const Json* value);
// A JSON number (not text) that is finite.
bool isFiniteNumber(const Json* value);
// The converted number, or `fallback` when it is NaN ("missing or not a number"); infinities
// are kept for the clamp that follows.
double numberOr(const Json* value, double fallback);
// The converted number, or `fallback` when it is zero or NaN.
double nonZeroNumberOr(const Json* value, double fallback);
// The converted number, or `fallback` when it is not finite.
double finiteOr(const Json* value, double fallback);
// ECMAScript ToString, as text concatenation writes a value: absent -> "undefined",
// null -> "null", numbers in their shortest form, [1,2] -> "1,2", objects -> "[object Object]".
std::string toText(const Json* value);
// String.prototype.trim: strips ECMAScript white space and line terminators (ASCII space and
// controls, NBSP, U+FEFF, the Unicode space separators, U+2028/2029) from both ends.
std::string_view trimText(std::string_view text);

}  // namespace tovu::core
