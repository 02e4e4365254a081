#pragma once
// Base64 (RFC 4648 section 4, with '=' padding) and base64url (section 5, no padding).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::core {

using Bytes = std::vector<std::uint8_t>;

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);

// Strict standard base64: length a multiple of 4, padding only at the end, no other
// characters. On failure returns nullopt and, when `error` is given, a short description.
std::optional<Bytes> base64Decode(std::string_view text, std::string* error = nullptr);
// base64url with or without trailing padding.
std::optional<Bytes> base64UrlDecode(std::string_view text, std::string* error = nullptr);

}  // namespace tovu::core
