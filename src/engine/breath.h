#pragma once
// The breath clock: the pace of the whole field. A plain object advanced once per display
// frame; it keeps breathing at standby, independent of the audio clock.
//
// Thread contract: interface thread only (the frame loop advances it; other callers change the
// durations between frames).
#include <string_view>

namespace tovu::engine {

enum class BreathPhase { In, Hold, Ex };

// "IN", "HOLD" or "EX".
std::string_view breathPhaseName(BreathPhase phase);

inline constexpr double DEFAULT_INHALE = 4;
inline constexpr double DEFAULT_HOLD = 0;
inline constexpr double DEFAULT_EXHALE = 6;

class BreathClock {
  public:
    // Stores the three durations (seconds) and folds the position into the new cycle
    // (t = t mod the new total): the phase continues when the cycle grows and wraps when it
    // shrinks below t. Negative or non-finite durations count as 0; a cycle of total 0 stands
    // still at its start.
    void setRatio(double inhale, double hold, double exhale);

    // Advances by dt seconds (the frame loop caps dt; a negative or non-finite dt is ignored)
    // and recomputes phase, cycle phase and the eased value.
    void update(double dt);

    double total() const { return inhale_ + hold_ + exhale_; }
    double inhale() const { return inhale_; }
    double hold() const { return hold_; }
    double exhale() const { return exhale_; }
    // Seconds into the current cycle, 0 <= t < total.
    double t() const { return t_; }
    // Smoothed breath: 0 fully exhaled, 1 fully inhaled.
    double value() const { return value_; }
    BreathPhase phase() const { return phase_; }
    // t / total as of the last update, 0..1.
    double cyclePhase() const { return cyclePhase_; }

  private:
    double inhale_ = DEFAULT_INHALE;
    double hold_ = DEFAULT_HOLD;
    double exhale_ = DEFAULT_EXHALE;
    double t_ = 0;
    double value_ = 0;
    BreathPhase phase_ = BreathPhase::Ex;
    double cyclePhase_ = 0;
};

}  // namespace tovu::engine
