#include "host/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovu::host {
namespace {

NativeError ioError(int errorNumber) {
    return {codes::IO, std::strerror(errorNumber)};
}

}  // namespace

bool hasParentReference(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::optional<std::filesystem::path> canonicalPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto pathPart = path.begin();
    for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
        // A trailing separator appears as an empty last component; it adds no constraint.
        if (rootPart->empty() && std::next(rootPart) == root.end()) return true;
        if (pathPart == path.end() || *pathPart != *rootPart) return false;
    }
    return true;
}

Result<core::Bytes> readWholeFile(const std::filesystem::path& path, std::uint64_t limitBytes,
                                  const std::function<NativeError(std::uint64_t)>& tooLarge) {
    // Non-blocking open: a FIFO or device under the path must not hang the command.
    core::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return ioError(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return ioError(errno);
    if (S_ISDIR(info.st_mode)) return ioError(EISDIR);
    if (!S_ISREG(info.st_mode)) return NativeError{codes::IO, "not a regular file"};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limitBytes) return tooLarge(size);

    core::Bytes bytes(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            // The file may have grown since fstat; keep reading, but never past the limit.
            if (bytes.size() > limitBytes) return tooLarge(bytes.size());
            bytes.resize(bytes.size() + 65536);
        }
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return ioError(errno);
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limitBytes) return tooLarge(filled);
    bytes.resize(filled);
    return bytes;
}

Result<std::monostate> writeAtomically(const std::filesystem::path& target,
                                       std::span<const std::uint8_t> bytes,
                                       const RenameStep& rename) {
    const std::filesystem::path parent = target.parent_path();
    if (!target.has_filename() || parent.empty() || parent == target) {
        return NativeError{codes::BAD_PATH, "target has no parent directory"};
    }
    if (const std::error_code error = core::writeFileAtomically(target, bytes, rename))
        return NativeError{codes::IO, error.message()};
    return std::monostate{};
}

}  // namespace tovu::host
