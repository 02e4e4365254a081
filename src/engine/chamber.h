#pragma once
// The chamber's rooms: the synthesized room (a deterministic stereo impulse from the
// double-precision LCG), the shaping that turns a recording into a usable impulse, and the
// four recorded rooms read from the chambers folder the program ships. A recorded room whose
// file is absent is the synthesized room.
//
// Thread contract: the pure functions run on any thread. RoomLibrary is used from the interface
// thread; resolveRoom() may run on a worker (it touches only the byte cache, under its lock).
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::engine {

// A stereo impulse at its rate.
struct Impulse {
    double sampleRate = 0;
    std::array<std::vector<float>, 2> channels;
    std::size_t length() const { return channels[0].size(); }
};

inline constexpr double SYNTH_ROOM_SECONDS = 5.2;
inline constexpr double SYNTH_ROOM_DECAY = 1.85;
// Impulses are cut to 6 s: the convolver's cost grows with the tail and a longer room only
// muddies the field.
inline constexpr double ROOM_LIMIT_SECONDS = 6;

// The synthesized room with the trace of how it was made.
struct SynthRoom {
    Impulse impulse;
    std::int64_t preDelay = 0;                            // floor(0.010 · rate) frames
    std::array<std::array<std::uint32_t, 8>, 2> seeds{};  // the first 8 seeds of each channel
    std::array<std::vector<std::int64_t>, 2> taps;        // early-reflection indices in the buffer
};

// Per channel: LCG noise darkened by a one-pole lowpass that closes as the tail dies, an
// exponential decay, a quiet pre-delay and a 35 ms swell, a slow undulation (2.9 Hz left,
// 3.7 Hz right), and seven early reflections. The same rate always gives the same impulse.
// RangeError when seconds·rate gives no frame or more than 60 s of them, or decay is not
// finite.
SynthRoom buildImpulse(double rate, double seconds = SYNTH_ROOM_SECONDS,
                       double decay = SYNTH_ROOM_DECAY);

// A decoded recording as an impulse: at most 6 s, stereo (a mono source feeds both channels),
// a 64-frame fade-in and a squared fade-out over the last 35 %, scaled to peak at 0.5.
// RangeError for no channel or an empty one.
Impulse shapeImpulse(double rate, std::span<const std::vector<float>> channels);

struct Room {
    std::string_view id;
    std::string_view label;
    std::string_view file;  // under the chambers folder; empty for the synthesized room
};

inline constexpr std::array<Room, 5> CHAMBERS{{
    {"synth", "SYNTH", ""},
    {"glass", "GLASS", "glass.mp3"},
    {"deep", "DEEP", "deep.mp3"},
    {"grain", "GRAIN", "grain.mp3"},
    {"shimmer", "SHIMMER", "shimmer.mp3"},
}};

// The room with that id; an unknown id (and "custom") is the synthesized room.
const Room& findRoom(std::string_view id);

// Resolves rooms to impulses. Raw file bytes are cached per file for the library's life;
// decoded impulses are not (each load decodes anew for the context's rate).
class RoomLibrary {
  public:
    // An empty folder means no recorded rooms (each is the synthesized room).
    explicit RoomLibrary(std::filesystem::path chambersDir);

    // The impulse of room `id` at `rate`: the synthesized room for "synth", an unknown id or a
    // missing file; else the decoded, shaped recording. Throws webaudio::EncodingError for
    // bytes that cannot be decoded (the caller keeps its previous room).
    Impulse resolveRoom(std::string_view id, double rate);

    const std::filesystem::path& chambersDir() const { return dir_; }

  private:
    // The file's bytes, or nullptr when it cannot be read.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes(std::string_view file);

    std::filesystem::path dir_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>, std::less<>> cache_;
};

}  // namespace tovu::engine
