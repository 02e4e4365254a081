#pragma once
// The suite pool's voicing law: five sustained voices that glide onto each new chord, or, for
// bloom suites, duck, move while quiet and return one after another, lowest voice first. This
// file plans the moves as plain numbers; the AudioEngine turns a plan into AudioParam
// automation at the audio clock's current time, and the `tovu eval` door prints it.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tovu::engine {

inline constexpr std::size_t SUITE_VOICES = 5;

// Target level of suite voice i: the lowest voice loudest.
inline constexpr std::array<double, SUITE_VOICES> SUITE_LEVELS{0.17, 0.13, 0.115, 0.10, 0.09};

inline constexpr double DEFAULT_SUITE_SPREAD = 0.5;
inline constexpr double DEFAULT_SUITE_GLIDE = 1.8;
// A chord received before the signal path existed glides in when the path is built.
inline constexpr double PENDING_CHORD_GLIDE = 0.4;

struct SuiteWaveChoice {
    std::string_view wave;
    std::string_view label;
};

// The waves the suite voices may wear, in button order.
inline constexpr std::array<SuiteWaveChoice, 6> SUITE_WAVES{{
    {"harmonic", "HRM"},
    {"glass", "GLS"},
    {"vox", "VOX"},
    {"prophet", "PRO"},
    {"sine", "SIN"},
    {"sculpt", "SCP"},
}};

bool isSuiteWave(std::string_view wave);

// The stereo stations spread × (i / 2 − 1): −s, −s/2, 0, s/2, s. The spread is clamped to 0..1
// (not a number: the default 0.5).
std::array<double, SUITE_VOICES> suitePans(double spread);

// Bloom timing. A moving voice ducks to near silence quickly enough that its pitch move is
// inaudible (τ 0.09 s, move from 0.14 s with τ 0.05 s), then returns in voice order, half a
// second apart, so a chord change blooms upward from the bass.
inline constexpr double BLOOM_DUCK_LEVEL = 0.0006;
inline constexpr double BLOOM_DUCK_TAU = 0.09;
inline constexpr double BLOOM_MOVE_AT = 0.14;
inline constexpr double BLOOM_MOVE_TAU = 0.05;
inline constexpr double BLOOM_RETURN_AT = 0.2;
inline constexpr double BLOOM_RETURN_STAGGER = 0.5;
inline constexpr double BLOOM_MIN_RETURN_TAU = 0.5;
// A voice whose pitch moves by no more than this is a held common tone.
inline constexpr double CHORD_CHANGE_HZ = 0.5;

enum class SuiteVoiceAction {
    Bloom,  // duck, move while quiet, return at `returnAt`
    Glide,  // pitch approaches `freq` with τ `tau`, gain approaches `level` with τ `levelTau`
    Fade,   // beyond the chord: gain approaches 0 with τ `tau`
};

std::string_view suiteVoiceActionName(SuiteVoiceAction action);

// One suite voice's moves; times in seconds after the call.
struct SuiteVoicePlan {
    SuiteVoiceAction action = SuiteVoiceAction::Fade;
    double freq = 0;
    double level = 0;
    double tau = 0;
    double levelTau = 0;
    double duckTo = 0;
    double duckTau = 0;
    double moveAt = 0;
    double moveTau = 0;
    double returnAt = 0;
    double returnTau = 0;
};

struct SuiteChordPlan {
    std::array<double, SUITE_VOICES> freqs{};  // the sounding chord (first five notes)
    std::size_t count = 0;
    double k = 0;  // max(0.05, glide / 3)
    std::array<SuiteVoicePlan, SUITE_VOICES> voices{};

    std::span<const double> suiteFreqs() const { return {freqs.data(), count}; }
};

// Plans setSuiteChord(freqs, glide, bloom) from the previous sounding chord. A missing previous
// note counts as 0 Hz. A glide that is not a finite number counts as the default 1.8.
// Allocation-free.
SuiteChordPlan planSuiteChord(std::span<const double> previous, std::span<const double> freqs,
                              double glide, bool bloom);

}  // namespace tovu::engine
