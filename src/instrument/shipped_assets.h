#pragma once
// Where the files shipped with the program live (the recorded rooms, the sample bank), found
// from the program's own location so that the folder it was started from never changes what
// is heard: a player opened from a file manager sounds the same room as one started in a
// terminal inside the source tree.
//
// The root plays the part of the source tree's `assets/` folder: it holds `chambers/`, `bank/`
// and the rest. It is the first of these that is a folder:
//   1. the folder named by the environment variable TOVU_ASSETS (packagers, tests); when set,
//      nothing else is tried, so a wrong override is reported rather than papered over;
//   2. `assets` beside the executable (the build tree, where the build links it);
//   3. `../share/tovu` from the executable's folder (an installed prefix).
// A missing root or a missing room is reported with "TOVU: " lines; the engine then sounds
// the synthesized room in place of each recorded room it cannot read.
//
// Thread contract: pure functions; call them from any thread.
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::instrument {

inline constexpr const char* ASSETS_ENVIRONMENT = "TOVU_ASSETS";
// Shipped assets are named as URLs under this prefix in recipes and manifests.
inline constexpr std::string_view ASSETS_URL_PREFIX = "assets/";

struct ShippedAssets {
    std::filesystem::path root;         // empty when no root was found
    std::vector<std::string> problems;  // what is missing, one sentence each

    // The file a shipped URL names ("assets/chambers/deep.mp3", "assets/bank/manifest.json"),
    // or a path relative to the root ("chambers/deep.mp3"). Empty without a root, and for a
    // URL that would leave the root.
    std::filesystem::path resolve(std::string_view url) const;
    // The recorded rooms' folder; empty without a root (the engine then has no recorded rooms).
    std::filesystem::path chambersDir() const;
    // The sample bank's folder; empty without a root.
    std::filesystem::path bankDir() const;
};

// Finds the root for the program at `executable` with the environment's override (null when
// unset), and checks that every recorded room is there.
ShippedAssets locateShippedAssets(const std::filesystem::path& executable,
                                  const char* environmentOverride);
// The same for the running process (/proc/self/exe and the real environment).
ShippedAssets locateShippedAssets();

// Writes each problem as one "TOVU: " line.
void reportShippedAssets(const ShippedAssets& assets, std::ostream& err);

}  // namespace tovu::instrument
