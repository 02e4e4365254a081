#include "core/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/text.h"

namespace tovu::core {
namespace {

// Streams grow their buffer in steps, so a short pipe costs little and a long one is cut at
// the limit.
constexpr std::size_t STREAM_STEP = 64 * 1024;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

BoundedRead failure(ReadProblem problem, int errorNumber = 0) {
    BoundedRead read;
    read.problem = problem;
    read.errorNumber = errorNumber;
    return read;
}

}  // namespace

BoundedRead readBounded(const std::filesystem::path& path, std::uint64_t limit,
                        BoundedReadOptions options) {
    const int flags = O_RDONLY | O_CLOEXEC | (options.regularOnly ? O_NONBLOCK : 0);
    Descriptor file(::open(path.c_str(), flags));
    if (file.get() < 0) {
        const int error = errno;
        return failure(
            error == ENOENT || error == ENOTDIR ? ReadProblem::NotFound : ReadProblem::Io, error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failure(ReadProblem::Io, errno);
    const bool regular = S_ISREG(info.st_mode);
    if (S_ISDIR(info.st_mode)) return failure(ReadProblem::NotAFile, EISDIR);
    if (!regular && options.regularOnly) return failure(ReadProblem::NotAFile);
    if (regular && static_cast<std::uint64_t>(info.st_size) > limit) {
        BoundedRead read = failure(ReadProblem::TooLarge);
        read.size = static_cast<std::uint64_t>(info.st_size);
        return read;
    }

    // One byte past the limit tells a file that grew (or a stream) from one that fits.
    const std::uint64_t most = limit + 1;
    BoundedRead read;
    std::size_t filled = 0;
    read.bytes.resize(
        regular ? static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size + 1, most))
                : std::min<std::uint64_t>(STREAM_STEP, most));
    while (true) {
        if (filled == read.bytes.size()) {
            if (filled >= most) break;
            read.bytes.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(filled + STREAM_STEP, most)));
        }
        const ssize_t count =
            ::read(file.get(), read.bytes.data() + filled, read.bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return failure(ReadProblem::Io, errno);
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    read.bytes.resize(filled);
    read.size = filled;
    if (filled > limit) {
        read.bytes = {};
        read.problem = ReadProblem::TooLarge;
    }
    return read;
}

BoundedRead readTextFile(const std::filesystem::path& path, std::uint64_t limit,
                         BoundedReadOptions options) {
    BoundedRead read = readBounded(path, limit, options);
    if (read.ok() && !isWellFormedUtf8(read.bytes)) {
        read.bytes = {};
        read.problem = ReadProblem::NotUtf8;
    }
    return read;
}

std::string sizeText(std::uint64_t bytes) {
    constexpr double KB = 1024;
    constexpr double MB = 1024 * 1024;
    char text[64];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (static_cast<double>(bytes) < MB) {
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / KB);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / MB);
    }
    std::string out = text;
    // "16.0 MB" reads as "16 MB".
    if (const auto at = out.find(".0 MB"); at != std::string::npos) out.erase(at, 2);
    return out;
}

std::string describeReadProblem(const BoundedRead& read, std::uint64_t limit) {
    switch (read.problem) {
        case ReadProblem::None:
            return {};
        case ReadProblem::NotFound:
            return "no such file";
        case ReadProblem::NotAFile:
            return "not a regular file";
        case ReadProblem::TooLarge:
            // A stream stops one byte past the limit, so its true size is unknown.
            return "the file is too large (" +
                   (read.size == limit + 1 ? "more than " + sizeText(limit) : sizeText(read.size)) +
                   "; the limit is " + sizeText(limit) + ")";
        case ReadProblem::Io:
            return std::strerror(read.errorNumber);
        case ReadProblem::NotUtf8:
            return "the file is not valid UTF-8 text";
    }
    return {};
}

}  // namespace tovu::core
