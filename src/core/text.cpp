#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tovu::core {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One decoded step: a scalar value (or, when tolerated, a surrogate code point) and the
// number of bytes it used. `valid` false means the bytes form one maximal ill-formed
// subpart, which stands for a single U+FFFD (the WHATWG Encoding rule, so our counts agree
// with a browser's TextDecoder).
struct DecodedStep {
    char32_t codePoint;
    std::size_t length;
    bool valid;
};

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

DecodedStep decodeStrictOrSurrogate(std::string_view text, std::size_t pos, bool allowSurrogates);

// With surrogates tolerated, only a complete 3-byte surrogate encoding differs from the
// strict reading; a truncated one splits into the same replacements a strict decoder makes.
DecodedStep decodeStep(std::string_view text, std::size_t pos, bool allowSurrogates) {
    const DecodedStep step = decodeStrictOrSurrogate(text, pos, allowSurrogates);
    if (step.valid || !allowSurrogates) return step;
    return decodeStrictOrSurrogate(text, pos, false);
}

DecodedStep decodeStrictOrSurrogate(std::string_view text, std::size_t pos, bool allowSurrogates) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t needed = 0;
    char32_t value = 0;
    // Bounds of the first continuation byte; they exclude overlongs, values above U+10FFFF
    // and (unless tolerated) the surrogate range.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED && !allowSurrogates) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {REPLACEMENT_CHARACTER, 1, false};
    }

    std::size_t length = 1;
    for (std::size_t i = 0; i < needed; ++i) {
        if (pos + length >= text.size()) return {REPLACEMENT_CHARACTER, length, false};
        const auto byte = static_cast<unsigned char>(text[pos + length]);
        const bool ok = i == 0 ? isContinuation(byte, low, high) : isContinuation(byte);
        if (!ok) return {REPLACEMENT_CHARACTER, length, false};
        value = (value << 6) | (byte & 0x3F);
        ++length;
    }
    return {value, length, true};
}

void appendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    const char32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedStep step = decodeStep(text, pos, true);
        appendUtf16(out, step.codePoint);
        pos += step.length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedStep step = decodeStep(text, pos, true);
        count += step.codePoint >= 0x10000 ? 2 : 1;
        pos += step.length;
    }
    return count;
}

namespace {

// Documents are mostly ASCII: skips eight bytes at a time while none has its high bit set.
std::size_t skipAscii(std::string_view text, std::size_t pos) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    std::uint64_t word = 0;
    for (; pos + sizeof word <= text.size(); pos += sizeof word) {
        std::memcpy(&word, text.data() + pos, sizeof word);
        if ((word & HIGH_BITS) != 0) break;
    }
    return pos;
}

}  // namespace

bool isWellFormedUtf8(std::string_view text) {
    for (std::size_t pos = skipAscii(text, 0); pos < text.size(); pos = skipAscii(text, pos)) {
        const DecodedStep step = decodeStep(text, pos, false);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

std::string decodeUtf8Bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < bytes.size()) {
        const DecodedStep step = decodeStep(bytes, pos, false);
        if (step.valid) {
            out.append(bytes.substr(pos, step.length));
        } else {
            appendUtf8(out, REPLACEMENT_CHARACTER);
        }
        pos += step.length;
    }
    return out;
}

std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("NFKC unavailable: ") + u_errorName(status));
    }
    const std::u16string units = utf8ToUtf16(text);
    const icu::UnicodeString source(units.data(), static_cast<int32_t>(units.size()));
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("NFKC failed: ") + u_errorName(status));
    }
    return utf16ToUtf8(
        std::u16string_view(normalized.getBuffer(), static_cast<std::size_t>(normalized.length())));
}

std::string toUpperText(std::string_view text) {
    const std::u16string units = utf8ToUtf16(text);
    icu::UnicodeString upper(units.data(), static_cast<int32_t>(units.size()));
    upper.toUpper(icu::Locale::getRoot());
    return utf16ToUtf8(
        std::u16string_view(upper.getBuffer(), static_cast<std::size_t>(upper.length())));
}

std::string toLowerEnglish(std::string_view text) {
    const std::u16string units = utf8ToUtf16(text);
    icu::UnicodeString lowered(units.data(), static_cast<int32_t>(units.size()));
    lowered.toLower(icu::Locale::getUS());
    return utf16ToUtf8(
        std::u16string_view(lowered.getBuffer(), static_cast<std::size_t>(lowered.length())));
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool isEcmaWhitespace(char32_t codePoint) {
    if (codePoint >= 0x09 && codePoint <= 0x0D) return true;
    if (codePoint >= 0x2000 && codePoint <= 0x200A) return true;
    switch (codePoint) {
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
            return false;
    }
}

}  // namespace tovu::core
