#pragma once
// Binary delivery to the host: bytes travel inside the JSON argument object as standard
// base64, encoded chunk by chunk so that no single step has to hold a giant intermediate.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tovu::platform {

// A multiple of 3, so that no chunk but the last carries padding and the concatenated
// encodings equal the encoding of the whole input.
inline constexpr std::size_t BINARY_CHUNK_BYTES = 8190;

// Standard base64 (RFC 4648, '=' padded) of `bytes`. `chunkBytes` must be an integer of at
// least 3 (else core::RangeError "chunkBytes must be at least 3."); it is rounded down to a
// multiple of 3. The result never depends on the chunk size.
std::string base64FromBytes(std::span<const std::uint8_t> bytes,
                            double chunkBytes = static_cast<double>(BINARY_CHUNK_BYTES));

// The type error for a value that is not bytes at all.
inline constexpr const char* NOT_BINARY_MESSAGE =
    "Binary delivery requires an ArrayBuffer or typed array.";

}  // namespace tovu::platform
