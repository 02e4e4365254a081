// The authored rooms on the `tovu eval` door: normalising, parsing and serialising a room
// document, its fingerprint and its compiled blueprint. A room argument left out is undefined
// (normalising it is the type error), as the functions themselves would see it.
#include <stdexcept>
#include <string>

#include "cli/eval.h"
#include "engine/room/room.h"
#include "engine/room/room_compile.h"

namespace tovu::cli {
namespace {

using namespace tovu::engine;

Json roomArg(const Json& args) {
    return argOr(args, "room", Json(Json::value_t::discarded));
}

engine::AuthoredRoom normalisedArg(const Json& args) {
    return normaliseRoom(roomArg(args));
}

}  // namespace

void registerRoomOps(EvalRegistry& registry) {
    registry.add("normaliseRoom", [](const Json& args) { return roomToJson(normalisedArg(args)); });
    registry.add("parseRoom", [](const Json& args) {
        const Json& text = requireArg(args, "text");
        if (!text.is_string()) throw std::invalid_argument("text must be a string");
        return roomToJson(parseRoom(text.get<std::string>()));
    });
    registry.add("serializeRoom",
                 [](const Json& args) { return Json(serializeRoom(normalisedArg(args))); });
    registry.add("roomFingerprint",
                 [](const Json& args) { return Json(roomFingerprint(normalisedArg(args))); });
    registry.add("compileRoom", [](const Json& args) {
        return blueprintToJson(compileRoom(roomArg(args), argOr(args, "values", Json::object())));
    });
}

}  // namespace tovu::cli
