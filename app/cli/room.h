#pragma once
// tovu room: authored room files on the command line.
//   tovu room check FILE [--json]
//     the normalised room, what normalising changed, and the fingerprint; or the refusal.
//   tovu room render FILE --source AUDIO [--handle id=value …] [--route place|ring]
//                   --seconds N [--rate R] [--float] -o OUT.wav
//     the recording (looped) played through the room offline, written as WAV.
// Exit statuses as render's: 1 a room that is refused, 2 bad arguments or unreadable input.
#include <iosfwd>

#include "cli/commands.h"
#include "core/json.h"

namespace tovu::cli {

int runRoom(const Arguments& args, std::ostream& out, std::ostream& err);

// What normalising changed, one entry per member: {path, given?, normalised?, note}. `given`
// is absent for a member the document lacked, `normalised` for one the room does not have.
core::Json roomChanges(const core::Json& given, const core::Json& normalised);

}  // namespace tovu::cli
