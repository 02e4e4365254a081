#pragma once
// tovu export and tovu plate: the tape machine's prints and the observation plates, for the
// listener who has no Studio bench.
#include <filesystem>
#include <iosfwd>

#include "cli/commands.h"

namespace tovu::cli {

// tovu export --mix|--stems [-o FILE] [--store DIR] [RECIPE|EDITION|TOKEN]
int runExport(const Arguments& args, std::ostream& out, std::ostream& err);

// tovu plate file [-o FILE] [--store DIR] [RECIPE|EDITION|TOKEN]
// tovu plate verify FILE
int runPlate(const Arguments& args, std::ostream& out, std::ostream& err);

// tovu seal [--sign] [--store DIR] [--name N] [--title T] [--author A] [--description D]
//           [--edition E] [--practice P] [--notes N] [--sequence N] [--duration S]
//           [--climate FILE] [--sealed MS] -o FILE  DOCUMENT|RECIPE|EDITION|TOKEN
// A working document or recipe, applied to a fresh instrument and captured back (the complete
// recipe of the current version), sealed as an Edition against the running engine.
int runSeal(const Arguments& args, std::ostream& out, std::ostream& err);

// Where the program keeps its store and its file-kept secrets: $XDG_DATA_HOME/tovu-player, else
// ~/.local/share/tovu-player (the Player's per-user application-data folder).
std::filesystem::path defaultStoreFolder();

}  // namespace tovu::cli
