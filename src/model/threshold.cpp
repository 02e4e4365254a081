#include "model/threshold.h"

#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/climate.h"
#include "model/edition.h"

namespace tovu::model {

namespace {

engine::Recipe thresholdSounding() {
    engine::Recipe r;
    r.material = "prophet1";
    r.played.instrument = "prophet1";
    r.played.chord = engine::PlayedChord{"noct-2", 0};
    // A low pad with a quiet fifth above it; the third voice stays silent so that the suite
    // carries the harmony.
    r.voices = {{
        {true, 110.0, "prophet", 0.42, 0},
        {true, 164.81, "sculpt", 0.16, -0.18},
        {false, 220.0, "sine", 0.1, 0.18},
    }};
    r.suiteSpread = 0.62;
    r.beat = 6;  // theta: the band of the hypnagogic drift this practice leans into
    r.beatMode = "binaural";
    r.detune = 5;
    r.drive = 1.1;
    r.cutoff = 1800;
    r.resonance = 0.9;
    r.chamber = 0.46;
    r.chamberIR = "deep";
    r.echo = 0.14;
    r.echoTime = 0.5;
    r.shimmer = 0.18;
    r.bedLevel = 0.4;
    r.sculpt = {1, 0.42, 0.18, 0.07};
    r.suite = engine::SuiteState{"noct-2", engine::SuiteClock::breath(), 0};
    r.bpm = 60;
    r.complexity = 2;
    r.suiteWave = "prophet";
    r.breath = {5, 0, 9};
    r.lens = 3;
    return r;
}

}  // namespace

core::Json thresholdRecipe() {
    core::Json recipe = engine::recipeToJson(thresholdSounding());
    // Values the typed recipe cannot hold. Applying them leaves the listener's instrument as
    // it was: "free" is no play mode, a null protocol and 35 minutes are no séance settings,
    // and a null cycle leaves the cycle alone.
    recipe["played"]["mode"] = "free";
    recipe["cycle"] = nullptr;
    recipe["seance"]["protocol"] = nullptr;
    recipe["seance"]["minutes"] = 35.0;
    recipe["name"] = "Threshold";
    return recipe;
}

core::Json thresholdEdition() {
    engine::SealOptions seal;
    seal.sealed = THRESHOLD_SEALED_AT;
    core::Json presentation{
        {"title", "Threshold"},
        {"author", "Maren Halloway"},
        {"authorKey", ""},
        {"description", "The opening field. Hold under the arrival and the first settling."},
        {"edition", "Night Practice"},
        {"practice", "yoga-nidra"},
        {"sequence", 1},
        {"duration", 0},
    };
    return core::Json{
        {"format", MOMENT_FORMAT},
        {"v", DOCUMENT_VERSION},
        {"name", "Threshold"},
        {"sealed", THRESHOLD_SEALED_AT},
        {"engine", engine::enginePinJson()},
        {"token", engine::sealMoment(thresholdRecipe(), seal)},
        {"presentation", std::move(presentation)},
        {"climate", climateToJson(playerV1Climate("threshold"))},
    };
}

std::string thresholdEditionText() {
    return core::toJsonText(thresholdEdition(), 2) + "\n";
}

}  // namespace tovu::model
