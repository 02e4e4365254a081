// Room files come from strangers (shared by hand, dropped on the window): any text must either
// normalise to a room or be refused with a RoomError or the TypeError, never crash or throw
// anything else. A room that normalises is a fixed point (normalising its document or reading
// its file gives it back), its file reads back byte for byte, and it compiles to a blueprint
// whose every number lies in the range the room engine builds from. Each input is tried as it
// is and, when it is a JSON object, with the format and version put right, so the fuzzer
// reaches the field rules without first having to discover the header.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "engine/room/room.h"
#include "engine/room/room_compile.h"

namespace {

using tovu::core::Json;
namespace engine = tovu::engine;

void require(bool condition) {
    if (!condition) std::abort();
}

bool within(double value, double lo, double hi) {
    return std::isfinite(value) && value >= lo && value <= hi;
}

void checkBlueprint(const engine::AuthoredRoom& room) {
    const engine::RoomBlueprint b = engine::compileRoom(room);
    require(b == engine::compileRoom(room));
    require(b.modes.size() == room.body.modes.size());
    for (const engine::CompiledMode& mode : b.modes) {
        require(within(mode.frequency, 1, 15000));
        require(within(mode.gain, 0, 1.5 * 32));
        require(within(mode.q, 3, 52));
    }
    for (double delay : b.delaysMs) require(within(delay, 17 * 0.992, 120 * 1.008));
    require(within(b.space.feedback, 0.05, 0.94));
    require(within(b.space.dampingHz, 700, 16000));
    require(within(b.bed.gain, 0, 1.46));
    require(within(b.bed.filterHz, 300, 16000));
    require(within(b.spatial.motionDepth, 0, 1));
    static const std::regex FINGERPRINT("room-[0-9a-f]{8}");
    require(std::regex_match(b.fingerprint, FINGERPRINT));
}

void checkRoom(const engine::AuthoredRoom& room) {
    require(engine::normaliseRoom(engine::roomToJson(room)) == room);
    const std::string file = engine::serializeRoom(room);
    require(engine::parseRoom(file) == room);
    require(engine::serializeRoom(engine::parseRoom(file)) == file);
    require(room.body.modes.size() >= 3 && room.body.modes.size() <= 12);
    require(room.space.delaysMs.size() == 4);
    require(room.handles.size() >= 2 && room.handles.size() <= 3);
    checkBlueprint(room);
}

void tryCandidate(const Json& candidate) {
    try {
        checkRoom(engine::normaliseRoom(candidate));
    } catch (const engine::RoomError&) {
    } catch (const tovu::core::TypeError&) {
        require(!candidate.is_object());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        checkRoom(engine::parseRoom(text));
    } catch (const engine::RoomError&) {
    } catch (const tovu::core::TypeError&) {
    }
    Json json;
    try {
        json = tovu::core::parseJson(text);
    } catch (const tovu::core::JsonParseError&) {
        return 0;
    }
    tryCandidate(json);
    if (json.is_object()) {
        json["format"] = engine::ROOM_FORMAT;
        json["version"] = engine::ROOM_VERSION;
        tryCandidate(json);
    }
    return 0;
}
