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
