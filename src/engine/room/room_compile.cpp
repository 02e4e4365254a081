/*
 * Turns a normalised room and its handle values into a RoomBlueprint. compileRoom bounds the
 * values and reads the brightness and wind handles. It then draws one Mulberry32 number per mode
 * and then one per delay line, in that fixed order, so adding a mode shifts every delay's draw.
 * Space, bed and motion depth are scaled by the handles without draws. Results are rounded to
 * three or four places or to whole hertz, so the blueprint and its JSON stay repeatable.
 */
#include "engine/room/room_compile.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"

namespace tovu::engine {
namespace {

using core::Json;

// Mulberry32 cannot start from 0 (its first draws would all be small), so a zero seed draws
// from the generator's own increment instead.
constexpr std::uint32_t ZERO_SEED_STANDIN = 0x6d2b79f5u;

// Rounded half up to 0.001 and to 0.0001, as Math.round(x * 1000) / 1000 rounds.
double round3(double value) {
    return core::roundHalfUp(value * 1000) / 1000;
}

double round4(double value) {
    return core::roundHalfUp(value * 10000) / 10000;
}

// The handle's bounded value by id, else the default of the handle at `position`.
double handleOr(const AuthoredRoom& room, const HandleValues& bounded, std::string_view id,
                std::size_t position) {
    // Lookup is by name first. Only a room without that id falls back to position, so handles
    // named tone and air act as brightness and wind. at throws if that position is missing.
    if (const double* value = findHandleValue(bounded, id)) return *value;
    return room.handles.at(position).defaultValue;
}

CompiledMode compileMode(const RoomMode& mode, double rootHz, double brightness, double draw) {
    // Each mode is detuned by the draw around its ideal frequency: a draw of 0.5 gives exactly
    // rootHz × ratio, and 0 gives 1.5% below it.
    const double f = rootHz * mode.ratio * (0.985 + 0.03 * draw);
    // Brightness 0.5 gives exponent 0 and no tilt. Above that, upper modes gain: at brightness 1 a
    // mode at four times the root is scaled by 4^0.36 ≈ 1.65. The 0.2 floor keeps the base
    // positive.
    const double tilt = std::pow(std::max(0.2, f / rootHz), (brightness - 0.5) * 0.72);
    // Q is 5 + 18 × decay, held to 3–52: a decay of 1.8 s gives 37.4. Frequencies are capped at 15
    // kHz.
    return {std::min(15000.0, round3(f)), round4(mode.gain * tilt),
            round3(std::clamp(5 + 18 * mode.decay, 3.0, 52.0))};
}

CompiledSpace compileSpace(const RoomSpace& space, double brightness) {
    // Damping scales from 0.58× at brightness 0 to 1.34× at brightness 1: 6400 Hz at brightness
    // 0.56 is 6400 × 1.0056 = 6435.84, which rounds to 6436.
    const double damping = std::clamp(space.dampingHz * (0.58 + 0.76 * brightness), 700.0, 16000.0);
    return {space.preDelayMs, round4(space.decay), core::roundHalfUp(damping), space.wet,
            space.dry};
}

RoomBed compileBed(const RoomBed& bed, double brightness, double wind) {
    RoomBed out = bed;
    // Wind 0 keeps 18% of the bed gain and wind 1 gives 146%: 0.30 at wind 0.42 is 0.30 × 0.7176 ≈
    // 0.2153.
    out.gain = round4(bed.gain * (0.18 + 1.28 * wind));
    out.filterHz =
        core::roundHalfUp(std::clamp(bed.filterHz * (0.68 + 0.68 * brightness), 300.0, 16000.0));
    return out;
}

Json handlesJson(const HandleValues& values) {
    Json out = Json::object();
    for (const HandleValue& v : values) out[v.id] = v.value;
    return out;
}

}  // namespace

RoomBlueprint compileRoom(const AuthoredRoom& room, const HandleValues& values) {
    RoomBlueprint out;
    out.handles = boundHandleValues(room, values);
    const double brightness = handleOr(room, out.handles, "brightness", 0);
    const double wind = handleOr(room, out.handles, "wind", 1);

    // Zero is replaced only for drawing. out.seed below still records 0.
    core::Mulberry32 draws(room.seed == 0 ? ZERO_SEED_STANDIN : room.seed);
    for (const RoomMode& mode : room.body.modes)
        out.modes.push_back(compileMode(mode, room.body.rootHz, brightness, draws.next()));
    // out.delaysMs always has four slots. at throws if the room's list is shorter, which a
    // normalised room never is.
    for (std::size_t i = 0; i < out.delaysMs.size(); ++i)
        out.delaysMs[i] = round3(room.space.delaysMs.at(i) * (0.992 + 0.016 * draws.next()));

    out.space = compileSpace(room.space, brightness);
    out.bed = compileBed(room.bed, brightness, wind);
    out.spatial = room.spatial;
    // A quarter of the depth stays at wind 0, and all of it is used at wind 1.
    out.spatial.motionDepth = round4(room.spatial.motionDepth * (0.25 + 0.75 * wind));
    out.seed = room.seed;
    // Only the room is hashed, so blueprints built at different handle values share one
    // fingerprint.
    out.fingerprint = roomFingerprint(room);
    out.mix = room.body.mix;
    return out;
}

RoomBlueprint compileRoom(const AuthoredRoom& room) {
    return compileRoom(room, defaultHandleValues(room));
}

RoomBlueprint compileRoom(const Json& room, const Json& values) {
    // Normalising may throw. Values are bounded against the normalised room, not against the raw
    // document.
    const AuthoredRoom normalised = normaliseRoom(room);
    return compileRoom(normalised, boundHandleValues(normalised, values));
}

Json blueprintToJson(const RoomBlueprint& blueprint) {
    Json modes = Json::array();
    for (const CompiledMode& mode : blueprint.modes)
        modes.push_back(Json{{"frequency", mode.frequency}, {"gain", mode.gain}, {"q", mode.q}});
    Json out = Json::object();
    out["seed"] = static_cast<double>(blueprint.seed);
    out["fingerprint"] = blueprint.fingerprint;
    out["handles"] = handlesJson(blueprint.handles);
    out["mix"] = blueprint.mix;
    out["modes"] = std::move(modes);
    out["delaysMs"] = blueprint.delaysMs;
    const CompiledSpace& s = blueprint.space;
    out["space"] = Json{{"preDelayMs", s.preDelayMs},
                        {"feedback", s.feedback},
                        {"dampingHz", s.dampingHz},
                        {"wet", s.wet},
                        {"dry", s.dry}};
    const RoomBed& b = blueprint.bed;
    out["bed"] = Json{{"kind", "loop"}, {"asset", b.asset},       {"label", b.label},
                      {"gain", b.gain}, {"filterHz", b.filterHz}, {"enabled", b.enabled}};
    const RoomSpatial& sp = blueprint.spatial;
    out["spatial"] =
        Json{{"width", sp.width}, {"motionHz", sp.motionHz}, {"motionDepth", sp.motionDepth}};
    return out;
}

}  // namespace tovu::engine
