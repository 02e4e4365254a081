#include "model/working_document.h"

#include <algorithm>

#include "core/clock.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "core/text.h"

namespace tovu::model {
namespace {

const char* const NOT_A_DOCUMENT = "This file is not a TOVU session document.";
const char* const NO_VERSION = "The TOVU document has no valid version.";
const char* const NO_STATE = "The TOVU document does not contain an instrument state.";
const char* const BAD_BANK = "The TOVU document has an invalid voice bank.";
const char* const BAD_VOICE = "The TOVU document contains an invalid voice.";
const char* const NOT_JSON = "The TOVU document is not valid JSON.";
const char* const BAD_STATE = "The current instrument state cannot be saved.";

[[noreturn]] void invalid(const char* message) {
    throw TovuDocumentError("invalid-document", message);
}

bool isReserved(char32_t c) {
    return c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
           c == '|' || c == '?' || c == '*';
}

const Json* member(const Json& object, std::string_view key) {
    return core::jsonMember(object, key);
}

bool hasVoices(const Json& state) {
    const Json* voices = member(state, "voices");
    return state.is_object() && voices != nullptr && voices->is_array();
}

}  // namespace

std::string documentFilename(const Json* title) {
    return documentFilename(title == nullptr ? std::string("untitled") : core::toText(title));
}

std::string documentFilename(std::string_view title) {
    std::u16string units = core::utf8ToUtf16(core::nfkc(title));
    for (char16_t& unit : units)
        if (isReserved(unit)) unit = u'-';
    // Trim ECMAScript white space at both ends.
    std::size_t start = 0;
    std::size_t end = units.size();
    while (start < end && core::isEcmaWhitespace(units[start])) ++start;
    while (end > start && core::isEcmaWhitespace(units[end - 1])) --end;
    units = units.substr(start, std::min(end - start, DOCUMENT_NAME_UNITS));
    while (!units.empty() && (units.back() == u'.' || units.back() == u' ')) units.pop_back();
    std::string name = units.empty() ? std::string("untitled") : core::utf16ToUtf8(units);
    const bool hasExtension =
        name.size() >= 5 &&
        core::toLowerAscii(std::string_view(name).substr(name.size() - 5)) == ".tovu";
    return hasExtension ? name : name + ".tovu";
}

Json migrateTovuDocument(const Json& input) {
    const Json* format = member(input, "format");
    if (!input.is_object() || format == nullptr || *format != TOVU_FORMAT) invalid(NOT_A_DOCUMENT);
    const Json* version = member(input, "version");
    if (!core::isIntegerNumber(version)) invalid(NO_VERSION);
    const double v = version->get<double>();
    if (v > TOVU_VERSION || v < 0)
        throw TovuDocumentError("unsupported-version", "This document uses version " +
                                                           core::toText(version) +
                                                           "; this build supports up to version " +
                                                           std::to_string(TOVU_VERSION) + ".");
    Json document = core::parseJson(core::toJsonText(input));
    if (v == TOVU_VERSION) return document;
    auto valueOr = [&](std::string_view key, Json fallback) {
        const Json* given = member(document, key);
        return given != nullptr && !given->is_null() ? *given : fallback;
    };
    const Json* title = member(document, "title");
    Json migrated = Json::object();
    migrated["format"] = std::string(TOVU_FORMAT);
    migrated["version"] = TOVU_VERSION;
    migrated["title"] = core::isTruthy(title) ? *title : Json("Untitled");
    migrated["createdAt"] = valueOr("createdAt", nullptr);
    migrated["savedAt"] = valueOr("savedAt", nullptr);
    migrated["instrument"] = valueOr("instrument", Json{{"product", std::string(TOVU_PRODUCT)}});
    migrated["state"] = valueOr("recipe", nullptr);
    migrated["metadata"] = valueOr("metadata", Json::object());
    return migrated;
}

Json validateTovuDocument(const Json& input) {
    Json document = migrateTovuDocument(input);
    const Json* state = member(document, "state");
    if (state == nullptr || !hasVoices(*state)) invalid(NO_STATE);
    const Json& voices = (*state)["voices"];
    if (voices.empty() || voices.size() > MAX_DOCUMENT_VOICES) invalid(BAD_BANK);
    for (const Json& voice : voices) {
        if (!voice.is_object() || !core::convertsToFinite(member(voice, "freq")))
            invalid(BAD_VOICE);
    }
    const Json* title = member(document, "title");
    std::string trimmed = title != nullptr && title->is_string()
                              ? std::string(core::trimText(title->get_ref<const std::string&>()))
                              : std::string();
    document["title"] = trimmed.empty() ? std::string("Untitled") : trimmed;
    const Json* metadata = member(document, "metadata");
    if (metadata == nullptr || !metadata->is_object()) document["metadata"] = Json::object();
    return document;
}

Json parseTovuDocument(std::string_view text) {
    Json parsed;
    try {
        parsed = core::parseJson(text);
    } catch (const core::JsonParseError&) {
        invalid(NOT_JSON);
    }
    return validateTovuDocument(parsed);
}

Json createTovuDocument(const Json& state, const DocumentOptions& options) {
    if (!hasVoices(state)) throw TovuDocumentError("invalid-state", BAD_STATE);
    const std::string now =
        options.now ? *options.now : core::isoTimestamp(core::nowMilliseconds());
    Json document = Json::object();
    document["format"] = std::string(TOVU_FORMAT);
    document["version"] = TOVU_VERSION;
    document["title"] = options.title ? *options.title : std::string("Untitled");
    document["createdAt"] = options.createdAt ? *options.createdAt : now;
    document["savedAt"] = now;
    document["instrument"] =
        Json{{"product", std::string(TOVU_PRODUCT)}, {"engine", options.engine}};
    document["state"] = core::parseJson(core::toJsonText(state));
    document["metadata"] = options.metadata ? *options.metadata : Json::object();
    return validateTovuDocument(document);
}

std::string serializeTovuDocument(const Json& state, const DocumentOptions& options) {
    return core::toJsonText(createTovuDocument(state, options), 2);
}

}  // namespace tovu::model
