#include "engine/recipe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/hash.h"

namespace tovu::engine {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();

Json voiceToJson(const RecipeVoice& voice) {
    return Json{{"on", voice.on},
                {"freq", voice.freq},
                {"wave", voice.wave},
                {"level", voice.level},
                {"pan", voice.pan}};
}

Json playedToJson(const PlayedState& played) {
    Json chord = nullptr;
    if (played.chord) {
        chord = Json{{"suite", played.chord->suite},
                     {"index", static_cast<double>(played.chord->index)}};
    }
    return Json{{"instrument", played.instrument}, {"mode", played.mode}, {"chord", chord}};
}

Json numbersToJson(const std::vector<double>& numbers) {
    Json out = Json::array();
    for (double n : numbers) out.push_back(n);
    return out;
}

Json cycleToJson(const std::optional<CycleState>& cycle) {
    if (!cycle) return nullptr;
    return Json{{"on", cycle->on}, {"grid", numbersToJson(cycle->grid)}};
}

Json suiteToJson(const std::optional<SuiteState>& suite) {
    if (!suite) return nullptr;
    return Json{{"id", suite->id},
                {"clock", suiteClockToJson(suite->clock)},
                {"chord", static_cast<double>(suite->chord)}};
}

// ---- UTF-8 code points at the ends of a text, for trimming

// Decodes the code point starting at `pos`; returns its byte length, 0 when ill-formed.
std::size_t codePointAt(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : 0;
    if (length == 0 || pos + length > text.size()) return 0;
    cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : (b0 & 0x0F);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b >> 6) != 0x2) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return length;
}

bool isJsWhitespace(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Every JavaScript white space character is one, two or three UTF-8 bytes long.
std::size_t trailingWhitespaceLength(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        char32_t cp = 0;
        const std::size_t start = text.size() - length;
        if (codePointAt(text, start, cp) == length && isJsWhitespace(cp)) return length;
    }
    return 0;
}

// ---- StringToNumber

double parseRadixInteger(std::string_view digits, int radix) {
    if (digits.empty()) return NOT_A_NUMBER;
    double value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= radix) return NOT_A_NUMBER;
        value = value * radix + digit;
    }
    return value;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal exponent of the first significant digit (for telling overflow from underflow).
int leadingExponent(std::string_view literal) {
    int exponent = 0;
    const std::size_t e = literal.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view text = literal.substr(e + 1);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        long long parsed = 0;
        std::from_chars(text.data(), text.data() + text.size(), parsed);
        exponent = static_cast<int>(std::clamp(parsed, -100000LL, 100000LL));
        literal = literal.substr(0, e);
    }
    const std::size_t dot = std::min(literal.find('.'), literal.size());
    const std::size_t firstNonZero = literal.find_first_of("123456789");
    if (firstNonZero == std::string_view::npos) return -100000;
    if (firstNonZero < dot) return exponent + static_cast<int>(dot - firstNonZero) - 1;
    return exponent - static_cast<int>(firstNonZero - dot);
}

// StrDecimalLiteral: digits with an optional fraction and exponent, or a fraction alone.
bool isDecimalLiteral(std::string_view text) {
    std::size_t i = 0;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
    }
    if (mantissaDigits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i == start) return false;
    }
    return i == text.size();
}

double stringToNumber(std::string_view raw) {
    std::string_view text = trimText(raw);
    if (text.empty()) return 0;
    if (text.size() > 2 && text[0] == '0') {
        const char prefix = text[1];
        if (prefix == 'x' || prefix == 'X') return parseRadixInteger(text.substr(2), 16);
        if (prefix == 'o' || prefix == 'O') return parseRadixInteger(text.substr(2), 8);
        if (prefix == 'b' || prefix == 'B') return parseRadixInteger(text.substr(2), 2);
    }
    double sign = 1;
    if (text.front() == '+' || text.front() == '-') {
        sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    if (text == "Infinity") return sign * INFINITE;
    if (!isDecimalLiteral(text)) return NOT_A_NUMBER;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        value = leadingExponent(text) > 0 ? INFINITE : 0.0;
    }
    return sign * value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Json suiteClockToJson(const SuiteClock& clock) {
    switch (clock.kind) {
        case SuiteClock::Kind::Bpm:
            return "bpm";
        case SuiteClock::Kind::Seconds:
            return clock.seconds;
        case SuiteClock::Kind::Breath:
            break;
    }
    return "breath";
}

Json recipeToJson(const Recipe& r) {
    Json voices = Json::array();
    for (const RecipeVoice& voice : r.voices) voices.push_back(voiceToJson(voice));
    Json ambience = Json::array();
    for (const AmbienceLayer& layer : r.ambience) {
        ambience.push_back(Json{{"id", layer.id}, {"url", layer.url}, {"level", layer.level}});
    }
    Json out = Json::object();
    out["v"] = static_cast<double>(r.v);
    out["material"] = r.material;
    out["figure"] = r.figure;
    out["played"] = playedToJson(r.played);
    out["voices"] = std::move(voices);
    out["suiteSpread"] = r.suiteSpread;
    out["beat"] = r.beat;
    out["beatMode"] = r.beatMode;
    out["ambience"] = std::move(ambience);
    out["detune"] = r.detune;
    out["drive"] = r.drive;
    out["cutoff"] = r.cutoff;
    out["resonance"] = r.resonance;
    out["chamber"] = r.chamber;
    out["chamberIR"] = r.chamberIR;
    out["echo"] = r.echo;
    out["echoTime"] = r.echoTime;
    out["shimmer"] = r.shimmer;
    out["masterTune"] = r.masterTune;
    out["bedLevel"] = r.bedLevel;
    out["inputLevel"] = r.inputLevel;
    out["cycle"] = cycleToJson(r.cycle);
    out["sculpt"] = numbersToJson(r.sculpt);
    out["arp"] = Json{{"dir", r.arp.dir},
                      {"subdiv", static_cast<double>(r.arp.subdiv)},
                      {"span", static_cast<double>(r.arp.span)},
                      {"gate", r.arp.gate}};
    out["suite"] = suiteToJson(r.suite);
    out["bpm"] = static_cast<double>(r.bpm);
    out["pitch"] = static_cast<double>(r.pitch);
    out["click"] = r.click;
    out["complexity"] = static_cast<double>(r.complexity);
    out["stems"] = Json{{"pedal", r.stems.pedal},
                        {"field", r.stems.field},
                        {"bass", r.stems.bass},
                        {"figure", r.stems.figure},
                        {"air", r.stems.air}};
    out["suiteWave"] = r.suiteWave;
    out["prophetReal"] = r.prophetReal;
    out["seance"] = Json{{"protocol", r.seance.protocol},
                         {"minutes", static_cast<double>(r.seance.minutes)},
                         {"vector", r.seance.vector}};
    out["breath"] =
        Json{{"inhale", r.breath.inhale}, {"hold", r.breath.hold}, {"exhale", r.breath.exhale}};
    out["lens"] = static_cast<double>(r.lens);
    return out;
}

Json defaultRecipeJson() {
    return recipeToJson(Recipe{});
}

// ---------------------------------------------------------------------------------------------

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* member(const Json* object, std::string_view key) {
    return object == nullptr ? nullptr : member(*object, key);
}

double toNumber(const Json* value) {
    if (value == nullptr) return NOT_A_NUMBER;
    switch (value->type()) {
        case Json::value_t::number_float:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return value->get<double>();
        case Json::value_t::boolean:
            return value->get<bool>() ? 1 : 0;
        case Json::value_t::null:
            return 0;
        case Json::value_t::string:
            return stringToNumber(value->get_ref<const std::string&>());
        case Json::value_t::array:
            // ToPrimitive of an array is its joined text: "" for [], the element's for [x].
            if (value->empty()) return 0;
            if (value->size() == 1) return toNumber(&value->front());
            return NOT_A_NUMBER;
        default:
            return NOT_A_NUMBER;
    }
}

bool isTruthy(const Json* value) {
    if (value == nullptr) return false;
    switch (value->type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value->get<bool>();
        case Json::value_t::number_float:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            const double n = value->get<double>();
            return n != 0 && !std::isnan(n);
        }
        case Json::value_t::string:
            return !value->get_ref<const std::string&>().empty();
        default:
            return true;
    }
}

bool convertsToFinite(const Json* value) {
    return std::isfinite(toNumber(value));
}

bool isFiniteNumber(const Json* value) {
    return value != nullptr && value->is_number() && std::isfinite(value->get<double>());
}

bool isIntegerNumber(const Json* value) {
    if (!isFiniteNumber(value)) return false;
    const double n = value->get<double>();
    return std::trunc(n) == n;
}

bool isOneOf(std::string_view value, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

bool isOneOf(const Json* value, std::span<const std::string_view> names) {
    return value != nullptr && value->is_string() &&
           isOneOf(std::string_view(value->get_ref<const std::string&>()), names);
}

double clampTo(double value, Range range) {
    if (std::isnan(value)) return range.min;
    return std::clamp(value, range.min, range.max);
}

double numberOr(const Json* value, double fallback) {
    const double n = toNumber(value);
    return std::isfinite(n) ? n : fallback;
}

double nonZeroNumberOr(const Json* value, double fallback) {
    const double n = toNumber(value);
    return std::isfinite(n) && n != 0 ? n : fallback;
}

double roundTo2(double value) {
    return core::roundHalfUp(value * 100) / 100;
}

std::string_view trimText(std::string_view text) {
    while (!text.empty()) {
        char32_t cp = 0;
        const std::size_t length = codePointAt(text, 0, cp);
        if (length == 0 || !isJsWhitespace(cp)) break;
        text.remove_prefix(length);
    }
    while (const std::size_t length = trailingWhitespaceLength(text)) text.remove_suffix(length);
    return text;
}

std::vector<double> sculptPartials(const Json& entries) {
    std::vector<double> partials;
    if (!entries.is_array()) return partials;
    for (const Json& entry : entries) {
        if (partials.size() == MAX_SCULPT_PARTIALS) break;
        partials.push_back(clampTo(numberOr(&entry, 0), SCULPT_PARTIAL_RANGE));
    }
    const bool silent =
        std::all_of(partials.begin(), partials.end(), [](double p) { return p == 0; });
    if (silent) {
        if (partials.empty()) partials.push_back(0);
        partials.front() = 0.01;
    }
    return partials;
}

BreathRatio breathRatio(const Json& breath) {
    const BreathRatio defaults;
    auto positiveOr = [&](std::string_view key, double fallback) {
        const double n = toNumber(member(breath, key));
        return std::isfinite(n) && n > 0 ? n : fallback;
    };
    const double hold = toNumber(member(breath, "hold"));
    return BreathRatio{positiveOr("inhale", defaults.inhale),
                       std::isfinite(hold) && hold >= 0 ? hold : defaults.hold,
                       positiveOr("exhale", defaults.exhale)};
}

}  // namespace tovu::engine
