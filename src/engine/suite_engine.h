#pragma once
// The suite clock: selects a suite, walks its chord loop on the breath, on a tempo or on fixed
// seconds, and voices each chord on the AudioEngine's suite pool. The suite root is the carrier
// voice's frequency transposed by PITCH, so the library follows the carrier live.
//
// Thread contract: interface thread only; update() runs once per display frame after the breath
// clock has advanced, and allocates nothing.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/breath.h"
#include "engine/suites.h"

namespace tovu::engine {

// What the suite clock asks of the audio engine. The AudioEngine implements it; tests and the
// eval door use recording implementations.
class SuiteTarget {
  public:
    virtual ~SuiteTarget() = default;
    // Voice A's frequency in Hz: the suite root before PITCH.
    virtual double carrierFrequency() const = 0;
    // Raises the field bus and ducks the bank to a pedal (on), or silences the pool (off).
    virtual void setSuiteActive(bool on) = 0;
    // Glides the pool onto the chord (Hz, low to high); see planSuiteChord for the law.
    virtual void setSuiteChord(std::span<const double> freqs, double glide, bool bloom) = 0;
    // One metronome tick; accented on bar beats.
    virtual void clickTick(bool accent) = 0;
};

// How chords advance: one per breath cycle (or per dwell count of breaths), one per four beats
// of the tempo, or every so many seconds.
struct SuiteClock {
    enum class Kind { Breath, Bpm, Seconds };
    Kind kind = Kind::Breath;
    double seconds = 0;  // Seconds only

    static constexpr SuiteClock breath() { return {Kind::Breath, 0}; }
    static constexpr SuiteClock bpm() { return {Kind::Bpm, 0}; }
    // Throws std::invalid_argument unless seconds is a finite number above 0.
    static SuiteClock every(double seconds);
    bool operator==(const SuiteClock&) const = default;
};

// "breath" or "bpm"; anything else throws std::invalid_argument naming the value.
SuiteClock parseSuiteClock(std::string_view mode);

struct SuiteClockChoice {
    std::string_view label;
    SuiteClock clock;
};

// The clocks offered to the operator, in button order.
inline constexpr std::array<SuiteClockChoice, 4> SUITE_CLOCKS{{
    {"BREATH", SuiteClock::breath()},
    {"BPM", SuiteClock::bpm()},
    {"8 S", SuiteClock{SuiteClock::Kind::Seconds, 8}},
    {"16 S", SuiteClock{SuiteClock::Kind::Seconds, 16}},
}};

inline constexpr int MIN_BPM = 40;
inline constexpr int MAX_BPM = 180;
inline constexpr int DEFAULT_BPM = 100;
inline constexpr int MIN_PITCH = -12;
inline constexpr int MAX_PITCH = 12;
inline constexpr int BEATS_PER_CHORD = 4;

// Glides: the first chord after a selection arrives slowly; a re-voicing (pitch, carrier,
// recipe) moves quicker; a clock advance takes 1.8 s, or 30 / bpm under the tempo so the
// glide never outlasts half a beat's worth of the chord at fast tempos.
inline constexpr double SELECT_GLIDE = 2.5;
inline constexpr double REVOICE_GLIDE = 0.9;
inline constexpr double ADVANCE_GLIDE = 1.8;

// Taps further apart than this start a new measurement.
inline constexpr double TAP_RESET_MS = 3000;
inline constexpr std::size_t TAP_MEMORY = 5;
// Chords hold four or five notes; the pool sounds the first five of whatever it is given.
inline constexpr std::size_t MAX_CHORD_NOTES = 8;

class SuiteEngine {
  public:
    using ChordHook = std::function<void(int chordIndex, const Chord& chord)>;
    using BeatHook = std::function<void(bool isBarBeat)>;

    explicit SuiteEngine(SuiteTarget& target, std::span<const Suite> library = suiteLibrary());

    // Selects the suite with that id (empty or unknown: none), chord 0, timers and counts
    // cleared; tells the engine whether a suite is active and glides the first chord in.
    void select(std::string_view id);
    void selectNone() { select({}); }
    // Selects a suite drawn uniformly from the whole library (not reproducible) and returns it.
    const Suite* draw();
    // The same draw from a uniform number in [0, 1).
    const Suite* drawAt(double unit);

    // Sets the clock and clears the seconds timer, beat timer and beat count (not the breath
    // count).
    void setClock(SuiteClock clock);
    // Rounds halves up and clamps to 40..180; not a number leaves the tempo as it was. Returns
    // the tempo now stored.
    int setBpm(double bpm);
    // Four beats in seconds.
    double barLength() const;
    // Seconds to the next bar line under the tempo clock; nullopt under any other clock.
    std::optional<double> secondsUntilNextBar() const;
    // Tap tempo at monotonic time nowMs; returns the tempo.
    int tap(double nowMs);
    // Rounds halves up, clamps to −12..12 and re-voices the running suite; not a number leaves
    // the transposition as it was. Returns the transposition now stored.
    int setPitch(double semitones);
    // Re-applies the current chord with the re-voicing glide (after a carrier change).
    void retranspose();
    // Moves to chord `index` (clamped to the suite's chords) and re-voices it; nothing without
    // a suite.
    void goToChord(int index);
    // "NOCTURNE II · 3/4 · III", or nullopt without a suite.
    std::optional<std::string> currentLabel() const;

    // The clock, once per frame after the breath clock has advanced.
    void update(double dt, const BreathClock& breath);

    void setClick(bool on) { click_ = on; }
    bool click() const { return click_; }
    void setOnChord(ChordHook hook) { onChord_ = std::move(hook); }
    void setOnBeat(BeatHook hook) { onBeat_ = std::move(hook); }

    const Suite* suite() const { return suite_; }
    const Chord* currentChord() const;
    int chordIndex() const { return chordIndex_; }
    const SuiteClock& clock() const { return clock_; }
    int bpm() const { return bpm_; }
    int pitch() const { return pitch_; }
    std::span<const Suite> library() const { return library_; }

  private:
    void applyCurrentChord(double glide);
    bool advanceOnBeats(double dt);
    bool advanceOnBreath(const BreathClock& breath);
    bool advanceOnSeconds(double dt);
    int breathsNeeded() const;

    SuiteTarget& target_;
    std::span<const Suite> library_;
    const Suite* suite_ = nullptr;
    int chordIndex_ = 0;
    SuiteClock clock_ = SuiteClock::breath();
    int bpm_ = DEFAULT_BPM;
    int pitch_ = 0;
    bool click_ = false;
    ChordHook onChord_;
    BeatHook onBeat_;

    double secondsTimer_ = 0;
    double beatTimer_ = 0;
    long long beatCount_ = 0;
    int breathCount_ = 0;
    double lastCyclePhase_ = 0;
    std::array<double, TAP_MEMORY> taps_{};
    std::size_t tapCount_ = 0;
};

}  // namespace tovu::engine
