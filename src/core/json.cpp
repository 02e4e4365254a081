#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/text.h"

namespace tovu::core {
namespace {

// JSON.stringify clamps the indentation to ten spaces.
constexpr int MAX_INDENT = 10;
// Deeper documents are refused instead of exhausting the stack of the recursive parser and
// serializer; no document the system reads comes near it.
constexpr int MAX_PARSE_DEPTH = 1000;
// Array indices are the canonical decimal strings of 0 .. 2^32 - 2.
constexpr std::uint64_t MAX_ARRAY_INDEX = 4294967294ULL;

// ---------------------------------------------------------------------------------------------
// Number::toString

struct ShortestDecimal {
    std::string digits;  // no leading or trailing zeros
    int exponent;        // value = 0.digits × 10^exponent (ECMAScript's n)
};

// `value` finite and positive. std::to_chars without a precision gives the shortest digit
// string that reads back to the same double, ties to the closest, which is the digit string
// ECMAScript's Number::toString chooses.
ShortestDecimal shortestDecimal(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t ePos = text.find('e');

    ShortestDecimal decimal;
    decimal.digits.push_back(text[0]);
    if (ePos > 1) decimal.digits.append(text.substr(2, ePos - 2));

    std::string_view exponentText = text.substr(ePos + 1);
    const bool negative = exponentText.front() == '-';
    if (exponentText.front() == '-' || exponentText.front() == '+') exponentText.remove_prefix(1);
    int magnitude = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), magnitude);
    decimal.exponent = (negative ? -magnitude : magnitude) + 1;
    return decimal;
}

void appendExponent(std::string& out, int exponent) {
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
}

// Number::toString's layout of the digits s (k of them) for a value s × 10^(n−k).
void appendDecimal(std::string& out, const ShortestDecimal& decimal) {
    const std::string_view digits = decimal.digits;
    const int k = static_cast<int>(digits.size());
    const int n = decimal.exponent;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        const auto split = static_cast<std::size_t>(n);
        out += digits.substr(0, split);
        out.push_back('.');
        out += digits.substr(split);
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        appendExponent(out, n - 1);
    }
}

void appendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (value == 0) {
        out.push_back('0');
    } else if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
    } else {
        if (value < 0) out.push_back('-');
        appendDecimal(out, shortestDecimal(std::fabs(value)));
    }
}

// ---------------------------------------------------------------------------------------------
// Serializer

bool isArrayIndex(std::string_view key) {
    if (key.empty() || key.size() > 10) return false;
    if (key.size() > 1 && key[0] == '0') return false;
    std::uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= MAX_ARRAY_INDEX;
}

std::uint64_t arrayIndexValue(std::string_view key) {
    std::uint64_t value = 0;
    for (char c : key) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

using Member = std::pair<const std::string, Json>;

// An ECMAScript object lists its array-index keys first, in ascending order, then the other
// keys in insertion order; JSON.stringify and JSON.parse both follow that order.
std::vector<const Member*> propertyOrder(const Json::object_t& object) {
    std::vector<const Member*> indexed;
    std::vector<const Member*> named;
    for (const Member& member : object) {
        (isArrayIndex(member.first) ? indexed : named).push_back(&member);
    }
    std::sort(indexed.begin(), indexed.end(), [](const Member* a, const Member* b) {
        return arrayIndexValue(a->first) < arrayIndexValue(b->first);
    });
    indexed.insert(indexed.end(), named.begin(), named.end());
    return indexed;
}

bool needsNoEscaping(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

void appendUnitEscape(std::string& out, char16_t unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(unit >> shift) & 0xF]);
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// QuoteJSONString, working on UTF-16 code units as ECMAScript strings do.
void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    if (needsNoEscaping(text)) {
        out.append(text);
        out.push_back('"');
        return;
    }
    const std::u16string units = utf8ToUtf16(text);
    std::size_t runStart = 0;
    auto flushRun = [&](std::size_t end) {
        if (end > runStart) {
            out += utf16ToUtf8(std::u16string_view(units).substr(runStart, end - runStart));
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const char* shortEscape = nullptr;
        switch (unit) {
            case u'\b':
                shortEscape = "\\b";
                break;
            case u'\t':
                shortEscape = "\\t";
                break;
            case u'\n':
                shortEscape = "\\n";
                break;
            case u'\f':
                shortEscape = "\\f";
                break;
            case u'\r':
                shortEscape = "\\r";
                break;
            case u'"':
                shortEscape = "\\\"";
                break;
            case u'\\':
                shortEscape = "\\\\";
                break;
            default:
                break;
        }
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            ++i;
            continue;
        }
        const bool loneSurrogate = isHighSurrogate(unit) || isLowSurrogate(unit);
        if (shortEscape == nullptr && unit >= 0x20 && !loneSurrogate) continue;
        flushRun(i);
        if (shortEscape != nullptr) {
            out += shortEscape;
        } else {
            appendUnitEscape(out, unit);
        }
        runStart = i + 1;
    }
    flushRun(units.size());
    out.push_back('"');
}

class Serializer {
  public:
    explicit Serializer(int indent)
        : gap_(static_cast<std::size_t>(std::clamp(indent, 0, MAX_INDENT)), ' ') {}

    std::string run(const Json& value) {
        if (value.is_discarded()) throw TypeError("undefined has no JSON text");
        write(value);
        return std::move(out_);
    }

  private:
    void write(const Json& value) {
        switch (value.type()) {
            case Json::value_t::null:
            case Json::value_t::discarded:
                out_ += "null";
                break;
            case Json::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                break;
            case Json::value_t::number_integer:
                writeNumber(static_cast<double>(value.get<std::int64_t>()));
                break;
            case Json::value_t::number_unsigned:
                writeNumber(static_cast<double>(value.get<std::uint64_t>()));
                break;
            case Json::value_t::number_float:
                writeNumber(value.get<double>());
                break;
            case Json::value_t::string:
                appendQuoted(out_, value.get_ref<const std::string&>());
                break;
            case Json::value_t::array:
                writeArray(value);
                break;
            case Json::value_t::object:
                writeObject(value);
                break;
            case Json::value_t::binary:
                throw TypeError("binary values have no JSON text");
        }
    }

    void writeNumber(double number) {
        if (std::isfinite(number)) {
            appendNumber(out_, number);
        } else {
            out_ += "null";
        }
    }

    void writeArray(const Json& array) {
        if (array.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        ++depth_;
        bool first = true;
        for (const Json& element : array) {
            if (!first) out_.push_back(',');
            first = false;
            newLine();
            write(element);
        }
        --depth_;
        newLine();
        out_.push_back(']');
    }

    // A discarded member stands for an undefined property: JSON.stringify leaves it out.
    void writeObject(const Json& object) {
        bool first = true;
        out_.push_back('{');
        ++depth_;
        for (const Member* member : propertyOrder(object.get_ref<const Json::object_t&>())) {
            if (member->second.is_discarded()) continue;
            if (!first) out_.push_back(',');
            first = false;
            newLine();
            appendQuoted(out_, member->first);
            out_ += gap_.empty() ? ":" : ": ";
            write(member->second);
        }
        --depth_;
        if (!first) newLine();
        out_.push_back('}');
    }

    void newLine() {
        if (gap_.empty()) return;
        out_.push_back('\n');
        for (int i = 0; i < depth_; ++i) out_ += gap_;
    }

    std::string gap_;
    std::string out_;
    int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Parser (JSON.parse over UTF-8 text)

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    Json parseDocument() {
        skipWhitespace();
        Json value = parseValue(0);
        skipWhitespace();
        if (pos_ < text_.size()) failUnexpected();
        return value;
    }

  private:
    Json parseValue(int depth) {
        if (pos_ >= text_.size()) failEnd();
        switch (text_[pos_]) {
            case '{':
                return parseObject(depth + 1);
            case '[':
                return parseArray(depth + 1);
            case '"':
                return Json(parseString());
            case 't':
                return parseLiteral("true", Json(true));
            case 'f':
                return parseLiteral("false", Json(false));
            case 'n':
                return parseLiteral("null", Json(nullptr));
            default:
                return Json(parseNumber());
        }
    }

    Json parseObject(int depth) {
        checkDepth(depth);
        ++pos_;
        Json object = Json::object();
        skipWhitespace();
        if (consume('}')) return object;
        bool hasIndexKey = false;
        while (true) {
            skipWhitespace();
            if (peek() != '"') failUnexpected();
            std::string key = parseString();
            skipWhitespace();
            expect(':');
            skipWhitespace();
            hasIndexKey = hasIndexKey || isArrayIndex(key);
            // A repeated key keeps its first position and takes the last value, as in
            // ECMAScript's CreateDataProperty.
            object[key] = parseValue(depth);
            skipWhitespace();
            if (consume('}')) break;
            expect(',');
        }
        return hasIndexKey ? inPropertyOrder(object) : object;
    }

    static Json inPropertyOrder(const Json& object) {
        Json ordered = Json::object();
        for (const Member* member : propertyOrder(object.get_ref<const Json::object_t&>())) {
            ordered[member->first] = member->second;
        }
        return ordered;
    }

    Json parseArray(int depth) {
        checkDepth(depth);
        ++pos_;
        Json array = Json::array();
        skipWhitespace();
        if (consume(']')) return array;
        while (true) {
            skipWhitespace();
            array.push_back(parseValue(depth));
            skipWhitespace();
            if (consume(']')) break;
            expect(',');
        }
        return array;
    }

    std::string parseString() {
        ++pos_;  // opening quote
        std::u16string units;
        std::size_t runStart = pos_;
        auto flushRun = [&] { units += utf8ToUtf16(text_.substr(runStart, pos_ - runStart)); };
        while (true) {
            if (pos_ >= text_.size()) failEnd("Unterminated string in JSON");
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte == '"') break;
            if (byte < 0x20) fail("Bad control character in string literal in JSON");
            if (byte != '\\') {
                ++pos_;
                continue;
            }
            flushRun();
            ++pos_;
            units.push_back(parseEscape());
            runStart = pos_;
        }
        flushRun();
        ++pos_;  // closing quote
        return utf16ToUtf8(units);
    }

    char16_t parseEscape() {
        if (pos_ >= text_.size()) failEnd("Unterminated string in JSON");
        const char c = text_[pos_++];
        switch (c) {
            case '"':
                return u'"';
            case '\\':
                return u'\\';
            case '/':
                return u'/';
            case 'b':
                return u'\b';
            case 'f':
                return u'\f';
            case 'n':
                return u'\n';
            case 'r':
                return u'\r';
            case 't':
                return u'\t';
            case 'u':
                return parseHexUnit();
            default:
                --pos_;
                fail("Bad escaped character in JSON");
        }
    }

    char16_t parseHexUnit() {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) failEnd("Bad Unicode escape in JSON");
            const char c = text_[pos_];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) fail("Bad Unicode escape in JSON");
            unit = static_cast<char16_t>((unit << 4) | digit);
            ++pos_;
        }
        return unit;
    }

    double parseNumber() {
        const std::size_t start = pos_;
        consume('-');
        if (consume('0')) {
            // a leading zero stands alone
        } else if (isDigit(peek()) && peek() != '0') {
            skipDigits();
        } else {
            failUnexpected();
        }
        if (consume('.')) {
            if (!isDigit(peek())) failNumber();
            skipDigits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (!consume('+')) consume('-');
            if (!isDigit(peek())) failNumber();
            skipDigits();
        }
        return toDouble(text_.substr(start, pos_ - start));
    }

    // Correctly rounded like ECMAScript's StringToNumber, independent of the C locale; a
    // magnitude beyond the double range becomes ±Infinity, one below it ±0.
    static double toDouble(std::string_view literal) {
        double value = 0;
        const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (result.ec != std::errc::result_out_of_range) return value;
        const bool negative = literal.front() == '-';
        const double magnitude = exponentOfFirstDigit(literal) > 0 ? HUGE_VAL : 0.0;
        return negative ? -magnitude : magnitude;
    }

    // Decimal exponent of the leading non-zero digit of a literal that std::from_chars found
    // out of range (such a literal always has one).
    static long exponentOfFirstDigit(std::string_view literal) {
        const std::size_t ePos = literal.find_first_of("eE");
        const std::string_view mantissa = literal.substr(0, ePos);
        long exponent = 0;
        if (ePos != std::string_view::npos) {
            std::string_view text = literal.substr(ePos + 1);
            const bool negative = text.front() == '-';
            if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
            // Saturate: the digits may run to any length.
            for (char c : text) exponent = std::min(exponent * 10 + (c - '0'), 100000000L);
            if (negative) exponent = -exponent;
        }
        const std::size_t point = mantissa.find('.');
        const std::size_t intEnd = point == std::string_view::npos ? mantissa.size() : point;
        const std::size_t first = mantissa.find_first_of("123456789");
        if (first == std::string_view::npos) return 0;
        if (first < intEnd) return exponent + static_cast<long>(intEnd - first);
        return exponent - static_cast<long>(first - intEnd - 1);
    }

    Json parseLiteral(std::string_view word, Json value) {
        if (text_.substr(pos_, word.size()) != word) failUnexpected();
        pos_ += word.size();
        return value;
    }

    void skipWhitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    void skipDigits() {
        while (isDigit(peek())) ++pos_;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    bool consume(char c) {
        if (peek() != c || pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }

    void expect(char c) {
        if (!consume(c)) failUnexpected();
    }

    void checkDepth(int depth) const {
        if (depth > MAX_PARSE_DEPTH) fail("JSON nested too deeply");
    }

    [[noreturn]] void failUnexpected() const {
        if (pos_ >= text_.size()) failEnd();
        fail("Unexpected token in JSON");
    }

    [[noreturn]] void failNumber() const {
        if (pos_ >= text_.size()) failEnd();
        fail("No number after minus sign, fraction point or exponent in JSON");
    }

    [[noreturn]] void failEnd(const char* what = "Unexpected end of JSON input") const {
        throw JsonParseError(what);
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw JsonParseError(what + " at position " + std::to_string(pos_));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string numberToString(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

std::string toJsonText(const Json& value, int indent) {
    return Serializer(indent).run(value);
}

Json parseJson(std::string_view text) {
    return Parser(text).parseDocument();
}

}  // namespace tovu::core
