#pragma once
// Little-endian integers appended to a byte buffer, as RIFF and ZIP headers store them.
#include <cstdint>
#include <vector>

namespace tovu::core {

inline void appendLe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

inline void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    appendLe16(out, v & 0xffff);
    appendLe16(out, v >> 16);
}

}  // namespace tovu::core
