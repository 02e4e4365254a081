// Where the program finds its shipped assets: beside it in the build tree, in ../share/tovu
// when installed, or where TOVU_ASSETS says; never in the working directory; and what it says
// when they are missing.
#include "instrument/shipped_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../host/temp_folder.h"
#include "engine/chamber.h"

namespace tovu::instrument {
namespace {

namespace fs = std::filesystem;

class ShippedAssetsTest : public ::testing::Test {
  protected:
    // A folder holding the recorded rooms, without the ones named in `skip`.
    fs::path rooms(const fs::path& root, std::string_view skip = {}) {
        fs::create_directories(root / "chambers");
        for (const engine::Room& room : engine::CHAMBERS) {
            if (room.file.empty() || room.id == skip) continue;
            std::ofstream(root / "chambers" / std::string(room.file)) << "mp3";
        }
        return root;
    }

    host::testing::TempFolder folder_;
    const fs::path& temp_ = folder_.path();
};

TEST_F(ShippedAssetsTest, TheRootIsFoundFromTheProgramsLocation) {
    const fs::path build = rooms(temp_ / "build/app/assets");
    const fs::path installed = rooms(temp_ / "usr/share/tovu");
    rooms(temp_ / "cwd/assets");  // where a working directory would have led
    const fs::path started = fs::current_path();
    fs::current_path(temp_ / "cwd");
    struct Case {
        fs::path executable;
        fs::path root;
    };
    const Case cases[] = {
        {temp_ / "build/app/tovu", build},
        {temp_ / "usr/bin/tovu-player", installed},
        // A relative program path is taken from where it was started, once.
        {"../usr/bin/tovu", installed},
    };
    for (const Case& c : cases) {
        const ShippedAssets assets = locateShippedAssets(c.executable, nullptr);
        EXPECT_EQ(assets.root, c.root) << c.executable;
        EXPECT_TRUE(assets.problems.empty()) << c.executable << ": " << assets.problems.front();
        EXPECT_EQ(assets.chambersDir(), c.root / "chambers");
        EXPECT_EQ(assets.bankDir(), c.root / "bank");
    }
    fs::current_path(started);
    // The build tree's folder wins over an installed one beside it.
    rooms(temp_ / "build/share/tovu");
    EXPECT_EQ(locateShippedAssets(temp_ / "build/app/../app/tovu", nullptr).root, build);
}

TEST_F(ShippedAssetsTest, TheEnvironmentOverrideIsTheOnlyPlaceLookedAt) {
    rooms(temp_ / "build/app/assets");
    const fs::path packaged = rooms(temp_ / "packaged");
    ShippedAssets assets = locateShippedAssets(temp_ / "build/app/tovu", packaged.c_str());
    EXPECT_EQ(assets.root, packaged);
    EXPECT_TRUE(assets.problems.empty());

    // A wrong override is reported, not papered over with the folder beside the program.
    assets = locateShippedAssets(temp_ / "build/app/tovu", (temp_ / "nowhere").c_str());
    EXPECT_TRUE(assets.root.empty());
    EXPECT_TRUE(assets.chambersDir().empty());
    ASSERT_EQ(assets.problems.size(), 1u);
    EXPECT_NE(assets.problems[0].find((temp_ / "nowhere").string()), std::string::npos);
    EXPECT_NE(assets.problems[0].find("TOVU_ASSETS"), std::string::npos);

    // An empty value is no override.
    EXPECT_EQ(locateShippedAssets(temp_ / "build/app/tovu", "").root, temp_ / "build/app/assets");
}

TEST_F(ShippedAssetsTest, WhatIsMissingIsSaidOnTOVULines) {
    struct Case {
        const char* name;
        fs::path executable;
        std::vector<std::string> mentions;  // one per line, in order
    };
    rooms(temp_ / "partial/bin/assets", "deep");
    fs::create_directories(temp_ / "empty/bin/assets");
    const Case cases[] = {
        {"a copied program",
         temp_ / "copied/tovu",
         {"shipped assets not found (looked in " + (temp_ / "copied/assets").string() + " and " +
          (temp_ / "share/tovu").string() + ")"}},
        {"one room missing", temp_ / "partial/bin/tovu", {"the recorded room deep is missing ("}},
        {"an empty folder",
         temp_ / "empty/bin/tovu",
         {"room glass", "room deep", "room grain", "room shimmer"}},
        {"no program path", fs::path(), {"cannot tell where it is installed"}},
    };
    for (const Case& c : cases) {
        const ShippedAssets assets = locateShippedAssets(c.executable, nullptr);
        std::ostringstream err;
        reportShippedAssets(assets, err);
        std::istringstream lines(err.str());
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            ASSERT_LT(count, c.mentions.size()) << c.name << ": " << err.str();
            EXPECT_TRUE(line.starts_with("TOVU: ")) << c.name << ": " << line;
            EXPECT_NE(line.find(c.mentions[count]), std::string::npos) << c.name << ": " << line;
            EXPECT_NE(line.find("synthesized room"), std::string::npos) << c.name << ": " << line;
        }
        EXPECT_EQ(count, c.mentions.size()) << c.name << ": " << err.str();
    }
}

TEST_F(ShippedAssetsTest, ShippedURLsResolveInsideTheRootOnly) {
    const fs::path root = rooms(temp_ / "build/app/assets");
    const ShippedAssets assets = locateShippedAssets(temp_ / "build/app/tovu", nullptr);
    struct Case {
        const char* url;
        fs::path path;  // empty: refused
    };
    const Case cases[] = {
        {"assets/chambers/deep.mp3", root / "chambers/deep.mp3"},
        {"assets/bank/manifest.json", root / "bank/manifest.json"},
        {"bank/rain.ogg", root / "bank/rain.ogg"},
        {"assets/bank/./strings/../rain.ogg", root / "bank/rain.ogg"},
        {"assets/../../secret", {}},
        {"../assets/chambers/deep.mp3", {}},
        {"/etc/passwd", {}},
        {"assets/", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(assets.resolve(c.url), c.path) << c.url;
    EXPECT_TRUE(ShippedAssets{}.resolve("assets/chambers/deep.mp3").empty());
}

}  // namespace
}  // namespace tovu::instrument
