/*
 * Turns a catalogue session, an experience or a bench reset into calls on the instrument. Compose
 * and experience launches share one order: end any séance, reset the bench through the engine's
 * resetBench, set beat, pitch, suite and chamber, engage audio with the swell, then bloom the
 * shimmer and pick the lens. launchSession picks the path from the session's kind string.
 */
#include "instrument/session_launcher.h"

#include <cmath>

#include "engine/breath_plans.h"
#include "engine/recipe.h"

namespace tovu::instrument {
namespace {

// Overwrites the whole named-session record, so nothing from an earlier session carries over; the
// last field is left value-initialised.
void enterSession(Instrument& instrument, std::string_view name, std::string_view code,
                  std::string_view meta) {
    instrument.namedSession() =
        NamedSession{true, std::string(name), std::string(code), std::string(meta), {}};
}

// The host holds references into the instrument and a lambda capturing it by reference, so it must
// not outlive the instrument; here it lives only inside resetBench.
BreathFieldOnInstrument hostOf(Instrument& instrument) {
    return BreathFieldOnInstrument(instrument.audio(), instrument.cycle(),
                                   instrument.namedSession(),
                                   [&instrument](int lens) { instrument.setLens(lens); });
}

// A shimmer of zero or less leaves the level at the zero set just before.
void bloom(Instrument& instrument, double shimmer) {
    if (shimmer > 0)
        instrument.audio().bloomShimmer(shimmer, SHIMMER_BLOOM_DELAY, SHIMMER_BLOOM_RAMP);
}

void launchCompose(Instrument& instrument, const model::ComposeConfig& c,
                   const LaunchOptions& options) {
    engine::AudioEngine& audio = instrument.audio();
    instrument.seance().end();
    resetBench(instrument, c.carrier);
    for (int voice = 0; voice < static_cast<int>(engine::BANK_SIZE); ++voice) {
        engine::VoicePatch patch;
        if (c.wave) patch.wave = *c.wave;
        if (!c.drone) patch.on = false;
        // A voice is sent its patch only when the wave-or-on test passes; the config's wave
        // applies to every voice in the bank.
        if (patch.wave || patch.on) audio.setVoice(voice, patch);
    }
    // An unknown beat-mode name falls back to binaural.
    audio.setBeatMode(engine::parseBeatMode(c.beatMode).value_or(engine::BeatMode::Binaural));
    audio.setBeat(c.beat);
    audio.setShimmer(0);
    instrument.suite().setPitch(c.pitch);
    instrument.suite().setClock(engine::SuiteClock::breath());
    if (c.suiteId) {
        instrument.suite().select(*c.suiteId);
    } else {
        instrument.suite().selectNone();
    }
    if (c.suiteWave) audio.setSuiteWave(*c.suiteWave);
    if (c.cutoff) audio.setCutoff(*c.cutoff);
    if (c.spread) audio.setSuiteSpread(*c.spread);
    audio.setChamberIR(c.chamber);
    // Cleared first so beds from the previous session are not left in the mix.
    audio.ambienceClear();
    for (const model::BedLayer& bed : c.ambience) {
        // A bed the profile does not deliver stays silent rather than failing the launch.
        if (options.materialAllowed && !options.materialAllowed(bed.id)) continue;
        audio.ambienceAdd(bed.id, std::string(engine::AMBIENCE_URL_PREFIX) + bed.file, bed.level);
    }
    audio.engage(SESSION_SWELL);
    bloom(instrument, c.shimmer);
    if (c.lens) instrument.setLens(*c.lens);
}

}  // namespace

void resetBench(Instrument& instrument, double carrier) {
    BreathFieldOnInstrument host = hostOf(instrument);
    engine::resetBench(host, instrument.arranger(), carrier);
}

void startExperience(Instrument& instrument, const model::Experience& e,
                     const model::CatalogueSession* session) {
    engine::AudioEngine& audio = instrument.audio();
    instrument.seance().end();
    // Without a catalogue entry the experience names itself, with an empty code and its band as
    // the meta line.
    if (session != nullptr) {
        enterSession(instrument, session->name, session->code, session->meta);
    } else {
        enterSession(instrument, e.name, {}, e.band);
    }
    resetBench(instrument, e.carrier);
    audio.setBeat(e.beat);
    audio.setShimmer(0);
    instrument.suite().setPitch(e.pitch);
    instrument.suite().setClock(engine::SuiteClock::breath());
    instrument.suite().select(e.suite);
    audio.setChamberIR(e.chamber);
    audio.engage(SESSION_SWELL);
    bloom(instrument, e.shimmer);
    instrument.setLens(e.lens);
}

// An unknown kind returns false before touching the instrument, and so does an experience whose
// ref is not found; a compose session without config runs on the default config.
bool launchSession(Instrument& instrument, const model::CatalogueSession& session,
                   const LaunchOptions& options) {
    if (session.kind == "compose") {
        enterSession(instrument, session.name, session.code, session.meta);
        launchCompose(instrument, session.config.value_or(model::ComposeConfig{}), options);
        return true;
    }
    if (session.kind == "experience") {
        const model::Experience* experience = model::findExperience(session.ref);
        if (experience == nullptr) return false;
        startExperience(instrument, *experience, &session);
        return true;
    }
    if (session.kind == "seance") {
        enterSession(instrument, session.name, session.code, session.meta);
        instrument.cycle().setOn(false);
        instrument.startSeance(
            session.ref, session.minutes > 0 ? session.minutes : model::DEFAULT_SEANCE_MINUTES);
        return true;
    }
    if (session.kind == "recipe") {
        if (!session.recipe.is_object()) return false;
        // The recipe is applied before the named state is entered, and engage comes last.
        instrument.applyRecipe(session.recipe);
        enterSession(instrument, session.name, session.code, session.meta);
        instrument.audio().engage(SESSION_SWELL);
        return true;
    }
    return false;
}

}  // namespace tovu::instrument
