/*
 * Reads, checks and writes authored rooms. normaliseRoom checks format and version first, then
 * rebuilds each section from its JSON members with a fallback and clamp per field, refusing bad
 * mode, delay-line and handle counts before any optional field is read; parseRoom puts JSON
 * parsing in front of it. roomToJson writes the normalised fields back in a fixed key order, which
 * serializeRoom indents and roomFingerprint hashes in compact form together with the compile
 * version. The handle-value helpers resolve given values against each handle's range: the JSON
 * overload does the work and the HandleValues overload converts into it.
 */
#include "engine/room/room.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/hash.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "core/text.h"
#include "engine/room/room_compile.h"

namespace tovu::engine {
namespace {

using core::Json;
using core::jsonMember;

// Used with fmod to keep a whole seed below 2^32: 4294967297 becomes 1.
constexpr double TWO_TO_32 = 4294967296.0;

// A string that is not empty once trimmed, trimmed; anything else gives the fallback.
std::string text(const Json* value, std::string_view fallback) {
    if (value == nullptr || !value->is_string()) return std::string(fallback);
    // Whitespace alone, such as "   ", trims to empty and so also takes the fallback.
    const std::string_view trimmed = core::trimText(value->get_ref<const std::string&>());
    return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

// Any value converting to a finite number, else the fallback, then clamped.
double number(const Json* value, double fallback, double lo, double hi) {
    // The fallback is clamped too, so the result always lies in [lo, hi]: a ratio of 50 comes back
    // as 32.
    return std::clamp(core::finiteOr(value, fallback), lo, hi);
}

// A non-negative integer taken modulo 2^32; anything else hashed through its text.
std::uint32_t seedOf(const Json* value) {
    // With no seed member the seed is the FNV-1a hash of the format string, so a room without a
    // seed still gets a fixed, non-arbitrary value.
    if (value == nullptr) return core::fnv1a(ROOM_FORMAT);
    // Only whole, non-negative numbers keep their value (modulo 2^32). Negative or fractional
    // numbers, strings and any other JSON are hashed from their text form.
    if (core::isIntegerNumber(value) && value->get<double>() >= 0)
        return static_cast<std::uint32_t>(std::fmod(value->get<double>(), TWO_TO_32));
    return core::fnv1a(core::toText(value));
}

// The first `limit` entries of an array member; an absent or non-array member has none.
std::vector<const Json*> entries(const Json* list, std::size_t limit) {
    std::vector<const Json*> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const Json& entry : *list) {
        // The size check comes before the push, so a limit of zero gives an empty list and longer
        // arrays are cut without notice. Callers count the list after the cut.
        if (out.size() == limit) break;
        out.push_back(&entry);
    }
    return out;
}

void checkIdentity(const Json& candidate) {
    // A non-object is a TypeError, not a RoomError, and it is raised before the format is looked
    // at.
    if (!candidate.is_object()) throw core::TypeError("A room must be an object.");
    const Json* format = jsonMember(candidate, "format");
    if (format == nullptr || !format->is_string() || *format != ROOM_FORMAT)
        throw RoomError("This is not a TOVU room.");
    const Json* version = jsonMember(candidate, "version");
    // Version must be a JSON number equal to ROOM_VERSION: the string "1" is refused, while 1.0 is
    // accepted.
    if (version == nullptr || !version->is_number() || version->get<double>() != ROOM_VERSION)
        throw RoomError("Unsupported room version: " + core::toText(version));
}

RoomMode modeOf(const Json* entry) {
    RoomMode mode;
    // Ratio multiplies the body's root in the compiler. Decay is held to 0.08–8 seconds there
    // before it becomes a Q.
    mode.ratio = number(jsonMember(entry, "ratio"), 1, 0.25, 32);
    mode.gain = number(jsonMember(entry, "gain"), 0.25, 0, 1.5);
    mode.decay = number(jsonMember(entry, "decay"), 1, 0.08, 8);
    return mode;
}

RoomBody bodyOf(const Json* body) {
    // Modes are counted after the cut to MAX_ROOM_MODES, so a list of 20 passes as its first 12.
    // Fewer than three throws before rootHz or mix are read.
    const auto modes = entries(jsonMember(body, "modes"), MAX_ROOM_MODES);
    if (modes.size() < MIN_ROOM_MODES)
        throw RoomError("A room BODY needs at least three modal resonances.");
    RoomBody out;
    out.rootHz = number(jsonMember(body, "rootHz"), 180, 30, 1200);
    out.mix = number(jsonMember(body, "mix"), 0.8, 0, 1);
    for (const Json* mode : modes) out.modes.push_back(modeOf(mode));
    return out;
}

RoomSpace spaceOf(const Json* space) {
    const auto delays = entries(jsonMember(space, "delaysMs"), MAX_ROOM_DELAY_ENTRIES);
    // The list is cut to eight and then must hold exactly four. Each entry is clamped on its own
    // with 50 ms as fallback, so a non-numeric entry still counts toward the four.
    if (delays.size() != ROOM_DELAY_LINES)
        throw RoomError("A room SPACE needs four FDN delay lines.");
    RoomSpace out;
    out.preDelayMs = number(jsonMember(space, "preDelayMs"), 20, 0, 160);
    // Decay tops out at 0.94, the bound the room engine's feedback loop is sized for.
    out.decay = number(jsonMember(space, "decay"), 0.74, 0.05, 0.94);
    out.diffusion = number(jsonMember(space, "diffusion"), 0.68, 0.1, 0.92);
    out.dampingHz = number(jsonMember(space, "dampingHz"), 5200, 500, 16000);
    out.wet = number(jsonMember(space, "wet"), 0.6, 0, 1);
    out.dry = number(jsonMember(space, "dry"), 0.55, 0, 1);
    for (const Json* delay : delays) out.delaysMs.push_back(number(delay, 50, 17, 120));
    return out;
}

RoomBed bedOf(const Json* bed) {
    RoomBed out;
    out.asset = text(jsonMember(bed, "asset"), "");
    out.label = core::toUpperText(text(jsonMember(bed, "label"), "AMBIENCE"));
    out.gain = number(jsonMember(bed, "gain"), 0.25, 0, 1);
    out.filterHz = number(jsonMember(bed, "filterHz"), 3200, 300, 16000);
    const Json* enabled = jsonMember(bed, "enabled");
    // Only an explicit JSON false turns the bed off. A missing member, null, 0 or the string
    // "false" all leave it enabled.
    out.enabled = !(enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>());
    return out;
}

RoomSpatial spatialOf(const Json* spatial) {
    RoomSpatial out;
    out.width = number(jsonMember(spatial, "width"), 0.7, 0, 1);
    out.motionHz = number(jsonMember(spatial, "motionHz"), 0.04, 0, 0.3);
    out.motionDepth = number(jsonMember(spatial, "motionDepth"), 0.4, 0, 1);
    return out;
}

RoomHandle handleOf(const Json* entry, std::size_t position) {
    RoomHandle out;
    // Positions count from one in fallback ids, so a second handle with no id becomes "handle-2".
    const std::string fallbackId = "handle-" + std::to_string(position + 1);
    const Json* id = jsonMember(entry, "id");
    // The id is sanitised even when it came from the fallback. The label then falls back to the
    // upper-cased sanitised id, not the raw one.
    out.id = sanitiseRoomId(text(id, fallbackId));
    out.label = text(jsonMember(entry, "label"), core::toUpperText(out.id));
    out.min = number(jsonMember(entry, "min"), 0, 0, 1);
    // max is clamped to [min, 1], so it can never fall below min: min 0.8 with max 0.3 gives max
    // 0.8.
    out.max = number(jsonMember(entry, "max"), 1, out.min, 1);
    // The default falls back to the midpoint and is held inside [min, max]: with min 0.2, max 0.6
    // and no default it is 0.4.
    out.defaultValue =
        number(jsonMember(entry, "default"), (out.min + out.max) / 2, out.min, out.max);
    return out;
}

std::vector<RoomHandle> handlesOf(const Json* list) {
    const auto given = entries(list, MAX_ROOM_HANDLES);
    // A list of four or more handles passes as its first three. Only fewer than two throws.
    if (given.size() < MIN_ROOM_HANDLES)
        throw RoomError("A room needs two or three exposed handles.");
    std::vector<RoomHandle> out;
    for (std::size_t i = 0; i < given.size(); ++i) {
        RoomHandle handle = handleOf(given[i], i);
        // Ids are compared after sanitising, so "Wind" and "wind", or "a b" and "a-b", count as
        // duplicates.
        for (const RoomHandle& earlier : out)
            if (earlier.id == handle.id) throw RoomError("Duplicate room handle: " + handle.id);
        out.push_back(std::move(handle));
    }
    return out;
}

Json modeJson(const RoomMode& mode) {
    return Json{{"ratio", mode.ratio}, {"gain", mode.gain}, {"decay", mode.decay}};
}

Json bodyJson(const RoomBody& body) {
    Json modes = Json::array();
    for (const RoomMode& mode : body.modes) modes.push_back(modeJson(mode));
    // kind is written as a fixed tag. The readers never look at it, so any kind in an input file
    // is replaced.
    return Json{{"kind", "modal"}, {"rootHz", body.rootHz}, {"mix", body.mix}, {"modes", modes}};
}

Json spaceJson(const RoomSpace& space) {
    return Json{{"kind", "fdn"},
                {"preDelayMs", space.preDelayMs},
                {"decay", space.decay},
                {"diffusion", space.diffusion},
                {"dampingHz", space.dampingHz},
                {"wet", space.wet},
                {"dry", space.dry},
                {"delaysMs", space.delaysMs}};
}

Json handleJson(const RoomHandle& handle) {
    return Json{{"id", handle.id},
                {"label", handle.label},
                {"min", handle.min},
                {"max", handle.max},
                {"default", handle.defaultValue}};
}

// Built directly rather than parsed, so its values skip normaliseRoom's clamps. Each of them still
// sits inside those ranges.
AuthoredRoom makeCopperCoast() {
    AuthoredRoom room;
    room.id = "copper-coast";
    room.name = "COPPER COAST";
    room.image =
        "A copper dome above a dry coast. Wind arrives from the front; the horizon returns it as "
        "a curved, bright tail.";
    room.intention =
        "An imagined place: metallic without becoming sharp, wide without claiming a measured "
        "location.";
    room.seed = 0x43a91e27u;
    room.body.rootHz = 173;
    room.body.mix = 0.86;
    room.body.modes = {{1, 0.72, 1.8},     {1.37, 0.56, 1.55}, {2.11, 0.45, 1.42},
                       {2.78, 0.36, 1.28}, {4.09, 0.28, 1.08}, {5.43, 0.20, 0.92},
                       {7.16, 0.14, 0.76}};
    // Brace lists fill fields in declaration order: pre-delay 24 ms, decay 0.79, diffusion 0.72,
    // damping 6400 Hz, wet 0.66, dry 0.54, then the four delays.
    room.space = {24, 0.79, 0.72, 6400, 0.66, 0.54, {43.7, 53.1, 61.7, 71.9}};
    room.bed = {"assets/bank/wind_trees.ogg", "FRONT WIND", 0.30, 3100, true};
    room.spatial = {0.82, 0.047, 0.58};
    // brightness and wind are the ids the compiler looks up by name.
    room.handles = {{"brightness", "COPPER LIGHT", 0.18, 0.82, 0.56},
                    {"wind", "WIND FRONT", 0.08, 0.78, 0.42}};
    return room;
}

}  // namespace

const RoomHandle* AuthoredRoom::handle(std::string_view handleId) const {
    // The first match wins. Normalised rooms hold no duplicate ids, so there is at most one.
    for (const RoomHandle& h : handles)
        if (h.id == handleId) return &h;
    return nullptr;
}

const AuthoredRoom& COPPER_COAST() {
    // Built on first use and kept for the program's life. Every caller gets a reference to the
    // same object.
    static const AuthoredRoom room = makeCopperCoast();
    return room;
}

std::string sanitiseRoomId(std::string_view raw) {
    // English has no casing rules of its own, so this is the locale-free lower-casing.
    std::u16string units = core::utf8ToUtf16(core::toLowerEnglish(raw));
    // Replacement works per UTF-16 unit, so a character outside the basic plane becomes two
    // hyphens and é becomes one: "Café Nuit" becomes "caf--nuit".
    for (char16_t& unit : units) {
        const bool kept =
            (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') || unit == u'-';
        if (!kept) unit = u'-';
    }
    return core::utf16ToUtf8(units);
}

AuthoredRoom normaliseRoom(const Json& candidate) {
    // Identity comes first. Body, space and handles are read before the optional fields, so
    // refusals arrive in the order the header lists.
    checkIdentity(candidate);
    const Json* body = jsonMember(candidate, "body");
    const Json* space = jsonMember(candidate, "space");
    AuthoredRoom room;
    room.body = bodyOf(body);
    room.space = spaceOf(space);
    room.handles = handlesOf(jsonMember(candidate, "handles"));
    room.id = sanitiseRoomId(text(jsonMember(candidate, "id"), "untitled-room"));
    room.name = core::toUpperText(text(jsonMember(candidate, "name"), "UNTITLED ROOM"));
    // image and intention fall back to the AuthoredRoom defaults already in room, not to an empty
    // string.
    room.image = text(jsonMember(candidate, "image"), room.image);
    room.intention = text(jsonMember(candidate, "intention"), room.intention);
    room.seed = seedOf(jsonMember(candidate, "seed"));
    room.bed = bedOf(jsonMember(candidate, "bed"));
    room.spatial = spatialOf(jsonMember(candidate, "spatial"));
    return room;
}

AuthoredRoom parseRoom(std::string_view text) {
    Json candidate;
    try {
        candidate = core::parseJson(text);
    } catch (const core::JsonParseError& error) {
        // Only parse failures are rewrapped here. Refusals from normaliseRoom, including its
        // TypeError, pass through unchanged.
        throw RoomError(std::string("The room file is not valid JSON: ") + error.what());
    }
    return normaliseRoom(candidate);
}

Json roomToJson(const AuthoredRoom& room) {
    Json handles = Json::array();
    for (const RoomHandle& handle : room.handles) handles.push_back(handleJson(handle));
    Json out = Json::object();
    out["format"] = ROOM_FORMAT;
    out["version"] = ROOM_VERSION;
    out["id"] = room.id;
    out["name"] = room.name;
    out["image"] = room.image;
    out["intention"] = room.intention;
    // Every uint32 is exact as a double, and seedOf reads it back as a whole number below 2^32, so
    // the seed survives a save and load unchanged.
    out["seed"] = static_cast<double>(room.seed);
    out["body"] = bodyJson(room.body);
    out["space"] = spaceJson(room.space);
    out["bed"] = Json{
        {"kind", "loop"},        {"asset", room.bed.asset},       {"label", room.bed.label},
        {"gain", room.bed.gain}, {"filterHz", room.bed.filterHz}, {"enabled", room.bed.enabled}};
    out["spatial"] = Json{{"width", room.spatial.width},
                          {"motionHz", room.spatial.motionHz},
                          {"motionDepth", room.spatial.motionDepth}};
    out["handles"] = std::move(handles);
    return out;
}

std::string serializeRoom(const AuthoredRoom& room) {
    // The two-space indent and trailing newline only shape the saved text; the fingerprint hashes
    // the compact form.
    return core::toJsonText(roomToJson(room), 2) + "\n";
}

std::string roomFileName(const AuthoredRoom& room) {
    return room.id + "." + ROOM_EXTENSION;
}

std::string roomFingerprint(const AuthoredRoom& room) {
    const std::string text =
        "c" + std::to_string(ROOM_COMPILE_VERSION) + ":" + core::toJsonText(roomToJson(room));
    return "room-" + core::hex8(core::fnv1a(text));
}

AuthoredRoom cloneRoom(const AuthoredRoom& room) {
    // A plain member-wise copy: AuthoredRoom holds only values, strings and vectors, so the copy
    // shares no storage with the source.
    return room;
}

const double* findHandleValue(const HandleValues& values, std::string_view id) {
    // The pointer points into values and is only good while that vector is not changed.
    for (const HandleValue& v : values)
        if (v.id == id) return &v.value;
    return nullptr;
}

HandleValues defaultHandleValues(const AuthoredRoom& room) {
    HandleValues out;
    // Values come out in the room's handle order, one per handle.
    for (const RoomHandle& handle : room.handles) out.push_back({handle.id, handle.defaultValue});
    return out;
}

HandleValues boundHandleValues(const AuthoredRoom& room, const Json& values) {
    HandleValues out;
    // There is exactly one entry per handle, in the room's order. Members of values that name no
    // handle are dropped.
    for (const RoomHandle& handle : room.handles) {
        const double given = core::toNumber(jsonMember(values, handle.id));
        // Anything that does not give a finite number takes the default; the rest is clamped: with
        // range 0.08–0.78, 1.5 becomes 0.78.
        const double value =
            std::isfinite(given) ? std::clamp(given, handle.min, handle.max) : handle.defaultValue;
        out.push_back({handle.id, value});
    }
    return out;
}

HandleValues boundHandleValues(const AuthoredRoom& room, const HandleValues& values) {
    Json object = Json::object();
    // A repeated id in values keeps its last value, because each assignment overwrites the member.
    for (const HandleValue& v : values) object[v.id] = v.value;
    return boundHandleValues(room, object);
}

}  // namespace tovu::engine
