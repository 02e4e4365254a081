/*
 * Finds the shipped-assets root from an ordered list of candidate folders, then checks that every
 * recorded room with a file is present, collecting each shortfall as one sentence in problems
 * instead of failing. resolve maps shipped URLs to paths that cannot leave the root, and the
 * report writes out the collected sentences.
 */
#include "instrument/shipped_assets.h"

#include <cstdlib>
#include <system_error>

#include "engine/chamber.h"

namespace tovu::instrument {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes an unreadable or missing path read as false instead of throwing.
bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// On failure the path comes back unchanged; otherwise it is normalised, so /opt/t/bin/../share
// becomes /opt/t/share.
fs::path absoluteOrSelf(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal();
}

// Joins as prose: one path alone, two as "a and b", three as "a, b and c".
std::string listed(const std::vector<fs::path>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
        text += paths[i].string();
    }
    return text;
}

// What a missing root means to a listener.
constexpr const char* ROOMS_FALL_BACK = "every recorded room sounds as the synthesized room";

}  // namespace

fs::path ShippedAssets::resolve(std::string_view url) const {
    if (root.empty()) return {};
    // The prefix is stripped once before normalising, so assets/../x becomes ../x and is refused
    // by the leading-dot-dot test; chambers/../../x also normalises to ../x.
    if (url.starts_with(ASSETS_URL_PREFIX)) url.remove_prefix(ASSETS_URL_PREFIX.size());
    const fs::path relative = fs::path(url).lexically_normal();
    // A shipped name never leaves the root: no absolute path, no way up.
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return {};
    if (*relative.begin() == "..") return {};
    return root / relative;
}

fs::path ShippedAssets::chambersDir() const {
    return resolve("chambers");
}

fs::path ShippedAssets::bankDir() const {
    return resolve("bank");
}

ShippedAssets locateShippedAssets(const fs::path& executable, const char* environmentOverride) {
    ShippedAssets assets;
    // An empty override counts as unset; a set one is the only candidate, and without it an
    // unknown executable leaves no candidates at all.
    const bool overridden = environmentOverride != nullptr && *environmentOverride != '\0';
    std::vector<fs::path> candidates;
    if (overridden) {
        candidates.push_back(absoluteOrSelf(environmentOverride));
    } else if (!executable.empty()) {
        const fs::path folder = absoluteOrSelf(executable).parent_path();
        candidates.push_back(folder / "assets");
        candidates.push_back((folder / ".." / "share" / "tovu").lexically_normal());
    }
    // The first candidate that is a folder wins.
    for (const fs::path& candidate : candidates) {
        if (isFolder(candidate)) {
            assets.root = candidate;
            break;
        }
    }
    if (assets.root.empty()) {
        if (overridden) {
            assets.problems.push_back(std::string("the shipped assets folder ") +
                                      candidates.front().string() + " named by " +
                                      ASSETS_ENVIRONMENT + " is not a folder; " + ROOMS_FALL_BACK);
        } else if (candidates.empty()) {
            assets.problems.push_back(std::string("the program cannot tell where it is installed, "
                                                  "so its shipped assets are not found; ") +
                                      ROOMS_FALL_BACK);
        } else {
            assets.problems.push_back("shipped assets not found (looked in " + listed(candidates) +
                                      "); " + ROOMS_FALL_BACK);
        }
        return assets;
    }
    for (const engine::Room& room : engine::CHAMBERS) {
        // Rooms with no file are synthesized and need nothing on disk; a missing file is reported
        // but the root is still kept.
        if (room.file.empty()) continue;
        const fs::path file = assets.chambersDir() / std::string(room.file);
        if (!isFile(file)) {
            assets.problems.push_back("the recorded room " + std::string(room.id) +
                                      " is missing (" + file.string() +
                                      "); the synthesized room sounds instead");
        }
    }
    return assets;
}

ShippedAssets locateShippedAssets() {
    std::error_code ec;
    // When reading the /proc link fails the executable is empty, which leads to the cannot-tell
    // report unless an override is set.
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) executable.clear();
    return locateShippedAssets(executable, std::getenv(ASSETS_ENVIRONMENT));
}

void reportShippedAssets(const ShippedAssets& assets, std::ostream& err) {
    for (const std::string& problem : assets.problems) err << "TOVU: " << problem << "\n";
}

}  // namespace tovu::instrument
