#include "cli/catalogue.h"

#include <ostream>

#include "instrument/offline_session.h"
#include "instrument/session_launcher.h"

namespace tovu::cli {

std::optional<model::CatalogueSession> findCatalogueSession(const std::string& id) {
    for (const model::CatalogueSession& s : model::builtinSessions())
        if (s.id == id) return s;
    return std::nullopt;
}

int runCatalogue(const Arguments& args, std::ostream& out, std::ostream& err) {
    bool json = false;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else {
            err << "tovu catalogue: unknown option " << arg << "\nusage: tovu catalogue [--json]\n";
            return 2;
        }
    }
    const auto& sessions = model::builtinSessions();
    if (json) {
        core::Json list = core::Json::array();
        for (const model::CatalogueSession& s : sessions) list.push_back(model::sessionToJson(s));
        out << core::toJsonText(
                   core::Json{{"revision", model::LIBRARY_REVISION}, {"sessions", std::move(list)}},
                   2)
            << "\n";
        return 0;
    }
    out << "TOVU catalogue · revision " << model::LIBRARY_REVISION << " · " << sessions.size()
        << " sessions\n";
    for (const model::Category& category : model::CATEGORIES) {
        out << "\n" << category.name << " — " << category.line << "\n";
        for (const model::CatalogueSession& s : sessions) {
            if (s.category != category.name) continue;
            std::string id = s.id;
            id.resize(std::max<std::size_t>(id.size(), 20), ' ');
            std::string code = s.code;
            code.resize(std::max<std::size_t>(code.size(), 8), ' ');
            out << "  " << id << " " << code << " " << s.name << " · " << s.kind << "\n";
        }
    }
    return 0;
}

core::Json catalogueSessionRecipe(const model::CatalogueSession& session) {
    instrument::OfflineSessionOptions options;
    options.sampleRate = 8000;
    options.seconds = 0.25;
    options.engage = false;
    instrument::OfflineSession offline(options, [&](instrument::Instrument& instrument) {
        instrument::launchSession(instrument, session);
    });
    offline.runUntil(1.0 / instrument::OFFLINE_FRAMES_PER_SECOND);
    core::Json recipe = offline.instrument().captureRecipe();
    recipe["name"] = session.name;
    return recipe;
}

core::Json catalogueSessionPresentation(const model::CatalogueSession& session) {
    return core::Json{{"title", session.name},
                      {"description", session.note},
                      {"practice", session.code + " · " + session.category}};
}

void beginSeance(instrument::Instrument& instrument, const std::string& protocol, int minutes,
                 const core::Json& reading) {
    if (!reading.is_null()) instrument.seanceDesk().vector = reading;
    instrument.startSeance(protocol, minutes);
}

}  // namespace tovu::cli
