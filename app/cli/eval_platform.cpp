/*
 * Exposes platform helpers to the eval door: base64 text from bytes given as hex, a native failure
 * reduced to a {code, message} object, and shelf names sanitised or chosen against a list of names
 * already taken. Each op reads its JSON arguments and checks their types. Bad input throws
 * core::TypeError, core::RangeError or std::runtime_error before any platform call is made.
 * registerPlatformOps binds each op to the name it is called by.
 */
#include <set>

#include "cli/eval.h"
#include "core/base64.h"
#include "core/errors.h"
#include "platform/binary.h"
#include "platform/native_error.h"
#include "platform/shelf_name.h"

namespace tovu::cli {
namespace {

// Bytes come as hex text; anything else is not a byte buffer.
core::Bytes bytesOf(const Json& value) {
    // An empty result from parseHex means the value was not hex text. It is reported with the
    // platform's not-binary message.
    auto bytes = parseHex(value);
    if (!bytes) throw core::TypeError(platform::NOT_BINARY_MESSAGE);
    return std::move(*bytes);
}

Json base64FromBytesOp(const Json& args) {
    const core::Bytes bytes =
        bytesOf(args.contains("hex") ? args.at("hex") : requireArg(args, "value"));
    const Json chunkBytes =
        argOr(args, "chunkBytes", static_cast<double>(platform::BINARY_CHUNK_BYTES));
    if (!chunkBytes.is_number()) throw core::RangeError("chunkBytes must be at least 3.");
    return platform::base64FromBytes(bytes, chunkBytes.get<double>());
}

Json normaliseNativeErrorOp(const Json& args) {
    // A missing error becomes null. A fallback that is not text reaches the normaliser as an empty
    // string.
    const Json error = argOr(args, "error", nullptr);
    const Json fallback = argOr(args, "fallback", platform::DEFAULT_NATIVE_FAILURE);
    const platform::NativeError normalised = platform::normaliseNativeError(
        error, fallback.is_string() ? fallback.get<std::string>() : std::string());
    Json result = Json::object();
    result["code"] = normalised.code;
    // The normalised message is used when the error carried its own text or the fallback is text.
    // For error null with fallback 42, the message comes back as 42.
    const bool ownMessage = error.is_string() || (error.is_object() && error.contains("message") &&
                                                  error.at("message").is_string());
    // A fallback that is not text is passed through as given, as the interface would.
    result["message"] = ownMessage || fallback.is_string() ? Json(normalised.message) : fallback;
    return result;
}

// Returns a reference into args, so it is valid only while args lives. The op name prefixes the
// TypeError message.
const std::string& nameArg(const Json& args, const char* op) {
    const Json& name = requireArg(args, "name");
    if (!name.is_string()) throw core::TypeError(std::string(op) + ": name must be a string");
    return name.get_ref<const std::string&>();
}

Json chooseShelfNameOp(const Json& args) {
    const std::string& name = nameArg(args, "chooseShelfName");
    // The set removes duplicates from existing, and the taken lambda looks candidates up in it.
    std::set<std::string> existing;
    for (const Json& entry : argOr(args, "existing", Json::array())) {
        if (!entry.is_string()) throw core::TypeError("chooseShelfName: existing must list names");
        existing.insert(entry.get<std::string>());
    }
    // Only a boolean true enables overwrite. A value such as "yes" counts as false.
    const Json overwrite = argOr(args, "overwrite", false);
    const auto taken = [&existing](const std::string& candidate) {
        return existing.count(candidate) != 0;
    };
    const std::optional<platform::ShelfNameChoice> choice =
        platform::chooseShelfName(name, taken, overwrite.is_boolean() && overwrite.get<bool>());
    // No choice means every numbered candidate up to SHELF_NAME_MAX_NUMBER was taken.
    if (!choice) {
        throw std::runtime_error("every numbered name up to " +
                                 std::to_string(platform::SHELF_NAME_MAX_NUMBER) +
                                 " is already taken");
    }
    Json result = Json::object();
    result["name"] = choice->name;
    result["renamed"] = choice->renamed;
    return result;
}

}  // namespace

void registerPlatformOps(EvalRegistry& registry) {
    registry.add("base64FromBytes", base64FromBytesOp);
    registry.add("normaliseNativeError", normaliseNativeErrorOp);
    registry.add("sanitiseShelfName", [](const Json& args) -> Json {
        return platform::sanitiseShelfName(nameArg(args, "sanitiseShelfName"));
    });
    registry.add("chooseShelfName", chooseShelfNameOp);
}

}  // namespace tovu::cli
