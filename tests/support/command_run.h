#pragma once
// Runs one of the tool's subcommands in the test process and keeps what it printed.
#include <sstream>
#include <string>
#include <vector>

namespace tovu::testing {

struct CommandRun {
    int status = 0;
    std::string out, err;
};

template <typename Command>
CommandRun run(Command command, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = command(args, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace tovu::testing
