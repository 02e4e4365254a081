#pragma once
// Typed failures shared by every layer. A typed failure carries the name of its class (the
// word a caller or the `tovu eval` door reports) and, optionally, extra members such as a
// `code` or the pins of an engine mismatch.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tovu::core {

class TypedError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    // "TypeError", "RangeError", "EditionError", ...
    virtual std::string errorClass() const = 0;
    // Extra members written after `message`, in this order (an object; empty when none).
    virtual nlohmann::ordered_json members() const { return nlohmann::ordered_json::object(); }
};

class TypeError : public TypedError {
  public:
    using TypedError::TypedError;
    std::string errorClass() const override { return "TypeError"; }
};

class RangeError : public TypedError {
  public:
    using TypedError::TypedError;
    std::string errorClass() const override { return "RangeError"; }
};

}  // namespace tovu::core
