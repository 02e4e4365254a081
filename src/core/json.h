#pragma once
// JSON values and the one serializer every JSON text the system writes goes through.
// The serializer matches ECMAScript JSON.stringify: insertion order, shortest round-trip
// numbers (Number::toString), integers without a fraction, -0 as 0, non-finite as null,
// only the mandatory escapes (", \, control characters, lone surrogates as \uXXXX).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovu::core {

using Json = nlohmann::ordered_json;

// indent 0: compact, as JSON.stringify(value). indent > 0: JSON.stringify(value, null, indent).
std::string toJsonText(const Json& value, int indent = 0);

// ECMAScript Number::toString of a double ("1e+21", "0.1", "-0" printed as "0", "NaN").
std::string numberToString(double value);

// Parses JSON text as JSON.parse would: every number becomes a double (so 9007199254740993
// reads as 9007199254740992), key order is kept; a duplicate key keeps the last value.
// Throws JsonParseError on malformed text.
Json parseJson(std::string_view text);

class JsonParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tovu::core
