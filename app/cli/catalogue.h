#pragma once
// tovu catalogue: the built-in sessions, and the pieces render and seal share to realise one
// offline (a session by id, a séance from a protocol, minutes and a reading).
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/json.h"
#include "instrument/instrument.h"
#include "model/catalogue.h"

namespace tovu::cli {

// tovu catalogue [--json]: the sessions by category (id, code, name, kind), or the list as JSON.
int runCatalogue(const Arguments& args, std::ostream& out, std::ostream& err);

// The built-in session with that id, or nullopt.
std::optional<model::CatalogueSession> findCatalogueSession(const std::string& id);

// The recipe a launched session sounds: the session realised on a fresh offline instrument,
// one frame stepped (a séance selects its first movement there) and captured, with its name.
core::Json catalogueSessionRecipe(const model::CatalogueSession& session);

// The presentation a sealed catalogue session carries: its name as the title, its note as the
// description, its code and category as the practice.
core::Json catalogueSessionPresentation(const model::CatalogueSession& session);

// A séance from the command line: the desk gets the reading (when given) and the programme
// begins.
void beginSeance(instrument::Instrument& instrument, const std::string& protocol, int minutes,
                 const core::Json& reading);

}  // namespace tovu::cli
