#pragma once
// The Player's sleep timer: the listener picks a span (off, 15, 30, 45, 60 or 90 minutes); over
// its last minutes the whole field fades with a perceptually even curve (a straight line in
// decibels, so each stretch of time takes the same step of loudness away), and when it runs out
// the Player stands by. The choice lives only in this run: it is never written into an Edition,
// the library or the store.
//
// Pure arithmetic over a clock the caller reads; the shell owns one and asks it every frame.
//
// Thread contract: interface thread only.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::model {

// The choices, in the order a press steps through them; 0 is off.
inline constexpr std::array<int, 6> SLEEP_CHOICES_MINUTES{0, 15, 30, 45, 60, 90};
// The fade takes the last three minutes: slow enough to pass unnoticed into sleep, short enough
// that the shortest span still plays most of its time at the listener's level.
inline constexpr double SLEEP_FADE_SECONDS = 180;
// Where the fade ends, in decibels below the listener's level: inaudible in a quiet room, so
// the standby that follows changes nothing a sleeper could hear.
inline constexpr double SLEEP_FADE_FLOOR_DB = -60;

inline constexpr std::string_view SLEEP_LABEL = "SLEEP";
inline constexpr std::string_view SLEEP_OFF_TEXT = "OFF";
inline constexpr std::string_view STATUS_SLEEP_ENDED = "The sleep timer has ended.";

// The gain the fade applies `remainingSeconds` before the end: 1 until the fade begins, then
// falling linearly in decibels to the floor at 0 (and the floor after).
double sleepFadeGain(double remainingSeconds);

class SleepTimer {
  public:
    // Starts `minutes` (one of SLEEP_CHOICES_MINUTES; 0 turns it off) counted from `nowMs`.
    void set(int minutes, double nowMs);
    // The next choice after the current one (off after 90).
    int nextChoice() const;
    bool running() const { return minutes_ > 0; }
    int minutes() const { return minutes_; }
    // Seconds left, 0 when off or run out.
    double remainingSeconds(double nowMs) const;
    // True once the span has run out (and until it is set again).
    bool expired(double nowMs) const;
    // The fade's gain now (1 when off).
    double gain(double nowMs) const;
    // The button's text ("SLEEP · OFF", "SLEEP · 30") and the countdown ("29:41"; empty when
    // off), the remaining time rounded up so a fresh 30 reads "30:00".
    std::string buttonText() const;
    std::string remainingText(double nowMs) const;

  private:
    int minutes_ = 0;
    double endsAtMs_ = 0;
};

}  // namespace tovu::model
