#pragma once
// tovu info FILE [--json]: what a moment token holds, read from a token, a moment link, an
// observation plate or an Edition file: its kind, the recipe, the engine pin it was sealed
// against, and whether a strict open (the one the Player uses) accepts it.
#include <iosfwd>
#include <string_view>

#include "cli/commands.h"
#include "core/json.h"

namespace tovu::cli {

// Exit statuses: a strict open accepts, refuses, or the file is unreadable.
inline constexpr int INFO_ACCEPTED = 0;
inline constexpr int INFO_REFUSED = 1;
inline constexpr int INFO_UNREADABLE = 2;

struct InfoReport {
    std::string kind;  // "token", "link", "plate", "edition"
    core::Json pin = nullptr;
    // Editions only: the wrapper as the Player reads it, {ok, code, message, id, presentation,
    // climate, climateStatus}; null for the other kinds.
    core::Json edition = nullptr;
    bool strictOk = false;
    core::Json strictError = nullptr;  // the refusal's class, else null
    core::Json strictCode = nullptr;   // an EditionError's code, else null
    std::string strictMessage;
    core::Json recipe = nullptr;  // the strictly opened recipe, else the decoded one
    int status = INFO_UNREADABLE;

    // {kind, pin, edition, strict: {ok, error, code, message}, recipe}
    core::Json toJson() const;
};

// Reads the text of a file; `filename` (the file's own name) gives an untitled Edition its
// title. Throws core::TypedError (class DecodeError) for text that holds no readable token.
InfoReport inspectText(std::string_view text, std::string_view filename = {});

int runInfo(const Arguments& args, std::ostream& out, std::ostream& err);

}  // namespace tovu::cli
