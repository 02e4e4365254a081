// Stored ZIP archives: every field of the three record kinds at its offset, the standard CRC-32,
// and an archive another program accepts.
#include "core/zip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovu::core {
namespace {

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}
std::string nameAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t length) {
    return {b.begin() + static_cast<std::ptrdiff_t>(at),
            b.begin() + static_cast<std::ptrdiff_t>(at + length)};
}

TEST(Crc32, MatchesTheStandardCheckValues) {
    EXPECT_EQ(crc32(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(bytes("")), 0u);
    EXPECT_EQ(crc32(bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    // A running checksum continues where the first part stopped.
    EXPECT_EQ(crc32(bytes("6789"), crc32(bytes("12345"))), 0xCBF43926u);
}

// The seven files of a stems archive, in the order the export writes them.
std::vector<ZipEntry> stemArchiveFiles() {
    std::vector<ZipEntry> files{{"mix.wav", bytes("RIFF mix")}};
    for (const char* stem : {"field", "bass", "figure", "pedal", "air"})
        files.push_back(
            {std::string("stems/") + stem + ".wav", bytes(std::string("RIFF ") + stem)});
    files.push_back({"plate.json", bytes("{\n  \"instrument\": \"TOVU QX-01\"\n}")});
    return files;
}

TEST(MakeZip, LocalRecordsDirectoryAndEndRecordAreAsTheFormatSays) {
    const auto files = stemArchiveFiles();
    const auto zip = makeZip(files);

    std::size_t at = 0;
    std::vector<std::size_t> localOffsets;
    for (const ZipEntry& file : files) {
        SCOPED_TRACE(file.name);
        localOffsets.push_back(at);
        EXPECT_EQ(le32(zip, at), 0x04034b50u);
        EXPECT_EQ(le16(zip, at + 4), 20u);      // version needed
        EXPECT_EQ(le16(zip, at + 6), 0x0800u);  // UTF-8 names
        EXPECT_EQ(le16(zip, at + 8), 0u);       // stored
        EXPECT_EQ(le32(zip, at + 10), 0u);      // time and date
        EXPECT_EQ(le32(zip, at + 14), crc32(file.data));
        EXPECT_EQ(le32(zip, at + 18), file.data.size());
        EXPECT_EQ(le32(zip, at + 22), file.data.size());
        EXPECT_EQ(le16(zip, at + 26), file.name.size());
        EXPECT_EQ(le16(zip, at + 28), 0u);
        EXPECT_EQ(nameAt(zip, at + 30, file.name.size()), file.name);
        const std::size_t data = at + 30 + file.name.size();
        EXPECT_TRUE(std::equal(file.data.begin(), file.data.end(),
                               zip.begin() + static_cast<std::ptrdiff_t>(data)));
        at = data + file.data.size();
    }
    const std::size_t directory = at;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ZipEntry& file = files[i];
        SCOPED_TRACE(file.name);
        EXPECT_EQ(le32(zip, at), 0x02014b50u);
        EXPECT_EQ(le16(zip, at + 4), 20u);
        EXPECT_EQ(le16(zip, at + 6), 20u);
        EXPECT_EQ(le16(zip, at + 8), 0x0800u);
        EXPECT_EQ(le16(zip, at + 10), 0u);
        EXPECT_EQ(le32(zip, at + 12), 0u);
        EXPECT_EQ(le32(zip, at + 16), crc32(file.data));
        EXPECT_EQ(le32(zip, at + 20), file.data.size());
        EXPECT_EQ(le32(zip, at + 24), file.data.size());
        EXPECT_EQ(le16(zip, at + 28), file.name.size());
        for (std::size_t zeroAt : {30, 32, 34, 36}) EXPECT_EQ(le16(zip, at + zeroAt), 0u);
        EXPECT_EQ(le32(zip, at + 38), 0u);
        EXPECT_EQ(le32(zip, at + 42), localOffsets[i]);
        EXPECT_EQ(nameAt(zip, at + 46, file.name.size()), file.name);
        at += 46 + file.name.size();
    }
    ASSERT_EQ(zip.size(), at + 22);
    EXPECT_EQ(le32(zip, at), 0x06054b50u);
    EXPECT_EQ(le16(zip, at + 4), 0u);
    EXPECT_EQ(le16(zip, at + 6), 0u);
    EXPECT_EQ(le16(zip, at + 8), files.size());
    EXPECT_EQ(le16(zip, at + 10), files.size());
    EXPECT_EQ(le32(zip, at + 12), at - directory);
    EXPECT_EQ(le32(zip, at + 16), directory);
    EXPECT_EQ(le16(zip, at + 20), 0u);
}

TEST(MakeZip, AnEmptyArchiveIsTheEndRecordAlone) {
    const auto zip = makeZip({});
    ASSERT_EQ(zip.size(), 22u);
    EXPECT_EQ(le32(zip, 0), 0x06054b50u);
    EXPECT_EQ(le32(zip, 12), 0u);
    EXPECT_EQ(le32(zip, 16), 0u);
}

TEST(MakeZip, UnzipTestsTheArchiveAndListsItInOrder) {
    if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unzip here";
    const auto path =
        std::filesystem::temp_directory_path() /
        ("tovu-zip-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".zip");
    auto files = stemArchiveFiles();
    files.push_back({"stems/é ü.wav", bytes("non-ASCII name")});
    const auto zip = makeZip(files);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    EXPECT_EQ(std::system(("unzip -tq '" + path.string() + "' >/dev/null").c_str()), 0);
    std::string listing;
    if (FILE* pipe = ::popen(("unzip -Z1 '" + path.string() + "'").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) listing += buffer;
        ::pclose(pipe);
    }
    // The listing in archive order (the last, non-ASCII name is shown in whatever character set
    // this unzip converts to, so it is left out of the comparison).
    std::string expected;
    for (std::size_t i = 0; i + 1 < files.size(); ++i) expected += files[i].name + "\n";
    EXPECT_EQ(listing.substr(0, expected.size()), expected);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tovu::core
