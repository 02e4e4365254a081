#pragma once
// Whole-file writes that never leave a half-written file under the requested name: the bytes
// go to a hidden temporary file beside the target, are flushed to disk, and the temporary
// file is renamed onto the target. Shared by the native document commands and the
// command-line tool's render and snapshot outputs.
//
// Thread contract: none; each call touches only its own temporary file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace tovu::core {

// An owned POSIX file descriptor, closed when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the errno close() gives (a delayed write error shows up here).
    int close();

  private:
    int fd_;
};

// The last step of an atomic write: move `from` onto `to`, replacing it. Returns 0 or the
// errno value. Injectable so that tests and the fuzz harness can observe or fail it.
using RenameStep =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int systemRename(const std::filesystem::path& from, const std::filesystem::path& to);

// The temporary file a write to `target` goes through, in the target's own folder:
// "." + file name + "." + nanoseconds since the epoch + ".tmp". A name that is not UTF-8
// becomes "tovu"; a long one is shortened so the whole name stays within NAME_MAX.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target,
                                       std::int64_t nanoseconds);

// Whether `name` has the shape temporaryPathFor gives: "." + a name + "." + decimal digits +
// ".tmp".
bool isTemporaryName(std::string_view name);

// A temporary file this old that no writer holds is a leftover.
inline constexpr std::int64_t STALE_TEMPORARY_SECONDS = 60;

// Removes the temporary files in `folder` (not below it) that a writer killed between writing
// and renaming left behind: our name shape, at least STALE_TEMPORARY_SECONDS old, and not
// locked by a live writer (each writer holds an exclusive lock on its temporary file while it
// writes; the lock dies with the process). Returns how many were removed; never fails.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

// Creates the target's folder if needed (and clears its stale temporary files) (a bare file name is
// written in the working folder), writes every byte to a temporary file beside it, flushes it to
// disk and renames it onto the target; a replaced file keeps its permissions. On any failure the
// temporary file is removed, the previous target (if any) is left as it was, and the error is
// returned (in the generic category); success is an empty error code.
std::error_code writeFileAtomically(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes,
                                    const RenameStep& rename = systemRename);

}  // namespace tovu::core
