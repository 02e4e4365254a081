#pragma once
// The tape machine's offline prints: one full pass of a recipe's progression re-synthesised
// through a reduced copy of the live signal path, as fast as the processor allows. The breath
// is laid down as automation curves and the air noise is seeded, so the same recipe always
// prints the same samples. Only the synthesis is printed: no recorded layers, no shimmer, no
// material beds, no recorded pads.
//
// Thread contract: each call builds and renders its own offline context on the calling thread;
// calls on different threads do not share anything but the RoomLibrary's byte cache (which
// locks).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/arranger.h"
#include "engine/recipe.h"
#include "engine/vocabulary.h"

namespace tovu::webaudio {
class AudioBuffer;
}

namespace tovu::engine {

class RoomLibrary;

inline constexpr double RENDER_SAMPLE_RATE = 44100;
inline constexpr int RENDER_CHANNELS = 2;
inline constexpr double MIN_LOOP_SECONDS = 8;
inline constexpr double MAX_LOOP_SECONDS = 90;
// A recipe without a suite has no progression to print: a fixed stretch of the drone.
inline constexpr double DRONE_LOOP_SECONDS = 16;
// One breath-curve point every 50 ms: finer than any audible movement of a breath.
inline constexpr double BREATH_CURVE_STEP = 0.05;
// The printed chain's own constants (the live path has its own, tuned for the room it plays in).
inline constexpr double RENDER_MASTER_GAIN = 0.8;
inline constexpr double RENDER_ECHO_FEEDBACK = 0.38;
inline constexpr double RENDER_ECHO_LOWPASS_HZ = 2800;
inline constexpr double RENDER_MAX_ECHO_SECONDS = 2;
inline constexpr double RENDER_UNISON_GAIN = 0.35;
inline constexpr double RENDER_PEDAL_DUCK = 0.3;  // the bank under a playing suite
inline constexpr double RENDER_FIELD_LEVEL = 0.95;
inline constexpr double RENDER_FIELD_TAU = 0.6;
inline constexpr double RENDER_BASS_GAIN = 0.22;
inline constexpr double RENDER_BASS_TAU = 0.3;
inline constexpr double RENDER_FIGURE_GAIN = 0.14;
inline constexpr double RENDER_AIR_BANDPASS_HZ = 750;
inline constexpr double RENDER_AIR_Q = 0.7;
// Two seconds of mono noise, looped: long enough that the loop is not heard as a rhythm.
inline constexpr std::size_t AIR_NOISE_SAMPLES = 88200;
inline constexpr std::uint32_t AIR_NOISE_SEED = 0x2F6E2B1;

// The loop the print covers, in seconds: 16 without a suite (or with one the library lacks);
// else one chord per clock period (240 / bpm under "bpm", the breath's cycle under "breath",
// the clock's seconds otherwise, 8 when they are not a positive number) times the chords,
// clamped to 8..90. Dwell values are not counted.
double loopDuration(const Json& recipe);

// The seeded air noise: seed 0x2F6E2B1 stepped by the double-precision LCG, each sample
// seed / 0x3fffffff − 1.
std::vector<float> airNoise();

// One voice stack of the print.
struct RenderVoice {
    std::string wave;  // the oscillator's wave as the recipe names it
    double freq = 0;
    double level = 0;
    double pan = 0;
};

// One figuration note: a triangle from `at`, its envelope aimed at `peak`.
struct FigureNote {
    double at = 0;
    double freq = 0;
    double peak = 0;      // 0.14 × accent level × figure stem
    double duration = 0;  // interval × 2 × gate
    double stop = 0;      // min(loop, at + duration + 0.4)
};

// Everything a print takes from its recipe, with the defaults of a missing value applied and
// each value limited to the range the apply path would give it.
struct RenderSettings {
    double duration = DRONE_LOOP_SECONDS;
    std::int64_t frames = 0;
    double resonance = 0.8;
    double drive = 1.15;
    double cutoff = 2600;
    std::string chamberIR = "synth";
    double chamber = 0.32;
    double echo = 0.18;
    double echoTime = 0.375;
    double detune = 8;
    double beat = 0;
    BreathRatio breath;
    StemVolumes stems;
    std::vector<double> sculpt;      // the partials of the "sculpt" wave
    std::vector<RenderVoice> pedal;  // voice A first when on: the binaural carrier
    bool binauralCarrier = false;    // pedal[0] is voice A
    // The suite's progression (empty without a playable suite): each chord's frequencies, at
    // most five, and the chord length.
    std::vector<std::vector<double>> chords;
    double chordDuration = 0;
    std::string suiteWave = "harmonic";
    double suiteSpread = 0.5;
    int complexity = DEFAULT_COMPLEXITY;
    std::vector<FigureNote> figure;  // empty below figure complexity
};
RenderSettings renderSettings(const Json& recipe);

// Where the recorded rooms come from. Without a library every room is the synthesised one.
struct OfflineRenderOptions {
    RoomLibrary* rooms = nullptr;
};

// All five stems into one two-channel buffer at 44100 Hz of ceil(loop × 44100) frames.
std::shared_ptr<webaudio::AudioBuffer> renderMix(const Json& recipe,
                                                 const OfflineRenderOptions& options = {});

struct RenderedStem {
    Stem stem;
    std::shared_ptr<webaudio::AudioBuffer> buffer;
};
// Each stem alone through the same chain, rendered one after another in STEM_NAMES order.
std::vector<RenderedStem> renderStems(const Json& recipe, const OfflineRenderOptions& options = {});
// The same, handing each stem to `take` as soon as it is rendered (so a caller that encodes
// and drops it holds one buffer at a time).
void renderEachStem(const Json& recipe, const OfflineRenderOptions& options,
                    const std::function<void(RenderedStem)>& take);

}  // namespace tovu::engine
