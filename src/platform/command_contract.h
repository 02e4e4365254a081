#pragma once
// The native command contract as the interface sees it: every command's name, its named
// arguments and their types. The bridge checks each call against it before any handler runs,
// so a handler only ever sees well-typed arguments.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovu::platform {

// The six shelves, in the order they are created.
inline constexpr std::array<std::string_view, 6> FOLDER_KEYS = {
    "sessions", "banks", "roomPrints", "recordings", "exports", "recovery"};
bool isFolderKey(std::string_view key);

enum class ArgKind {
    String,
    Path,  // a string that can name a file: no NUL character
    Boolean,
    Count,          // a non-negative integer
    FolderKey,      // one of FOLDER_KEYS
    WriteTarget,    // {dir?, name?, path?, overwrite?}
    DialogFilters,  // [{name, extensions: [string]}]
};

struct ArgSpec {
    const char* name;
    ArgKind kind;
    bool required;
};

struct CommandSignature {
    const char* name;
    std::vector<ArgSpec> args;
};

// Every native command, in the order of the contract.
const std::vector<CommandSignature>& commandSignatures();
const CommandSignature* findSignature(std::string_view name);

// Checks `args` against the command's signature. Returns the arguments a handler receives
// (known members only; a null optional member counts as absent) or, in `refusal`, the
// plain-text reason the call is refused.
std::optional<core::Json> validateArguments(const CommandSignature& signature,
                                            const core::Json& args, std::string& refusal);

}  // namespace tovu::platform
