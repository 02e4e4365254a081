#pragma once
// The subcommands of `tovu`. Each takes the arguments after its name and the streams to use,
// and returns the process exit status.
#include <iosfwd>
#include <string>
#include <vector>

namespace tovu::cli {

using Arguments = std::vector<std::string>;

// tovu hash [--version V]: the engine hash of the suite library under version V.
int runHash(const Arguments& args, std::ostream& out, std::ostream& err);

// Value of "--name V" or "--name=V" in `args`; empty when absent. `present` tells whether it
// was given at all.
std::string optionValue(const Arguments& args, const std::string& name, bool* present = nullptr);

}  // namespace tovu::cli
