#include "cli/commands.h"

#include <ostream>

#include "engine/suites.h"

namespace tovu::cli {

std::string optionValue(const Arguments& args, const std::string& name, bool* present) {
    if (present) *present = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size()) {
            if (present) *present = true;
            return args[i + 1];
        }
        if (args[i].rfind(name + "=", 0) == 0) {
            if (present) *present = true;
            return args[i].substr(name.size() + 1);
        }
    }
    return {};
}

int runHash(const Arguments& args, std::ostream& out, std::ostream& err) {
    bool given = false;
    const std::string version = optionValue(args, "--version", &given);
    if (given && version.empty()) {
        err << "tovu hash: --version needs a value\n";
        return 2;
    }
    out << engine::computeEngineHash(engine::suiteLibrary(),
                                     given ? version : engine::ENGINE_VERSION)
        << "\n";
    return 0;
}

}  // namespace tovu::cli
