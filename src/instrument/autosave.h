#pragma once
// The recipe autosave: the last sounding state kept on the device under "tovutone.session" as
// the plain JSON text of captureRecipe(). Any meaningful change restarts an 1800 ms countdown
// and the recipe is written when it runs out; hiding or closing the window writes at once. A
// refused write is ignored (the state is then simply not kept). At start-up a stored object
// with a `voices` array is applied at standby; anything else is ignored.
//
// The countdown runs on an injected millisecond clock and is checked by poll(), which the
// frame loop calls every frame (it keeps running while the window is hidden), so tests step
// time by hand.
//
// Thread contract: interface thread only.
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/kv_store.h"

namespace tovu::instrument {

class Instrument;

inline constexpr std::string_view AUTOSAVE_KEY = "tovutone.session";
// Long enough that a fader drag writes once, at its end.
inline constexpr double AUTOSAVE_DELAY_MS = 1800;

// Milliseconds on a monotonic clock.
using MonotonicClock = std::function<double()>;
double steadyClockMs();

// What the autosave reads and restores; the instrument's captureRecipe and applyRecipe.
struct AutosaveTarget {
    std::function<core::Json()> capture;
    std::function<void(const core::Json&)> apply;
};

class Autosave {
  public:
    // `instrument` and `store` must outlive the autosave.
    Autosave(Instrument& instrument, core::KeyValueStore& store,
             MonotonicClock clock = steadyClockMs);
    Autosave(AutosaveTarget target, core::KeyValueStore& store,
             MonotonicClock clock = steadyClockMs);

    // A meaningful change: restarts the countdown.
    void markChanged();
    // Writes when the countdown has run out; true when a write was attempted.
    bool poll();
    // Writes now (the window hides or closes) and clears the countdown. False when the store
    // refused the write.
    bool flush();
    // Applies the stored recipe when it parses to an object with a `voices` array; true when
    // applied. An unreadable or refused value (apply throws) is ignored.
    bool restore();

    bool pending() const { return deadline_.has_value(); }

  private:
    AutosaveTarget target_;
    core::KeyValueStore& store_;
    MonotonicClock clock_;
    std::optional<double> deadline_;
};

}  // namespace tovu::instrument
