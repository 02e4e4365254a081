#pragma once
// The room compiler: a room and its handle values become the blueprint the room engine builds
// its graph from. Pure and repeatable: every draw comes from Mulberry32 seeded with the room's
// seed, so the same room and values give the same blueprint on every machine.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/room/room.h"

namespace tovu::engine {

// Raised whenever the mapping from room to blueprint changes, so that a changed mapping shows
// as a new fingerprint.
inline constexpr int ROOM_COMPILE_VERSION = 1;

struct CompiledMode {
    double frequency = 0;  // Hz
    double gain = 0;
    double q = 0;
    bool operator==(const CompiledMode&) const = default;
};

struct CompiledSpace {
    double preDelayMs = 0;
    double feedback = 0;
    double dampingHz = 0;
    double wet = 0;
    double dry = 0;
    bool operator==(const CompiledSpace&) const = default;
};

struct RoomBlueprint {
    std::uint32_t seed = 0;
    std::string fingerprint;
    HandleValues handles;  // bounded
    double mix = 0;
    std::vector<CompiledMode> modes;
    std::array<double, 4> delaysMs{};
    CompiledSpace space;
    RoomBed bed;          // gain and filterHz as the handles move them
    RoomSpatial spatial;  // motionDepth as the wind handle moves it
    bool operator==(const RoomBlueprint&) const = default;
};

// Normalises `room` (its document) first; `values` is {handle id: value} (any JSON).
RoomBlueprint compileRoom(const core::Json& room, const core::Json& values);
RoomBlueprint compileRoom(const AuthoredRoom& room, const HandleValues& values);
RoomBlueprint compileRoom(const AuthoredRoom& room);  // at the default handle values

// {seed, fingerprint, handles, mix, modes, delaysMs, space, bed, spatial}.
core::Json blueprintToJson(const RoomBlueprint& blueprint);

}  // namespace tovu::engine
