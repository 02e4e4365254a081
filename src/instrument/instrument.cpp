/*
 * Builds one engine, clock, suite, arranger, field store, frame loop and lens aperture and
 * connects them: the frame loop's callbacks call back into advanceClocks and drawLenses, and suite
 * chord changes call chordChanged. Controls and shaping lenses change parameters by publishing
 * intents on the bus, which the field store handles and applies to the engine. Recipes and the
 * séance and breath programmes are reached through the same members. Each drawn frame first copies
 * the engine, breath and loop state into one LiveState, then renders the active and outgoing lens
 * from it.
 */
#include "instrument/instrument.h"

#include <cmath>

#include "lenses/lens_list.h"

namespace tovu::instrument {
namespace {

double fractionalPart(double value) {
    // Always in [0, 1), negatives included: -0.3 gives 0.7.
    return value - std::floor(value);
}

// A control's change as every control makes it: an intent for the field store, under the shell.
void publishIntent(core::EventBus& bus, std::string_view target, std::string_view param,
                   double value, std::string_view source) {
    bus.publish(
        core::topic::INTENT_PARAM,
        core::Json{{"target", target}, {"param", param}, {"value", value}, {"source", source}},
        core::writer::SHELL);
}

// Only the sound is filled here; the other services keep their defaults until the shell sets them
// through handServices().
lenses::HandServices handServicesFor(engine::hand::HandSound& sound) {
    lenses::HandServices services;
    services.sound = &sound;
    return services;
}

}  // namespace

Instrument::Instrument(engine::AudioEngine::ContextProvider audioContext,
                       engine::AudioEngineOptions audioOptions,
                       const lenses::LensOptions& lensOptions, FieldWiring field)
    : audio_(std::move(audioContext), std::move(audioOptions)),
      suite_(audio_),
      arranger_(audio_, suite_),
      play_(audio_, suite_,
            {.ensureEngaged =
                 [this] {
                     // Playing engages the engine on demand instead of requiring a prior transport
                     // gesture.
                     if (!audio_.engaged()) audio_.engage();
                 },
             .ripple =
                 [this](double x01, double y01) {
                     // The play desk speaks in 0..1 coordinates; they are scaled to aperture
                     // pixels, so 0.5 on an 800-wide aperture pokes at x = 400.
                     const auto& geometry = aperture_.geometry();
                     loop_.addPoke(geometry.width * x01, geometry.height * y01);
                 }}),
      bus_(field.bus != nullptr ? *field.bus : core::bus()),
      fieldEngine_(audio_),
      store_(&bus_, std::move(field.warn)),
      shaping_(audio_, bus_),
      handSound_(audio_),
      handServices_(handServicesFor(handSound_)),
      lensBindings_{&shaping_, {}, &cycle_, &handServices_},
      aperture_(lenses::createLenses(lensOptions, lensBindings_)),
      hands_(audio_),
      cycle_(extras_.cycle, hands_, suite_),
      seance_(hands_, suite_, arranger_, breath_) {
    // The store is bound to the engine before it listens, so the first intent it accepts already
    // has an engine to drive.
    store_.bindAudio(fieldEngine_);
    store_.listenForIntents();
    suite_.setOnChord([this](int chordIndex, const engine::Chord&) { chordChanged(chordIndex); });
    // refreshReadouts and mayRest are not set here, leaving them for the host.
    loop_.advanceClocks = [this](double dt) { advanceClocks(dt); };
    loop_.draw = [this] { drawLenses(); };
    loop_.alternateLens = [this](int lens) { aperture_.lens(lens).alternate(); };
    loop_.deactivateLens = [this](int lens) { aperture_.lens(lens).deactivate(); };
}

engine::ApplyPlan Instrument::applyRecipe(const core::Json& recipe) {
    const model::RecipeTargets targets{
        .audio = audio_,
        .breath = breath_,
        .suite = suite_,
        .arranger = arranger_,
        .extras = extras_,
        .setLens = [this](int index) { setLens(index); },
        .materialAllowed = {},
        .instrumentOffered = {},
    };
    return model::applyRecipe(targets, recipe);
}

core::Json Instrument::captureRecipe() const {
    return model::captureRecipe({.audio = audio_,
                                 .breath = breath_,
                                 .suite = suite_,
                                 .arranger = arranger_,
                                 .extras = extras_,
                                 .lens = loop_.active()});
}

void Instrument::toggleEngage() {
    if (audio_.engaged()) {
        // The séance is ended before standby so it does not keep running against a silent engine;
        // pokes are cleared so the picture does not keep rippling.
        seance_.end();
        audio_.standby();
        loop_.clearPokes();
    } else {
        audio_.engage();
    }
}

void Instrument::nudgeCarrier(double deltaHz) {
    // Starts from the first voice's current frequency: 110 Hz nudged by 0.5 publishes 110.5; the
    // store, not this method, decides the final clamped value.
    const double freq = audio_.voices().front().freq + deltaHz;
    publishIntent(bus_, "carrier", "freqHz", engine::roundTo2(freq), "keyboard");
}

void Instrument::setLens(int index) {
    if (index < 0 || index >= static_cast<int>(aperture_.size())) return;
    loop_.setLens(index);
}

void Instrument::pointer(lenses::PointerType type, double x, double y) {
    // Only an unconsumed press makes a poke; unconsumed moves and releases do nothing.
    if (!aperture_.offerPointer(loop_.active(), type, x, y) && type == lenses::PointerType::Down)
        loop_.addPoke(x, y);
}

bool Instrument::offerKey(const lenses::KeyEvent& event) {
    return aperture_.lens(loop_.active()).onKey(event);
}

// A chord change tells the arrangement and disturbs the aperture at a point that walks with
// the chord index, so successive chords land in different places.
void Instrument::chordChanged(int chordIndex) {
    arranger_.chordChanged();
    const auto& geometry = aperture_.geometry();
    // Each coordinate stays within 30–70 % of the aperture. Chord 2: 0.37·2+0.13 = 0.87 gives x at
    // 0.648 of the width; 0.61·2+0.29 = 1.51 has fraction 0.51, giving y at 0.504 of the height.
    loop_.addPoke(geometry.width * (0.30 + 0.40 * fractionalPart(0.37 * chordIndex + 0.13)),
                  geometry.height * (0.30 + 0.40 * fractionalPart(0.61 * chordIndex + 0.29)));
}

void Instrument::advanceClocks(double dt) {
    // Order matters: breath first, its value passed to the engine, and the suite fed this frame's
    // breath before the arranger, play desk, séance and cycle advance.
    breath_.update(dt);
    audio_.update();
    audio_.setBreath(breath_.value());
    suite_.update(dt, breath_);
    arranger_.update(dt);
    play_.advance(dt);
    seance_.update(dt);
    cycle_.update(dt);
}

void Instrument::startSeance(std::string_view protocolId, int minutes) {
    // The running séance ends before the desk is rewritten, then the desk's settings compose the
    // new programme.
    seance_.end();
    extras_.seance.protocol = engine::protocolOrFirst(protocolId).id;
    extras_.seance.minutes = minutes;
    startSeanceFromDesk();
}

void Instrument::startSeanceFromDesk() {
    seance_.end();
    const engine::SeanceSettings& desk = extras_.seance;
    seance_.begin(
        engine::composeSeance(desk.protocol, desk.minutes, engine::readingFromJson(desk.vector)));
}

bool Instrument::startBreath(std::string_view id) {
    // An unknown id returns before ending the séance, so nothing changes.
    if (engine::findBreathPlan(id) == nullptr) return false;
    seance_.end();
    // The breath host is built for this call only and gives the plan the engine, cycle, named
    // session and a lens switch.
    BreathFieldOnInstrument host(audio_, cycle_, session_, [this](int lens) { setLens(lens); });
    return engine::startBreath(id, {host, suite_, arranger_, breath_});
}

void Instrument::LensShapingThroughStore::publish(const std::string& target, std::string_view param,
                                                  double value) {
    publishIntent(bus_, target, param, value, "lens");
}

void Instrument::LensShapingThroughStore::setVoicePan(int index, double pan,
                                                      std::optional<double> level) {
    const auto& voices = audio_.voices();
    // An index outside the engine's voice list is ignored; otherwise pan is published before the
    // optional level, both to the target "voice:" plus the voice id.
    if (index < 0 || index >= static_cast<int>(voices.size())) return;
    const std::string target = "voice:" + voices[static_cast<std::size_t>(index)].id;
    publish(target, "pan", pan);
    if (level) publish(target, "level", *level);
}

void Instrument::buildLiveState() {
    state_.t = loop_.t();
    state_.dt = loop_.dt();
    state_.amp = audio_.amp();
    state_.engaged = audio_.engaged();
    state_.breath.value = breath_.value();
    state_.breath.phase = engine::breathPhaseName(breath_.phase());
    state_.breath.cyclePhase = breath_.cyclePhase();
    state_.breath.inhale = breath_.inhale();
    state_.breath.hold = breath_.hold();
    state_.breath.exhale = breath_.exhale();
    // The voice list is rebuilt each frame from the engine's visual voices, and the pokes are
    // copied, so lenses read a snapshot that doesn't shift while they draw.
    state_.voices.clear();
    for (const auto& voice : audio_.visualVoices())
        state_.voices.push_back(lenses::VoiceRecord{voice.on, voice.freq, voice.wave, voice.level});
    state_.pokes = loop_.pokes();
    state_.overlayTop = overlayTop_;
    buildEngineView();
}

void Instrument::buildEngineView() {
    lenses::EngineView& view = state_.engine;
    view.present = true;
    view.built = audio_.built();
    view.cutoff = audio_.cutoff();
    view.resonance = audio_.resonance();
    view.drive = audio_.drive();
    view.chamber = audio_.chamber();
    view.chamberIR = audio_.chamberIR();
    view.echo = audio_.echo();
    view.echoTime = audio_.echoTime();
    view.sculpt = audio_.sculpt();
    const auto& bank = audio_.voices();
    // Copies only as many voices as both lists hold; view entries beyond the engine's bank keep
    // what they held before.
    for (std::size_t i = 0; i < bank.size() && i < view.bank.size(); ++i) {
        view.bank[i] =
            lenses::BankVoiceView{bank[i].id, bank[i].on, bank[i].freq, bank[i].level, bank[i].pan};
    }
    view.suiteActive = audio_.suiteActive();
    view.suiteSpread = audio_.suiteSpread();
    view.suiteFreqs = audio_.suiteFreqs();
    view.beat = audio_.beat();
    view.binaural = audio_.beatMode() == engine::BeatMode::Binaural;
    view.bpm = suite_.bpm();
    // Reading the analyser costs a transform and moves its smoothing: only for the lens that
    // draws it.
    const bool console = loop_.active() == lenses::CONSOLE_LENS ||
                         (loop_.fade() < 1 && loop_.previous() == lenses::CONSOLE_LENS);
    view.spectrum = console ? audio_.getSpectrum() : std::span<const std::uint8_t>{};
}

void Instrument::drawLenses() {
    // The live state is rebuilt right before rendering, and onFramePresented runs only after the
    // aperture drew.
    buildLiveState();
    aperture_.render(loop_.active(), loop_.previous(), loop_.fade(), state_);
    if (onFramePresented) onFramePresented();
}

}  // namespace tovu::instrument
