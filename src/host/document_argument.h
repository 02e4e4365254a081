#pragma once
// Which command-line argument is the document to open: the first argument after the program
// path that does not begin with '-', whose extension is "tovu" in any ASCII case, and that
// names an existing regular file (links followed; a directory never qualifies).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::host {

// The text after the last '.' of the final path component equals "tovu" ignoring ASCII case.
bool hasTovuExtension(std::string_view argument);

using RegularFileCheck = std::function<bool(const std::string& path)>;
// The file-system check the rule uses: stat() follows links, S_ISREG.
bool isExistingRegularFile(const std::string& path);

// `arguments[0]` is the program path and is skipped. When `workingDirectory` is given, a
// relative argument is taken relative to it and the result is that joined path; otherwise the
// result is the argument exactly as written.
std::optional<std::string> documentArgument(
    const std::vector<std::string>& arguments, const std::string& workingDirectory = {},
    const RegularFileCheck& isRegularFile = isExistingRegularFile);

}  // namespace tovu::host
