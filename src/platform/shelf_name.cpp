#include "platform/shelf_name.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace tovu::platform {
namespace {

constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";

bool isReservedDeviceName(std::string_view firstPart) {
    static const std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
    const std::string upper = core::toUpperAscii(firstPart);
    if (std::find(PLAIN.begin(), PLAIN.end(), upper) != PLAIN.end()) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a character boundary.
std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string shortened(const std::string& name) {
    if (name.size() <= SHELF_NAME_MAX_BYTES) return name;
    const std::size_t dot = name.rfind('.');
    // Room for the stem: 120 bytes less the dot and the extension. An extension that leaves no
    // room is not kept apart, so the result stays visible and within the limit.
    const std::size_t extensionBytes = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (dot == std::string::npos || extensionBytes >= SHELF_NAME_MAX_BYTES - 1) {
        return std::string(prefixWithinBytes(name, SHELF_NAME_MAX_BYTES - 1));
    }
    const std::string_view stem = std::string_view(name).substr(0, dot);
    return std::string(prefixWithinBytes(stem, SHELF_NAME_MAX_BYTES - 1 - extensionBytes)) +
           name.substr(dot);
}

}  // namespace

std::string sanitiseShelfName(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);

    std::string cleaned(name);
    for (char& c : cleaned) {
        if (static_cast<unsigned char>(c) < 0x20 || FORBIDDEN.find(c) != std::string_view::npos) {
            c = '-';
        }
    }
    // Cut to length first: a cut can end on a dot or leave only "." (a long run of bytes that
    // are not the start of a character), and a name must never be the folder itself.
    cleaned = shortened(cleaned);
    while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
    if (cleaned.empty()) cleaned = "untitled";

    if (isReservedDeviceName(std::string_view(cleaned).substr(0, cleaned.find('.')))) {
        cleaned.insert(0, "_");
        cleaned = shortened(cleaned);
    }
    return cleaned;
}

std::optional<ShelfNameChoice> chooseShelfName(std::string_view rawName,
                                               const std::function<bool(const std::string&)>& taken,
                                               bool overwrite) {
    const std::string sanitised = sanitiseShelfName(rawName);
    if (overwrite || !taken(sanitised)) return ShelfNameChoice{sanitised, false};

    const std::size_t dot = sanitised.rfind('.');
    std::string stem = dot == std::string::npos ? sanitised : sanitised.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : sanitised.substr(dot);
    if (stem.empty()) stem = "untitled";
    for (int number = 2; number <= SHELF_NAME_MAX_NUMBER; ++number) {
        std::string candidate = stem + "-" + std::to_string(number) + extension;
        if (!taken(candidate)) return ShelfNameChoice{std::move(candidate), true};
    }
    return std::nullopt;
}

}  // namespace tovu::platform
