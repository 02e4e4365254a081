#pragma once
// The hand grammar's vocabulary and its pure readings of one hand: the metrics, the finger
// extensions, the pose, the mudra of the observed hands, the four stations, the scale and the
// pose chords. Nothing here keeps state.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand {

inline constexpr std::string_view HAND_GRAMMAR_VERSION = "2.13.0";

// ---- Numbers ------------------------------------------------------------------------------

double clamp01(double v);
// Rounds half up to `decimals` places (2 when not given).
double roundTo(double v, int decimals = 2);
// A = 432 Hz.
double midiToFreq(double midi);
// "C♯4", "A3", …
std::string noteName(int midi);

// ---- One hand -----------------------------------------------------------------------------

struct HandMetrics {
    double px = 0.5, py = 0.5;  // palm centre in image coordinates
    double sx = 0.5;            // mirrored horizontal position, 1 − px
    double size = 0.16;         // wrist to middle knuckle
    double openness = 1;        // mean fingertip distance from the palm, in sizes
    double pinch = 0;           // thumb-to-index closeness 0..1
};
HandMetrics handMetrics(const HandLandmarks& lm);

enum Finger { THUMB = 0, INDEX = 1, MIDDLE = 2, RING = 3, PINKY = 4 };
inline constexpr std::array<int, 5> FINGER_TIPS{4, 8, 12, 16, 20};
using Extensions = std::array<double, 5>;  // thumb, index, middle, ring, pinky
Extensions fingerExtensions(const HandLandmarks& lm);

enum class Pose { Open, Fist, Thumb, Point, L, Peace, Three, Claw };
std::string_view poseName(Pose pose);
Pose classifyHandPose(const Extensions& ext);

// The contact of one finger (INDEX … PINKY) with the thumb, 0..1.
double fingerContact(const HandLandmarks& lm, double size, int finger);
// The finger pressing the thumb hardest: none on a fist.
struct FingerContact {
    int finger = -1;  // INDEX … PINKY, −1 none
    double contact = 0;
};
FingerContact readFinger(const HandLandmarks& lm, const HandMetrics& metrics, Pose pose);

// A hand as the grammar sees it in one observation.
struct ObservedHand {
    HandLandmarks lm{};
    HandMetrics metrics;
    Extensions ext{};
    Pose pose = Pose::Open;
};
ObservedHand observeHand(const HandLandmarks& lm);
// The distance between two hands' (sx, py).
double handDistance(const ObservedHand& a, const ObservedHand& b);

// ---- Mudras -------------------------------------------------------------------------------

struct Mudra {
    std::string_view code;     // "M-01", "M-02", empty for none
    std::string_view meaning;  // "FOCUS", "UNION"
    double confidence = 0;
};
// Over hands sorted by sx ascending.
Mudra inferMudra(std::span<const ObservedHand> hands);

// ---- Stations, scale, chords ----------------------------------------------------------------

struct Station {
    std::string_view id;
    std::string_view label;
    double x, y;  // fractions of the aperture
    int hands;    // hands needed to shape it fully
    std::string_view depth;
    std::string_view object;
    std::string_view fingerLabel;
    int finger;  // the finger that addresses it from HOME
};
inline constexpr std::array<Station, 4> STATIONS{{
    {"aperture", "APERTURE", 0.25, 0.36, 1, "FOUNDATION", "FILTER IRIS", "INDEX", INDEX},
    {"space", "SPACE", 0.50, 0.22, 2, "RELATIONAL", "ROOM", "MIDDLE", MIDDLE},
    {"spectrum", "SPECTRUM", 0.75, 0.36, 1, "DEEP", "PARTIAL COMB", "RING", RING},
    {"nodes", "NODES", 0.50, 0.68, 1, "EMERGENT", "VOICE CONSTELLATION", "PINKY", PINKY},
}};
inline constexpr int APERTURE_STATION = 0;
inline constexpr int SPACE_STATION = 1;
inline constexpr int SPECTRUM_STATION = 2;
inline constexpr int NODES_STATION = 3;
// The station a finger addresses at HOME, −1 for none.
int stationForFinger(int finger);
// The NODES voice a finger names, −1 for none.
int nodeForFinger(int finger);
// −1 for an unknown id.
int stationIndex(std::string_view id);

// A aeolian over three octaves, MIDI 45 … 79.
inline constexpr std::array<int, 21> SCALE = [] {
    constexpr std::array<int, 7> steps{0, 2, 3, 5, 7, 8, 10};
    std::array<int, 21> scale{};
    for (int octave = 0; octave < 3; ++octave) {
        for (int s = 0; s < 7; ++s)
            scale[static_cast<std::size_t>(octave * 7 + s)] =
                45 + 12 * octave + steps[static_cast<std::size_t>(s)];
    }
    return scale;
}();
// SCALE at round(f × 20), f clamped to 0..1.
int scaleAt(double f);

struct PoseChord {
    Pose pose;
    std::string_view word;
    std::array<int, 3> offsets;
    int count;
};
inline constexpr std::array<PoseChord, 7> CHORDS{{
    {Pose::Point, "VOICE", {0, 0, 0}, 1},
    {Pose::Peace, "FIFTH", {0, 7, 0}, 2},
    {Pose::Three, "TRIAD", {0, 3, 7}, 3},
    {Pose::Open, "FIELD", {0, 7, 12}, 3},
    {Pose::Thumb, "LIFT", {12, 0, 0}, 1},
    {Pose::Claw, "SUSPEND", {0, 2, 7}, 3},
    {Pose::L, "WIDE", {0, 7, 12}, 3},
}};
// The pose's chord, FIELD for a pose without one.
const PoseChord& chordFor(Pose pose);

// The hand's own openness at a fist and at a flat spread hand.
inline constexpr double APERTURE_CLOSED = 0.75;
inline constexpr double APERTURE_OPEN = 1.55;

// The 21 skeleton edges.
inline constexpr std::array<std::array<int, 2>, 21> HAND_CONNECTIONS{{
    {0, 1},   {1, 2},   {2, 3},   {3, 4},   {0, 5},   {5, 6},   {6, 7},
    {7, 8},   {5, 9},   {9, 10},  {10, 11}, {11, 12}, {9, 13},  {13, 14},
    {14, 15}, {15, 16}, {13, 17}, {17, 18}, {18, 19}, {19, 20}, {0, 17},
}};

// ---- The codex the lens draws ---------------------------------------------------------------

struct CodexRow {
    std::string glyph;
    std::string name;
    std::string meaning;
};
struct CodexSection {
    std::string title;
    std::string note;
    std::vector<CodexRow> rows;
};
const std::vector<CodexSection>& grammarCodex();

}  // namespace tovu::engine::hand
