#pragma once
// Small readers for JSON that comes from outside (documents, storage, tokens): they never throw
// on a wrong type, so a caller can treat "absent" and "not what I expected" alike.
#include <cmath>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace tovu::core {

// The member `key` of `object`, or nullptr when `object` is not an object or lacks it.
inline const Json* jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The same through an absent object (nullptr), so that lookups chain:
// jsonMember(jsonMember(recipe, "m"), "engine").
inline const Json* jsonMember(const Json* object, std::string_view key) {
    return object == nullptr ? nullptr : jsonMember(*object, key);
}

// The value when it is a JSON number (not text) with a finite value.
inline std::optional<double> finiteJsonNumber(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

}  // namespace tovu::core
