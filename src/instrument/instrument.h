#pragma once
// The instrument module: one instance of each engine object per window, constructed in a
// fixed order (engine, breath, suite, arranger) and advanced by the frame loop in the order
// the field depends on (breath first, so every later clock sees this frame's breath), then
// the lenses drawn from one live state.
//
// Thread contract: interface thread only.
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/json.h"
#include "engine/arranger.h"
#include "engine/audio_engine.h"
#include "engine/breath.h"
#include "engine/recipe.h"
#include "engine/suite_engine.h"
#include "instrument/frame_loop.h"
#include "lenses/aperture.h"
#include "lenses/live_state.h"
#include "model/recipe_apply.h"
#include "model/recipe_extras.h"

namespace tovu::instrument {

class Instrument {
  public:
    // `audioContext` is asked for the context the first time the engine needs sound (the
    // first engage); it may throw when no audio device can be opened.
    Instrument(engine::AudioEngine::ContextProvider audioContext,
               engine::AudioEngineOptions audioOptions = {},
               const lenses::LensOptions& lensOptions = {});
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    FrameLoop& loop() { return loop_; }
    const FrameLoop& loop() const { return loop_; }
    engine::AudioEngine& audio() { return audio_; }
    engine::BreathClock& breath() { return breath_; }
    const engine::BreathClock& breath() const { return breath_; }
    engine::SuiteEngine& suite() { return suite_; }
    engine::Arranger& arranger() { return arranger_; }
    lenses::Aperture& aperture() { return aperture_; }
    const lenses::LiveState& liveState() const { return state_; }

    // The complete sounding state: applies a recipe (throws core::TypeError without a `voices`
    // array, engine::EngineMismatch for an unacceptable version 1, before changing anything)
    // and reads it back. Neither engages nor disengages. Answers the plan it applied.
    engine::ApplyPlan applyRecipe(const core::Json& recipe);
    core::Json captureRecipe() const;
    // The fields whose owners the instrument does not have yet.
    const model::RecipeExtras& recipeExtras() const { return extras_; }

    // Engaged: standby; at standby: engage (a fresh gesture each time). Standby through the
    // transport also clears the pokes.
    void toggleEngage();

    // Selects lens `index` (a new lens crossfades in; the active one alternates its form).
    void setLens(int index);
    // A pointer event on the aperture (CSS pixels): offered to the active lens first; a press
    // it does not consume becomes a poke.
    void pointer(lenses::PointerType type, double x, double y);

    // Called after the lenses drew a frame (the aperture view presents the layers).
    std::function<void()> onFramePresented;

  private:
    // The shaping lenses' way to the engine: the same setters the bench reaches.
    class LensShapingOnEngine final : public lenses::LensShaping {
      public:
        explicit LensShapingOnEngine(engine::AudioEngine& audio) : audio_(audio) {}
        void setCutoff(double hz) override { audio_.setCutoff(hz); }
        void setResonance(double q) override { audio_.setResonance(q); }
        void setDrive(double drive) override { audio_.setDrive(drive); }
        void setChamber(double amount) override { audio_.setChamber(amount); }
        void setEcho(double level) override { audio_.setEcho(level); }
        void setSculpt(std::span<const double> partials) override { audio_.setSculpt(partials); }
        void setVoicePan(int index, double pan, std::optional<double> level) override;
        void setSuiteSpread(double spread) override { audio_.setSuiteSpread(spread); }

      private:
        engine::AudioEngine& audio_;
    };

    void advanceClocks(double dt);
    void drawLenses();
    void buildLiveState();
    void buildEngineView();
    void chordChanged(int chordIndex);

    engine::AudioEngine audio_;
    engine::BreathClock breath_;
    engine::SuiteEngine suite_;
    engine::Arranger arranger_;
    FrameLoop loop_;
    LensShapingOnEngine shaping_;
    lenses::LensBindings lensBindings_;
    lenses::Aperture aperture_;
    lenses::LiveState state_;
    model::RecipeExtras extras_;
};

}  // namespace tovu::instrument
