#include "core/zip.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "core/little_endian.h"

namespace tovu::core {
namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto CRC_TABLE = makeCrcTable();

constexpr std::uint16_t ZIP_VERSION = 20;
constexpr std::uint16_t UTF8_NAMES = 0x0800;
constexpr std::uint64_t ZIP32_LIMIT = std::numeric_limits<std::uint32_t>::max();

constexpr auto put16 = core::appendLe16;
constexpr auto put32 = core::appendLe32;
void putName(std::vector<std::uint8_t>& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous) {
    std::uint32_t c = previous ^ 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> makeZip(std::span<const ZipEntry> files) {
    if (files.size() >= 0xFFFF) throw std::length_error("makeZip: too many entries");
    std::uint64_t total = 22;
    for (const ZipEntry& file : files) {
        if (file.data.size() >= ZIP32_LIMIT || file.name.size() > 0xFFFF)
            throw std::length_error("makeZip: " + file.name + " is too large for an archive");
        total += 30 + 46 + 2 * file.name.size() + file.data.size();
    }
    if (total >= ZIP32_LIMIT) throw std::length_error("makeZip: the archive would pass 4 GiB");

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> crcs;
    for (const ZipEntry& file : files) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        crcs.push_back(crc32(file.data));
        const auto size = static_cast<std::uint32_t>(file.data.size());
        put32(out, 0x04034b50);
        put16(out, ZIP_VERSION);
        put16(out, UTF8_NAMES);
        put16(out, 0);  // stored
        put16(out, 0);  // time
        put16(out, 0);  // date
        put32(out, crcs.back());
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(file.name.size()));
        put16(out, 0);
        putName(out, file.name);
        out.insert(out.end(), file.data.begin(), file.data.end());
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ZipEntry& file = files[i];
        const auto size = static_cast<std::uint32_t>(file.data.size());
        put32(out, 0x02014b50);
        put16(out, ZIP_VERSION);  // made by
        put16(out, ZIP_VERSION);  // needed
        put16(out, UTF8_NAMES);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, crcs[i]);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(file.name.size()));
        put16(out, 0);  // extra
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, offsets[i]);
        putName(out, file.name);
    }
    const auto directorySize = static_cast<std::uint32_t>(out.size()) - directoryOffset;
    const auto count = static_cast<std::uint32_t>(files.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

}  // namespace tovu::core
