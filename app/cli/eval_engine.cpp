// The engine's operations on the `tovu eval` door: the suite library and its hash, chord
// compilation, the arranger's step rule, the suite pool's voicing plan, and replays of the
// breath clock and the suite clock against a recording engine.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/eval.h"
#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"
#include "engine/suites.h"

namespace tovu::cli {
namespace {

using namespace tovu::engine;

// Replays and lists are bounded so a malformed request cannot exhaust memory.
constexpr double MAX_REPEAT = 10'000'000;
constexpr std::size_t MAX_ARP_STEPS = 100'000;

int integer(const Json& value, const char* name) {
    const double n = numberValue(value, name);
    if (!std::isfinite(n) || n != std::floor(n) || std::abs(n) > 1e9)
        throw std::invalid_argument(std::string(name) + " must be an integer");
    return static_cast<int>(n);
}

std::string text(const Json& value, const char* name) {
    if (!value.is_string()) throw std::invalid_argument(std::string(name) + " must be a string");
    return value.get<std::string>();
}

const Json& list(const Json& value, const char* name) {
    if (!value.is_array()) throw std::invalid_argument(std::string(name) + " must be a list");
    return value;
}

std::vector<double> numbers(const Json& value, const char* name) {
    std::vector<double> values;
    for (const Json& element : list(value, name)) values.push_back(numberValue(element, name));
    return values;
}

Json toJson(std::span<const double> values) {
    Json out = Json::array();
    for (double value : values) out.push_back(value);
    return out;
}

Json toJson(const std::vector<int>& values) {
    Json out = Json::array();
    for (int value : values) out.push_back(static_cast<double>(value));
    return out;
}

Json toJson(const Chord& chord) {
    Json out = Json::object();
    out["label"] = chord.label;
    out["offsets"] = toJson(chord.offsets);
    return out;
}

Json toJson(const Suite& suite) {
    Json out = Json::object();
    out["id"] = suite.id;
    out["family"] = suite.family;
    out["name"] = suite.name;
    Json chords = Json::array();
    for (const Chord& chord : suite.chords) chords.push_back(toJson(chord));
    out["chords"] = std::move(chords);
    if (suite.bloom) out["bloom"] = true;
    if (!suite.dwell.empty()) out["dwell"] = toJson(suite.dwell);
    return out;
}

std::vector<int> integers(const Json& value, const char* name) {
    std::vector<int> values;
    for (const Json& element : list(value, name)) values.push_back(integer(element, name));
    return values;
}

bool truthy(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const double n = value.get<double>();
        return n != 0 && !std::isnan(n);
    }
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.is_null();
}

// A suite list in the shape suiteLibrary answers (only what the hash reads is required).
std::vector<Suite> suitesFromJson(const Json& value) {
    std::vector<Suite> suites;
    for (const Json& entry : list(value, "suites")) {
        if (!entry.is_object()) throw std::invalid_argument("each suite must be an object");
        Suite suite;
        suite.id = text(requireArg(entry, "id"), "id");
        for (const Json& chord : list(requireArg(entry, "chords"), "chords")) {
            if (!chord.is_object()) throw std::invalid_argument("each chord must be an object");
            suite.chords.push_back(
                {std::string(), integers(requireArg(chord, "offsets"), "offsets")});
        }
        suite.bloom = truthy(argOr(entry, "bloom", false));
        const Json dwell = argOr(entry, "dwell", nullptr);
        if (!dwell.is_null()) suite.dwell = integers(dwell, "dwell");
        suites.push_back(std::move(suite));
    }
    return suites;
}

Json breathState(const BreathClock& clock) {
    Json state = Json::object();
    state["t"] = clock.t();
    state["value"] = clock.value();
    state["phase"] = std::string(breathPhaseName(clock.phase()));
    state["cyclePhase"] = clock.cyclePhase();
    state["total"] = clock.total();
    return state;
}

std::string opName(const Json& op) {
    if (!op.is_object()) throw std::invalid_argument("each op must be an object");
    return text(requireArg(op, "op"), "op");
}

Json replayBreathClock(const Json& args) {
    BreathClock clock;
    Json entries = Json::array();
    for (const Json& op : list(requireArg(args, "ops"), "ops")) {
        const std::string name = opName(op);
        if (name == "update") {
            const double dt = numberArg(op, "dt");
            const double repeat = numberOr(op, "repeat", 1);
            if (!(repeat >= 0 && repeat <= MAX_REPEAT))
                throw std::invalid_argument("repeat out of range");
            for (double i = 0; i < repeat; ++i) clock.update(dt);
        } else if (name == "setRatio") {
            clock.setRatio(numberArg(op, "inhale"), numberArg(op, "hold"), numberArg(op, "exhale"));
        } else if (name != "read") {
            throw std::invalid_argument("unknown breathClock op: " + name);
        }
        entries.push_back(breathState(clock));
    }
    return entries;
}

// An engine that only records what the suite clock asks of it.
class RecordingSuiteTarget : public SuiteTarget {
  public:
    explicit RecordingSuiteTarget(double carrier) : carrier_(carrier) {}

    double carrierFrequency() const override { return carrier_; }
    void setSuiteActive(bool on) override {
        Json event = Json::object();
        event["type"] = "active";
        event["on"] = on;
        events_.push_back(std::move(event));
    }
    void setSuiteChord(std::span<const double> freqs, double glide, bool bloom) override {
        lastFreqs_.assign(freqs.begin(), freqs.end());
        lastGlide_ = glide;
        lastBloom_ = bloom;
    }
    void clickTick(bool) override {}

    void chord(int chordIndex, const Chord& chord) {
        Json event = eventHead("chord");
        event["chordIndex"] = static_cast<double>(chordIndex);
        event["label"] = chord.label;
        event["glide"] = lastGlide_;
        event["bloom"] = lastBloom_;
        event["freqs"] = toJson(lastFreqs_);
        events_.push_back(std::move(event));
    }
    void beat(bool bar) {
        Json event = eventHead("beat");
        event["bar"] = bar;
        events_.push_back(std::move(event));
    }

    void setFrame(std::optional<long long> frame) { frame_ = frame; }
    Json takeEvents() { return std::exchange(events_, Json::array()); }

  private:
    Json eventHead(const char* type) const {
        Json event = Json::object();
        event["type"] = type;
        if (frame_) event["frame"] = static_cast<double>(*frame_);
        return event;
    }

    double carrier_;
    std::vector<double> lastFreqs_;
    double lastGlide_ = 0;
    bool lastBloom_ = false;
    std::optional<long long> frame_;
    Json events_ = Json::array();
};

SuiteClock clockFromJson(const Json& mode) {
    if (mode.is_string()) return parseSuiteClock(mode.get<std::string>());
    if (mode.is_number()) return SuiteClock::every(mode.get<double>());
    throw std::invalid_argument("unknown suite clock: " + mode.dump());
}

Json optionalJson(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

class SuiteClockReplay {
  public:
    explicit SuiteClockReplay(const Json& args)
        : target_(numberOr(args, "voiceA", 136.1)), suite_(target_) {
        const Json breath = argOr(args, "breath", Json::object());
        if (!breath.is_object()) throw std::invalid_argument("breath must be an object");
        breath_.setRatio(numberOr(breath, "inhale", DEFAULT_INHALE),
                         numberOr(breath, "hold", DEFAULT_HOLD),
                         numberOr(breath, "exhale", DEFAULT_EXHALE));
        suite_.setOnChord([this](int index, const Chord& chord) { target_.chord(index, chord); });
        suite_.setOnBeat([this](bool bar) { target_.beat(bar); });
    }

    Json run(const Json& ops) {
        Json entries = Json::array();
        for (const Json& op : list(ops, "ops")) {
            Json entry = Json::object();
            entry["result"] = apply(op);
            entry["events"] = target_.takeEvents();
            entry["chordIndex"] = static_cast<double>(suite_.chordIndex());
            entry["bpm"] = static_cast<double>(suite_.bpm());
            entry["pitch"] = static_cast<double>(suite_.pitch());
            entries.push_back(std::move(entry));
        }
        return entries;
    }

  private:
    Json apply(const Json& op) {
        const std::string name = opName(op);
        if (name == "select") {
            const Json id = argOr(op, "id", nullptr);
            suite_.select(id.is_null() ? std::string() : text(id, "id"));
        } else if (name == "setClock") {
            suite_.setClock(clockFromJson(requireArg(op, "mode")));
        } else if (name == "setBpm") {
            return static_cast<double>(suite_.setBpm(numberArg(op, "bpm")));
        } else if (name == "setPitch") {
            return static_cast<double>(suite_.setPitch(numberArg(op, "semitones")));
        } else if (name == "tap") {
            return static_cast<double>(suite_.tap(numberArg(op, "now")));
        } else if (name == "retranspose") {
            suite_.retranspose();
        } else if (name == "currentLabel") {
            const auto label = suite_.currentLabel();
            return label ? Json(*label) : Json(nullptr);
        } else if (name == "barLength") {
            return suite_.barLength();
        } else if (name == "secondsUntilNextBar") {
            return optionalJson(suite_.secondsUntilNextBar());
        } else if (name == "frames") {
            frames(op);
        } else {
            throw std::invalid_argument("unknown suiteClock op: " + name);
        }
        return nullptr;
    }

    void frames(const Json& op) {
        std::vector<double> dts;
        if (op.contains("dts")) {
            dts = numbers(op["dts"], "dts");
        } else {
            const double count = numberArg(op, "count");
            if (!(count >= 0 && count <= MAX_REPEAT))
                throw std::invalid_argument("count out of range");
            dts.assign(static_cast<std::size_t>(count), numberArg(op, "dt"));
        }
        for (double dt : dts) {
            target_.setFrame(frame_);
            breath_.update(dt);
            suite_.update(dt, breath_);
            ++frame_;
        }
        target_.setFrame(std::nullopt);
    }

    RecordingSuiteTarget target_;
    BreathClock breath_;
    SuiteEngine suite_;
    long long frame_ = 0;
};

Json voicePlanJson(std::size_t index, const SuiteVoicePlan& voice) {
    Json out = Json::object();
    out["voice"] = static_cast<double>(index);
    out["action"] = std::string(suiteVoiceActionName(voice.action));
    switch (voice.action) {
        case SuiteVoiceAction::Bloom:
            out["freq"] = voice.freq;
            out["duckTo"] = voice.duckTo;
            out["duckTau"] = voice.duckTau;
            out["moveAt"] = voice.moveAt;
            out["moveTau"] = voice.moveTau;
            out["returnAt"] = voice.returnAt;
            out["returnTau"] = voice.returnTau;
            out["level"] = voice.level;
            break;
        case SuiteVoiceAction::Glide:
            out["freq"] = voice.freq;
            out["tau"] = voice.tau;
            out["level"] = voice.level;
            out["levelTau"] = voice.levelTau;
            break;
        case SuiteVoiceAction::Fade:
            out["tau"] = voice.tau;
            break;
    }
    return out;
}

Json planSuiteChordOp(const Json& args) {
    const std::vector<double> previous =
        numbers(argOr(args, "previous", Json::array()), "previous");
    const std::vector<double> freqs = numbers(requireArg(args, "freqs"), "freqs");
    const double glide = numberOr(args, "glide", DEFAULT_SUITE_GLIDE);
    const bool bloom = truthy(argOr(args, "bloom", false));
    const SuiteChordPlan plan = planSuiteChord(previous, freqs, glide, bloom);
    Json out = Json::object();
    out["suiteFreqs"] = toJson(plan.suiteFreqs());
    out["k"] = plan.k;
    Json voices = Json::array();
    for (std::size_t i = 0; i < SUITE_VOICES; ++i)
        voices.push_back(voicePlanJson(i, plan.voices[i]));
    out["voices"] = std::move(voices);
    return out;
}

Json arpStepsOp(const Json& args) {
    const int nTones = integer(requireArg(args, "nTones"), "nTones");
    const Json dirArg = argOr(args, "dir", std::string(arpDirName(DEFAULT_ARP.dir)));
    const ArpDir dir = parseArpDir(text(dirArg, "dir"));
    const int span = integer(argOr(args, "span", static_cast<double>(DEFAULT_ARP.span)), "span");
    const int chordIndex = integer(argOr(args, "chordIndex", 0.0), "chordIndex");
    if (arpStepCount(nTones, dir, span) > MAX_ARP_STEPS)
        throw std::invalid_argument("too many arpeggio steps");
    Json out = Json::array();
    for (const ArpStep& step : arpSteps(nTones, dir, span, chordIndex))
        out.push_back(
            Json::array({static_cast<double>(step.tone), static_cast<double>(step.octaves)}));
    return out;
}

}  // namespace

void registerEngineOps(EvalRegistry& registry) {
    registry.add("compileChord", [](const Json& args) {
        const Chord chord = compileChord(text(requireArg(args, "symbol"), "symbol"),
                                         parseChordKey(text(requireArg(args, "key"), "key")));
        return toJson(chord);
    });
    registry.add("suiteLibrary", [](const Json&) {
        Json out = Json::array();
        for (const Suite& suite : suiteLibrary()) out.push_back(toJson(suite));
        return out;
    });
    registry.add("suiteMaterial", [](const Json&) { return Json(suiteMaterial(suiteLibrary())); });
    registry.add("computeEngineHash", [](const Json& args) {
        const std::string version =
            text(argOr(args, "version", std::string(ENGINE_VERSION)), "version");
        const Json suites = argOr(args, "suites", nullptr);
        if (suites.is_null()) return Json(computeEngineHash(suiteLibrary(), version));
        return Json(computeEngineHash(suitesFromJson(suites), version));
    });
    registry.add("arpSteps", arpStepsOp);
    registry.add("bassRegister",
                 [](const Json& args) { return Json(bassRegister(numberArg(args, "f0"))); });
    registry.add("breathClock", replayBreathClock);
    registry.add("suiteClock", [](const Json& args) {
        SuiteClockReplay replay(args);
        return replay.run(requireArg(args, "ops"));
    });
    registry.add("setSuiteChord", planSuiteChordOp);
    registry.add("suitePans", [](const Json& args) {
        return toJson(suitePans(numberOr(args, "spread", DEFAULT_SUITE_SPREAD)));
    });
}

}  // namespace tovu::cli
