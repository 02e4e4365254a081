#pragma once
// The working document: the Studio's editable file (format "tovu.session", extension .tovu),
// the complete current recipe, unsealed, wrapped with a title, timestamps and metadata. Its
// migration from version 0, its validation, and the file name a title gives.
//
// Documents come from strangers: every reader takes any JSON and answers a TovuDocumentError
// with a code, never a crash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace tovu::model {

using Json = core::Json;

inline constexpr std::string_view TOVU_FORMAT = "tovu.session";
inline constexpr int TOVU_VERSION = 1;
inline constexpr std::string_view TOVU_PRODUCT = "TOVU Studio";
inline constexpr std::string_view TOVU_FILTER_NAME = "TOVU document";
inline constexpr std::string_view TOVU_EXTENSION = "tovu";
inline constexpr std::size_t MAX_DOCUMENT_VOICES = 32;
// A document's file name keeps at most this many UTF-16 code units before ".tovu".
inline constexpr std::size_t DOCUMENT_NAME_UNITS = 90;

class TovuDocumentError : public core::TypedError {
  public:
    TovuDocumentError(std::string code, const std::string& message)
        : TypedError(message), code_(std::move(code)) {}
    std::string errorClass() const override { return "TovuDocumentError"; }
    nlohmann::ordered_json members() const override { return {{"code", code_}}; }
    const std::string& code() const { return code_; }

  private:
    std::string code_;
};

// The file name of a title: NFKC; '<', '>', ':', '"', '/', '\', '|', '?', '*' and control
// characters become '-'; trimmed; cut to 90 UTF-16 code units; trailing dots and spaces
// dropped; "untitled" when nothing is left; ".tovu" appended unless it already ends so in any
// letter case. `title` is converted to text as a script would (nullptr: the default
// "untitled").
std::string documentFilename(const Json* title);
std::string documentFilename(std::string_view title = "untitled");

// Version 0 (the recipe under `recipe`, members missing) becomes version 1; version 1 is copied.
Json migrateTovuDocument(const Json& input);
// Migrates, checks the state and its voice bank (1 to 32 voices, each an object whose `freq`
// converts to a finite number), trims the title ("Untitled" when empty or not text) and makes
// `metadata` an object.
Json validateTovuDocument(const Json& input);
// Parses the text as JSON, then validates.
Json parseTovuDocument(std::string_view text);

struct DocumentOptions {
    std::optional<std::string> title;
    std::optional<std::string> createdAt;
    std::optional<std::string> now;  // ISO text; the current time when absent
    Json engine = nullptr;           // the running engine pin, or null
    std::optional<Json> metadata;
};
// The document of a captured state (`invalid-state` unless it is an object with a `voices`
// array), validated.
Json createTovuDocument(const Json& state, const DocumentOptions& options = {});
// The same as text: JSON with two-space indentation.
std::string serializeTovuDocument(const Json& state, const DocumentOptions& options = {});

}  // namespace tovu::model
