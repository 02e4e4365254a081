#pragma once
// The played instruments and the one note engine that serves the computer keyboard, hardware
// MIDI and the named actions: PLAYED (four synthesized waves, three recorded materials), the
// play controller with its voice ceiling and key groups, and the computer keyboard's ladder.
//
// The controller owns no sound: it decides which engine voices a key holds and asks its
// PlayedVoiceTarget (the AudioEngine, or a recorder in the eval door and the tests) to start
// and release them. Bad values never throw out of it: every operation answers a result with a
// reason instead.
//
// Thread contract: interface thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vocabulary.h"

namespace tovu::engine {

enum class PlayedKind { Synth, Material };

struct PlayedInstrument {
    std::string_view id;
    std::string_view label;
    std::string_view shortLabel;
    PlayedKind kind = PlayedKind::Synth;
    std::string_view sounds;  // the wave (synth) or the material id
    std::string_view note;
};

// sine, triangle, sawtooth, square, prophet1, prophet2, steinway.
std::span<const PlayedInstrument> PLAYED();
const PlayedInstrument* findPlayed(std::string_view id);

// A mode's label ("SOLO", "WITH FIELD", "CHORDS") and compact label ("FIELD" for field).
std::string_view playModeLabel(PlayMode mode, bool compact = false);
// "PROPHET II · CHORDS"; a missing instrument shows "—".
std::string playedReadout(const PlayedInstrument* instrument, PlayMode mode, bool compact = false);

// What the controller drives. The AudioEngine is one; the eval door's recorder another.
class PlayedVoiceTarget {
  public:
    virtual ~PlayedVoiceTarget() = default;
    // False when no voice can sound (the signal path is not built).
    virtual bool playedNoteOn(std::string_view id, double note, double velocity) = 0;
    // False when there is no voice under `id`.
    virtual bool playedNoteOff(std::string_view id) = 0;
    virtual void releasePlayedVoices() = 0;
    // Throws std::invalid_argument "unknown played instrument: " + id.
    virtual void setPlayedInstrument(std::string_view id) = 0;
    virtual void setPlayMode(PlayMode mode) = 0;
    virtual PlayMode playMode() const = 0;
    // The instrument that sounds now (see PlayController::current).
    virtual const PlayedInstrument& currentPlayed() const = 0;
};

struct PlayedVoiceRef {
    std::string voiceId;
    int midi = 0;
    int offset = 0;
};

struct NoteOnResult {
    bool ok = false;
    std::string reason;  // empty on success
    std::vector<PlayedVoiceRef> voices;
};

// setInstrument answers the id in `value`, setMode the mode's name.
struct PlayResult {
    bool ok = false;
    std::string value;
    std::string reason;  // empty on success
};

struct LoopResult {
    bool ok = false;
    int bars = 0;
    std::string reason;  // empty on success
};

inline constexpr int DEFAULT_VOICE_CEILING = 24;
inline constexpr double DEFAULT_PLAY_VELOCITY = 0.8;

struct PlayControllerOptions {
    // The semitone offsets of the current chord (used in `chords` mode); none: [0].
    std::function<std::vector<double>()> chordOffsets{};
    // The looper's played-loop capture for `bars` bars; none: "loop capture unavailable".
    std::function<LoopResult(int bars)> armPlayedLoop{};
    int voiceCeiling = DEFAULT_VOICE_CEILING;
};

class PlayController {
  public:
    // `target` null: every operation answers "no engine" (or "played voice engine
    // unavailable" for notes).
    PlayController(PlayedVoiceTarget* target, PlayControllerOptions options = {});

    // Retriggers: the owner's previous group is released first. In `chords` mode one voice per
    // chord offset; the oldest whole group makes room under the ceiling.
    NoteOnResult noteOn(std::string_view owner, double note,
                        double velocity = DEFAULT_PLAY_VELOCITY);
    // True when the owner held a group.
    bool noteOff(std::string_view owner);
    void releaseAll();
    PlayResult setInstrument(std::string_view id);
    PlayResult setMode(std::string_view mode);
    // The instrument that sounds and the mode (an instrument that is not known reads as it is
    // derived by the engine).
    const PlayedInstrument* current() const;
    PlayMode mode() const;
    LoopResult loopBars(double bars);
    int selectedLoopBars() const { return loopBars_; }
    LoopResult armLoop();

    int voiceCeiling() const { return ceiling_; }
    std::size_t voicesHeld() const;
    std::size_t groups() const { return groups_.size(); }

  private:
    struct Group {
        std::string owner;
        int note = 0;
        std::vector<PlayedVoiceRef> voices;
    };
    void releaseGroup(std::size_t index);
    std::vector<int> offsets() const;

    PlayedVoiceTarget* target_;
    PlayControllerOptions options_;
    int ceiling_;
    std::vector<Group> groups_;
    std::uint64_t serial_ = 0;
    int loopBars_ = 4;
};

// ---- The computer keyboard -------------------------------------------------------------------
// The home row of an AZERTY keyboard, then the row above: 20 keys, four octaves of the scale.
inline constexpr std::array<char, 20> PLAY_KEYS{'q', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', 'm',
                                                'a', 'z', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p'};
// Root, second, fourth, fifth, sixth: no third, so the keys fit every field.
inline constexpr std::array<int, 5> PLAY_SCALE{0, 2, 5, 7, 9};
inline constexpr int PLAY_OCTAVE_MIN = -3;
inline constexpr int PLAY_OCTAVE_MAX = 3;

struct PlayKey {
    int index = 0;
    int note = 0;  // MIDI
};
// The key's place on the ladder (matched lower-cased) and its MIDI note: the root is voice A's
// nearest MIDI note plus the suite's transposition, then 12·floor(i/5) + PLAY_SCALE[i mod 5]
// + 12·octave. nullopt for a key outside the ladder.
std::optional<PlayKey> playKeyNote(char key, double voiceAHz, int transposition, int octave);
// "PLAY OCTAVE +1", "PLAY OCTAVE 0", "PLAY OCTAVE -2".
std::string playOctaveText(int octave);
// The lens ripple of a played key, as a fraction of the aperture's width (mid-height).
inline double keyRippleX(int index) {
    return 0.14 + 0.72 * (index / 20.0);
}
// The lens ripple of a MIDI note, as a fraction of the width.
double midiRippleX(int note);

}  // namespace tovu::engine
