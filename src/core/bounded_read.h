#pragma once
// Reading a file that comes from outside (an Edition handed over, a token file, a pipe) without
// letting the file decide how much memory is spent: a regular file's size is checked before
// anything is read, and at most limit + 1 bytes are ever read, also from pipes and devices whose
// size nobody knows in advance (/dev/zero refuses as quickly as a large file).
//
// Thread contract: any thread; the call blocks for the read (and, without `regularOnly`, for
// a pipe's writer).
#include <cstdint>
#include <filesystem>
#include <string>

namespace tovu::core {

// Editions carry artwork of at most 192 KiB and tokens are a few kilobytes: a document far
// larger than this is not one of ours, and refusing it from its size keeps a huge file from
// costing memory and time (the tool's commands and the Player's opens and drops alike).
inline constexpr std::uint64_t DOCUMENT_MAX_BYTES = 16 * 1024 * 1024;

enum class ReadProblem { None, NotFound, NotAFile, TooLarge, Io, NotUtf8 };

struct BoundedRead {
    std::string bytes;
    ReadProblem problem = ReadProblem::None;
    // A regular file's size; for a stream, the bytes read (limit + 1 when it was too large).
    std::uint64_t size = 0;
    int errorNumber = 0;  // errno behind NotFound and Io; EISDIR for a folder (NotAFile)

    bool ok() const { return problem == ReadProblem::None; }
};

struct BoundedReadOptions {
    // Regular files only: a pipe, socket or device is NotAFile, and opening one never waits
    // for a writer (for readers that must not hang, such as the Player's).
    bool regularOnly = false;
};

BoundedRead readBounded(const std::filesystem::path& path, std::uint64_t limit,
                        BoundedReadOptions options = {});

// A text document (an Edition, a token, a link): read as above, and refused as NotUtf8 unless
// it is well-formed UTF-8. The one reader of documents for the tool and the Player alike.
BoundedRead readTextFile(const std::filesystem::path& path, std::uint64_t limit,
                         BoundedReadOptions options = {});

// "12.5 MB", "300 KB", "17 bytes": sizes as a person reads them (1 MB = 1,048,576 bytes).
std::string sizeText(std::uint64_t bytes);

// The refusal in a few words for a person: "the file is too large (more than 16 MB; the limit
// is 16 MB)", "no such file", "not a regular file", "the file is not valid UTF-8 text", or the
// system's words for an I/O error.
std::string describeReadProblem(const BoundedRead& read, std::uint64_t limit);

}  // namespace tovu::core
