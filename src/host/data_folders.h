#pragma once
// Where the data folders live: the data root "TOVU" and its six shelves.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "host/result.h"

namespace tovu::host {

// The reverse-domain identifier; it names the per-user application-data folder of the last
// data-root fallback.
inline constexpr const char* APPLICATION_IDENTIFIER = "org.tovu.player";
// When set (not empty), this folder is the data root itself: tests and tooling point the
// program at a private folder with it.
inline constexpr const char* DATA_ROOT_ENVIRONMENT = "TOVU_DATA_ROOT";

struct Shelf {
    std::string_view key;     // the folder key of the bridge
    std::string_view folder;  // the folder name under the data root
};
// In the order the folders are created.
inline constexpr std::array<Shelf, 6> SHELVES = {{
    {"sessions", "Sessions"},
    {"banks", "Banks"},
    {"roomPrints", "Room Prints"},
    {"recordings", "Recordings"},
    {"exports", "Exports"},
    {"recovery", "Recovery"},
}};
// The folder name of a folder key; empty for an unknown key.
std::string_view shelfFolder(std::string_view key);

// Resolved anew by every command that needs it, so a folder that appears later is used.
using DataRootResolver = std::function<Result<std::filesystem::path>()>;

// The candidate folders, each empty when the platform cannot name it.
struct DataRootCandidates {
    std::string documents;  // the known Documents folder
    std::string home;       // the user's profile folder
    std::string appData;    // the per-user application-data folder
};

// documents/TOVU, else home/Documents/TOVU, else appData/<identifier>/TOVU, else no-data-root.
Result<std::filesystem::path> resolveDataRoot(const DataRootCandidates& candidates);

// The resolver the program uses: $TOVU_DATA_ROOT when set, else the candidates the platform
// names (QStandardPaths Documents, $HOME, the generic data folder).
DataRootResolver systemDataRoot();
// A fixed root (tests, fuzzing).
DataRootResolver fixedDataRoot(std::filesystem::path root);

// Path text for JSON: bytes that are not UTF-8 become U+FFFD.
std::string pathText(const std::filesystem::path& path);

}  // namespace tovu::host
