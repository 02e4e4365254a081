/*
 * Encodes recipes as plate tokens and reads them back, checking the engine contract they were
 * sealed under. encodeToken writes a recipe's JSON text as base64url. decodeToken reverses that
 * through a browser-style forgiving decode and checks the recipe's shape and version. sealMoment
 * stamps the current engine pin into the recipe's "m" member before encoding. In strict mode,
 * openMoment compares that pin's hash with the current engine or the legacy hash, normalising
 * genuine v1 recipes. The link helpers build and read addresses carrying a token, and extractToken
 * finds one in pasted text.
 */
#include "engine/moment.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/base64.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "core/text.h"
#include "engine/vocabulary.h"

namespace tovu::engine {

using core::isFiniteNumber;
using core::isIntegerNumber;
using core::isTruthy;
using core::jsonMember;
using core::toText;
using core::trimText;

namespace {

constexpr std::string_view NOT_A_TOKEN = "not a plate token";
// A shorter bare text is not taken as a token, so a short word of letters and digits is never
// mistaken for one.
constexpr std::size_t MIN_BARE_TOKEN_LENGTH = 16;

bool isBase64UrlChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Only the standard alphabet is accepted here; decodeToken maps '-' and '_' to '+' and '/' before
// calling in.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isAsciiWhitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The WHATWG "forgiving-base64 decode" a browser's atob applies: ASCII white space is
// dropped, up to two '=' are removed from a text whose length is a multiple of four, a length
// of 1 modulo 4 or any other character fails, and unused low bits of the last symbol are
// discarded.
std::vector<std::uint8_t> forgivingBase64Decode(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (char c : input) {
        if (!isAsciiWhitespace(c)) text.push_back(c);
    }
    if (text.size() % 4 == 0) {
        // Padding is dropped only when the whitespace-free length is a multiple of four. Any '='
        // left behind then fails as an invalid character.
        for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i) text.pop_back();
    }
    if (text.size() % 4 == 1) throw DecodeError("token is not base64url: invalid length");
    std::vector<std::uint8_t> bytes;
    // Upper bound: three bytes per full group of four symbols plus at most two for the rest.
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int value = base64Value(text[i]);
        if (value < 0) {
            throw DecodeError("token is not base64url: invalid character at offset " +
                              std::to_string(i));
        }
        // Six bits enter per symbol, and a byte leaves once eight are held. Two symbols of value
        // 16 give buffer 1040 at 12 bits, emit 1040 >> 4 = 65 and keep the low 4 bits, 0. Bits
        // left at the end are discarded.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    return bytes;
}

bool hashEquals(const Json* hash, std::string_view expected) {
    return hash != nullptr && hash->is_string() && hash->get_ref<const std::string&>() == expected;
}

bool isVersion(const Json& recipe, double version) {
    const Json* v = jsonMember(recipe, "v");
    return v != nullptr && v->is_number() && v->get<double>() == version;
}

std::string legacyInstrument(const Json& recipe) {
    // A truthy prophetReal wins over any wave. Otherwise the first voice's wave counts only when
    // it is one of BASIC_WAVES, and anything else falls back to "sine".
    if (isTruthy(jsonMember(recipe, "prophetReal"))) return "prophet1";
    const Json* voices = jsonMember(recipe, "voices");
    if (voices != nullptr && voices->is_array() && !voices->empty()) {
        const Json* wave = jsonMember(voices->front(), "wave");
        if (wave != nullptr && wave->is_string() &&
            std::find(BASIC_WAVES.begin(), BASIC_WAVES.end(),
                      wave->get_ref<const std::string&>()) != BASIC_WAVES.end()) {
            return wave->get<std::string>();
        }
    }
    return "sine";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded value decoding, as URLSearchParams reads it.
std::string formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The value of the first "?m=" or "&m=" followed by base64url characters.
std::optional<std::string> linkParameter(std::string_view text) {
    for (std::size_t pos = text.find("m="); pos != std::string_view::npos;
         pos = text.find("m=", pos + 1)) {
        // A match at the very start of the text or inside a longer name is skipped, and the search
        // goes on one character later. So is an "m=" with no base64url characters after it.
        if (pos == 0 || (text[pos - 1] != '?' && text[pos - 1] != '&')) continue;
        std::size_t end = pos + 2;
        while (end < text.size() && isBase64UrlChar(text[end])) ++end;
        if (end > pos + 2) return std::string(text.substr(pos + 2, end - pos - 2));
    }
    return std::nullopt;
}

std::optional<std::string> tokenMember(std::string_view text) {
    try {
        // Text that is not JSON, or has no string "token" member, answers nullopt rather than
        // throwing.
        const Json document = core::parseJson(text);
        const Json* token = jsonMember(document, "token");
        if (token != nullptr && token->is_string()) return token->get<std::string>();
    } catch (const core::JsonParseError&) {
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

EngineMismatch::EngineMismatch(const std::string& message, Json sealed, Json current)
    : TypedError(message), sealed_(std::move(sealed)), current_(std::move(current)) {}

Json EngineMismatch::members() const {
    return Json{{"sealed", sealed_}, {"current", current_}};
}

Json enginePinJson() {
    const EnginePin& pin = currentEnginePin();
    return Json{{"name", pin.name}, {"version", pin.version}, {"hash", pin.hash}};
}

std::string encodeToken(const Json& recipe) {
    const std::string text = core::toJsonText(recipe);
    return core::base64UrlEncode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Json decodeToken(std::string_view token, DecodeOptions options) {
    std::string b64(trimText(token));
    // Such a text can never decode; saying so is clearer than naming the padding it gets.
    const auto symbols =
        std::count_if(b64.begin(), b64.end(), [](char c) { return !isAsciiWhitespace(c); });
    if (symbols % 4 == 1) throw DecodeError("token is not base64url: invalid length");
    // Maps the URL-safe symbols onto the standard alphabet; the loop after pads with '=' to a
    // multiple of four, so a 10-symbol token gains two.
    for (char& c : b64) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (b64.size() % 4 != 0) b64.push_back('=');
    const std::vector<std::uint8_t> bytes = forgivingBase64Decode(b64);
    // The bytes are read as UTF-8 text before parsing; a JSON error becomes a DecodeError carrying
    // the parser's message.
    const std::string text = core::decodeUtf8Bytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    Json recipe;
    try {
        recipe = core::parseJson(text);
    } catch (const core::JsonParseError& error) {
        throw DecodeError(std::string("token is not JSON: ") + error.what());
    }
    const Json* voices = jsonMember(recipe, "voices");
    const Json* v = jsonMember(recipe, "v");
    // A token must carry a voices array and an integer v of at least 1; v 0 or 1.5 is not a token.
    const bool shaped =
        voices != nullptr && voices->is_array() && isIntegerNumber(v) && v->get<double>() >= 1;
    if (!shaped) throw DecodeError(std::string(NOT_A_TOKEN));
    // openMoment passes allowFuture. Strict opening then judges the version against the pin, and
    // non-strict opening returns any shaped version.
    if (!options.allowFuture && !isVersion(recipe, 1) && !isVersion(recipe, 2)) {
        throw DecodeError(std::string(NOT_A_TOKEN));
    }
    return recipe;
}

std::string sealMoment(const Json& recipe, const SealOptions& options) {
    if (!isVersion(recipe, RECIPE_VERSION)) {
        throw EngineMismatch("this engine seals recipe v" + std::to_string(RECIPE_VERSION) +
                             " only");
    }
    Json space = options.space;
    // With no space given, the width comes from suiteSpread when it is a finite number, else 0.5.
    if (space.is_null()) {
        const Json* spread = jsonMember(recipe, "suiteSpread");
        space = Json{{"width", isFiniteNumber(spread) ? spread->get<double>() : 0.5}};
    }
    Json sealed = recipe;
    // Any existing "m" member is replaced, so resealing stamps the current engine over the old
    // pin.
    sealed["m"] = Json{{"engine", enginePinJson()},
                       {"sealed", options.sealed},
                       {"space", space},
                       {"by", options.by}};
    return encodeToken(sealed);
}

Json openMoment(std::string_view token, OpenOptions options) {
    Json recipe = decodeToken(token, DecodeOptions{.allowFuture = true});
    // Non-strict opening skips every engine check.
    if (!options.strict) return recipe;
    const Json* pin = jsonMember(jsonMember(recipe, "m"), "engine");
    if (!isTruthy(pin)) throw EngineMismatch("this token carries no engine contract - refuse");
    const EnginePin& current = currentEnginePin();
    const Json* hash = jsonMember(*pin, "hash");
    // A matching hash still needs the current recipe version; the right pin at another v is
    // refused.
    if (hashEquals(hash, current.hash)) {
        if (!isVersion(recipe, RECIPE_VERSION)) {
            throw EngineMismatch(current.name + " " + current.version + " requires recipe v" +
                                     std::to_string(RECIPE_VERSION) +
                                     "; unknown or mismatched recipe refused",
                                 *pin, enginePinJson());
        }
        return recipe;
    }
    // The legacy hash is honoured only for a v1 recipe holding none of the V2_STATE_KEYS, and that
    // recipe returns normalised rather than as sealed.
    if (hashEquals(hash, LEGACY_ENGINE_HASH)) {
        if (!isGenuineV1Recipe(recipe)) {
            throw EngineMismatch(
                "legacy hash is accepted only for a genuine v1 recipe with no v2 state", *pin,
                enginePinJson());
        }
        return normalizeLegacyRecipe(recipe);
    }
    // Any other pin, including one without a hash, is refused with both pins attached as JSON.
    throw EngineMismatch("sealed against " + toText(jsonMember(*pin, "name")) + "@" +
                             toText(jsonMember(*pin, "version")) + " (" + toText(hash) +
                             "); this engine is " + current.version + " (" + current.hash +
                             ") - refuse",
                         *pin, enginePinJson());
}

bool isGenuineV1Recipe(const Json& recipe) {
    if (!isVersion(recipe, 1)) return false;
    for (std::string_view key : V2_STATE_KEYS) {
        if (jsonMember(recipe, key) != nullptr) return false;
    }
    return true;
}

Json normalizeLegacyRecipe(const Json& recipe) {
    if (!isGenuineV1Recipe(recipe)) {
        throw EngineMismatch("legacy hash requires a genuine inert v1 recipe");
    }
    Json normalized = recipe;
    // Fills the state a v1 recipe lacks with fixed values, taking the played instrument from
    // legacyInstrument, and marks the result with _legacyV1.
    normalized["material"] = "none";
    normalized["figure"] = "STILL";
    normalized["played"] =
        Json{{"instrument", legacyInstrument(recipe)}, {"mode", "field"}, {"chord", nullptr}};
    normalized["_legacyV1"] = true;
    return normalized;
}

std::string momentLink(std::string_view token, std::string_view pageAddress) {
    // Query and fragment are cut, then everything after the last '/'. So "dir/page.html?x" yields
    // "dir/index.html?" followed by the parameter and token. With no '/', the link starts at
    // index.html.
    std::string_view base = pageAddress.substr(0, pageAddress.find_first_of("?#"));
    const std::size_t slash = base.rfind('/');
    base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1);
    std::string link(base);
    link += "index.html?";
    link += MOMENT_PARAM;
    link += "=";
    link += token;
    return link;
}

std::optional<std::string> momentTokenFromUrl(std::string_view address) {
    const std::size_t question = address.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = address.substr(question + 1);
    query = query.substr(0, query.find('#'));
    // Walks the '&'-separated pairs in order and returns the first whose form-decoded name is
    // MOMENT_PARAM. A pair without '=' gives an empty token, and a later duplicate is never read.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const std::string name = formDecode(pair.substr(0, eq));
        if (name != MOMENT_PARAM) continue;
        return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<std::string> extractToken(std::string_view text) {
    const std::string_view trimmed = trimText(text);
    // Tried in order: a link parameter, then a JSON document's token member, then the whole
    // trimmed text as a bare token.
    if (auto fromLink = linkParameter(trimmed)) return fromLink;
    if (auto fromDocument = tokenMember(trimmed)) return fromDocument;
    const bool bare = trimmed.size() >= MIN_BARE_TOKEN_LENGTH &&
                      std::all_of(trimmed.begin(), trimmed.end(), isBase64UrlChar);
    if (bare) return std::string(trimmed);
    return std::nullopt;
}

}  // namespace tovu::engine
