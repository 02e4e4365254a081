#include "cli/commands.h"

#include <ostream>
#include <utility>

#include "core/bounded_read.h"
#include "core/json.h"
#include "engine/suites.h"

namespace tovu::cli {

DocumentRead readDocument(const std::string& path) {
    core::BoundedRead read = core::readTextFile(path, core::DOCUMENT_MAX_BYTES);
    if (!read.ok())
        return {std::nullopt,
                path + ": " + core::describeReadProblem(read, core::DOCUMENT_MAX_BYTES)};
    return {std::move(read.bytes), {}};
}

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

std::string jsonProblem(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || (text[start] != '{' && text[start] != '[')) return {};
    try {
        core::parseJson(text);
    } catch (const core::JsonParseError& error) {
        return error.what();
    }
    return {};
}

}  // namespace tovu::cli
