#include "platform/command_contract.h"

#include <algorithm>
#include <cmath>

namespace tovu::platform {
namespace {

bool isCount(const core::Json& value) {
    if (value.is_number_unsigned()) return true;
    if (value.is_number_integer()) return value.get<std::int64_t>() >= 0;
    if (!value.is_number_float()) return false;
    const double number = value.get<double>();
    return std::isfinite(number) && number >= 0 && std::floor(number) == number;
}

bool isPathText(const core::Json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

std::string describe(const core::Json& value) {
    switch (value.type()) {
        case core::Json::value_t::null:
            return "null";
        case core::Json::value_t::boolean:
            return "a boolean";
        case core::Json::value_t::string:
            return "a string";
        case core::Json::value_t::array:
            return "an array";
        case core::Json::value_t::object:
            return "an object";
        default:
            return "a number";
    }
}

// Each check returns an empty string when the value fits, else what was expected.
std::string checkWriteTarget(const core::Json& value);
std::string checkFilters(const core::Json& value);

std::string check(ArgKind kind, const core::Json& value) {
    switch (kind) {
        case ArgKind::String:
            return value.is_string() ? "" : "expected a string, got " + describe(value);
        case ArgKind::Path:
            if (!value.is_string()) return "expected a path string, got " + describe(value);
            return isPathText(value) ? "" : "a path cannot contain a NUL character";
        case ArgKind::Boolean:
            return value.is_boolean() ? "" : "expected a boolean, got " + describe(value);
        case ArgKind::Count:
            return isCount(value) ? "" : "expected a non-negative integer";
        case ArgKind::FolderKey:
            if (!value.is_string()) return "expected a folder key, got " + describe(value);
            return isFolderKey(value.get_ref<const std::string&>())
                       ? ""
                       : "unknown folder key \"" + value.get<std::string>() + "\"";
        case ArgKind::WriteTarget:
            return checkWriteTarget(value);
        case ArgKind::DialogFilters:
            return checkFilters(value);
    }
    return "unsupported argument";
}

std::string checkWriteTarget(const core::Json& value) {
    if (!value.is_object()) return "expected a write target object, got " + describe(value);
    static const std::array<std::pair<const char*, ArgKind>, 4> MEMBERS = {{
        {"dir", ArgKind::FolderKey},
        {"name", ArgKind::String},
        {"path", ArgKind::Path},
        {"overwrite", ArgKind::Boolean},
    }};
    for (const auto& [member, kind] : MEMBERS) {
        const auto found = value.find(member);
        if (found == value.end() || found->is_null()) continue;
        if (std::string problem = check(kind, *found); !problem.empty()) {
            return std::string("target.") + member + ": " + problem;
        }
    }
    return "";
}

std::string checkFilters(const core::Json& value) {
    if (!value.is_array()) return "expected an array of filters, got " + describe(value);
    for (const core::Json& filter : value) {
        if (!filter.is_object()) return "each filter must be an object";
        const auto name = filter.find("name");
        if (name == filter.end() || !name->is_string()) return "each filter needs a string name";
        const auto extensions = filter.find("extensions");
        if (extensions == filter.end() || !extensions->is_array()) {
            return "each filter needs an array of extensions";
        }
        for (const core::Json& extension : *extensions) {
            if (!extension.is_string()) return "extensions must be strings";
        }
    }
    return "";
}

// Only the members the handler reads are kept; absent optional members stay absent.
core::Json cleanWriteTarget(const core::Json& value) {
    core::Json target = core::Json::object();
    for (const char* member : {"dir", "name", "path", "overwrite"}) {
        const auto found = value.find(member);
        if (found != value.end() && !found->is_null()) target[member] = *found;
    }
    return target;
}

}  // namespace

bool isFolderKey(std::string_view key) {
    return std::find(FOLDER_KEYS.begin(), FOLDER_KEYS.end(), key) != FOLDER_KEYS.end();
}

const std::vector<CommandSignature>& commandSignatures() {
    static const std::vector<CommandSignature> SIGNATURES = {
        {"get_tovu_directories", {}},
        {"ensure_tovu_directories", {}},
        {"list_recent_documents",
         {{"dir", ArgKind::FolderKey, true}, {"limit", ArgKind::Count, false}}},
        {"reveal_in_file_manager", {{"path", ArgKind::Path, true}}},
        {"get_launch_document", {}},
        {"read_text_document", {{"path", ArgKind::Path, true}}},
        {"read_binary_document", {{"path", ArgKind::Path, true}}},
        {"save_text_document",
         {{"target", ArgKind::WriteTarget, true}, {"contents", ArgKind::String, true}}},
        {"save_binary_document",
         {{"target", ArgKind::WriteTarget, true}, {"contents", ArgKind::String, true}}},
        {"open_file_dialog",
         {{"filters", ArgKind::DialogFilters, false}, {"multiple", ArgKind::Boolean, false}}},
        {"save_file_dialog",
         {{"defaultName", ArgKind::String, false}, {"filters", ArgKind::DialogFilters, false}}},
    };
    return SIGNATURES;
}

const CommandSignature* findSignature(std::string_view name) {
    for (const CommandSignature& signature : commandSignatures()) {
        if (name == signature.name) return &signature;
    }
    return nullptr;
}

std::optional<core::Json> validateArguments(const CommandSignature& signature,
                                            const core::Json& args, std::string& refusal) {
    const std::string prefix = std::string("invalid args for command ") + signature.name + ": ";
    if (!args.is_null() && !args.is_object()) {
        refusal = prefix + "the arguments must be an object, got " + describe(args);
        return std::nullopt;
    }
    core::Json accepted = core::Json::object();
    for (const ArgSpec& spec : signature.args) {
        const bool present =
            args.is_object() && args.contains(spec.name) && !args.at(spec.name).is_null();
        if (!present) {
            if (spec.required) {
                refusal = prefix + "missing required key " + spec.name;
                return std::nullopt;
            }
            continue;
        }
        const core::Json& value = args.at(spec.name);
        if (std::string problem = check(spec.kind, value); !problem.empty()) {
            refusal = prefix + spec.name + ": " + problem;
            return std::nullopt;
        }
        accepted[spec.name] = spec.kind == ArgKind::WriteTarget ? cleanWriteTarget(value) : value;
    }
    return accepted;
}

}  // namespace tovu::platform
