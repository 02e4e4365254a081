#pragma once
// The cycle: a painted loop of sixteen steps over six effect lanes, swept at eighth-note rate
// from the suite tempo. Each step's painted intensities press on the operator's own settings
// through the engine's performance modulation and let go when the lane is unpainted or the
// loop stops: the cycle performs the instrument and never rewrites it, so a recipe captured
// while it runs holds the operator's values.
//
// The painted grid and the on switch are the recipe's `cycle` (the engine keeps them in the
// CycleState it is given, which the recipe apply path writes); the step and its timer belong to
// the sweep alone.
//
// Thread contract: interface thread only; update() runs once per display frame after the
// séance and allocates nothing.
#include <array>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "engine/recipe.h"
#include "engine/timbre.h"

namespace tovu::engine {

class SuiteEngine;

struct CycleRow {
    std::string_view id;
    std::string_view label;
};

// The lanes, in grid order (lane r, step c at r × 16 + c).
inline constexpr std::array<CycleRow, CYCLE_LANES> CYCLE_ROWS{{{"stutter", "STUTTER"},
                                                               {"aperture", "APERTURE"},
                                                               {"echo", "ECHO"},
                                                               {"chamber", "CHAMBER"},
                                                               {"drive", "DRIVE"},
                                                               {"shimmer", "SHIMMER"}}};

// How far a fully painted cell presses each stage.
inline constexpr double CYCLE_APERTURE_DEPTH = 0.82;  // cutoff × (1 − 0.82·v)
inline constexpr double CYCLE_ECHO_ADD = 0.35;
inline constexpr double CYCLE_CHAMBER_ADD = 0.40;
inline constexpr double CYCLE_DRIVE_ADD = 0.9;
inline constexpr double CYCLE_SHIMMER_ADD = 0.55;

// One eighth note at `bpm` (60 / bpm / 2 s): the loop is eight beats long.
double cycleStepDur(double bpm);

// The modulation of step `c` of `grid` (96 cells, lane-major).
PerfStep cycleStepPatch(const std::vector<double>& grid, int c);

// The painted state as a recipe carries it: each cell rounded to two decimals.
CycleState serializeCycle(const CycleState& state);
// Loads a grid read from a recipe (taken only with exactly 96 cells, each clamped to 0..1, not a
// number as 0) and the switch, without the sweep: the recipe path's load when no engine is
// attached (an engine sees the switch at its next update).
void loadCycleState(CycleState& state, const std::optional<std::vector<double>>& grid, bool on);

// What the sweep plays on: the engine's performance modulation and whether it can sound.
class CycleTarget {
  public:
    virtual ~CycleTarget() = default;
    virtual void applyPerf(const std::optional<PerfStep>& step, double stepDur) = 0;
    virtual bool built() const = 0;
    virtual bool engaged() const = 0;
};

class CycleEngine {
  public:
    // `state` holds the grid and the switch (the recipe's copy); `tempo` gives the bpm. All
    // three must outlive the engine.
    CycleEngine(CycleState& state, CycleTarget& target, const SuiteEngine& tempo);

    double cell(int r, int c) const;
    // v clamped to 0..1; a cell outside the grid is ignored.
    void setCell(int r, int c, double v);
    void clearRow(int r);
    void clear();
    // Stopping resets the step to −1 and the timer to 0 and releases the modulation.
    void setOn(bool on);
    bool on() const { return state_.on; }
    // The step being played, −1 while stopped.
    int step() const { return step_; }
    double stepTimer() const { return timer_; }
    double stepDur() const;
    // The sweep: advance the step timer and apply each step it reaches.
    void update(double dt);

    // {on, grid}, each cell rounded to two decimals.
    core::Json serialize() const;
    CycleState serialized() const;
    // Nothing for a missing value; the grid only when `data.grid` is an array of exactly 96
    // entries (each converted, non-numbers as 0, clamped 0..1); then setOn(truthiness of on).
    void load(const core::Json* data);
    // The recipe apply path's form of load (the grid already read, not yet clamped).
    void load(const std::optional<std::vector<double>>& grid, bool on);

  private:
    void release();

    CycleState& state_;
    CycleTarget& target_;
    const SuiteEngine& tempo_;
    int step_ = -1;
    double timer_ = 0;
    bool applied_ = false;  // a step's modulation is held on the chain
};

}  // namespace tovu::engine
