#pragma once
// What every lens receives each frame: one shared record built afresh by the frame loop.
// No lens keeps a private truth about the sound; everything it draws about the sound comes
// from here.
#include <array>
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
    // The pattern in seconds (a hold of 0 is no hold).
    double inhale = 4;
    double hold = 0;
    double exhale = 6;
};

// A voice of the manual bank (A, B, C) as set, whether it sounds or not.
struct BankVoiceView {
    std::string_view id;  // "A", "B", "C"
    bool on = false;
    double freq = 0;   // Hz
    double level = 0;  // 0 ... 1, as set (not ducked under a suite)
    double pan = 0;    // −1 ... 1, as set
};

// The engine's public values the shaping and spatial lenses draw: the chain as set, the bank,
// the suite pool, the beat and the analyser. Filled by the instrument every frame; views point
// into the engine's storage and are valid for this frame only.
struct EngineView {
    bool present = false;  // false: no engine feeds this state (the shaping lenses rest)
    bool built = false;    // the audio graph exists, so the analyser measures something
    double cutoff = 2600;  // Hz, the aperture lowpass before breath coupling
    double resonance = 0.8;
    double drive = 1.15;
    double chamber = 0.32;  // wet 0 ... 1
    std::string_view chamberIR;
    double echo = 0.18;              // echo return 0 ... 0.6
    double echoTime = 0.375;         // seconds
    std::span<const double> sculpt;  // the sculpted waveform's partial amplitudes
    std::array<BankVoiceView, 3> bank{};
    bool suiteActive = false;
    double suiteSpread = 0.5;
    std::span<const double> suiteFreqs;  // the live suite chord
    double beat = 0;                     // Hz, 0 off
    bool binaural = true;                // the beat's delivery is binaural
    double bpm = 72;                     // the suite tempo
    // The analyser's byte spectrum, empty before the graph exists.
    std::span<const std::uint8_t> spectrum;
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
    EngineView engine;
    // CSS pixels at the top of the aperture that the host covers with its own overlays (the
    // Player's portal label, corner button and lens row); 0 where nothing covers the aperture.
    // Lenses keep their top texts and controls below it.
    double overlayTop = 0;
};

}  // namespace tovu::lenses
