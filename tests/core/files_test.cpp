/*
 * Tests writeFileAtomically, which writes bytes to a temporary file beside the target and renames
 * it into place, and temporaryPathFor, which names that temporary file. The AtomicFile fixture
 * gives each test a fresh folder from mkdtemp and removes it afterwards, ignoring any errors.
 * Tests compare the folder listing after a write, so a temporary file left behind shows up as an
 * extra name. One test passes in its own rename function that returns an errno, which makes a
 * failed rename happen on demand.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovu::core {
namespace {

namespace fs = std::filesystem;

// The span points into text without copying it. It is valid only while the string lives, which
// holds here because each temporary string lasts until the end of the write call's full
// expression.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted so that comparisons do not depend on the order of directory iteration.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFile : public ::testing::Test {
  protected:
    AtomicFile() {
        // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the writable
        // buffer from pattern.data().
        std::string pattern = (fs::temp_directory_path() / "tovu-core-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~AtomicFile() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

// The command-line tool is handed bare names ("out.wav"): they land in the working folder.
TEST_F(AtomicFile, ABareNameIsWrittenInTheWorkingFolder) {
    const fs::path before = fs::current_path();
    // Switching the working folder makes the bare name resolve inside the test folder. It is
    // restored right after the write, before any expectation runs.
    fs::current_path(folder);
    const std::error_code written = writeFileAtomically("out.wav", bytesOf("RIFF"));
    fs::current_path(before);
    EXPECT_FALSE(written) << written.message();
    EXPECT_EQ(readFile(folder / "out.wav"), "RIFF");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.wav"});
}

TEST_F(AtomicFile, MissingFoldersAreMadeAndAnOldFileIsReplacedWhole) {
    const fs::path target = folder / "a/b/frame.png";
    // The first version is longer than the second, so reading back exactly "short" shows the file
    // was replaced whole and has no leftover tail.
    ASSERT_FALSE(writeFileAtomically(target, bytesOf("a longer first version")));
    ASSERT_FALSE(writeFileAtomically(target, bytesOf("short")));
    EXPECT_EQ(readFile(target), "short");
    EXPECT_EQ(namesIn(folder / "a/b"), std::vector<std::string>{"frame.png"});
}

TEST_F(AtomicFile, AFailedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile) {
    const fs::path target = folder / "keep.wav";
    ASSERT_FALSE(writeFileAtomically(target, bytesOf("previous")));
    std::vector<fs::path> renamed;
    // The injected rename records the temporary path and reports EIO. The returned error_code
    // carries that errno, which compares equal to std::errc::io_error.
    const std::error_code refused =
        writeFileAtomically(target, bytesOf("new"), [&](const fs::path& from, const fs::path&) {
            renamed.push_back(from);
            return EIO;
        });
    EXPECT_EQ(refused, std::errc::io_error);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].parent_path(), folder) << "the temporary file sits beside the target";
    EXPECT_EQ(readFile(target), "previous");
    // Only keep.wav remains, so the temporary file was removed after the rename failed.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep.wav"});

    // A folder where the file should go: the real rename refuses, nothing inside it changes.
    fs::create_directories(folder / "taken.wav");
    std::ofstream(folder / "taken.wav/inside") << "x";
    // An error_code that converts to true means the write failed.
    EXPECT_TRUE(writeFileAtomically(folder / "taken.wav", bytesOf("y")));
    EXPECT_EQ(readFile(folder / "taken.wav/inside"), "x");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"keep.wav", "taken.wav"}));
}

// The temporary name has the form ".<name>.<n>.tmp" in the target's folder. A 250-character name
// has to be shortened so the result fits in 255 bytes while still ending in the number. A name
// that is not valid UTF-8 falls back to ".tovu.<n>.tmp".
TEST(TemporaryPath, IsHiddenBesideTheTargetAndStaysWithinTheFileNameLimit) {
    EXPECT_EQ(temporaryPathFor("/x/a.tovu", 42), fs::path("/x/.a.tovu.42.tmp"));
    const fs::path target = "/x/" + std::string(250, 'n');
    const std::string name = temporaryPathFor(target, 1'700'000'000'123'456'789).filename();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".1700000000123456789.tmp"));
    EXPECT_EQ(temporaryPathFor("/x/\xFF\xFE.bin", 5).filename(), ".tovu.5.tmp");
}

}  // namespace
}  // namespace tovu::core
