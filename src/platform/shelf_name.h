#pragma once
// How a file name handed in by the interface becomes a safe name on a shelf, and which name
// a write actually uses when the shelf already holds one. Pure functions: the host's shelf
// write and the conformance door run exactly this code.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::platform {

// UTF-8 bytes a sanitised shelf name may take; a name at most this long is kept whole.
inline constexpr std::size_t SHELF_NAME_MAX_BYTES = 120;
// The highest number tried for "stem-N.ext" before a write without overwrite gives up.
inline constexpr int SHELF_NAME_MAX_NUMBER = 9999;

// Final path part only; reserved and control characters become '-'; trailing dots and spaces
// go; empty becomes "untitled"; device names (CON, COM1, ...) get a '_' prefix; longer names
// are cut to 120 bytes, keeping the extension and whole characters.
std::string sanitiseShelfName(std::string_view name);

struct ShelfNameChoice {
    std::string name;
    bool renamed = false;  // the chosen name differs from the sanitised one
};

// Sanitises `rawName` and picks the file name a shelf write uses. With `overwrite` the
// sanitised name; otherwise the sanitised name when `taken` says it is free, else the first
// free "stem-N.ext" for N = 2 .. 9999. nullopt when every one of those is taken: a write
// without overwrite never replaces a file.
std::optional<ShelfNameChoice> chooseShelfName(std::string_view rawName,
                                               const std::function<bool(const std::string&)>& taken,
                                               bool overwrite);

}  // namespace tovu::platform
