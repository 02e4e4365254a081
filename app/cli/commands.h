#pragma once
// The subcommands of `tovu`. Each takes the arguments after its name and the streams to use,
// and returns the process exit status.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::cli {

using Arguments = std::vector<std::string>;

// tovu hash [--version V]: the engine hash of the suite library under version V.
int runHash(const Arguments& args, std::ostream& out, std::ostream& err);

// Value of "--name V" or "--name=V" in `args`; empty when absent. `present` tells whether it
// was given at all.
std::string optionValue(const Arguments& args, const std::string& name, bool* present = nullptr);

// Editions carry artwork of at most 192 KiB and tokens are a few kilobytes: a document far
// larger than this is not one of ours, and refusing it early keeps /dev/zero from filling the
// memory.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;

// A document named on the command line (an Edition, a token, a link, a plate, a recipe), read
// as the Player reads one: refused before reading when a file is too large, never more than
// the limit plus one byte from a pipe or device, and only as UTF-8 text. Either `text`, or a
// one-line `problem` naming the path and what is wrong.
struct DocumentRead {
    std::optional<std::string> text;
    std::string problem;
};
DocumentRead readDocument(const std::string& path);

// Why a text that begins like JSON ('{' or '[') is not readable JSON, in the parser's words
// ("JSON nested too deeply", …); empty for readable JSON and for text that is not JSON at all.
std::string jsonProblem(std::string_view text);

}  // namespace tovu::cli
