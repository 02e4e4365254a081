#include "platform/native_error.h"

namespace tovu::platform {

core::Json NativeError::toJson() const {
    core::Json object = core::Json::object();
    object["code"] = code;
    object["message"] = message;
    return object;
}

NativeError normaliseNativeError(const core::Json& value, const std::string& fallback) {
    if (value.is_object()) {
        const auto code = value.find("code");
        const auto message = value.find("message");
        return {code != value.end() && code->is_string() ? code->get<std::string>() : "unknown",
                message != value.end() && message->is_string() ? message->get<std::string>()
                                                               : fallback};
    }
    if (value.is_string()) return {"unknown", value.get<std::string>()};
    return {"unknown", fallback};
}

}  // namespace tovu::platform
