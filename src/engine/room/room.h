#pragma once
// Authored rooms: a hand-written acoustic stance (a modal body, a four-line feedback-delay
// space, an ambient bed, slow spatial motion and two or three exposed handles) kept as a small
// JSON document, the `.room` file. Everything here is pure: the same text always normalises to
// the same room, serialises to the same bytes and has the same fingerprint.
//
// Documents come from strangers: normaliseRoom accepts any JSON and either returns a room in
// which every field has its range and default, or throws one of the refusals below.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovu::engine {

inline constexpr const char* ROOM_FORMAT = "tovu-room";
inline constexpr int ROOM_VERSION = 1;
inline constexpr const char* ROOM_MEDIA_TYPE = "application/x-tovu-room";
inline constexpr const char* ROOM_EXTENSION = "room";
inline constexpr const char* ROOM_FILTER_NAME = "TOVU room";

inline constexpr std::size_t MAX_ROOM_MODES = 12;
inline constexpr std::size_t MIN_ROOM_MODES = 3;
inline constexpr std::size_t ROOM_DELAY_LINES = 4;
// Delay lists are cut to this many entries before they are counted, so a list of 9 is refused
// for its first eight just as a list of 5 is.
inline constexpr std::size_t MAX_ROOM_DELAY_ENTRIES = 8;
inline constexpr std::size_t MAX_ROOM_HANDLES = 3;
inline constexpr std::size_t MIN_ROOM_HANDLES = 2;

// A refusal of normaliseRoom or parseRoom (its message is the whole explanation). A candidate
// that is not an object is a core::TypeError instead.
class RoomError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RoomMode {
    double ratio = 1;
    double gain = 0.25;
    double decay = 1;  // seconds

    bool operator==(const RoomMode&) const = default;
};

struct RoomBody {
    double rootHz = 180;
    double mix = 0.8;
    std::vector<RoomMode> modes;

    bool operator==(const RoomBody&) const = default;
};

struct RoomSpace {
    double preDelayMs = 20;
    double decay = 0.74;
    double diffusion = 0.68;
    double dampingHz = 5200;
    double wet = 0.6;
    double dry = 0.55;
    std::vector<double> delaysMs;  // exactly four once normalised

    bool operator==(const RoomSpace&) const = default;
};

struct RoomBed {
    std::string asset;  // an asset address; empty for none
    std::string label = "AMBIENCE";
    double gain = 0.25;
    double filterHz = 3200;
    bool enabled = true;

    bool operator==(const RoomBed&) const = default;
};

struct RoomSpatial {
    double width = 0.7;
    double motionHz = 0.04;
    double motionDepth = 0.4;

    bool operator==(const RoomSpatial&) const = default;
};

struct RoomHandle {
    std::string id;
    std::string label;
    double min = 0;
    double max = 1;
    double defaultValue = 0.5;

    bool operator==(const RoomHandle&) const = default;
};

// A normalised room: every field within its range (see normaliseRoom).
struct AuthoredRoom {
    std::string id = "untitled-room";
    std::string name = "UNTITLED ROOM";
    std::string image = "An authored place.";
    std::string intention = "This is an imagined acoustic stance, not a measurement.";
    std::uint32_t seed = 0;
    RoomBody body;
    RoomSpace space;
    RoomBed bed;
    RoomSpatial spatial;
    std::vector<RoomHandle> handles;

    // The handle with this id, or nullptr.
    const RoomHandle* handle(std::string_view handleId) const;
    bool operator==(const AuthoredRoom&) const = default;
};

// The built-in room, read-only (cloneRoom gives a copy to change).
const AuthoredRoom& COPPER_COAST();

// The normalised room, or: core::TypeError "A room must be an object."; RoomError "This is not
// a TOVU room.", "Unsupported room version: " + version, "A room BODY needs at least three
// modal resonances.", "A room SPACE needs four FDN delay lines.", "A room needs two or three
// exposed handles.", "Duplicate room handle: " + id — checked in that order.
AuthoredRoom normaliseRoom(const core::Json& candidate);
// JSON.parse then normaliseRoom; text that is not JSON is a RoomError "The room file is not
// valid JSON: " + the parser's message.
AuthoredRoom parseRoom(std::string_view text);
// The normalised document, keys in the file's order.
core::Json roomToJson(const AuthoredRoom& room);
// The `.room` text: the document indented by two spaces, then a newline.
std::string serializeRoom(const AuthoredRoom& room);
// The file name a save offers: the room's id + ".room".
std::string roomFileName(const AuthoredRoom& room);
// "room-" + 8 lower-case hex digits: FNV-1a of "c" + the compiler version + ":" + the compact
// document. Handle values do not enter it.
std::string roomFingerprint(const AuthoredRoom& room);
AuthoredRoom cloneRoom(const AuthoredRoom& room = COPPER_COAST());

// {handle id: value}, in the room's handle order.
struct HandleValue {
    std::string id;
    double value = 0;
    bool operator==(const HandleValue&) const = default;
};
using HandleValues = std::vector<HandleValue>;
// The value of `id`, or nullptr.
const double* findHandleValue(const HandleValues& values, std::string_view id);
HandleValues defaultHandleValues(const AuthoredRoom& room = COPPER_COAST());
// For each handle, the given value when it converts to a finite number, clamped to the handle's
// range; otherwise the handle's default. `values` may be any JSON (members other than an
// object's are ignored).
HandleValues boundHandleValues(const AuthoredRoom& room, const core::Json& values);
HandleValues boundHandleValues(const AuthoredRoom& room, const HandleValues& values);

// A handle id as the format sanitises one: lower-cased, every UTF-16 code unit outside a–z,
// 0–9 and "-" replaced by "-".
std::string sanitiseRoomId(std::string_view text);

}  // namespace tovu::engine
