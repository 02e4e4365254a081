#include "core/js_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace tovu::core {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();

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

// Every JavaScript white space character is one, two or three UTF-8 bytes long.
std::size_t trailingWhitespaceLength(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        char32_t cp = 0;
        const std::size_t start = text.size() - length;
        if (codePointAt(text, start, cp) == length && isEcmaWhitespace(cp)) return length;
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

double numberOr(const Json* value, double fallback) {
    const double n = toNumber(value);
    return std::isnan(n) ? fallback : n;
}

double nonZeroNumberOr(const Json* value, double fallback) {
    const double n = toNumber(value);
    return std::isnan(n) || n == 0 ? fallback : n;
}

double finiteOr(const Json* value, double fallback) {
    const double n = toNumber(value);
    return std::isfinite(n) ? n : fallback;
}

std::string toText(const Json* value) {
    if (value == nullptr) return "undefined";
    switch (value->type()) {
        case Json::value_t::string:
            return value->get<std::string>();
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value->get<bool>() ? "true" : "false";
        case Json::value_t::number_float:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return numberToString(value->get<double>());
        case Json::value_t::array: {
            std::string joined;
            for (std::size_t i = 0; i < value->size(); ++i) {
                if (i > 0) joined += ",";
                const Json& element = (*value)[i];
                if (!element.is_null()) joined += toText(&element);
            }
            return joined;
        }
        default:
            return "[object Object]";
    }
}

std::string_view trimText(std::string_view text) {
    while (!text.empty()) {
        char32_t cp = 0;
        const std::size_t length = codePointAt(text, 0, cp);
        if (length == 0 || !isEcmaWhitespace(cp)) break;
        text.remove_prefix(length);
    }
    while (const std::size_t length = trailingWhitespaceLength(text)) text.remove_suffix(length);
    return text;
}

}  // namespace tovu::core
