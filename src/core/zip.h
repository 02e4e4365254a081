#pragma once
// Stored (uncompressed) ZIP archives and the CRC-32 they carry. An archive of a few rendered
// WAV files gains nothing from deflate, and stored entries keep the writer a page long and its
// output byte-exact: names UTF-8 (flag 0x0800), times and dates 0, no extra fields, no 64-bit
// extensions (each file and the whole archive stay below 4 GiB, the entries below 65536).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovu::core {

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF), as ZIP and PNG use it. `previous` continues a running checksum.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous = 0);

struct ZipEntry {
    std::string name;  // UTF-8, '/' between folders
    std::vector<std::uint8_t> data;
};

// The archive: each file's local header and data in the given order, then the central
// directory, then the end record. std::length_error when a file, the archive or the number of
// entries would need the 64-bit extensions.
std::vector<std::uint8_t> makeZip(std::span<const ZipEntry> files);

}  // namespace tovu::core
