#include "core/base64.h"

#include <array>

namespace tovu::core {
namespace {

constexpr std::string_view STANDARD_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable makeDecodeTable(std::string_view alphabet) {
    DecodeTable table{};
    for (auto& entry : table) entry = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr DecodeTable STANDARD_DECODE = makeDecodeTable(STANDARD_ALPHABET);
constexpr DecodeTable URL_DECODE = makeDecodeTable(URL_ALPHABET);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(alphabet[(group >> 6) & 0x3F]);
        out.push_back(alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    if (rest == 2) out.push_back(alphabet[(group >> 6) & 0x3F]);
    if (pad) out.append(rest == 1 ? "==" : "=");
    return out;
}

std::optional<Bytes> failure(std::string* error, std::string description) {
    if (error != nullptr) *error = std::move(description);
    return std::nullopt;
}

// Decodes unpadded symbols (length not 1 modulo 4). `canonical` refuses a final symbol whose
// unused low bits are not zero, so that every byte string has exactly one accepted encoding.
std::optional<Bytes> decodeSymbols(std::string_view symbols, const DecodeTable& table,
                                   bool canonical, std::string* error) {
    if (symbols.size() % 4 == 1) return failure(error, "invalid length");
    Bytes out;
    out.reserve(symbols.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const std::int8_t value = table[static_cast<unsigned char>(symbols[i])];
        if (value < 0) return failure(error, "invalid character at offset " + std::to_string(i));
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    if (canonical && accumulator != 0) return failure(error, "non-zero trailing bits");
    return out;
}

std::size_t trailingPadding(std::string_view text) {
    std::size_t count = 0;
    while (count < text.size() && text[text.size() - 1 - count] == '=') ++count;
    return count;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, STANDARD_ALPHABET, true);
}

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, URL_ALPHABET, false);
}

std::optional<Bytes> base64Decode(std::string_view text, std::string* error) {
    if (text.size() % 4 != 0) return failure(error, "invalid length");
    const std::size_t padding = trailingPadding(text);
    if (padding > 2) return failure(error, "invalid padding");
    const std::string_view symbols = text.substr(0, text.size() - padding);
    if (padding > 0 && symbols.size() % 4 + padding != 4) {
        return failure(error, "invalid padding");
    }
    return decodeSymbols(symbols, STANDARD_DECODE, true, error);
}

// Read as a browser reads a base64url token: the missing '=' are restored and the result
// decoded forgivingly, so unused low bits of the last symbol are ignored.
std::optional<Bytes> base64UrlDecode(std::string_view text, std::string* error) {
    const std::size_t padding = trailingPadding(text);
    const std::string_view symbols = text.substr(0, text.size() - padding);
    const std::size_t needed = (4 - symbols.size() % 4) % 4;
    if (symbols.size() % 4 == 1) return failure(error, "invalid length");
    if (padding > needed) return failure(error, "invalid padding");
    return decodeSymbols(symbols, URL_DECODE, false, error);
}

}  // namespace tovu::core
