/*
 * Moves the whole sounding state between a JSON recipe and the live engine objects, in both
 * directions. applyRecipe asks engine::planApply for a plan, which may throw before anything is
 * touched. It then runs four step groups in a fixed order: signal path, space and shape,
 * arrangement, and played state. Each optional plan field is applied only when present.
 * captureRecipeTyped reads the same objects back into an engine::Recipe, which captureRecipe
 * serialises. RecipeRig owns one set of these objects and sends both directions through them with
 * no profile filters.
 */
#include "model/recipe_apply.h"

#include <algorithm>
#include <array>

#include "engine/cycle.h"

namespace tovu::model {
namespace {

using engine::ApplyPlan;
using engine::Recipe;

// An empty predicate admits every value; RecipeRig passes empty ones.
bool allowed(const std::function<bool(std::string_view)>& predicate, std::string_view value) {
    return !predicate || predicate(value);
}

void applyVoices(const RecipeTargets& t, const ApplyPlan& plan) {
    // The index into plan.voices is the bank index. A null entry leaves that voice as it is.
    for (std::size_t i = 0; i < plan.voices.size(); ++i) {
        const auto& voice = plan.voices[i];
        if (!voice) continue;
        // Only on, freq, wave, level and pan are set on the patch.
        engine::VoicePatch patch;
        patch.on = voice->on;
        patch.freq = voice->freq;
        patch.wave = voice->wave;
        patch.level = voice->level;
        patch.pan = voice->pan;
        t.audio.setVoice(static_cast<int>(i), patch);
    }
}

// The recipe's frequencies already carry the transpose, so the engine's tune is moved without
// moving the voices: their frequencies are put back after the engine re-tuned them.
void storeDisplayedTranspose(engine::AudioEngine& audio, double semitones) {
    std::array<double, engine::BANK_SIZE> freqs{};
    // Frequencies are captured before the tune change so they can be compared and restored
    // afterwards.
    for (std::size_t i = 0; i < freqs.size(); ++i) freqs[i] = audio.voices()[i].freq;
    audio.setMasterTune(semitones);
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        // A voice whose frequency the tune change did not alter gets no patch.
        if (audio.voices()[i].freq == freqs[i]) continue;
        engine::VoicePatch patch;
        patch.freq = freqs[i];
        audio.setVoice(static_cast<int>(i), patch);
    }
}

// Every layer goes, always, so one Edition after another never leaves a stray layer; adding
// one builds the signal path (a recipe with layers is heard from its first engage).
void applyAmbience(const RecipeTargets& t, const ApplyPlan& plan) {
    t.audio.ambienceClear();
    for (const engine::AmbienceLayer& layer : plan.ambience) {
        // Layers the profile refuses are skipped, so the engine may end up with fewer layers than
        // the plan lists.
        if (allowed(t.materialAllowed, layer.id))
            t.audio.ambienceAdd(layer.id, layer.url, layer.level);
    }
}

// The cycle engine reads the painted grid and the switch from here at its next sweep.
void applyCycle(RecipeExtras& extras, const engine::CyclePatch& patch) {
    engine::loadCycleState(extras.cycle, patch.grid, patch.on);
}

void applyArp(engine::Arranger& arranger, const engine::ArpShape& shape) {
    engine::ArpPatch patch;
    // The direction text goes through engine::parseArpDir; subdivision, span and gate pass through
    // unchanged.
    patch.dir = engine::parseArpDir(shape.dir);
    patch.subdiv = shape.subdiv;
    patch.span = shape.span;
    patch.gate = shape.gate;
    arranger.setArp(patch);
}

void applyStems(engine::AudioEngine& audio, const ApplyPlan& plan) {
    for (std::size_t i = 0; i < plan.stems.size(); ++i) {
        // The plan's index is cast to the stem enum. A null entry keeps that stem's current
        // volume.
        if (plan.stems[i]) audio.setStemVolume(static_cast<engine::Stem>(i), *plan.stems[i]);
    }
}

void applySuite(engine::SuiteEngine& suite, const std::optional<engine::SuiteSelection>& plan) {
    // A plan without a suite deselects any running suite rather than leaving it playing.
    if (!plan) {
        suite.selectNone();
        return;
    }
    // The clock is set before selecting, and the chord is moved only after the suite is selected.
    suite.setClock(plan->clock);
    suite.select(plan->id);
    if (plan->chord) suite.goToChord(*plan->chord);
}

void applySeance(engine::SeanceSettings& desk, const engine::SeancePatch& patch) {
    // Only the fields present in the patch overwrite the desk; absent ones keep their current
    // values.
    if (patch.protocol) desk.protocol = *patch.protocol;
    if (patch.minutes) desk.minutes = *patch.minutes;
    if (patch.vector) desk.vector = *patch.vector;
}

// Steps 2-9: the bank, the pool's spread, the beat and the timbre chain.
void applySignalPath(const RecipeTargets& t, const ApplyPlan& plan) {
    engine::AudioEngine& audio = t.audio;
    applyVoices(t, plan);
    if (plan.suiteSpread) audio.setSuiteSpread(*plan.suiteSpread);
    // Beat, detune and drive are not optional in the plan and are set on every apply.
    audio.setBeat(plan.beat);
    audio.setDetune(plan.detune);
    audio.setDrive(plan.drive);
    if (plan.cutoff) audio.setCutoff(*plan.cutoff);
    if (plan.resonance) audio.setResonance(*plan.resonance);
    if (plan.chamber) audio.setChamber(*plan.chamber);
    if (plan.shimmer) audio.setShimmer(*plan.shimmer);
    // The transpose comes after the voices are set, so storeDisplayedTranspose restores the
    // recipe's frequencies and not older ones.
    if (plan.masterTune) storeDisplayedTranspose(audio, *plan.masterTune);
    if (plan.beatMode) audio.setBeatMode(*plan.beatMode);
}

// Steps 10-20: layers, space, sculpt, cycle, sources, figuration, suite wave, breath.
void applySpaceAndShape(const RecipeTargets& t, const ApplyPlan& plan) {
    engine::AudioEngine& audio = t.audio;
    applyAmbience(t, plan);
    if (plan.echo) audio.setEcho(*plan.echo);
    if (plan.chamberIR) audio.setChamberIR(*plan.chamberIR);
    if (plan.sculpt) audio.setSculpt(*plan.sculpt);
    if (plan.cycle) applyCycle(t.extras, *plan.cycle);
    if (plan.bedLevel) audio.setBedLevel(*plan.bedLevel);
    if (plan.inputLevel) audio.setInputLevel(*plan.inputLevel);
    if (plan.echoTime) audio.setEchoTime(*plan.echoTime);
    if (plan.arp) applyArp(t.arranger, *plan.arp);
    if (plan.suiteWave) audio.setSuiteWave(*plan.suiteWave);
    // The three breath phases are set together in one call.
    if (plan.breath) t.breath.setRatio(plan.breath->inhale, plan.breath->hold, plan.breath->exhale);
}

// Steps 21-27: the suite clock, the arrangement, the mix, the suite and the séance desk.
void applyArrangement(const RecipeTargets& t, const ApplyPlan& plan) {
    if (plan.bpm) t.suite.setBpm(*plan.bpm);
    if (plan.pitch) t.suite.setPitch(*plan.pitch);
    // The click is not optional and is always set.
    t.suite.setClick(plan.click);
    if (plan.complexity) t.arranger.setComplexity(*plan.complexity);
    applyStems(t.audio, plan);
    applySuite(t.suite, plan.suite);
    applySeance(t.extras.seance, plan.seance);
}

// Steps 28-32: the lens, the carrier pad, the played instrument and mode, the carrier readout.
void applyPlayedState(const RecipeTargets& t, const ApplyPlan& plan) {
    if (plan.lens && t.setLens) t.setLens(*plan.lens);
    // The prophetReal value is applied on every apply, whether true or false.
    t.audio.applyProphetReal(plan.prophetReal);
    if (plan.playedInstrument && allowed(t.instrumentOffered, *plan.playedInstrument)) {
        t.audio.setPlayedInstrument(*plan.playedInstrument);
    }
    if (plan.playMode) {
        // Held played voices are released before the play mode changes.
        t.audio.releasePlayedVoices();
        t.audio.setPlayMode(*plan.playMode);
    }
    // The retranspose runs last, after tune, voices, suite and played state are all in place, and
    // only while a suite is running.
    if (t.suite.suite() != nullptr) t.suite.retranspose();
}

std::string playedInstrument(const RecipeSources& t) {
    const auto& chosen = t.audio.playedInstrumentChoice();
    // The instrument is chosen in this order: the explicit choice if it is in PLAYED_INSTRUMENTS;
    // then "prophet1" when prophetReal is on; then voice 0's wave if it is a basic wave; otherwise
    // "sine".
    if (chosen && engine::isOneOf(*chosen, engine::PLAYED_INSTRUMENTS)) return *chosen;
    if (t.audio.prophetReal()) return "prophet1";
    const std::string& carrierWave = t.audio.voices()[0].wave;
    if (engine::isOneOf(carrierWave, engine::BASIC_WAVES)) return carrierWave;
    return "sine";
}

void captureVoices(const engine::AudioEngine& audio, Recipe& r) {
    for (std::size_t i = 0; i < r.voices.size(); ++i) {
        const engine::BankVoice& voice = audio.voices()[i];
        // One entry is read for each slot of r.voices, from the engine voice at the same index.
        r.voices[i] = {voice.on, voice.freq, voice.wave, voice.level, voice.pan};
    }
}

void captureEngine(const engine::AudioEngine& audio, Recipe& r) {
    r.suiteSpread = audio.suiteSpread();
    r.beat = audio.beat();
    r.beatMode = std::string(engine::beatModeName(audio.beatMode()));
    r.detune = audio.detune();
    r.drive = audio.drive();
    r.cutoff = audio.cutoff();
    r.resonance = audio.resonance();
    r.chamber = audio.chamber();
    r.chamberIR = audio.chamberIR();
    r.echo = audio.echo();
    r.echoTime = audio.echoTime();
    r.shimmer = audio.shimmer();
    r.masterTune = audio.masterTune();
    r.suiteWave = audio.suiteWave();
    r.sculpt = audio.sculpt();
    r.stems = audio.stems();
}

void captureSuite(const engine::SuiteEngine& suite, Recipe& r) {
    if (const engine::Suite* running = suite.suite(); running != nullptr) {
        // The chord position is recorded twice: in the suite state and in the played chord.
        r.suite = engine::SuiteState{running->id, suite.clock(), suite.chordIndex()};
        r.played.chord = engine::PlayedChord{running->id, suite.chordIndex()};
    } else {
        // With no running suite, both the suite state and the played chord are cleared.
        r.suite.reset();
        r.played.chord.reset();
    }
    r.bpm = suite.bpm();
    r.pitch = suite.pitch();
    r.click = suite.click();
}

void captureArranger(const engine::Arranger& arranger, Recipe& r) {
    const engine::Arp& arp = arranger.arp();
    // The direction is stored as text through arpDirName.
    r.arp = {std::string(engine::arpDirName(arp.dir)), arp.subdiv, arp.span, arp.gate};
    r.complexity = arranger.complexity();
}

}  // namespace

ApplyPlan applyRecipe(const RecipeTargets& targets, const Json& recipe) {
    // Planning throws for a recipe without voices or an unacceptable version 1, before any
    // step runs.
    ApplyPlan plan = engine::planApply(recipe);
    applySignalPath(targets, plan);
    applySpaceAndShape(targets, plan);
    applyArrangement(targets, plan);
    // Played state goes last because it ends with the suite's retranspose.
    applyPlayedState(targets, plan);
    return plan;
}

Recipe captureRecipeTyped(const RecipeSources& t) {
    Recipe r;
    r.played.instrument = playedInstrument(t);
    // Material copies the played instrument only when that instrument is in RECORDED_MATERIALS;
    // otherwise it is "none".
    r.material = engine::isOneOf(r.played.instrument, engine::RECORDED_MATERIALS)
                     ? r.played.instrument
                     : "none";
    // The figure is captured as "STILL" every time.
    r.figure = "STILL";
    r.played.mode = std::string(engine::playModeName(t.audio.playMode()));
    captureVoices(t.audio, r);
    captureEngine(t.audio, r);
    r.ambience = t.audio.ambienceList();
    r.bedLevel = t.audio.bedLevel();
    r.inputLevel = t.audio.inputLevel();
    r.cycle = engine::serializeCycle(t.extras.cycle);
    r.prophetReal = t.audio.prophetReal();
    r.seance = t.extras.seance;
    captureArranger(t.arranger, r);
    captureSuite(t.suite, r);
    r.breath = {t.breath.inhale(), t.breath.hold(), t.breath.exhale()};
    r.lens = t.lens;
    return r;
}

Json captureRecipe(const RecipeSources& sources) {
    return engine::recipeToJson(captureRecipeTyped(sources));
}

RecipeRig::RecipeRig(webaudio::BaseAudioContext& context, engine::AudioEngineOptions options)
    : audio([&context]() -> webaudio::BaseAudioContext& { return context; }, std::move(options)),
      suite(audio),
      arranger(audio, suite) {}

void RecipeRig::apply(const Json& recipe) {
    applyRecipe({.audio = audio,
                 .breath = breath,
                 .suite = suite,
                 .arranger = arranger,
                 .extras = extras,
                 .setLens = [this](int index) { lens = index; },
                 .materialAllowed = {},
                 .instrumentOffered = {}},
                recipe);
}

Json RecipeRig::capture() const {
    // The rig's lens is passed by value as the active lens.
    return captureRecipe({audio, breath, suite, arranger, extras, lens});
}

}  // namespace tovu::model
