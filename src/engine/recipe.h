#pragma once
// The recipe: the complete sounding state as a plain JSON object of version 2. This header
// holds its shape (the typed `Recipe` with the start-up defaults, written in the key order of
// captureRecipe), the vocabularies and ranges the apply path checks against, and the readers
// of untrusted values built on core/js_value.h. Recipes come from strangers, so every reader
// here accepts any JSON and never throws on a wrong type.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
// The engine's vocabulary the recipe speaks: SuiteClock, SUITE_WAVES, ARP_DIRS, the beat and
// play modes, the stems, the bank.
#include "engine/arranger.h"
#include "engine/moment.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"
#include "engine/vocabulary.h"
#include "engine/voice_bank.h"

namespace tovu::engine {

using Json = core::Json;

// ---------------------------------------------------------------------------------------------
// Vocabularies

inline constexpr std::array<std::string_view, 9> VOICE_WAVES{
    "sine", "triangle", "sawtooth", "square", "harmonic", "glass", "vox", "prophet", "sculpt"};
// Rooms with a stored impulse; "custom" marks a room that came from a recording.
inline constexpr std::array<std::string_view, 5> CHAMBER_ROOMS{"synth", "glass", "deep", "grain",
                                                               "shimmer"};
inline constexpr std::array<int, 4> ARP_SUBDIVS{1, 2, 3, 4};
inline constexpr std::array<std::string_view, 7> PLAYED_INSTRUMENTS{
    "sine", "triangle", "sawtooth", "square", "prophet1", "prophet2", "steinway"};
inline constexpr std::array<std::string_view, 3> RECORDED_MATERIALS{"prophet1", "prophet2",
                                                                    "steinway"};
inline constexpr std::array<std::string_view, 6> SEANCE_PROTOCOLS{"descente",  "immobile", "aube",
                                                                  "continuum", "sommeil",  "genus"};
inline constexpr std::array<int, 4> SEANCE_MINUTES{10, 20, 30, 45};

inline constexpr std::string_view AMBIENCE_URL_PREFIX = "assets/bank/";
inline constexpr std::size_t MAX_AMBIENCE_LAYERS = 8;
inline constexpr std::size_t CYCLE_LANES = 6;
inline constexpr std::size_t CYCLE_STEPS = 16;
inline constexpr std::size_t CYCLE_GRID_SIZE = CYCLE_LANES * CYCLE_STEPS;
inline constexpr std::size_t MAX_SCULPT_PARTIALS = 16;

// ---------------------------------------------------------------------------------------------
// Ranges accepted by the apply path (closed intervals)

struct Range {
    double min;
    double max;
};

inline constexpr Range VOICE_FREQ_RANGE{30, 2000};
inline constexpr Range VOICE_LEVEL_RANGE{0, 1};
inline constexpr Range PAN_RANGE{-1, 1};
inline constexpr Range SUITE_SPREAD_RANGE{0, 1};
inline constexpr Range BEAT_RANGE{0, 40};
inline constexpr Range DETUNE_RANGE{0, 20};
inline constexpr Range DRIVE_RANGE{1, 2.5};
inline constexpr Range CUTOFF_RANGE{200, 8000};
inline constexpr Range RESONANCE_RANGE{0.5, 10};
inline constexpr Range CHAMBER_RANGE{0, 1};
inline constexpr Range ECHO_RANGE{0, 0.6};
inline constexpr Range ECHO_TIME_RANGE{0.05, 2};
inline constexpr Range SHIMMER_RANGE{0, 1};
inline constexpr Range MASTER_TUNE_RANGE{-24, 24};
inline constexpr Range BED_LEVEL_RANGE{0, 1};
inline constexpr Range INPUT_LEVEL_RANGE{0, 1.5};
inline constexpr Range LAYER_LEVEL_RANGE{0, 1};
inline constexpr Range SCULPT_PARTIAL_RANGE{0, 1};
inline constexpr Range ARP_GATE_RANGE{0.2, 1.5};
inline constexpr Range BPM_RANGE{40, 180};
inline constexpr Range PITCH_RANGE{-12, 12};
inline constexpr Range COMPLEXITY_RANGE{1, 5};
inline constexpr Range STEM_RANGE{0, 1};
inline constexpr Range LENS_RANGE{0, LENS_COUNT - 1};

// ---------------------------------------------------------------------------------------------
// The typed recipe. Default-constructed, it is the engine's state at start-up.

struct RecipeVoice {
    bool on = true;
    double freq = 136.10;
    std::string wave = "sine";
    double level = 0.5;
    double pan = 0;
    bool operator==(const RecipeVoice&) const = default;
};

inline constexpr std::array<double, MAX_SCULPT_PARTIALS> DEFAULT_SCULPT{
    1, 0.5, 0.33, 0.25, 0.2, 0.16, 0.13, 0.11, 0.09, 0.07, 0.05, 0.04, 0, 0, 0, 0};

struct PlayedChord {
    std::string suite;
    int index = 0;
    bool operator==(const PlayedChord&) const = default;
};

struct PlayedState {
    std::string instrument = "sine";
    std::string mode = "field";
    std::optional<PlayedChord> chord;  // while a suite is selected
    bool operator==(const PlayedState&) const = default;
};

struct AmbienceLayer {
    std::string id;
    std::string url;
    double level = 0.5;
    bool operator==(const AmbienceLayer&) const = default;
};

struct CycleState {
    bool on = false;
    std::vector<double> grid = std::vector<double>(CYCLE_GRID_SIZE, 0.0);  // lane-major
    bool operator==(const CycleState&) const = default;
};

struct ArpShape {
    std::string dir = "UP·DN";
    int subdiv = 2;
    int span = 1;
    double gate = 0.9;
    bool operator==(const ArpShape&) const = default;
};

struct SuiteState {
    std::string id;
    SuiteClock clock;
    int chord = 0;
    bool operator==(const SuiteState&) const = default;
};

// The mix stems in the recipe are the engine's own.
using Stems = StemVolumes;

struct SeanceSettings {
    std::string protocol = "descente";
    int minutes = 20;
    Json vector = nullptr;  // a camera reading object, or null
    bool operator==(const SeanceSettings&) const = default;
};

struct BreathRatio {
    double inhale = 4;
    double hold = 0;
    double exhale = 6;
    bool operator==(const BreathRatio&) const = default;
};

struct Recipe {
    int v = RECIPE_VERSION;
    std::string material = "none";
    std::string figure = "STILL";
    PlayedState played;
    // Voices A, B, C in bank order; the position is the identity.
    std::array<RecipeVoice, BANK_SIZE> voices{{
        {true, 136.10, "sine", 0.50, 0},
        {true, 204.15, "sine", 0.22, 0},
        {false, 272.20, "sine", 0.14, 0},
    }};
    double suiteSpread = 0.5;
    double beat = 0;
    std::string beatMode = "binaural";
    std::vector<AmbienceLayer> ambience;
    double detune = 8;
    double drive = 1.15;
    double cutoff = 2600;
    double resonance = 0.8;
    double chamber = 0.32;
    std::string chamberIR = "synth";
    double echo = 0.18;
    double echoTime = 0.375;
    double shimmer = 0;
    double masterTune = 0;
    double bedLevel = 0.5;
    double inputLevel = 0.7;
    std::optional<CycleState> cycle = CycleState{};
    std::vector<double> sculpt{DEFAULT_SCULPT.begin(), DEFAULT_SCULPT.end()};
    ArpShape arp;
    std::optional<SuiteState> suite;
    int bpm = 100;
    int pitch = 0;
    bool click = false;
    int complexity = 3;
    Stems stems;
    std::string suiteWave = "harmonic";
    bool prophetReal = false;
    SeanceSettings seance;
    BreathRatio breath;
    int lens = 0;
    bool operator==(const Recipe&) const = default;
};

// The recipe's JSON object with its keys in capture order (no `name`, no `m`). Every number
// is written as a JSON number (double), as a parsed token holds it.
Json recipeToJson(const Recipe& recipe);
// recipeToJson(Recipe{}): what a fresh engine captures.
Json defaultRecipeJson();
// "breath", "bpm" or the seconds as a number.
Json suiteClockToJson(const SuiteClock& clock);

// ---------------------------------------------------------------------------------------------
// Reading untrusted values. A `const Json*` of nullptr stands for an absent member.

using core::jsonMember;

// A string equal to one of `names`.
bool isOneOf(const Json* value, std::span<const std::string_view> names);
bool isOneOf(std::string_view value, std::span<const std::string_view> names);

// Limits to the closed range; NaN gives the minimum.
double clampTo(double value, Range range);
// Math.round(value * 100) / 100, the two-decimal rounding of frequencies and grid cells.
double roundTo2(double value);

// Sculpt partials from an untrusted array: at most 16 entries, each converted to a number
// (one that does not convert becomes 0) and limited to 0..1; an all-silent spectrum keeps
// 0.01 on the fundamental so that the wave never vanishes (an empty list gives [0.01]).
std::vector<double> sculptPartials(const Json& entries);

// The breath durations of a recipe's `breath` object, repaired to a cycle the breath clock can
// run: inhale and exhale fall back to 4 and 6 s when missing, zero, negative or not a number;
// hold falls back to 0 when missing, negative or not a number.
BreathRatio breathRatio(const Json& breath);

// ---------------------------------------------------------------------------------------------
// The apply plan: what applyRecipe does with a recipe, decided from the recipe alone. Each
// member is one step of the apply order; nullopt means "leave the current value". The apply
// path runs the members in declaration order against the engine, the clocks, the arranger and
// the lens, and adds the checks that need the running instrument (the runtime profile's
// material allow-list and instrument offer, whether the signal path is built, whether the
// line input is monitored).

struct CyclePatch {
    bool on = false;
    std::optional<std::vector<double>> grid;  // only a grid of exactly 96 cells is taken
    bool operator==(const CyclePatch&) const = default;
};

struct SuiteSelection {
    std::string id;
    SuiteClock clock;
    std::optional<int> chord;  // already limited to the suite's chords
    bool operator==(const SuiteSelection&) const = default;
};

struct SeancePatch {
    std::optional<std::string> protocol;
    std::optional<int> minutes;
    std::optional<Json> vector;  // a reading with finite numbers in its measured fields
    bool operator==(const SeancePatch&) const = default;
};

struct ApplyPlan {
    std::array<std::optional<RecipeVoice>, BANK_SIZE> voices;  // fewer entries: untouched
    std::optional<double> suiteSpread;
    double beat = 0;      // always set
    double detune = 8;    // always set
    double drive = 1.15;  // always set
    std::optional<double> cutoff;
    std::optional<double> resonance;
    std::optional<double> chamber;
    std::optional<double> shimmer;
    std::optional<double> masterTune;  // the displayed transpose only
    std::optional<BeatMode> beatMode;
    // The field-library layers are always cleared first; these are then added (the apply path
    // still skips ids the runtime profile does not allow).
    std::vector<AmbienceLayer> ambience;
    std::optional<double> echo;
    std::optional<std::string> chamberIR;
    std::optional<std::vector<double>> sculpt;
    std::optional<CyclePatch> cycle;
    std::optional<double> bedLevel;
    std::optional<double> inputLevel;
    std::optional<double> echoTime;
    std::optional<ArpShape> arp;
    std::optional<std::string> suiteWave;
    std::optional<BreathRatio> breath;
    std::optional<int> bpm;
    std::optional<int> pitch;
    bool click = false;  // always set
    std::optional<int> complexity;
    std::array<std::optional<double>, STEM_KEYS.size()> stems;  // indexed by Stem
    std::optional<SuiteSelection> suite;  // nullopt: stop the suite, leave the clock mode
    SeancePatch seance;                   // never starts or stops a séance
    std::optional<int> lens;
    bool prophetReal = false;  // switched when the path is built, else only stored
    std::optional<std::string> playedInstrument;
    std::optional<PlayMode> playMode;
    bool operator==(const ApplyPlan&) const = default;
};

// Reads a recipe of version 2 (or 1) into its apply plan. Throws core::TypeError when it has
// no `voices` array, and EngineMismatch for a version-1 recipe that is neither genuine nor
// already normalised (marked `_legacyV1`); both before anything could change.
ApplyPlan planApply(const Json& recipe);

}  // namespace tovu::engine
