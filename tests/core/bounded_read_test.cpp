// Reading outside files under a limit: sizes checked before reading, never more than the limit
// plus one byte from a stream, pipes and devices refused when only regular files will do, and
// text that is not UTF-8 refused by the one document reader.
#include "core/bounded_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../host/temp_folder.h"

namespace tovu::core {
namespace {

namespace fs = std::filesystem;

class BoundedReadTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = temp_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    host::testing::TempFolder folder_;
    const fs::path& temp_ = folder_.path();
};

TEST_F(BoundedReadTest, RegularFilesUpToTheLimitAndNotOneByteMore) {
    constexpr std::uint64_t LIMIT = 10;
    struct Case {
        std::string bytes;
        ReadProblem problem;
    };
    const Case cases[] = {
        {"", ReadProblem::None},
        {"0123456789", ReadProblem::None},
        {"0123456789a", ReadProblem::TooLarge},
    };
    for (const Case& c : cases) {
        const BoundedRead read = readBounded(write("file", c.bytes), LIMIT);
        EXPECT_EQ(read.problem, c.problem) << c.bytes;
        EXPECT_EQ(read.size, c.bytes.size()) << c.bytes;
        EXPECT_EQ(read.bytes, c.problem == ReadProblem::None ? c.bytes : "") << c.bytes;
    }
}

// A sparse file claims its size without holding it: the refusal comes from the size alone, so
// even a terabyte costs nothing.
TEST_F(BoundedReadTest, ALargeFileIsRefusedFromItsSizeBeforeAnythingIsRead) {
    const fs::path sparse = write("sparse.tovu", "");
    ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(1ull << 40)), 0);
    for (const BoundedReadOptions options : {BoundedReadOptions{}, BoundedReadOptions{true}}) {
        const BoundedRead read = readBounded(sparse, 16 << 20, options);
        EXPECT_EQ(read.problem, ReadProblem::TooLarge);
        EXPECT_EQ(read.size, 1ull << 40);
        EXPECT_TRUE(read.bytes.empty());
        EXPECT_EQ(describeReadProblem(read, 16 << 20),
                  "the file is too large (1048576 MB; the limit is 16 MB)");
    }
}

TEST_F(BoundedReadTest, StreamsStopOneBytePastTheLimit) {
    // A device that never ends.
    BoundedRead zero = readBounded("/dev/zero", 100'000);
    EXPECT_EQ(zero.problem, ReadProblem::TooLarge);
    EXPECT_EQ(zero.size, 100'001u);
    EXPECT_EQ(describeReadProblem(zero, 100'000),
              "the file is too large (more than 98 KB; the limit is 98 KB)");

    // A pipe with a writer: short input is read whole, long input is cut and refused (the
    // writer then writes into a closed pipe, which must not end the test).
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path fifo = temp_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::size_t length : {std::size_t{70'000}, std::size_t{300'000}}) {
        std::thread writer([&] {
            std::ofstream out(fifo, std::ios::binary);
            out << std::string(length, 'x');
        });
        const BoundedRead read = readBounded(fifo, 200'000);
        writer.join();
        if (length <= 200'000) {
            EXPECT_TRUE(read.ok());
            EXPECT_EQ(read.bytes.size(), length);
        } else {
            EXPECT_EQ(read.problem, ReadProblem::TooLarge);
            EXPECT_EQ(read.size, 200'001u);
        }
    }
}

TEST_F(BoundedReadTest, RegularOnlyRefusesPipesAndDevicesWithoutWaiting) {
    const fs::path fifo = temp_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang here
    fs::create_directories(temp_ / "folder.tovu");
    struct Case {
        fs::path path;
        ReadProblem problem;
        const char* description;
    };
    const Case cases[] = {
        {fifo, ReadProblem::NotAFile, "not a regular file"},
        {"/dev/zero", ReadProblem::NotAFile, "not a regular file"},
        {temp_ / "folder.tovu", ReadProblem::NotAFile, "not a regular file"},
        {temp_ / "missing.tovu", ReadProblem::NotFound, "no such file"},
        {temp_ / "missing/x.tovu", ReadProblem::NotFound, "no such file"},
    };
    for (const Case& c : cases) {
        const BoundedRead read = readBounded(c.path, 1 << 20, {.regularOnly = true});
        EXPECT_EQ(read.problem, c.problem) << c.path;
        EXPECT_EQ(describeReadProblem(read, 1 << 20), c.description) << c.path;
    }
    EXPECT_EQ(readBounded(temp_ / "folder.tovu", 1 << 20).errorNumber, EISDIR);
}

TEST_F(BoundedReadTest, TextDocumentsMustBeUtf8) {
    struct Case {
        std::string bytes;
        bool ok;
    };
    const Case cases[] = {
        {R"({"format":"tovu.moment","title":"Nuit é"})", true},
        {"{\"title\":\"caf\xE9\"}", false},   // Latin-1
        {"\xEF\xBB\xBF{}", true},             // a byte-order mark is UTF-8
        {"{\"x\":\"\xED\xA0\x80\"}", false},  // an encoded surrogate
        {std::string("a\0b", 3), true},       // NUL is a character; JSON refuses it later
    };
    for (const Case& c : cases) {
        const BoundedRead read = readTextFile(write("doc.tovu", c.bytes), 1 << 20);
        EXPECT_EQ(read.ok(), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(read.bytes, c.bytes);
        } else {
            EXPECT_EQ(read.problem, ReadProblem::NotUtf8);
            EXPECT_EQ(describeReadProblem(read, 1 << 20), "the file is not valid UTF-8 text");
        }
    }
}

TEST(SizeText, ReadsAsAPersonReadsSizes) {
    EXPECT_EQ(sizeText(17), "17 bytes");
    EXPECT_EQ(sizeText(300 * 1024), "300 KB");
    EXPECT_EQ(sizeText(16 << 20), "16 MB");
    EXPECT_EQ(sizeText((25 << 20) / 2), "12.5 MB");
}

}  // namespace
}  // namespace tovu::core
