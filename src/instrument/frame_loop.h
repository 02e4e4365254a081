#pragma once
// The instrument's heartbeat: one step per display frame advances the clocks, ages the pokes,
// moves the lens crossfade and asks the views to draw. The same loop is stepped by hand
// (step(dt)) by the command-line tool and the tests so that runs are deterministic.
//
// Thread contract: everything here runs on the interface thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "lenses/live_state.h"

namespace tovu::instrument {

using lenses::Poke;

inline constexpr double MAX_FRAME_SECONDS = 0.05;  // a stalled window must not jump the clocks
inline constexpr double POKE_LIFETIME = 2.5;
inline constexpr double LENS_CROSSFADE_SECONDS = 0.9;
// After a change the picture keeps drawing this long before it may rest again: time for a
// lens's trails to build a whole picture on a layer a resize has just cleared.
inline constexpr double REST_SETTLE_SECONDS = 1.0;

class FrameLoop {
  public:
    // Advances the musical clocks by dt seconds (breath, engine, suite, arranger, ...).
    std::function<void(double dt)> advanceClocks;
    // Draws the active lens (and the outgoing one while fading). Skipped when not visible.
    std::function<void()> draw;
    // Refreshes the readouts (every sixth frame). Skipped when not visible.
    std::function<void()> refreshReadouts;
    // Asks the active lens to rotate its form (the active lens selected again).
    std::function<void(int lens)> alternateLens;
    // Tells a lens that it stopped being the active one.
    std::function<void(int lens)> deactivateLens;
    // Whether the picture may rest: nothing sounds and the listener asked for reduced motion.
    // A resting frame advances the clocks and draws nothing, as a hidden one does, unless a
    // poke lives, a crossfade runs or something changed in the last REST_SETTLE_SECONDS.
    // Empty: the picture never rests.
    std::function<bool()> mayRest;

    // Something the picture shows changed (a resize cleared the layers, a recipe was applied):
    // it draws again for REST_SETTLE_SECONDS even when it may rest.
    void disturb() { unsettled_ = REST_SETTLE_SECONDS; }
    // Whether the last visible frame rested.
    bool resting() const { return resting_; }

    // One display frame at page-clock time `nowMs` (milliseconds, monotonic).
    void frame(double nowMs, bool visible = true);
    // One frame of exactly dt seconds (capped like a real frame), for deterministic runs.
    void step(double dt, bool visible = true);

    // Lens switching: a new lens becomes active with a fresh crossfade; the active lens again
    // asks it to alternate and leaves the fade alone.
    void setLens(int index);
    int active() const { return active_; }
    int previous() const { return previous_; }
    double fade() const { return fade_; }
    bool crossfading() const { return fade_ < 1 && previous_ >= 0; }

    void addPoke(double x, double y) { pokes_.push_back(Poke{x, y, 0, 0}); }
    void clearPokes() { pokes_.clear(); }
    std::vector<Poke>& pokes() { return pokes_; }
    const std::vector<Poke>& pokes() const { return pokes_; }

    double t() const { return t_; }
    double dt() const { return dt_; }
    // Page-clock milliseconds of the last frame (the scope's idle line moves with it).
    double lastMs() const { return lastMs_.value_or(0); }
    std::uint64_t frameCount() const { return frames_; }
    // Seconds the clocks advanced in all (the sum of the capped frame times).
    double clockSeconds() const { return clockSeconds_; }
    // Frames whose lens was drawn (a hidden window's frames advance the clocks only).
    std::uint64_t drawnFrames() const { return drawnFrames_; }
    // The longest wait between two display frames since the last reset: how long the interface
    // thread was kept from drawing.
    double longestGapMs() const { return longestGapMs_; }
    void resetLongestGap() { longestGapMs_ = 0; }

  private:
    void advance(double dt, bool visible);
    bool rests(double dt);
    void agePokes(double dt);

    int active_ = 0;
    int previous_ = -1;
    double fade_ = 1;
    double unsettled_ = REST_SETTLE_SECONDS;  // the first picture is a change
    bool resting_ = false;
    std::vector<Poke> pokes_;
    std::optional<double> lastMs_;
    double longestGapMs_ = 0;
    std::uint64_t drawnFrames_ = 0;
    double t_ = 0;
    double dt_ = 0;
    double clockSeconds_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace tovu::instrument
