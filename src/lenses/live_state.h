#pragma once
// What every lens receives each frame: one shared record built afresh by the frame loop.
// No lens keeps a private truth about the sound; everything it draws about the sound comes
// from here.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tovu::lenses {

// A disturbance on the aperture, in aperture CSS pixels. The list belongs to the instrument
// module; a lens that answers a poke once sets its own bit (1 << lens index) in `answered`.
struct Poke {
    double x = 0;
    double y = 0;
    double age = 0;  // seconds since it was made
    std::uint32_t answered = 0;
};

// A sounding voice as the lenses see it (the engine's visual voices, in their order).
struct VoiceRecord {
    bool on = true;
    double freq = 0;        // Hz
    std::string_view wave;  // timbre name; views the engine's storage, valid for this frame
    double level = 0;       // 0 ... 1
};

// The breath clock as the lenses read it.
struct BreathView {
    double value = 0;               // 0 exhaled ... 1 inhaled, smoothed
    std::string_view phase = "EX";  // "IN", "HOLD" or "EX"
    double cyclePhase = 0;          // 0 ... 1
};

struct LiveState {
    double t = 0;    // frame timestamp in seconds
    double dt = 0;   // frame time in seconds, at most 0.05
    double amp = 0;  // smoothed output amplitude 0 ... 1; 0 in silence
    BreathView breath;
    std::vector<VoiceRecord> voices;
    bool engaged = false;
    // The shared disturbances, oldest first. Lenses may mark them answered, never add or
    // remove (a span over the instrument's list).
    std::span<Poke> pokes;
};

}  // namespace tovu::lenses
