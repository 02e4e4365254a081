#pragma once
// The one way to read the instrument's complete sounding state (captureRecipe) and the one way
// to make it sound a given state (applyRecipe). Apply runs the recipe's apply plan against the
// live objects in the fixed step order; every clamp and default is decided by planApply, so
// this file only adds what needs the running instrument (profile checks, the displayed
// transpose, the suite's re-voicing). Capture builds a fresh recipe from the same objects.
//
// Thread contract: interface thread only, between frames, so the per-frame clocks never see a
// half-applied recipe.
#include <functional>
#include <string_view>

#include "core/json.h"
#include "engine/arranger.h"
#include "engine/audio_engine.h"
#include "engine/breath.h"
#include "engine/recipe.h"
#include "engine/suite_engine.h"
#include "model/recipe_extras.h"

namespace tovu::model {

using Json = core::Json;

// The live objects a recipe reaches. All references must outlive the calls that use them.
struct RecipeTargets {
    engine::AudioEngine& audio;
    engine::BreathClock& breath;
    engine::SuiteEngine& suite;
    engine::Arranger& arranger;
    RecipeExtras& extras;
    // Switches to a lens (a request for the active lens rotates its alternate form).
    std::function<void(int)> setLens;
    // The runtime profile's material allow-list and played-instrument offer; empty: all.
    std::function<bool(std::string_view)> materialAllowed;
    std::function<bool(std::string_view)> instrumentOffered;
};

// Applies a recipe of version 2 (or 1) and answers the plan it applied. Throws core::TypeError
// when it has no `voices` array and engine::EngineMismatch for an unacceptable version-1
// recipe, both before anything changes. Never engages or disengages the instrument, and keeps
// no reference to `recipe`.
engine::ApplyPlan applyRecipe(const RecipeTargets& targets, const Json& recipe);

// What capture reads; nothing is changed.
struct RecipeSources {
    const engine::AudioEngine& audio;
    const engine::BreathClock& breath;
    const engine::SuiteEngine& suite;
    const engine::Arranger& arranger;
    const RecipeExtras& extras;
    int lens = 0;  // the active lens
};

// A new recipe of version 2 read from the live objects (no `name`, no `m`).
engine::Recipe captureRecipeTyped(const RecipeSources& sources);
Json captureRecipe(const RecipeSources& sources);

// The recipe's owners without lenses or a window, at their start-up state: what the eval door,
// the fuzzer and the tests apply to and capture from. The lens is kept as a number. `context`
// must outlive the rig; nothing is built on it until something needs sound.
struct RecipeRig {
    explicit RecipeRig(webaudio::BaseAudioContext& context,
                       engine::AudioEngineOptions options = {});

    engine::AudioEngine audio;
    engine::BreathClock breath;
    engine::SuiteEngine suite;
    engine::Arranger arranger;
    RecipeExtras extras;
    int lens = 0;

    void apply(const Json& recipe);
    Json capture() const;
};

}  // namespace tovu::model
