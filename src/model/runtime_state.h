#pragma once
// The listener's adjustments: one runtime state behind every Player control (output level,
// VEIL, ROOM, beat and its delivery). It leans on the authored values of the applied recipe
// without ever overwriting them, eases towards the listener's targets, and is never stored:
// every open and restart sends each value home.
//
// Thread contract: interface thread only.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "engine/recipe.h"
#include "engine/vocabulary.h"

namespace tovu::model {

struct RuntimeLimit {
    std::string_view key;
    double min;
    double max;
};

// Fixed for every Edition; an Edition's declared listening bounds are not consulted.
inline constexpr std::array<RuntimeLimit, 4> PLAYER_RUNTIME_LIMITS{{
    {"level", 0, 1},      // output level, linear gain
    {"veil", 0.45, 1.6},  // multiplier on the authored low-pass cutoff
    {"room", 0.4, 1.8},   // multiplier on the authored chamber amount
    {"beat", 0, 40},      // interaural beat, Hz
}};
inline constexpr double PLAYER_LEVEL_DEFAULT = 0.8;
inline constexpr double DEFAULT_EASE = 0.22;
// Closer than this to the target, a continuous value snaps to it and stops moving.
inline constexpr double SETTLE_EPSILON = 0.0006;
// The authored cutoff's range is the apply plan's: the snapshot is read from the plan.
inline constexpr double MIN_CUTOFF_HZ = engine::CUTOFF_RANGE.min;
inline constexpr double MAX_CUTOFF_HZ = engine::CUTOFF_RANGE.max;

// The limits of `key`, or nullptr for anything but level, veil, room and beat.
const RuntimeLimit* runtimeLimit(std::string_view key);

struct AuthoredSnapshot {
    std::optional<double> cutoff;   // Hz, 200 … 8000; none when the recipe had none
    std::optional<double> chamber;  // 0 … 1
    double beat = 0;
    std::string beatMode = "binaural";
};

struct RuntimeSettings {
    double level = PLAYER_LEVEL_DEFAULT;
    double veil = 1;
    double room = 1;
    double beat = 0;
    std::string beatMode = "binaural";
};

// What the engine receives: the applied settings and what VEIL and ROOM make of the authored
// cutoff and chamber.
struct PlayerValues {
    RuntimeSettings settings;
    // None when the recipe had none: VEIL and ROOM then move nothing in the engine.
    std::optional<double> cutoff;
    std::optional<double> chamber;
};

struct RuntimeSnapshot {
    AuthoredSnapshot authored;
    RuntimeSettings target;
    RuntimeSettings applied;
    PlayerValues values;
};

struct StepResult {
    bool settled = true;
    PlayerValues values;
};

class PlayerRuntimeState {
  public:
    // Takes `authored` as the new authored snapshot (keeps the current one when none) and
    // sends every target home, applied at once: level 0.8, veil 1, room 1, the authored beat
    // and mode.
    RuntimeSnapshot reset(const std::optional<AuthoredSnapshot>& authored = std::nullopt);
    // "beatMode" takes one of the three modes and applies it at once; "level", "veil", "room"
    // and "beat" take a finite number, clamped to the key's limits (a beat applies at once).
    // Anything else is refused with false and changes nothing.
    bool setTarget(std::string_view key, const core::Json& value);
    // One easing step, factor clamped to 0.01 … 1 (a non-finite factor eases by the default).
    StepResult step(double factor = DEFAULT_EASE);
    PlayerValues snap();
    // Holds the applied level below its target while a rise is spread over time (the target
    // stays): clamped to 0 … the target. A level at or above the target snaps to it.
    void holdLevel(double level);
    PlayerValues values() const;
    RuntimeSnapshot snapshot() const;

  private:
    AuthoredSnapshot authored_;
    RuntimeSettings target_;
    RuntimeSettings applied_;
};

PlayerRuntimeState createPlayerRuntimeState();
// The authored values as the apply plan decided them, so what the Player leans on is exactly
// what the engine was given: the clamped cutoff and chamber (none when the recipe had none),
// the beat, and the mode (binaural when the recipe named none of the three).
AuthoredSnapshot authoredFromPlan(const engine::ApplyPlan& plan);
// The same, for a recipe that is not applied (the conformance door): read through the apply
// plan's own rules; a recipe without voices is read as if it had none to set.
AuthoredSnapshot authoredFromRecipe(const core::Json& recipe);

core::Json playerValuesToJson(const PlayerValues& values);
core::Json runtimeSnapshotToJson(const RuntimeSnapshot& snapshot);
// The inverse of playerValuesToJson; missing or malformed members take their defaults.
PlayerValues playerValuesFromJson(const core::Json& values);

// ---------------------------------------------------------------------------------------------
// Blade faders (LEVEL, VEIL, ROOM)

struct FaderView {
    double position = 0;    // 0 … 1 along the track
    std::string_view word;  // "dormant" … "saturated"
};

// Throws core::RangeError for a key without limits.
FaderView faderView(std::string_view key, double value);
// LEVEL in decibels, VEIL as the resulting cutoff (or the multiplier), ROOM as the resulting
// chamber amount (or the multiplier). Throws core::RangeError for another key.
std::string faderValueText(std::string_view key, const PlayerValues& values);

struct FaderKeyResult {
    double target = 0;
    bool consumed = false;
};
// Arrow keys move the target by a fortieth of the range (a tenth of that with Shift), Home and
// End go to the limits; these are consumed, any other key is left alone.
FaderKeyResult faderKey(std::string_view key, double target, std::string_view keyName, bool shift);

}  // namespace tovu::model
