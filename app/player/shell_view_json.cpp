#include "player/shell_view_json.h"

namespace tovu::app {
namespace {

using core::Json;

Json lensesToJson(const model::PlayerShellView& view) {
    Json lenses = Json::array();
    for (const auto& lens : view.lenses)
        lenses.push_back(Json{{"label", lens.label}, {"index", lens.index}, {"lit", lens.lit}});
    return lenses;
}

Json fadersToJson(const model::PlayerShellView& view) {
    Json faders = Json::array();
    for (const auto& fader : view.faders)
        faders.push_back(Json{{"key", fader.key},
                              {"label", fader.label},
                              {"value", fader.value},
                              {"target", fader.target},
                              {"valueText", fader.valueText},
                              {"word", fader.word}});
    return faders;
}

Json beatToJson(const model::PlayerShellView& view) {
    Json bands = Json::array();
    for (const auto& band : view.bands)
        bands.push_back(Json{{"label", band.label}, {"beat", band.beat}, {"lit", band.lit}});
    Json modes = Json::array();
    for (const auto& mode : view.modes)
        modes.push_back(Json{{"mode", mode.mode}, {"label", mode.label}, {"lit", mode.lit}});
    return Json{{"bands", bands}, {"modes", modes}, {"note", view.beatNote}};
}

Json receivedToJson(const model::PlayerShellView& view) {
    Json groups = Json::array();
    for (const auto& group : view.received) {
        Json rows = Json::array();
        for (const auto& row : group.rows)
            rows.push_back(Json{{"id", row.id}, {"title", row.title}, {"author", row.author}});
        groups.push_back(Json{{"name", group.name}, {"rows", rows}});
    }
    return groups;
}

}  // namespace

core::Json shellViewToJson(const model::PlayerShellView& view) {
    return Json{{"title", view.title},
                {"authorLine", view.authorLine},
                {"eyebrow", view.eyebrow},
                {"description", view.description},
                {"provenance", view.provenance},
                {"credit", view.credit},
                {"status", view.status},
                {"tone", view.statusTone == model::StatusTone::Warn ? "warn" : ""},
                {"clock", view.clockText},
                {"fieldWord", view.fieldWord},
                {"playText", view.playButtonText},
                {"playEnabled", view.playEnabled},
                {"restartEnabled", view.restartEnabled},
                {"openButtonVisible", view.openButtonVisible},
                {"veilLifted", view.veilLifted},
                {"portalLabel", view.portalLabel},
                {"lenses", lensesToJson(view)},
                {"projection", view.projection},
                {"daylight", view.daylight},
                {"daylightButton", view.daylightButtonText},
                {"faders", fadersToJson(view)},
                {"beat", beatToJson(view)},
                {"received", receivedToJson(view)},
                {"artwork", view.artwork.has_value()},
                {"amp", view.amp},
                {"reduceMotion", view.reduceMotion},
                {"sleepMinutes", view.sleepMinutes},
                {"sleepButton", view.sleepButtonText},
                {"sleepRemaining", view.sleepRemaining},
                {"headphoneCheck", view.headphoneCheck},
                {"outputDevice", view.outputDevice},
                {"outputButton", view.outputButtonText},
                {"outputLost", view.outputLost}};
}

}  // namespace tovu::app
