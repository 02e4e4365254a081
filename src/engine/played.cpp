/*
 * Holds the table of seven played instruments and their labels, the PlayController that turns key
 * presses into groups of engine voices, and the computer keyboard's pitch ladder. A noteOn
 * releases the owner's previous group and asks offsets() for the chord. It then evicts whole
 * groups, oldest first, until the new chord fits under the ceiling, starts one target voice per
 * offset and records them as a Group. groups_ is kept oldest first, so index 0 is always the group
 * evicted. Instrument and mode changes release everything before they reach the target, so no held
 * voice survives a switch.
 */
#include "engine/played.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"

namespace tovu::engine {
namespace {

// PLAYED() reports the rows in this order; the four Synth rows name an oscillator wave in
// `sounds`, the three Material rows a material id.
constexpr std::array<PlayedInstrument, 7> LIST{{
    {"sine", "SINE", "SIN", PlayedKind::Synth, "sine",
     "the bare tone - no harmonics above the fundamental"},
    {"triangle", "TRIANGLE", "TRI", PlayedKind::Synth, "triangle",
     "odd harmonics, steeply rolled off - soft but present"},
    {"sawtooth", "SAW", "SAW", PlayedKind::Synth, "sawtooth",
     "every harmonic - the brightest of the four"},
    {"square", "SQUARE", "SQR", PlayedKind::Synth, "square",
     "odd harmonics, hollow - reads as a woodwind"},
    {"prophet1", "PROPHET I", "P I", PlayedKind::Material, "prophet1",
     "the owned Prophet-5 recording - warm, reedy and narrow"},
    {"prophet2", "PROPHET II", "P II", PlayedKind::Material, "prophet2",
     "five measured looping anchors - bright, wide and singing"},
    {"steinway", "STEINWAY", "STW", PlayedKind::Material, "steinway",
     "four struck anchors with their physical attack and natural tail"},
}};

constexpr const char* NO_ENGINE = "no engine";
constexpr const char* UNAVAILABLE = "played voice engine unavailable";

// Rounds half up before clamping, so 60.5 becomes 61, and 130 or -3 land on 127 or 0.
int clampMidi(double note) {
    return static_cast<int>(std::clamp(core::roundHalfUp(note), 0.0, 127.0));
}

}  // namespace

std::span<const PlayedInstrument> PLAYED() {
    return LIST;
}

// A linear scan of the seven rows; an unknown id gives nullptr, which setInstrument answers as
// "unknown instrument".
const PlayedInstrument* findPlayed(std::string_view id) {
    for (const PlayedInstrument& p : LIST) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// Any mode value other than Solo or Chords falls through to the field label.
std::string_view playModeLabel(PlayMode mode, bool compact) {
    switch (mode) {
        case PlayMode::Solo:
            return "SOLO";
        case PlayMode::Chords:
            return "CHORDS";
        case PlayMode::Field:
        default:
            return compact ? "FIELD" : "WITH FIELD";
    }
}

std::string playedReadout(const PlayedInstrument* instrument, PlayMode mode, bool compact) {
    const std::string_view name =
        instrument == nullptr ? "—" : (compact ? instrument->shortLabel : instrument->label);
    return std::string(name) + " · " + std::string(playModeLabel(mode, compact));
}

// ---------------------------------------------------------------------------------------------
// The controller

PlayController::PlayController(PlayedVoiceTarget* target, PlayControllerOptions options)
    : target_(target), options_(std::move(options)), ceiling_(std::max(1, options_.voiceCeiling)) {}

std::size_t PlayController::voicesHeld() const {
    std::size_t n = 0;
    for (const Group& g : groups_) n += g.voices.size();
    return n;
}

// The group is moved out before the erase so its voice ids outlive it; the bookkeeping entry is
// dropped even when there is no target to tell.
void PlayController::releaseGroup(std::size_t index) {
    const Group group = std::move(groups_[index]);
    groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(index));
    if (target_ == nullptr) return;
    for (const PlayedVoiceRef& v : group.voices) target_->playedNoteOff(v.voiceId);
}

// Only Chords mode with a chordOffsets callback yields a chord. Non-finite offsets are skipped,
// and the rest are rounded and deduplicated in first-seen order, so {0, 4.4, 4, 7, NaN} gives [0,
// 4, 7]. An empty result becomes [0], a single voice.
std::vector<int> PlayController::offsets() const {
    std::vector<int> out;
    if (target_ != nullptr && target_->playMode() == PlayMode::Chords && options_.chordOffsets) {
        for (double o : options_.chordOffsets()) {
            if (!std::isfinite(o)) continue;
            const int k = static_cast<int>(core::roundHalfUp(o));
            if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
        }
    }
    if (out.empty()) out.push_back(0);
    return out;
}

NoteOnResult PlayController::noteOn(std::string_view owner, double note, double velocity) {
    NoteOnResult result;
    if (target_ == nullptr) {
        result.reason = UNAVAILABLE;
        return result;
    }
    if (!std::isfinite(note)) {
        result.reason = "note must be a number";
        return result;
    }
    // Retrigger: the owner's old group goes before room is counted, so its voices never count
    // against the ceiling, and each owner holds at most one group.
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        if (groups_[i].owner == owner) {
            releaseGroup(i);
            break;
        }
    }
    std::vector<int> offs = offsets();
    // A chord is never cut: the oldest whole key makes room.
    while (!groups_.empty() && voicesHeld() + offs.size() > static_cast<std::size_t>(ceiling_)) {
        releaseGroup(0);
    }
    // A chord larger than the ceiling has already emptied groups_ and keeps only its first
    // ceiling_ offsets; the constructor raises any ceiling below 1 to 1, so at least one voice
    // remains.
    if (offs.size() > static_cast<std::size_t>(ceiling_)) offs.resize(ceiling_);
    const double v = std::isfinite(velocity) ? std::clamp(velocity, 0.0, 1.0) : 0.8;
    // The serial advances even when the note later fails, so voice ids never repeat: owner "kbd",
    // serial 7, offset index 2 gives "kbd:7:2".
    const std::uint64_t serial = ++serial_;
    Group group{std::string(owner), clampMidi(note), {}};
    for (std::size_t k = 0; k < offs.size(); ++k) {
        PlayedVoiceRef ref;
        ref.voiceId = std::string(owner) + ":" + std::to_string(serial) + ":" + std::to_string(k);
        // Each voice clamps on its own, so near the top a chord can collapse: note 125 with
        // offsets [0, 4, 7] sounds 125, 127 and 127.
        ref.midi = clampMidi(note + offs[k]);
        ref.offset = offs[k];
        // On failure the groups evicted above and the owner's previous group stay released.
        if (!target_->playedNoteOn(ref.voiceId, ref.midi, v)) {
            // Nothing can sound yet: whatever this key started is let go again.
            for (const PlayedVoiceRef& started : group.voices) {
                target_->playedNoteOff(started.voiceId);
            }
            result.reason = UNAVAILABLE;
            return result;
        }
        group.voices.push_back(std::move(ref));
    }
    result.ok = true;
    // The result takes a copy because the group is moved into groups_ on the next line.
    result.voices = group.voices;
    groups_.push_back(std::move(group));
    return result;
}

bool PlayController::noteOff(std::string_view owner) {
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        if (groups_[i].owner == owner) {
            releaseGroup(i);
            return true;
        }
    }
    return false;
}

// releasePlayedVoices comes after the per-group releases so the target also drops voices the
// controller does not track.
void PlayController::releaseAll() {
    while (!groups_.empty()) releaseGroup(0);
    if (target_ != nullptr) target_->releasePlayedVoices();
}

// value echoes the requested id even when the call fails.
PlayResult PlayController::setInstrument(std::string_view id) {
    PlayResult r;
    r.value = std::string(id);
    if (target_ == nullptr) {
        r.reason = NO_ENGINE;
        return r;
    }
    if (findPlayed(id) == nullptr) {
        r.reason = "unknown instrument";
        return r;
    }
    releaseAll();
    target_->setPlayedInstrument(id);
    r.ok = true;
    return r;
}

PlayResult PlayController::setMode(std::string_view mode) {
    PlayResult r;
    r.value = std::string(mode);
    if (target_ == nullptr) {
        r.reason = NO_ENGINE;
        return r;
    }
    // The mode is parsed by name against PLAY_MODES; a failed parse leaves the target's mode and
    // voices untouched.
    const auto parsed = enumNamed<PlayMode>(PLAY_MODES, mode);
    if (!parsed) {
        r.reason = "unknown play mode";
        return r;
    }
    releaseAll();
    target_->setPlayMode(*parsed);
    r.ok = true;
    return r;
}

const PlayedInstrument* PlayController::current() const {
    return target_ != nullptr ? &target_->currentPlayed() : nullptr;
}

PlayMode PlayController::mode() const {
    return target_ != nullptr ? target_->playMode() : PlayMode::Field;
}

// Only exactly 4 or 8 is accepted. A rejected value is echoed truncated (6.7 gives 6, NaN gives
// 0), and the previous selection is kept.
LoopResult PlayController::loopBars(double bars) {
    LoopResult r;
    if (bars != 4 && bars != 8) {
        r.bars = std::isfinite(bars) ? static_cast<int>(bars) : 0;
        r.reason = "loop length must be 4 or 8 bars";
        return r;
    }
    loopBars_ = static_cast<int>(bars);
    r.ok = true;
    r.bars = loopBars_;
    return r;
}

LoopResult PlayController::armLoop() {
    // Without a capture callback, the failure still reports the current selection.
    if (!options_.armPlayedLoop) return {false, loopBars_, "loop capture unavailable"};
    return options_.armPlayedLoop(loopBars_);
}

// ---------------------------------------------------------------------------------------------
// The computer keyboard

std::optional<PlayKey> playKeyNote(char key, double voiceAHz, int transposition, int octave) {
    // Only ASCII capitals are lowered, so 'Q' and 'q' are the same key.
    const char lower = (key >= 'A' && key <= 'Z') ? static_cast<char>(key - 'A' + 'a') : key;
    const auto it = std::find(PLAY_KEYS.begin(), PLAY_KEYS.end(), lower);
    // A non-positive or non-finite pitch gives nullopt, since log2 has no usable value there.
    if (it == PLAY_KEYS.end() || !std::isfinite(voiceAHz) || voiceAHz <= 0) return std::nullopt;
    const int i = static_cast<int>(it - PLAY_KEYS.begin());
    // With voiceAHz 220 the root is round(69 + 12·log2(0.5)) = 57. Key 'k' (index 7) at
    // transposition 0 and octave 0 then gives 57 + 12 + PLAY_SCALE[2] = 74. The result is not
    // clamped to 0..127.
    const int root =
        static_cast<int>(core::roundHalfUp(69 + 12 * std::log2(voiceAHz / 440))) + transposition;
    return PlayKey{i,
                   root + 12 * (i / 5) + PLAY_SCALE[static_cast<std::size_t>(i % 5)] + 12 * octave};
}

std::string playOctaveText(int octave) {
    // Zero and negatives pass through to_string as they are, so 0 gives "PLAY OCTAVE 0" and -2
    // gives "PLAY OCTAVE -2".
    return "PLAY OCTAVE " + (octave > 0 ? "+" + std::to_string(octave) : std::to_string(octave));
}

// Maps MIDI 36..84 linearly onto 0.2..0.8, so 60 gives 0.5; notes outside pin to the ends.
double midiRippleX(int note) {
    return 0.2 + 0.6 * std::clamp((note - 36) / 48.0, 0.0, 1.0);
}

}  // namespace tovu::engine
