/*
 * Reads a TOVU Edition wrapper into a ParsedEdition, then opens its token against the running
 * engine. parseEdition checks the wrapper in a fixed order: JSON object, format, token, document
 * version. Each of those checks refuses with an EditionError code. After them, presentation,
 * climate and signature go through normalising helpers that fall back instead of refusing.
 * openEdition takes a ParsedEdition, decodes the token strictly, picks the `by` key and checks the
 * detached signature against it. Text helpers count in UTF-16 code units so that cuts match
 * TEXT_LIMITS.
 */
#include "model/edition.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "core/text.h"
#include "engine/moment.h"
#include "engine/suites.h"
#include "model/edition_seal.h"

namespace tovu::model {

using core::Json;

namespace {

// One code for three cases: unparseable JSON, a wrapper with no usable token, and a token the
// engine cannot open.
constexpr std::string_view CORRUPT = "corrupt";

// The first unit of a surrogate pair; a trailing one after a cut means its partner was dropped.
bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The first `limit` code units; a surrogate pair the cut would split is left out whole, so
// the result stays well-formed text.
std::u16string cutUnits(std::u16string units, std::size_t limit) {
    if (units.size() <= limit) return units;
    units.resize(limit);
    // Example: "a" plus an emoji (two units) cut to 2 leaves "a" and a lone high surrogate, which
    // is popped, giving "a". The limit > 0 test keeps back() off an empty string.
    if (limit > 0 && isHighSurrogate(units.back())) units.pop_back();
    return units;
}

// Trims by the ECMAScript whitespace set; all-whitespace input gives an empty string because begin
// meets end.
std::u16string trimUnits(const std::u16string& units) {
    std::size_t begin = 0;
    std::size_t end = units.size();
    while (begin < end && core::isEcmaWhitespace(units[begin])) ++begin;
    while (end > begin && core::isEcmaWhitespace(units[end - 1])) --end;
    return units.substr(begin, end - begin);
}

// String(value) for the members of an engine claim; missing and null read as empty.
std::string claimText(const Json* value) {
    // Follows JavaScript String(): arrays join their elements with commas, recursively, so
    // [1,null,"a"] gives "1,,a", and any object gives "[object Object]".
    if (value == nullptr || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_number()) return core::numberToString(value->get<double>());
    if (value->is_array()) {
        std::string joined;
        for (std::size_t i = 0; i < value->size(); ++i) {
            if (i > 0) joined += ',';
            joined += claimText(&(*value)[i]);
        }
        return joined;
    }
    return "[object Object]";
}

// Only cuts; unlike cleanText it applies no NFKC, control-character or whitespace handling.
std::string cutText(std::string_view text, std::size_t limit) {
    return core::utf16ToUtf8(cutUnits(core::utf8ToUtf16(text), limit));
}

// A non-object or absent engine member gives no claim; missing members read as empty strings, each
// cut to 32 units.
std::optional<EngineClaim> readEngineClaim(const Json* engine) {
    if (engine == nullptr || !engine->is_object()) return std::nullopt;
    const auto field = [&](std::string_view key) {
        return cutText(claimText(core::jsonMember(*engine, key)), TEXT_LIMITS.engineClaim);
    };
    return EngineClaim{field("name"), field("version"), field("hash")};
}

Json engineClaimToJson(const std::optional<EngineClaim>& claim) {
    if (!claim) return nullptr;
    return Json{{"name", claim->name}, {"version", claim->version}, {"hash", claim->hash}};
}

// Anything core::isIntegerNumber rejects, or outside 0..MAX_SEQUENCE, gives no sequence rather
// than a clamped one.
std::optional<int> readSequence(const Json* value) {
    if (!core::isIntegerNumber(value)) return std::nullopt;
    const double number = value->get<double>();
    if (number < 0 || number > MAX_SEQUENCE) return std::nullopt;
    return static_cast<int>(number);
}

// Every rejected value gives 0, which Presentation reads as open-ended. Example: 43200.6 rounds to
// 43201, which is over the maximum, so the result is 0.
int readDuration(const Json* value) {
    if (!core::isFiniteNumber(value)) return 0;
    // Rounded first: 43200.4 s still names the twelve-hour maximum.
    const double seconds = core::roundHalfUp(value->get<double>());
    if (seconds < 0 || seconds > MAX_DURATION_SECONDS) return 0;
    return static_cast<int>(seconds);
}

// The recipe's m.by when it is a string. Any other shape gives empty, which openEdition treats as
// no sealer key.
std::string sealerKey(const Json& recipe) {
    const Json* stamp = core::jsonMember(recipe, "m");
    const Json* by = stamp != nullptr ? core::jsonMember(*stamp, "by") : nullptr;
    if (by != nullptr && by->is_string()) return by->get<std::string>();
    return {};
}

}  // namespace

EditionError::EditionError(std::string code, const std::string& message, Json detail)
    : TypedError(message), code_(std::move(code)), detail_(std::move(detail)) {}

Json EditionError::members() const {
    return Json{{"code", code_}, {"detail", detail_}};
}

// Control units are dropped before the whitespace test, so tab, LF and CR (all below 32) vanish
// instead of becoming spaces. "a\tb  c " gives "ab c": the tab is removed, the double space
// collapses and the end is trimmed.
std::string cleanText(std::string_view value, std::size_t limit) {
    const std::u16string normalised = core::utf8ToUtf16(core::nfkc(value));
    std::u16string collapsed;
    collapsed.reserve(normalised.size());
    bool inWhitespace = false;
    for (char16_t unit : normalised) {
        if (unit < 32 || unit == 127) continue;
        if (core::isEcmaWhitespace(unit)) {
            if (!inWhitespace) collapsed.push_back(u' ');
            inWhitespace = true;
            continue;
        }
        inWhitespace = false;
        collapsed.push_back(unit);
    }
    return core::utf16ToUtf8(cutUnits(trimUnits(collapsed), limit));
}

std::string cleanJsonText(const Json& value, std::size_t limit) {
    // A number or other non-string gives empty, not its text; callers then take their fallback.
    if (!value.is_string()) return {};
    return cleanText(value.get_ref<const std::string&>(), limit);
}

std::optional<std::string> normaliseArtwork(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    // Every accepted character is ASCII, so bytes and UTF-16 code units count alike.
    if (text.size() > MAX_ARTWORK_BYTES) return std::nullopt;
    // Matched by hand: a backtracking regex engine recurses once per character of a long
    // base64 run.
    constexpr std::string_view PREFIX = "data:image/";
    constexpr std::string_view MARKER = ";base64,";
    const std::string_view view(text);
    if (!view.starts_with(PREFIX)) return std::nullopt;
    std::string_view rest = view.substr(PREFIX.size());
    bool typed = false;
    // Tried in order; any other subtype, including "jpg", is refused.
    for (std::string_view type : {"png", "jpeg", "webp"}) {
        if (rest.starts_with(type) && rest.substr(type.size()).starts_with(MARKER)) {
            rest.remove_prefix(type.size() + MARKER.size());
            typed = true;
            break;
        }
    }
    // A recognised prefix with no payload after the marker is refused.
    if (!typed || rest.empty()) return std::nullopt;
    const bool base64 = std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
    if (!base64) return std::nullopt;
    // Returned exactly as given; only checked, never rewritten.
    return text;
}

// Example: "ab-cd_efgh12" keeps "abcdefgh12" (10 characters) and gives "ABCD·GH12". A key with
// fewer than eight kept characters gives empty, so the author stays blank.
std::string abbreviateKey(std::string_view key) {
    std::string kept;
    for (char c : key) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum) kept.push_back(c);
    }
    if (kept.size() < 8) return {};
    return core::toUpperAscii(kept.substr(0, 4)) + "\u00B7" +
           core::toUpperAscii(kept.substr(kept.size() - 4));
}

std::string editionId(std::string_view token) {
    return "ed-" + core::hex8(core::fnv1a(token));
}

// Example: "my__slow-night.TOVU" loses its extension and gives "my slow night". Spaces already in
// the name are kept as written, not collapsed.
std::string fileNameStem(std::string_view filename) {
    std::string name(filename);
    constexpr std::string_view EXTENSION = ".tovu";
    if (name.size() >= EXTENSION.size() &&
        core::toLowerAscii(name.substr(name.size() - EXTENSION.size())) == EXTENSION) {
        name.resize(name.size() - EXTENSION.size());
    }
    std::string spaced;
    for (char c : name) {
        const bool separator = c == '_' || c == '-';
        if (!separator) {
            spaced.push_back(c);
        } else if (spaced.empty() || spaced.back() != '\x01') {
            spaced.push_back('\x01');
        }
    }
    std::replace(spaced.begin(), spaced.end(), '\x01', ' ');
    // Through UTF-16 and back, so that ill-formed bytes of a file name become U+FFFD.
    return core::utf16ToUtf8(core::utf8ToUtf16(core::trimText(spaced)));
}

Presentation normalisePresentation(const Json& input, const PresentationFallbacks& fallbacks) {
    // Static so that the reference `in` stays valid for the whole function.
    static const Json EMPTY = Json::object();
    const Json& in = input.is_object() ? input : EMPTY;
    const auto text = [&](std::string_view key, std::size_t limit) {
        const Json* value = core::jsonMember(in, key);
        return value == nullptr ? std::string() : cleanJsonText(*value, limit);
    };
    Presentation p;
    const Json* key = core::jsonMember(in, "authorKey");
    // A string authorKey wins even when empty; the fallback is used only when the member is
    // missing or not a string. The key is cut but not cleaned, so its characters stay as written.
    p.authorKey = key != nullptr && key->is_string()
                      ? cutText(key->get_ref<const std::string&>(), TEXT_LIMITS.authorKey)
                      : cutText(fallbacks.authorKey, TEXT_LIMITS.authorKey);
    p.title = text("title", TEXT_LIMITS.title);
    // The fallback title is cleaned again here, so raw callers get the same rules as document
    // text.
    if (p.title.empty()) p.title = cleanText(fallbacks.title, TEXT_LIMITS.title);
    if (p.title.empty()) p.title = UNTITLED_TITLE;
    p.author = text("author", TEXT_LIMITS.author);
    // Needs authorKey set first: a missing author becomes the abbreviated key, or stays empty for
    // short keys.
    if (p.author.empty()) p.author = abbreviateKey(p.authorKey);
    p.description = text("description", TEXT_LIMITS.description);
    p.edition = text("edition", TEXT_LIMITS.edition);
    p.practice = text("practice", TEXT_LIMITS.practice);
    p.notes = text("notes", TEXT_LIMITS.notes);
    p.sequence = readSequence(core::jsonMember(in, "sequence"));
    p.duration = readDuration(core::jsonMember(in, "duration"));
    // An artwork that fails the rule leaves no artwork; it never refuses the Edition.
    if (const Json* artwork = core::jsonMember(in, "artwork"))
        p.artwork = normaliseArtwork(*artwork);
    // Anything other than an object leaves listening null; an object is passed through unchecked.
    if (const Json* listening = core::jsonMember(in, "listening");
        listening && listening->is_object()) {
        p.listening = *listening;
    }
    return p;
}

ParsedEdition parseEdition(std::string_view rawText, std::string_view filename) {
    Json wrapper;
    try {
        wrapper = core::parseJson(rawText);
    } catch (const std::exception&) {
        throw EditionError(std::string(CORRUPT), "This file is not a readable TOVU document.");
    }
    // Valid JSON that is not an object, such as an array, gets the same corrupt message as a parse
    // failure.
    if (!wrapper.is_object()) {
        throw EditionError(std::string(CORRUPT), "This file is not a readable TOVU document.");
    }
    const Json* format = core::jsonMember(wrapper, "format");
    const bool isString = format != nullptr && format->is_string();
    // Checked before the general format test so a session file gets its own code instead of
    // "not-tovu".
    if (isString && format->get_ref<const std::string&>() == SESSION_FORMAT) {
        throw EditionError("studio-session",
                           "This is a TOVU Studio working session, not a published Edition.");
    }
    if (!isString || format->get_ref<const std::string&>() != MOMENT_FORMAT) {
        throw EditionError("not-tovu", "This file is not a TOVU Edition.");
    }
    const Json* token = core::jsonMember(wrapper, "token");
    // Length counted in UTF-16 units; a missing, non-string or shorter token means the wrapper has
    // nothing to open.
    if (token == nullptr || !token->is_string() ||
        core::utf16Length(token->get_ref<const std::string&>()) < MIN_TOKEN_LENGTH) {
        throw EditionError(std::string(CORRUPT), "This Edition is missing its sealed state.");
    }
    const Json* v = core::jsonMember(wrapper, "v");
    // A missing or non-integer v reads as 1 and is accepted. Example: v = 3 throws
    // "future-document" with detail {documentVersion: 3, supported: 2}.
    const double version = core::isIntegerNumber(v) ? v->get<double>() : 1;
    if (version > DOCUMENT_VERSION) {
        throw EditionError("future-document", "This Edition was made with a newer version of TOVU.",
                           Json{{"documentVersion", version}, {"supported", DOCUMENT_VERSION}});
    }

    ParsedEdition edition;
    edition.token = token->get<std::string>();
    edition.id = editionId(edition.token);
    // sealedAt is set only for a finite number; anything else leaves it empty.
    if (const Json* sealed = core::jsonMember(wrapper, "sealed"); core::isFiniteNumber(sealed)) {
        edition.sealedAt = sealed->get<double>();
    }
    edition.engineClaim = readEngineClaim(core::jsonMember(wrapper, "engine"));
    edition.documentVersion = version;
    const Json* name = core::jsonMember(wrapper, "name");
    // The cleaned name, else the file name's stem. It reaches normalisePresentation only as the
    // fallback title, with an empty fallback author key.
    std::string title = name != nullptr ? cleanJsonText(*name, TEXT_LIMITS.title) : std::string();
    if (title.empty()) title = fileNameStem(filename);
    const Json* presentation = core::jsonMember(wrapper, "presentation");
    edition.presentation =
        normalisePresentation(presentation != nullptr ? *presentation : Json(), {title, ""});
    // Climate is normalised apart from presentation and keeps its status.
    NormalisedClimate climate = normaliseClimate(core::jsonMember(wrapper, "climate"));
    edition.climate = std::move(climate.climate);
    edition.climateStatus = climate.status;
    // Kept only as a string of at most MAX_SIGNATURE_TEXT bytes; otherwise left empty, which makes
    // openEdition report the Edition unverified.
    if (const Json* signature = core::jsonMember(wrapper, EDITION_SIGNATURE_MEMBER);
        signature != nullptr && signature->is_string() &&
        signature->get_ref<const std::string&>().size() <= MAX_SIGNATURE_TEXT)
        edition.signature = signature->get<std::string>();
    return edition;
}

OpenedEdition openEdition(const ParsedEdition& edition) {
    Json recipe;
    try {
        recipe = engine::openMoment(edition.token, {.strict = true});
    } catch (const engine::EngineMismatch& mismatch) {
        // The detail's sealed pin comes from the engine's mismatch when it carries one, else from
        // the file's own claim; current names the running engine.
        const Json sealed = mismatch.sealed().is_null() ? engineClaimToJson(edition.engineClaim)
                                                        : mismatch.sealed();
        const Json current{{"name", engine::ENGINE_NAME}, {"version", engine::ENGINE_VERSION}};
        throw EditionError(
            "incompatible",
            "This Edition needs a different version of TOVU to play exactly as it was made.",
            Json{{"sealed", sealed}, {"current", current}});
    } catch (const std::exception&) {
        throw EditionError(std::string(CORRUPT), "This Edition could not be opened safely.");
    }
    // The sealed recipe's key first, then the presentation's authorKey.
    std::string by = sealerKey(recipe);
    if (by.empty()) by = edition.presentation.authorKey;
    // Needs a non-empty key and a signature. A key that is only named in the presentation still
    // verifies only if the signature checks out with that key.
    const bool verified = !by.empty() && edition.signature &&
                          verifyTokenSignature(edition.token, by, *edition.signature);
    return {std::move(recipe), std::move(by), verified};
}

// Empty optionals are written as JSON null.
Json presentationToJson(const Presentation& p) {
    return Json{
        {"title", p.title},         {"author", p.author},
        {"authorKey", p.authorKey}, {"description", p.description},
        {"edition", p.edition},     {"practice", p.practice},
        {"notes", p.notes},         {"sequence", p.sequence ? Json(*p.sequence) : Json(nullptr)},
        {"duration", p.duration},   {"artwork", p.artwork ? Json(*p.artwork) : Json(nullptr)},
        {"listening", p.listening}};
}

Json parsedEditionToJson(const ParsedEdition& edition) {
    return Json{{"id", edition.id},
                {"token", edition.token},
                {"sealedAt", edition.sealedAt ? Json(*edition.sealedAt) : Json(nullptr)},
                {"engineClaim", engineClaimToJson(edition.engineClaim)},
                {"documentVersion", edition.documentVersion},
                {"presentation", presentationToJson(edition.presentation)},
                {"climate", climateToJson(edition.climate)},
                {"climateStatus", climateStatusName(edition.climateStatus)}};
}

}  // namespace tovu::model
