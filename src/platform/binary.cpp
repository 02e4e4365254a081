#include "platform/binary.h"

#include <algorithm>
#include <cmath>

#include "core/base64.h"
#include "core/errors.h"

namespace tovu::platform {

std::string base64FromBytes(std::span<const std::uint8_t> bytes, double chunkBytes) {
    if (!std::isfinite(chunkBytes) || std::floor(chunkBytes) != chunkBytes || chunkBytes < 3) {
        throw core::RangeError("chunkBytes must be at least 3.");
    }
    // Anything beyond the input length behaves like one chunk; clamping keeps the cast exact.
    const double limited = std::min(chunkBytes, static_cast<double>(bytes.size()) + 3.0);
    const std::size_t chunk = static_cast<std::size_t>(limited) / 3 * 3;

    std::string encoded;
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
        const std::size_t length = std::min(chunk, bytes.size() - offset);
        encoded += core::base64Encode(bytes.subspan(offset, length));
    }
    return encoded;
}

}  // namespace tovu::platform
