// The played instruments on the `tovu eval` door: the material registry, PLAYED, the computer
// keyboard's ladder and a replay of the play controller against a recording engine.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/eval.h"
#include "engine/looper/looper.h"
#include "engine/material.h"
#include "engine/played.h"

namespace tovu::cli {
namespace {

using namespace tovu::engine;

// Throws std::invalid_argument, not a TypeError, when the argument is missing or is not text.
std::string stringArg(const Json& args, const char* name) {
    const Json& value = requireArg(args, name);
    if (!value.is_string()) throw std::invalid_argument(std::string(name) + " must be a string");
    return value.get<std::string>();
}

// An empty reason becomes JSON null, so a successful result reads "reason": null.
Json reasonJson(const std::string& reason) {
    return reason.empty() ? Json(nullptr) : Json(reason);
}

// The engine the controller replay plays on: it holds voices as a real engine would (a new
// instrument or mode releases them) and writes down every voice call.
class RecordingPlayedEngine final : public PlayedVoiceTarget {
  public:
    // replayController clears this before each op, so it holds only the calls made by that op.
    Json calls = Json::array();

    // The id is dropped first, so a retriggered id replaces its earlier entry instead of being
    // held twice. It always reports success.
    bool playedNoteOn(std::string_view id, double note, double velocity) override {
        calls.push_back(
            {{"call", "playedNoteOn"}, {"id", id}, {"note", note}, {"velocity", velocity}});
        drop(id);
        held_.push_back({std::string(id), note, velocity});
        return true;
    }
    // Returns true only if something was held under that id.
    bool playedNoteOff(std::string_view id) override {
        calls.push_back({{"call", "playedNoteOff"}, {"id", id}});
        return drop(id);
    }
    void releasePlayedVoices() override { held_.clear(); }
    // An unknown id throws and leaves both the held voices and the instrument unchanged. A known
    // id releases every held voice before the switch.
    void setPlayedInstrument(std::string_view id) override {
        const PlayedInstrument* p = findPlayed(id);
        if (p == nullptr) {
            throw std::invalid_argument("unknown played instrument: " + std::string(id));
        }
        held_.clear();
        instrument_ = p;
    }
    void setPlayMode(PlayMode mode) override { mode_ = mode; }
    PlayMode playMode() const override { return mode_; }
    // Returns the instrument set last. At first this is the one that findPlayed("sine") returned
    // at construction.
    const PlayedInstrument& currentPlayed() const override { return *instrument_; }

    // Lists the held voices in the order their noteOn calls arrived.
    Json held() const {
        Json out = Json::array();
        for (const Held& h : held_) {
            out.push_back({{"id", h.id}, {"note", h.note}, {"velocity", h.velocity}});
        }
        return out;
    }

  private:
    struct Held {
        std::string id;
        double note = 0;
        double velocity = 0;
    };
    // erase_if returns the number of entries it removed, so any match gives true.
    bool drop(std::string_view id) {
        return std::erase_if(held_, [&](const Held& h) { return h.id == id; }) > 0;
    }
    std::vector<Held> held_;
    PlayMode mode_ = PlayMode::Field;
    const PlayedInstrument* instrument_ = findPlayed("sine");
};

// Flattens a NoteOnResult into ok, reason and the list of voices, each voice with its id, MIDI
// note and offset.
Json noteOnJson(const NoteOnResult& r) {
    Json voices = Json::array();
    for (const PlayedVoiceRef& v : r.voices) {
        voices.push_back({{"voiceId", v.voiceId}, {"midi", v.midi}, {"offset", v.offset}});
    }
    return {{"ok", r.ok}, {"reason", reasonJson(r.reason)}, {"voices", voices}};
}

// Replays a list of controller ops against a RecordingPlayedEngine. Each op yields its result
// (null for setChord and releaseAll), the voice calls it caused, and the voices held after it. The
// chord starts as {0}. chordOffsets captures chord by reference, so a setChord takes effect at the
// next noteOn. The ceiling is truncated to int, so 7.9 becomes 7.
Json replayController(const Json& args) {
    const double ceiling = numberOr(args, "ceiling", DEFAULT_VOICE_CEILING);
    const Json& ops = requireArg(args, "ops");
    if (!ops.is_array()) throw std::invalid_argument("ops must be a list");
    RecordingPlayedEngine engine;
    std::vector<double> chord{0};
    PlayControllerOptions options;
    options.chordOffsets = [&chord] { return chord; };
    options.voiceCeiling = static_cast<int>(ceiling);
    PlayController controller(&engine, options);
    Json out = Json::array();
    for (const Json& op : ops) {
        const std::string name = stringArg(op, "op");
        // Without this reset, each entry would also list the calls of every earlier op.
        engine.calls = Json::array();
        Json result = nullptr;
        if (name == "setChord") {
            chord.clear();
            for (const Json& o : requireArg(op, "offsets")) {
                // Offsets that are not numbers are passed on as NaN rather than rejected here.
                chord.push_back(o.is_number() ? o.get<double>() : NAN);
            }
        } else if (name == "noteOn") {
            result = noteOnJson(controller.noteOn(stringArg(op, "owner"), numberArg(op, "note"),
                                                  numberOr(op, "velocity", DEFAULT_PLAY_VELOCITY)));
        } else if (name == "noteOff") {
            result = controller.noteOff(stringArg(op, "owner"));
        } else if (name == "releaseAll") {
            controller.releaseAll();
        } else if (name == "setInstrument") {
            const PlayResult r = controller.setInstrument(stringArg(op, "id"));
            result = {{"ok", r.ok}, {"id", r.value}, {"reason", reasonJson(r.reason)}};
        } else if (name == "setMode") {
            const PlayResult r = controller.setMode(stringArg(op, "mode"));
            result = {{"ok", r.ok}, {"mode", r.value}, {"reason", reasonJson(r.reason)}};
        } else if (name == "loopBars") {
            const LoopResult r = controller.loopBars(numberArg(op, "bars"));
            result = {{"ok", r.ok}, {"bars", r.bars}, {"reason", reasonJson(r.reason)}};
        } else {
            // An unknown op throws out of the whole replay, so the results gathered so far are
            // lost.
            throw std::invalid_argument("unknown playController op: " + name);
        }
        out.push_back({{"result", result}, {"calls", engine.calls}, {"held", engine.held()}});
    }
    return out;
}

Json choiceJson(const MaterialChoice& c) {
    return {{"material", c.material},
            {"anchor", c.anchor},
            {"file", c.file},
            {"rate", c.rate},
            {"trimDb", c.trimDb},
            {"loop", c.loop},
            {"loopSeconds", c.loopSeconds},
            {"stretchSemitones", c.stretchSemitones}};
}

// Treats a missing key and a JSON null alike as no value. Anything else must pass numberValue.
std::optional<double> optionalNumber(const Json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || it->is_null()) return std::nullopt;
    return numberValue(*it, name);
}

// Maps "free", "locked" and "fixed" to a capture kind and rejects any other word. bars defaults to
// 0 and is truncated to int. A window with no stop returns stop as null.
Json freezeWindowOp(const Json& args) {
    const std::string mode = stringArg(args, "mode");
    CaptureKind kind = CaptureKind::Free;
    if (mode == "locked") {
        kind = CaptureKind::Locked;
    } else if (mode == "fixed") {
        kind = CaptureKind::Fixed;
    } else if (mode != "free") {
        throw std::invalid_argument("unknown capture mode: " + mode);
    }
    const FreezeWindow w = freezeWindow(
        kind, numberArg(args, "now"), optionalNumber(args, "barLen"),
        static_cast<int>(numberOr(args, "bars", 0)), optionalNumber(args, "startDelay"),
        optionalNumber(args, "origin"), optionalNumber(args, "cycle"));
    return {{"start", w.start}, {"stop", w.stop ? Json(*w.stop) : Json(nullptr)}};
}

// Semitones that are not a number are passed on as NaN. Each layer must give startedAt, duration
// and rate, and current defaults to 0.
Json freezeTapePitchOp(const Json& args) {
    const Json& st = requireArg(args, "semitones");
    std::vector<TapeLayer> layers;
    for (const Json& l : argOr(args, "layers", Json::array())) {
        layers.push_back(
            {numberArg(l, "startedAt"), numberArg(l, "duration"), numberArg(l, "rate")});
    }
    const TapePitchChange c = freezeTapePitch(st.is_number() ? st.get<double>() : NAN,
                                              static_cast<int>(numberOr(args, "current", 0)),
                                              numberArg(args, "now"), layers);
    Json out = Json::array();
    for (const TapeLayerChange& l : c.layers) {
        out.push_back({{"phase", l.phase},
                       {"offset", l.offset},
                       {"startedAt", l.startedAt},
                       {"rate", l.rate}});
    }
    return {{"semitones", c.semitones}, {"rate", c.rate}, {"changed", c.changed}, {"layers", out}};
}

}  // namespace

void registerPlayedOps(EvalRegistry& registry) {
    // Binds the played-instrument ops to their names on the eval registry.
    registry.add("resolveMaterial", [](const Json& args) {
        return choiceJson(resolve(stringArg(args, "material"), numberArg(args, "hz")));
    });
    registry.add("nearestAnchor", [](const Json& args) {
        return Json(
            std::string(nearestAnchor(stringArg(args, "material"), numberArg(args, "hz")).id));
    });
    registry.add("trimGain",
                 [](const Json& args) { return Json(trimGain(numberArg(args, "db"))); });
    registry.add("playedInstruments", [](const Json&) {
        Json out = Json::array();
        for (const PlayedInstrument& p : PLAYED()) {
            out.push_back({{"id", p.id},
                           {"label", p.label},
                           {"short", p.shortLabel},
                           {"kind", p.kind == PlayedKind::Synth ? "synth" : "material"}});
        }
        return out;
    });
    registry.add("playKeyNote", [](const Json& args) -> Json {
        const std::string key = stringArg(args, "key");
        // The size is counted in bytes, so an empty key, a longer string or a multi-byte UTF-8
        // character all return null without a lookup.
        if (key.size() != 1) return nullptr;
        const auto k = playKeyNote(key[0], numberArg(args, "voiceA"),
                                   static_cast<int>(numberOr(args, "transposition", 0)),
                                   static_cast<int>(numberOr(args, "octave", 0)));
        if (!k) return nullptr;
        return {{"index", k->index}, {"note", k->note}};
    });
    registry.add("playController", replayController);
    registry.add("freezeSeam", [](const Json& args) {
        // The length is cast straight to size_t, and the sample rate is passed unchanged.
        const FreezeSeam seam = freezeSeam(static_cast<std::size_t>(numberArg(args, "length")),
                                           numberArg(args, "sampleRate"));
        return Json{{"n", seam.n}, {"head", seam.head}, {"tail", seam.tail}};
    });
    registry.add("freezeWindow", freezeWindowOp);
    registry.add("freezeTrim", [](const Json& args) {
        // Unlike the other flags in these files, quantized is read with get<bool> and no type
        // check first.
        const FreezeTrim t = freezeTrim(requireArg(args, "quantized").get<bool>(),
                                        numberArg(args, "start"), optionalNumber(args, "stop"),
                                        numberArg(args, "tapStart"), numberArg(args, "sampleRate"),
                                        static_cast<std::int64_t>(numberArg(args, "length")));
        return Json{{"from", t.from}, {"to", t.to}};
    });
    registry.add("freezeTapePitch", freezeTapePitchOp);
    // Returns null whenever freezeCycleBars has no bar count to give.
    registry.add("freezeCycleBars", [](const Json& args) -> Json {
        const auto bars =
            freezeCycleBars(optionalNumber(args, "cycle"), optionalNumber(args, "barLen"));
        return bars ? Json(*bars) : Json(nullptr);
    });
    registry.add("freezeTapeRate", [](const Json& args) {
        // The semitones are truncated to int before the rate is computed, so 2.9 is treated as 2.
        return Json(freezeTapeRate(static_cast<int>(numberArg(args, "semitones"))));
    });
}

}  // namespace tovu::cli
