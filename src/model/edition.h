#pragma once
// The Edition: the sealed document a listener opens. Its heart is an engine-pinned moment
// token; the wrapper around it adds inert presentation text, optional artwork and a visual
// climate. Editions come from strangers, so reading one never sounds anything and every
// refusal is an EditionError with a code that selects the listener's message; presentation
// and climate never cause a refusal, bad values fall back.
//
// Text taken from a document is plain text: it is cleaned and cut here and must be displayed
// as text, never interpreted as markup.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "model/climate.h"

namespace tovu::model {

inline constexpr std::string_view MOMENT_FORMAT = "tovu.moment";
inline constexpr std::string_view SESSION_FORMAT = "tovu.session";
// The wrapper's version, unrelated to the recipe's.
inline constexpr int DOCUMENT_VERSION = 2;
// Counted in characters of the data URL: a cover travels inside the file so that it survives
// being mailed, and the cap keeps a few hundred bytes of state from growing into megabytes.
inline constexpr std::size_t MAX_ARTWORK_BYTES = 192 * 1024;
inline constexpr std::size_t MIN_TOKEN_LENGTH = 16;
inline constexpr double MAX_DURATION_SECONDS = 43200;  // 12 hours
inline constexpr int MAX_SEQUENCE = 999;

// Limits in UTF-16 code units.
struct TextLimits {
    std::size_t title = 120;
    std::size_t author = 80;
    std::size_t description = 600;
    std::size_t edition = 120;
    std::size_t practice = 40;
    std::size_t notes = 600;
    std::size_t authorKey = 200;
    std::size_t engineClaim = 32;
};
inline constexpr TextLimits TEXT_LIMITS{};

inline constexpr std::string_view UNTITLED_TITLE = "Untitled state";

// A refused Edition. `code` selects the message the Player shows: "corrupt",
// "studio-session", "not-tovu", "future-document", "incompatible".
class EditionError : public core::TypedError {
  public:
    EditionError(std::string code, const std::string& message, core::Json detail = nullptr);
    std::string errorClass() const override { return "EditionError"; }
    core::Json members() const override;
    const std::string& code() const { return code_; }
    const core::Json& detail() const { return detail_; }

  private:
    std::string code_;
    core::Json detail_;
};

struct Presentation {
    std::string title;
    std::string author;
    std::string authorKey;
    std::string description;
    std::string edition;  // the collection the Edition belongs to
    std::string practice;
    std::string notes;
    std::optional<int> sequence;         // 0 … 999
    int duration = 0;                    // seconds; 0 is open-ended
    std::optional<std::string> artwork;  // a data URL that passed the artwork rule
    core::Json listening = nullptr;      // passed through, or null

    bool operator==(const Presentation&) const = default;
};

struct PresentationFallbacks {
    std::string title;
    std::string authorKey;
};

struct EngineClaim {
    std::string name;
    std::string version;
    std::string hash;

    bool operator==(const EngineClaim&) const = default;
};

struct ParsedEdition {
    std::string id;
    std::string token;
    std::optional<double> sealedAt;  // display only
    // What the file says it was sealed against; never trusted for playback.
    std::optional<EngineClaim> engineClaim;
    double documentVersion = 1;
    Presentation presentation;
    Climate climate;
    ClimateStatus climateStatus = ClimateStatus::Absent;
    // The detached signature of the token (edition_seal.h), when the file carries one as text.
    std::optional<std::string> signature;
};

struct OpenedEdition {
    core::Json recipe;  // for the one apply path
    std::string by;     // the sealer's key, else the presentation's author key, else empty
    // True only when the Edition's signature verifies over its token with the key `by` names:
    // naming a key proves nothing, anyone can write one into a file.
    bool signatureVerified = false;
};

// Reads the wrapper without sounding anything. `filename` is only used for the fallback
// title. Throws EditionError.
ParsedEdition parseEdition(std::string_view rawText, std::string_view filename = {});
// Opens the token strictly against the running engine. Throws EditionError: "incompatible"
// for an engine mismatch, "corrupt" for anything else.
OpenedEdition openEdition(const ParsedEdition& edition);

Presentation normalisePresentation(const core::Json& input, const PresentationFallbacks& fallbacks);

// Not a string: empty. Otherwise NFKC, control characters dropped (not turned into spaces),
// whitespace runs collapsed to one space, trimmed, cut to `limit` UTF-16 code units.
std::string cleanText(std::string_view value, std::size_t limit);
std::string cleanJsonText(const core::Json& value, std::size_t limit);
// The artwork rule: a png, jpeg or webp base64 data URL within MAX_ARTWORK_BYTES.
std::optional<std::string> normaliseArtwork(const core::Json& value);
// "ABCD·EFGH" from the first and last four ASCII letters and digits, or empty when fewer
// than eight.
std::string abbreviateKey(std::string_view key);
// "ed-" + FNV-1a of the token's UTF-16 code units: the one part of the file that cannot be
// casually edited, so a renamed or re-presented copy is the same Edition.
std::string editionId(std::string_view token);
// The title a file name gives: without a final ".tovu" (any case), runs of '_' and '-' as one
// space, trimmed.
std::string fileNameStem(std::string_view filename);

core::Json presentationToJson(const Presentation& presentation);
core::Json parsedEditionToJson(const ParsedEdition& edition);

}  // namespace tovu::model
