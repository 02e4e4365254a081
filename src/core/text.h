#pragma once
// Text helpers. Strings are UTF-8 std::string; a lone UTF-16 surrogate is carried in its
// 3-byte generalised form (WTF-8) so that text from JSON round-trips unit for unit.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovu::core {

// UTF-8 (WTF-8 tolerated) to UTF-16 code units; an invalid byte becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
// UTF-16 code units to UTF-8; lone surrogates are kept in their 3-byte form.
std::string utf16ToUtf8(std::u16string_view units);
// Length in UTF-16 code units (what a JavaScript string's length would be).
std::size_t utf16Length(std::string_view text);
// True when `text` is well-formed UTF-8 (no lone surrogates, no overlongs).
bool isWellFormedUtf8(std::string_view text);
// Bytes read as a browser's TextDecoder("utf-8") reads them: a leading byte-order mark is
// dropped and each maximal ill-formed subpart (lone-surrogate encodings included) becomes
// U+FFFD. The result is well-formed UTF-8.
std::string decodeUtf8Bytes(std::string_view bytes);
// Unicode NFKC normalisation (ICU). Ill-formed input is first repaired with U+FFFD.
std::string nfkc(std::string_view text);
// ECMAScript white space and line terminators (what \s and String.prototype.trim match); all
// of them are in the BMP, so a UTF-16 code unit can be passed as it is.
bool isEcmaWhitespace(char32_t codePoint);
// Full Unicode upper-casing without a locale, as String.prototype.toUpperCase maps
// ("straße" -> "STRASSE"); lone surrogates pass through.
std::string toUpperText(std::string_view text);
// Full Unicode lower-casing with the rules of English (United States), as
// toLocaleLowerCase("en-US") gives it.
std::string toLowerEnglish(std::string_view text);
// ASCII-only case mapping; other bytes untouched.
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

}  // namespace tovu::core
