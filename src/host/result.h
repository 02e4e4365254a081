#pragma once
// A native command's outcome on the host side: the value, or the {code, message} error that
// crosses the bridge. Commands never throw across the bridge.
#include <utility>
#include <variant>

#include "platform/native_error.h"

namespace tovu::host {

using platform::NativeError;

template <class T>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(NativeError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const NativeError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, NativeError> state_;
};

// The error codes of the native commands.
namespace codes {
inline constexpr const char* DENIED = "denied";
inline constexpr const char* NOT_FOUND = "not-found";
inline constexpr const char* BAD_REQUEST = "bad-request";
inline constexpr const char* BAD_PATH = "bad-path";
inline constexpr const char* TOO_LARGE = "too-large";
inline constexpr const char* BAD_BASE64 = "bad-base64";
inline constexpr const char* IO = "io";
inline constexpr const char* NO_DATA_ROOT = "no-data-root";
inline constexpr const char* REVEAL_FAILED = "reveal-failed";
inline constexpr const char* DIALOG_FAILED = "dialog-failed";
}  // namespace codes

}  // namespace tovu::host
