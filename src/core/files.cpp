#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "core/text.h"

namespace tovu::core {
namespace {

std::int64_t nowInNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whole characters of `text` within `maxBytes` bytes.
std::string prefixWithinBytes(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// Writes the temporary file completely; 0 or the errno of the failing step.
// `created` tells whether the temporary file exists now (and is ours to remove).
int writeTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target,
                   std::span<const std::uint8_t> bytes, bool& created) {
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0) return errno;
    created = true;
    // Tells removeStaleTemporaries that a live writer owns this file, however long it takes.
    ::flock(file.get(), LOCK_EX | LOCK_NB);
    // Replacing a file keeps its permissions: a private file must not become readable to
    // others because it was saved again.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(file.get(), existing.st_mode & 07777);
    }
    if (const int failure = writeAll(file.get(), bytes); failure != 0) return failure;
    if (::fsync(file.get()) != 0) return errno;
    return file.close();
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
}

int systemRename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::filesystem::path temporaryPathFor(const std::filesystem::path& target,
                                       std::int64_t nanoseconds) {
    std::string name = target.filename().native();
    if (!isWellFormedUtf8(name)) name = "tovu";
    // The decorations take at most 25 bytes; the whole name must stay within NAME_MAX.
    name = prefixWithinBytes(name, NAME_MAX - 25);
    return target.parent_path() / ("." + name + "." + std::to_string(nanoseconds) + ".tmp");
}

bool isTemporaryName(std::string_view name) {
    constexpr std::string_view SUFFIX = ".tmp";
    if (name.size() < 1 + 1 + 1 + 1 + SUFFIX.size() || name.front() != '.' ||
        !name.ends_with(SUFFIX))
        return false;
    name.remove_suffix(SUFFIX.size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == name.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t removeStaleTemporaries(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
    if (!listing) return 0;
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!isTemporaryName(entry->d_name)) continue;
        const std::filesystem::path path = folder / entry->d_name;
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (file.get() < 0) continue;
        struct stat info {};
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        if (now - modified < std::chrono::seconds(STALE_TEMPORARY_SECONDS)) continue;
        // A writer still holds it: not ours to touch.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

std::error_code writeFileAtomically(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes, const RenameStep& rename) {
    if (!target.has_filename()) return std::make_error_code(std::errc::is_a_directory);
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return error;
    }
    removeStaleTemporaries(parent.empty() ? std::filesystem::path(".") : parent);

    std::filesystem::path temporary;
    bool created = false;
    int failure = EEXIST;
    // A clash is only possible when two writes to one name start in the same nanosecond.
    for (int attempt = 0; attempt < 8 && !created && failure == EEXIST; ++attempt) {
        temporary = temporaryPathFor(target, nowInNanoseconds() + attempt);
        failure = writeTemporary(temporary, target, bytes, created);
    }
    if (failure == 0) failure = rename(temporary, target);
    if (failure != 0) {
        if (created) ::unlink(temporary.c_str());
        return {failure, std::generic_category()};
    }
    return {};
}

}  // namespace tovu::core
