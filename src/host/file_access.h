#pragma once
// The file-system steps under the document commands: containment (which paths the interface
// may touch), whole-file reads with a size limit, and atomic writes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "host/result.h"

namespace tovu::host {

// 512 MiB: the largest file a read command returns.
inline constexpr std::uint64_t READ_LIMIT_BYTES = 536'870'912;

// True when a component of `path` is "..".
bool hasParentReference(std::string_view path);
// The canonical absolute form (links followed); nullopt when it cannot be resolved.
std::optional<std::filesystem::path> canonicalPath(const std::string& path);
// Component-wise prefix test on canonical paths ("/a/b" is inside "/a", "/a/bc" is not).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root);

// Reads a whole regular file. Larger than `limitBytes`: `tooLarge(size)` gives the error.
Result<core::Bytes> readWholeFile(const std::filesystem::path& path, std::uint64_t limitBytes,
                                  const std::function<NativeError(std::uint64_t)>& tooLarge);

// The last step of an atomic write: move `from` onto `to`, replacing it. Returns 0 or the
// errno value. Injectable so that tests and the fuzz harness can observe or fail it.
using RenameStep =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int systemRename(const std::filesystem::path& from, const std::filesystem::path& to);

// The temporary file a write to `target` goes through, in the target's own folder:
// "." + file name + "." + nanoseconds since the epoch + ".tmp".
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

// Creates the target's folder if needed, removes its stale temporary files, writes every byte
// to a temporary file beside the target, flushes it to disk and renames it onto the target. On
// any failure the temporary file is removed and the previous target (if any) is left as it was.
Result<std::monostate> writeAtomically(const std::filesystem::path& target,
                                       std::span<const std::uint8_t> bytes,
                                       const RenameStep& rename = systemRename);

}  // namespace tovu::host
