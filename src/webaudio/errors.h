#pragma once
// The DOMException kinds the Web Audio API throws besides TypeError and RangeError, as typed
// failures of this system (their errorClass() is the DOMException name).
#include "core/errors.h"

namespace tovu::webaudio {

class InvalidStateError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "InvalidStateError"; }
};

class NotSupportedError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "NotSupportedError"; }
};

class IndexSizeError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "IndexSizeError"; }
};

class InvalidAccessError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "InvalidAccessError"; }
};

}  // namespace tovu::webaudio
