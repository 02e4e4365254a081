#include "model/field_store.h"

#include <algorithm>
#include <cmath>

#include "core/js_value.h"

namespace tovu::model {
namespace {

using core::finiteOr;
using core::isTruthy;
using core::jsonMember;
using engine::clampTo;

constexpr std::string_view VOICE_TARGET_PREFIX = "voice:";

struct VoiceParam {
    std::string_view name;
    engine::Range range;
    double fallback;
};

// "muted" and "waveform" are not numbers; their entries only name them.
constexpr std::array<VoiceParam, 5> VOICE_PARAMS{{
    {"level", engine::VOICE_LEVEL_RANGE, 0},
    {"pan", engine::PAN_RANGE, 0},
    {"freqHz", engine::VOICE_FREQ_RANGE, 136.10},
    {"muted", {0, 0}, 0},
    {"waveform", {0, 0}, 0},
}};

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// How a param that is not text reads inside a warning.
std::string paramText(const Json* param) {
    if (param == nullptr) return "undefined";
    if (param->is_string()) return param->get<std::string>();
    return core::toJsonText(*param);
}

// The node at a dotted path ("chain.filterHz") of the state.
Json& at(Json& state, std::string_view path) {
    Json* node = &state;
    while (true) {
        const std::size_t dot = path.find('.');
        node = &(*node)[std::string(path.substr(0, dot))];
        if (dot == std::string_view::npos) return *node;
        path.remove_prefix(dot + 1);
    }
}

Json polarityJson(const Polarity& polarity) {
    return Json{{"enabled", polarity.enabled},
                {"poles", Json::array({polarity.poles[0], polarity.poles[1]})},
                {"coupling", polarity.coupling}};
}

VoicePatch panPatch(double pan) {
    VoicePatch patch;
    patch.pan = pan;
    return patch;
}

VoicePatch freqPatch(double freq) {
    VoicePatch patch;
    patch.freq = freq;
    return patch;
}

}  // namespace

Json blankField() {
    Json state = Json::object();
    state["carrier"] = Json{{"freqHz", 136.10}, {"amplitude", 0.5}};
    state["voices"] = Json::array();
    state["breath"] = Json{{"phase", "free"},       {"phasePos", 0.0},          {"periodSec", 11.0},
                           {"protocolId", nullptr}, {"measuredCurve", nullptr}, {"drift", 0.0}};
    state["spectrum"] = nullptr;
    state["micSpectrum"] = nullptr;
    state["coherence"] = nullptr;
    state["chain"] = Json{{"filterHz", 2600.0}, {"q", 0.8},     {"drive", 1.15},
                          {"chamberWet", 0.32}, {"echo", 0.18}, {"pitchShift", 0.0}};
    state["spatial"] = Json{{"positions", Json::object()}, {"spread", 0.5}};
    state["cycle"] = Json{
        {"running", false},
        {"steps", 16.0},
        {"lanes", Json::array()},
        {"chaos", Json{{"probability", 0.0}, {"drift", 0.0}, {"mutation", 0.0}, {"entropy", 0.0}}},
        {"returnHomeAfter", nullptr}};
    state["orbital"] = Json{{"ratios", Json::array()}, {"polarity", polarityJson(Polarity{})}};
    state["session"] = Json{{"id", nullptr},
                            {"startedAt", nullptr},
                            {"protocolId", nullptr},
                            {"marks", Json::array()},
                            {"sealed", nullptr}};
    return state;
}

FieldStore::FieldStore(core::EventBus* bus, core::WarningSink warn)
    : bus_(bus), warn_(std::move(warn)), state_(blankField()) {
    if (!warn_) warn_ = core::warnOnStderr;
}

FieldStore::~FieldStore() {
    if (stopListening_) stopListening_();
}

FieldStore& FieldStore::bindAudio(FieldEngine& engine) {
    engine_ = &engine;
    syncFromAudio();
    return *this;
}

void FieldStore::listenForIntents() {
    if (bus_ == nullptr || stopListening_) return;
    stopListening_ =
        bus_->subscribe(core::topic::INTENT_PARAM,
                        [this](const Json& intent, std::string_view) { applyIntent(intent); });
}

bool FieldStore::applyIntent(const Json& intent) {
    const Json* target = jsonMember(intent, "target");
    if (target == nullptr || !target->is_string()) {
        warn_("[store] malformed intent");
        return false;
    }
    const std::string& name = target->get_ref<const std::string&>();
    const Json* param = jsonMember(intent, "param");
    const Json* value = jsonMember(intent, "value");
    if (name.starts_with(VOICE_TARGET_PREFIX)) {
        return applyVoiceIntent(std::string_view(name).substr(VOICE_TARGET_PREFIX.size()), param,
                                value);
    }
    const std::string key = name + "." + paramText(param);
    const auto entry = std::find_if(FIELD_PARAMS.begin(), FIELD_PARAMS.end(),
                                    [&](const FieldParam& p) { return p.key == key; });
    if (entry == FIELD_PARAMS.end()) {
        warn_("[store] unknown intent param " + inQuotes(key) + " — rejected");
        return false;
    }
    return applyParam(*entry, value);
}

bool FieldStore::applyParam(const FieldParam& param, const Json* value) {
    const Json written = param.truthiness
                             ? Json(isTruthy(value))
                             : Json(clampTo(finiteOr(value, param.fallback), param.range));
    at(state_, param.key) = written;
    // Subscribers hear the change before the engine moves: they read the state, not sound.
    announce(std::string(param.key));
    if (engine_ != nullptr) driveEngine(param.operation, written);
    if (param.operation == FieldOperation::Polarity) {
        if (written.is_boolean()) {
            polarity_.enabled = written.get<bool>();
        } else {
            polarity_.coupling = written.get<double>();
        }
        runPolarityStep();
    }
    return true;
}

void FieldStore::driveEngine(FieldOperation operation, const Json& written) {
    const double value = written.is_number() ? written.get<double>() : 0;
    switch (operation) {
        case FieldOperation::VoiceAFrequency:
        case FieldOperation::VoiceALevel: {
            const auto index = voiceIndex(engine_->bankVoices(), "A");
            if (!index) return;
            VoicePatch patch;
            if (operation == FieldOperation::VoiceAFrequency) {
                patch.freq = engine::roundTo2(value);
            } else {
                patch.level = value;
            }
            engine_->patchVoice(*index, patch);
            return;
        }
        case FieldOperation::Cutoff:
            return engine_->setCutoff(value);
        case FieldOperation::Resonance:
            return engine_->setResonance(value);
        case FieldOperation::Drive:
            return engine_->setDrive(value);
        case FieldOperation::Chamber:
            return engine_->setChamber(value);
        case FieldOperation::Echo:
            return engine_->setEcho(value);
        case FieldOperation::SuiteSpread:
            return engine_->setSuiteSpread(value);
        case FieldOperation::None:
        case FieldOperation::Polarity:
            return;
    }
}

bool FieldStore::applyVoiceIntent(std::string_view id, const Json* param, const Json* value) {
    const std::string paramName = paramText(param);
    const auto entry = param != nullptr && param->is_string()
                           ? std::find_if(VOICE_PARAMS.begin(), VOICE_PARAMS.end(),
                                          [&](const VoiceParam& p) { return p.name == paramName; })
                           : VOICE_PARAMS.end();
    if (entry == VOICE_PARAMS.end()) {
        warn_("[store] unknown voice param " + inQuotes(paramName) + " — rejected");
        return false;
    }
    const std::vector<BankVoice> bank =
        engine_ != nullptr ? engine_->bankVoices() : std::vector<BankVoice>{};
    const auto index = voiceIndex(bank, id);
    if (!index) {
        warn_("[store] unknown voice " + inQuotes(id) + " — rejected");
        return false;
    }
    VoicePatch patch;
    Json written;
    if (entry->name == "muted") {
        written = isTruthy(value);
        patch.on = !written.get<bool>();
    } else if (entry->name == "waveform") {
        const bool known = engine::isOneOf(value, engine::VOICE_WAVES);
        written = known ? value->get<std::string>() : std::string("sine");
        patch.wave = written.get<std::string>();
    } else {
        const double number = clampTo(finiteOr(value, entry->fallback), entry->range);
        written = number;
        if (entry->name == "level") patch.level = number;
        if (entry->name == "pan") patch.pan = number;
        if (entry->name == "freqHz") patch.freq = number;
    }
    Json& voices = state_["voices"];
    while (voices.size() <= *index) voices.push_back(Json{{"id", bank[voices.size()].id}});
    voices[*index][paramName] = written;
    announce(std::string(VOICE_TARGET_PREFIX) + std::string(id) + "." + paramName);
    engine_->patchVoice(*index, patch);
    return true;
}

Polarity FieldStore::setPolarity(const PolarityPatch& patch) {
    if (patch.poles && (*patch.poles)[0] != (*patch.poles)[1] && *patch.poles != polarity_.poles) {
        // The previous poles go back to the centre and to their own pitch.
        if (engine_ != nullptr) {
            const std::vector<BankVoice> bank = engine_->bankVoices();
            for (const std::string& pole : polarity_.poles) {
                if (const auto index = voiceIndex(bank, pole)) {
                    engine_->patchVoice(*index, panPatch(0));
                }
            }
            restorePoleFrequencies(bank);
        }
        polarity_.poles = *patch.poles;
    }
    if (patch.enabled) polarity_.enabled = *patch.enabled;
    if (patch.coupling && std::isfinite(*patch.coupling)) {
        polarity_.coupling = clampTo(*patch.coupling, {-1, 1});
    }
    runPolarityStep();
    return polarity_;
}

void FieldStore::runPolarityStep() {
    if (engine_ == nullptr) return;
    const std::vector<BankVoice> bank = engine_->bankVoices();
    const auto first = voiceIndex(bank, polarity_.poles[0]);
    const auto second = voiceIndex(bank, polarity_.poles[1]);
    if (!first || !second) return;
    if (!polarity_.enabled) {
        engine_->patchVoice(*first, panPatch(0));
        engine_->patchVoice(*second, panPatch(0));
        restorePoleFrequencies(bank);
        writePolarityState();
        return;
    }
    const double c = polarity_.coupling;
    // Repulsion spreads the poles; attraction keeps them together at the centre instead of
    // crossing them over to the opposite sides.
    const double p = c < 0 ? clampTo(-POLARITY_PAN_SPAN * c, {-1, 1}) : 0.0;
    engine_->patchVoice(*first, panPatch(-p));
    engine_->patchVoice(*second, panPatch(p));
    const double f0 = bank[*first].freq;
    const double f1 = bank[*second].freq;
    if (std::isfinite(f0) && std::isfinite(f1)) {
        const std::array<std::pair<std::size_t, double>, 2> poles{
            {{*first, 1 - POLARITY_PITCH_NUDGE * c}, {*second, 1 + POLARITY_PITCH_NUDGE * c}}};
        for (const auto& [index, factor] : poles) {
            const std::string& id = bank[index].id;
            const double current = bank[index].freq;
            auto base = std::find_if(poleBases_.begin(), poleBases_.end(),
                                     [&](const PoleBase& b) { return b.id == id; });
            if (base == poleBases_.end()) {
                base = poleBases_.insert(poleBases_.end(), PoleBase{id, current, current});
            } else if (base->applied != current) {
                // Someone else moved this voice: its new pitch is the one to nudge from.
                base->base = current;
            }
            base->applied = engine::roundTo2(base->base * factor);
            engine_->patchVoice(index, freqPatch(base->applied));
        }
    }
    writePolarityState();
    announce("orbital.polarity");
}

void FieldStore::restorePoleFrequencies(const std::vector<BankVoice>& bank) {
    for (const PoleBase& pole : poleBases_) {
        const auto index = voiceIndex(bank, pole.id);
        if (index && bank[*index].freq == pole.applied) {
            engine_->patchVoice(*index, freqPatch(pole.base));
        }
    }
    poleBases_.clear();
}

void FieldStore::writePolarityState() {
    state_["orbital"]["polarity"] = polarityJson(polarity_);
}

void FieldStore::syncFromAudio() {
    if (engine_ == nullptr) return;
    const std::vector<BankVoice> bank = engine_->bankVoices();
    if (const auto a = voiceIndex(bank, "A")) {
        state_["carrier"]["freqHz"] = bank[*a].freq;
        state_["carrier"]["amplitude"] = bank[*a].level;
    }
    Json voices = Json::array();
    for (const BankVoice& voice : bank) {
        voices.push_back(Json{{"id", voice.id},
                              {"freqHz", voice.freq},
                              {"ratio", nullptr},
                              {"level", voice.level},
                              {"pan", voice.pan},
                              {"spread", 0.0},
                              {"muted", !voice.on},
                              {"waveform", voice.wave}});
    }
    state_["voices"] = std::move(voices);
    Json& chain = state_["chain"];
    chain["filterHz"] = engine_->cutoff();
    chain["q"] = engine_->resonance();
    chain["drive"] = engine_->drive();
    chain["chamberWet"] = engine_->chamber();
    chain["echo"] = engine_->echo();
    state_["spatial"]["spread"] = engine_->suiteSpread();
    announce("sync");
}

void FieldStore::announce(const std::string& changed) {
    if (bus_ == nullptr) return;
    bus_->publish(core::topic::FIELD_UPDATED, Json{{"changed", changed}, {"state", state_}},
                  core::writer::A);
}

std::optional<std::size_t> FieldStore::voiceIndex(const std::vector<BankVoice>& bank,
                                                  std::string_view id) const {
    for (std::size_t i = 0; i < bank.size(); ++i) {
        if (bank[i].id == id) return i;
    }
    return std::nullopt;
}

}  // namespace tovu::model
