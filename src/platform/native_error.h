#pragma once
// What a native command failure looks like on the interface side, and how any rejection
// (a native error object, a plain refusal string from the bridge, anything else) becomes the
// one {code, message} pair the interface shows.
#include <string>

#include "core/json.h"

namespace tovu::platform {

inline constexpr const char* DEFAULT_NATIVE_FAILURE = "The native operation failed.";

// Every failure a native command reports: both members are plain text. Callers show
// `message` and never parse it.
struct NativeError {
    std::string code;
    std::string message;

    // {"code": ..., "message": ...}: exactly these two members, in this order.
    core::Json toJson() const;
    bool operator==(const NativeError&) const = default;
};

// The bridge's own refusal of a malformed call (unknown command, unknown folder key, wrong
// argument type). It travels as a plain string, never as a native error object.
struct BridgeRefusal {
    std::string text;
    bool operator==(const BridgeRefusal&) const = default;
};

// An object gives its string `code` (else "unknown") and its string `message` (else the
// fallback); a string gives code "unknown" and itself as message; anything else gives
// "unknown" and the fallback.
NativeError normaliseNativeError(const core::Json& value,
                                 const std::string& fallback = DEFAULT_NATIVE_FAILURE);

}  // namespace tovu::platform
