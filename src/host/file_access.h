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
#include "core/files.h"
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

// The atomic write's steps live in core, shared with the command-line tool.
using core::isTemporaryName;
using core::removeStaleTemporaries;
using core::RenameStep;
using core::systemRename;
using core::temporaryPathFor;

// core::writeFileAtomically with the command's errors: a target without a parent folder is
// `bad-path`, any other failure `io` with the system's message.
Result<std::monostate> writeAtomically(const std::filesystem::path& target,
                                       std::span<const std::uint8_t> bytes,
                                       const RenameStep& rename = systemRename);

}  // namespace tovu::host
