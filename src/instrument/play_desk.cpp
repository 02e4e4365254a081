/*
 * Routes the desk's play and freeze gestures into the audio engine, the suite engine and a
 * PlayController, and reports each outcome as a one-line status timed against a desk clock.
 * Keyboard keys and MIDI notes both become controller note-ons keyed by an owner string ("kbd:"
 * plus the key, or "midi:channel:note"), so the matching release finds the same owner. The
 * controller calls back into chordOffsets and loopPlayedArm. advance() drives the desk clock,
 * which times status expiry and the clear hold, and it polls MIDI. playAction and freezeAction map
 * named operations onto these methods and answer in JSON.
 */
#include "instrument/play_desk.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovu::instrument {
namespace {

using core::Json;

constexpr const char* LOCK_NEEDS_PULSE =
    "LOCK NEEDS A PULSE — SET PULSE TO CLOCKED, OR TURN THE CLICK ON";
constexpr const char* CLOCK_PULSE_TO_LOOP = "CLOCK PULSE TO LOOP PLAYED";
constexpr const char* LOOP_BARS = "loop length must be 4 or 8 bars";
constexpr const char* CAPTURE_IN_PROGRESS = "A FREEZE CAPTURE IS ALREADY IN PROGRESS";
// How long a loop refusal stays on the status line, in desk-clock milliseconds.
constexpr double REFUSAL_MS = 4200;
// Every computer-keyboard note gets this velocity; MIDI notes carry their own.
constexpr double VELOCITY_KEYS = 0.7;

// An empty reason becomes JSON null, so accepted results report "reason": null rather than an
// empty string.
Json reasonJson(const std::string& reason) {
    return reason.empty() ? Json(nullptr) : Json(reason);
}

Json noteOnJson(const engine::NoteOnResult& r) {
    Json voices = Json::array();
    for (const auto& v : r.voices) {
        voices.push_back({{"voiceId", v.voiceId}, {"midi", v.midi}, {"offset", v.offset}});
    }
    return {{"ok", r.ok}, {"reason", reasonJson(r.reason)}, {"voices", voices}};
}

Json loopJson(const engine::LoopResult& r) {
    return {{"ok", r.ok}, {"bars", r.bars}, {"reason", reasonJson(r.reason)}};
}

// A missing or non-string argument reads as empty text instead of throwing.
std::string textArg(const Json& args, const char* name) {
    const auto it = args.find(name);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric argument yields the fallback; callers pass NAN where they have no
// sensible default, so the receiving method sees NAN.
double numberArg(const Json& args, const char* name, double fallback) {
    const auto it = args.find(name);
    return it != args.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

// The callbacks capture `this`. Members initialise in declaration order (audio_, suite_, hooks_,
// controller_, midi_), so whatever a lambda uses is already constructed before midi_ is built.
PlayDesk::PlayDesk(engine::AudioEngine& audio, engine::SuiteEngine& suite, PlayDeskHooks hooks)
    : audio_(audio),
      suite_(suite),
      hooks_(std::move(hooks)),
      controller_(&audio, {.chordOffsets = [this] { return chordOffsets(); },
                           .armPlayedLoop = [this](int bars) { return loopPlayedArm(bars); },
                           .voiceCeiling = engine::DEFAULT_VOICE_CEILING}),
      midi_(audio, {.onNote =
                        [this](int note, double) {
                            // A MIDI note ripples at mid-height, with its x position taken from
                            // the note number.
                            if (hooks_.ripple) hooks_.ripple(engine::midiRippleX(note), 0.5);
                        },
                    .onNoteOn =
                        [this](int note, double velocity, int channel) {
                            // The owner includes the channel, so the same note held on two
                            // channels is two separate owners.
                            controller_.noteOn(
                                "midi:" + std::to_string(channel) + ":" + std::to_string(note),
                                note, velocity);
                        },
                    .onNoteOff =
                        [this](int note, int channel) {
                            controller_.noteOff("midi:" + std::to_string(channel) + ":" +
                                                std::to_string(note));
                        },
                    .onState = {},
                    .onEngage = [this] { engage(); }}) {}

void PlayDesk::engage() {
    // Calls the hook only while the engine is not yet engaged, so repeated gestures do not re-run
    // the engaging path.
    if (!audio_.engaged() && hooks_.ensureEngaged) hooks_.ensureEngaged();
}

// The running suite's chord; with no suite, the first chord of the first suite, so the chord
// keys always have a shape.
std::vector<double> PlayDesk::chordOffsets() const {
    // Falls back in steps: with no running suite but a library whose first suite has chords, that
    // suite's first chord is used; with an empty library, or a first suite without chords, the
    // shape is the single offset 0.
    const engine::Chord* chord = suite_.currentChord();
    if (chord == nullptr && !suite_.library().empty() && !suite_.library().front().chords.empty())
        chord = &suite_.library().front().chords.front();
    if (chord == nullptr) return {0};
    return {chord->offsets.begin(), chord->offsets.end()};
}

// ---------------------------------------------------------------------------------------------
// The computer keyboard

void PlayDesk::setKeyboardArmed(bool armed) {
    // Acts only on the armed-to-disarmed edge: every recorded keyboard owner is released, because
    // keyUp stops handling keys once disarmed.
    if (armed_ && !armed) {
        for (const char key : heldKeys_) controller_.noteOff(std::string("kbd:") + key);
        heldKeys_.clear();
    }
    armed_ = armed;
}

bool PlayDesk::keyDown(char key, bool repeat) {
    // Auto-repeat events are refused, so a held key does not retrigger its note.
    if (!armed_ || repeat) return false;
    // Uppercase folds to lowercase so Shift does not change the owner; keyUp folds the same way,
    // which keeps each down and up paired.
    const char lower = (key >= 'A' && key <= 'Z') ? static_cast<char>(key - 'A' + 'a') : key;
    // The key is mapped through the ladder using the first voice's frequency, the suite pitch and
    // the play octave; an empty result means the key is not on the ladder.
    const auto k = engine::playKeyNote(lower, audio_.voices()[0].freq, suite_.pitch(), octave_);
    if (!k) return false;
    engage();
    const engine::NoteOnResult r =
        controller_.noteOn(std::string("kbd:") + lower, k->note, VELOCITY_KEYS);
    // A key is recorded once, and only when the controller accepted the note, so disarming
    // releases just the accepted keys.
    if (r.ok && std::find(heldKeys_.begin(), heldKeys_.end(), lower) == heldKeys_.end())
        heldKeys_.push_back(lower);
    // The ripple fires for any key on the ladder, even when the controller refused the note.
    if (hooks_.ripple) hooks_.ripple(engine::keyRippleX(k->index), 0.5);
    return true;
}

bool PlayDesk::keyUp(char key) {
    if (!armed_) return false;
    const char lower = (key >= 'A' && key <= 'Z') ? static_cast<char>(key - 'A' + 'a') : key;
    // Fixed arguments suffice here because only ladder membership is tested; release is by owner,
    // so an octave shift between down and up still releases the note.
    if (!engine::playKeyNote(lower, 440, 0, 0)) return false;
    std::erase(heldKeys_, lower);
    controller_.noteOff(std::string("kbd:") + lower);
    return true;
}

int PlayDesk::shiftOctave(int delta) {
    // Clamped: at PLAY_OCTAVE_MAX a further +1 leaves the octave there, and the status still shows
    // it.
    octave_ = std::clamp(octave_ + delta, engine::PLAY_OCTAVE_MIN, engine::PLAY_OCTAVE_MAX);
    showStatus(engine::playOctaveText(octave_), "info", OCTAVE_STATUS_MS);
    return octave_;
}

engine::MidiInit PlayDesk::startMidi(std::unique_ptr<engine::MidiBackend> backend) {
    return midi_.start(std::move(backend));
}

// ---------------------------------------------------------------------------------------------
// The freeze looper's gestures

bool PlayDesk::pulse() const {
    // A pulse exists when the suite clock is BPM-based or the click is on.
    return suite_.clock().kind == engine::SuiteClock::Kind::Bpm || suite_.click();
}

void PlayDesk::freezeArm() {
    // Freezing needs a live signal.
    engage();
    // In lock mode with a pulse, the suite's bar length goes to the arm; in any other case the
    // looper arms without one.
    if (audio_.looper().mode() == engine::FreezeMode::Lock && pulse()) {
        audio_.looperArm(suite_.barLength());
    } else {
        audio_.looperArm();
    }
}

void PlayDesk::freezeUndo() {
    audio_.looperUndo();
}

void PlayDesk::freezeClear() {
    audio_.looperClear();
}

bool PlayDesk::setFreezeMode(std::string_view mode) {
    const bool lock = mode == "lock";
    // Lock without a pulse is refused before the engine is touched, so the current mode stays as
    // it was.
    if (lock && !pulse()) {
        showStatus(LOCK_NEEDS_PULSE, "info", 5000);
        return false;
    }
    // Only lock passes a bar length; every other mode passes nullopt.
    audio_.setFreezeMode(mode, lock ? std::optional<double>(suite_.barLength()) : std::nullopt);
    return true;
}

engine::LoopResult PlayDesk::loopPlayedArm(int bars) {
    // Each refusal shows its reason for holdMs and returns a not-ok result that still carries the
    // requested bar count.
    auto refuse = [&](const char* reason, double holdMs) {
        showStatus(reason, "info", holdMs);
        return engine::LoopResult{false, bars, reason};
    };
    // The checks run in order: clock kind, then bar count, then a capture already in progress. The
    // first to fail sets the message, so bars = 6 on a non-BPM clock reports the clock message.
    if (suite_.clock().kind != engine::SuiteClock::Kind::Bpm)
        return refuse(CLOCK_PULSE_TO_LOOP, REFUSAL_MS);
    if (bars != 4 && bars != 8) return refuse(LOOP_BARS, REFUSAL_MS);
    if (audio_.looper().recording()) return refuse(CAPTURE_IN_PROGRESS, 3200);
    engage();
    audio_.build();
    // The capture is armed with the bar length, the bar count and the seconds remaining until the
    // next bar.
    audio_.looperArmPlayed(suite_.barLength(), bars, suite_.secondsUntilNextBar());
    showStatus("LOOP PLAYED ARMED - " + std::to_string(bars) + " BARS", "info", 2600);
    return {true, bars, ""};
}

engine::TapeResult PlayDesk::setFreezeTape(double semitones) {
    const engine::TapeResult r = audio_.setFreezeTapeSemitones(semitones);
    if (!r.ok) showStatus(r.reason, "info", 3200);
    return r;
}

bool PlayDesk::beginClearHold() {
    const engine::Looper& looper = audio_.looper();
    // Refused when the looper has no layers and is not recording, or when a hold is already
    // timing.
    if ((looper.count() == 0 && !looper.recording()) || holdUntilMs_) return false;
    // The deadline is on the desk clock: started at clockMs 5000, the clear fires on the first
    // advance that brings the clock to 5900 or later.
    holdUntilMs_ = clockMs_ + CLEAR_HOLD_MS;
    showStatus("HOLD TO CLEAR ALL LAYERS…", "info", 1300);
    return true;
}

void PlayDesk::cancelClearHold() {
    if (!holdUntilMs_) return;
    holdUntilMs_.reset();
    showStatus("CLEAR CANCELLED", "info", 1400);
}

// ---------------------------------------------------------------------------------------------
// Status and time

void PlayDesk::showStatus(std::string text, std::string kind, double holdMs) {
    status_.text = std::move(text);
    status_.kind = std::move(kind);
    // A holdMs of zero or less stores untilMs 0, which status() treats as no expiry.
    status_.untilMs = holdMs > 0 ? clockMs_ + holdMs : 0;
}

std::optional<DeskStatus> PlayDesk::status() const {
    if (status_.text.empty()) return std::nullopt;
    // An expired status reads as nullopt but is kept, until the next showStatus replaces it.
    if (status_.untilMs > 0 && clockMs_ >= status_.untilMs) return std::nullopt;
    return status_;
}

void PlayDesk::advance(double dtSeconds) {
    // Negative steps do not move the desk clock, so deadlines never recede; midi_.poll still
    // receives the raw dt.
    clockMs_ += std::max(0.0, dtSeconds) * 1000;
    // The clear is driven by advance, so it happens only while frames keep ticking. Calling
    // cancelClearHold before the deadline resets holdUntilMs_ and prevents it.
    if (holdUntilMs_ && clockMs_ >= *holdUntilMs_) {
        holdUntilMs_.reset();
        freezeClear();
        showStatus("ALL LAYERS CLEARED", "ok", 2200);
    }
    midi_.poll(dtSeconds);
}

// ---------------------------------------------------------------------------------------------
// Named actions

core::Json PlayDesk::playAction(std::string_view op, const core::Json& args) {
    if (op == "list") {
        Json out = Json::array();
        for (const auto& p : engine::PLAYED()) {
            out.push_back({{"id", p.id}, {"label", p.label}, {"playable", true}});
        }
        return out;
    }
    if (op == "get") {
        const engine::PlayedInstrument* p = controller_.current();
        return {{"instrument", p != nullptr ? Json(p->id) : Json(nullptr)},
                {"mode", engine::playModeName(controller_.mode())}};
    }
    if (op == "modes") {
        Json out = Json::array();
        for (std::size_t i = 0; i < engine::PLAY_MODES.size(); ++i) {
            const auto mode = static_cast<engine::PlayMode>(i);
            out.push_back({{"id", engine::PLAY_MODES[i]}, {"label", engine::playModeLabel(mode)}});
        }
        return out;
    }
    // "set" is accepted as an alias of setInstrument.
    if (op == "setInstrument" || op == "set") {
        const auto r = controller_.setInstrument(textArg(args, "id"));
        return {{"ok", r.ok}, {"id", r.value}, {"reason", reasonJson(r.reason)}};
    }
    if (op == "setMode") {
        const auto r = controller_.setMode(textArg(args, "mode"));
        return {{"ok", r.ok}, {"mode", r.value}, {"reason", reasonJson(r.reason)}};
    }
    // A missing "bars" argument reaches the controller as NAN.
    if (op == "loopBars") return loopJson(controller_.loopBars(numberArg(args, "bars", NAN)));
    if (op == "armLoop") return loopJson(controller_.armLoop());
    if (op == "noteOn") {
        engage();
        return noteOnJson(controller_.noteOn(textArg(args, "owner"), numberArg(args, "note", NAN),
                                             numberArg(args, "velocity", 0.8)));
    }
    // The controller's noteOff result is returned directly as the JSON answer.
    if (op == "noteOff") return controller_.noteOff(textArg(args, "owner"));
    if (op == "releaseAll") {
        controller_.releaseAll();
        return nullptr;
    }
    if (op == "arm") {
        // With no "on" key the keyboard arms; otherwise only a JSON true arms, and any other value
        // disarms.
        setKeyboardArmed(!args.contains("on") || args["on"] == true);
        return {{"armed", armed_}, {"label", armLabel()}};
    }
    if (op == "midi") {
        if (args.contains("message") && args["message"].is_array()) {
            std::vector<std::uint8_t> bytes;
            // Each array element is converted to one byte, and the bytes are passed to
            // midi_.handle as a single message.
            for (const Json& b : args["message"]) bytes.push_back(b.get<std::uint8_t>());
            midi_.handle(bytes);
        }
        return {{"supported", midi_.supported()}, {"count", midiCountText()}};
    }
    // An unknown op answers with a not-ok result naming it, rather than throwing.
    return {{"ok", false}, {"reason", "unknown play action: " + std::string(op)}};
}

core::Json PlayDesk::freezeState() const {
    const engine::Looper& l = audio_.looper();
    Json layers = Json::array();
    for (const auto& layer : l.layers()) {
        layers.push_back(
            {{"duration", layer.duration}, {"phase", layer.phase}, {"rate", layer.rate}});
    }
    // cycleBars is optional; an empty value is reported as JSON null.
    const auto bars = l.cycleBars();
    return {{"mode", engine::freezeModeName(l.mode())},
            {"monitor", engine::freezeMonitorName(l.monitor())},
            {"room", engine::freezeRoomName(l.room())},
            {"level", l.level()},
            {"tapeSemitones", l.tapeSemitones()},
            {"recording", l.recording()},
            {"armed", l.armed()},
            {"pendingStop", l.pendingStop()},
            {"cycleBars", bars ? Json(*bars) : Json(nullptr)},
            {"count", l.count()},
            {"layers", layers}};
}

core::Json PlayDesk::freezeAction(std::string_view op, const core::Json& args) {
    // Anything the freeze methods throw is caught and reported as a not-ok result carrying the
    // exception's text.
    try {
        if (op == "arm") {
            freezeArm();
        } else if (op == "undo") {
            freezeUndo();
        } else if (op == "clear") {
            freezeClear();
        } else if (op == "setMode") {
            // The boolean from setFreezeMode is dropped; the reply is the freeze state, where a
            // refused lock shows the mode unchanged.
            setFreezeMode(textArg(args, "mode"));
        } else if (op == "loopPlayed") {
            // bars defaults to 4, and a fractional value truncates, so 8.9 becomes 8.
            return loopJson(loopPlayedArm(static_cast<int>(numberArg(args, "bars", 4))));
        } else if (op == "tape") {
            const auto r = setFreezeTape(numberArg(args, "semitones", NAN));
            return {{"ok", r.ok}, {"semitones", r.semitones}, {"reason", reasonJson(r.reason)}};
        } else if (op == "level") {
            audio_.setFreezeLevel(numberArg(args, "level", NAN));
        } else if (op == "monitor") {
            audio_.setFreezeMonitor(textArg(args, "mode"));
        } else if (op == "room") {
            audio_.setFreezeRoom(textArg(args, "mode"));
        } else if (op != "state") {
            return {{"ok", false}, {"reason", "unknown freeze action: " + std::string(op)}};
        }
    } catch (const std::exception& e) {
        return {{"ok", false}, {"reason", e.what()}};
    }
    return freezeState();
}

}  // namespace tovu::instrument
