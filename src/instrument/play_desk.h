#pragma once
// The instrument module's playing hands: the played-instrument controller (voice ceiling 24,
// chord offsets from the running suite), the computer keyboard's ladder behind its arm toggle,
// MIDI input, the freeze looper's performance actions (W, X, held Shift+X) and the one-line
// status those gestures report on. The named actions of TOVU.play and TOVU.freeze answer
// through here.
//
// A played note brings the field up first (ensureEngaged), and each played key or MIDI note
// sends a ripple into the lenses.
//
// Thread contract: interface thread only; advance() runs once per frame.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "engine/audio_engine.h"
#include "engine/midi.h"
#include "engine/played.h"
#include "engine/suite_engine.h"

namespace tovu::instrument {

inline constexpr double CLEAR_HOLD_MS = 900;
inline constexpr double OCTAVE_STATUS_MS = 1600;
inline constexpr const char* PLAY_ARM_LABEL = "▸ PLAY";
inline constexpr const char* PLAY_ARMED_LABEL = "▸ PLAYING";

// The one-line status a gesture reports (kind "info", "ok" or "error").
struct DeskStatus {
    std::string text;
    std::string kind = "info";
    double untilMs = 0;  // desk clock; 0 with empty text: nothing shown
};

struct PlayDeskHooks {
    // Brings the instrument up when it is at standby (a played note is an engaging gesture).
    std::function<void()> ensureEngaged{};
    // A ripple in the lenses at (x, y) as fractions of the aperture.
    std::function<void(double x01, double y01)> ripple{};
};

class PlayDesk {
  public:
    PlayDesk(engine::AudioEngine& audio, engine::SuiteEngine& suite, PlayDeskHooks hooks);

    // The Player routes engaging through its own transport, so its play state never disagrees.
    void setEnsureEngaged(std::function<void()> ensureEngaged) {
        hooks_.ensureEngaged = std::move(ensureEngaged);
    }

    engine::PlayController& controller() { return controller_; }
    const engine::PlayController& controller() const { return controller_; }

    // ---- The computer keyboard ---------------------------------------------------------------
    bool keyboardArmed() const { return armed_; }
    // Disarming releases every held key.
    void setKeyboardArmed(bool armed);
    const char* armLabel() const { return armed_ ? PLAY_ARMED_LABEL : PLAY_ARM_LABEL; }
    // A typed character: true when it played (armed, on the ladder, not a repeat).
    bool keyDown(char key, bool repeat);
    bool keyUp(char key);
    int octave() const { return octave_; }
    // Moves the play octave within −3..3 and shows "PLAY OCTAVE ±n" for 1.6 s.
    int shiftOctave(int delta);

    // ---- MIDI ----------------------------------------------------------------------------------
    engine::MidiInit startMidi(std::unique_ptr<engine::MidiBackend> backend);
    engine::MidiInput& midi() { return midi_; }
    std::string midiCountText() const { return midi_.countText(); }

    // ---- The freeze looper's gestures ----------------------------------------------------------
    void freezeArm();
    void freezeUndo();
    void freezeClear();
    // Refused for lock without a pulse, with the status shown for 5 s.
    bool setFreezeMode(std::string_view mode);
    // The played-loop request: a fixed capture of the played voices for 4 or 8 suite bars.
    engine::LoopResult loopPlayedArm(int bars);
    engine::TapeResult setFreezeTape(double semitones);
    // Shift+X: starts the clear hold (false when nothing could be cleared or one runs).
    bool beginClearHold();
    // Releasing X or Shift, or the window losing focus.
    void cancelClearHold();
    bool clearHolding() const { return holdUntilMs_.has_value(); }

    // ---- Status and time -----------------------------------------------------------------------
    void showStatus(std::string text, std::string kind, double holdMs);
    // The status shown now, or nullopt.
    std::optional<DeskStatus> status() const;
    // Advances the desk clock (the clear hold, status holds, MIDI).
    void advance(double dtSeconds);
    double clockMs() const { return clockMs_; }

    // The named actions of TOVU.play (list, get, setInstrument, set, setMode, loopBars, armLoop,
    // noteOn, noteOff, releaseAll, modes) and TOVU.freeze (arm, undo, clear, setMode, loopPlayed,
    // tape, state). Never throws for bad values: a refusal is a result with a reason.
    core::Json playAction(std::string_view op, const core::Json& args);
    core::Json freezeAction(std::string_view op, const core::Json& args);
    core::Json freezeState() const;

  private:
    std::vector<double> chordOffsets() const;
    bool pulse() const;
    void engage();

    engine::AudioEngine& audio_;
    engine::SuiteEngine& suite_;
    PlayDeskHooks hooks_;
    engine::PlayController controller_;
    engine::MidiInput midi_;
    bool armed_ = false;
    int octave_ = 0;
    std::vector<char> heldKeys_;
    DeskStatus status_;
    double clockMs_ = 0;
    std::optional<double> holdUntilMs_;
};

}  // namespace tovu::instrument
