#pragma once
// The instrument module: one instance of each engine object per window, constructed in a
// fixed order (engine, breath, suite, arranger, then the field store bound to the engine and
// listening on the bus) and advanced by the frame loop in the order the field depends on
// (breath first, so every later clock sees this frame's breath), then the lenses drawn from
// one live state.
//
// Controls shape a parameter by publishing an intent {target, param, value, source} on
// `intent/param`; the store clamps it, writes its state, announces `field/updated` and drives
// the engine before the publish returns, so the publisher can read the new value at once.
//
// Thread contract: interface thread only.
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/event_bus.h"
#include "core/json.h"
#include "engine/arranger.h"
#include "engine/audio_engine.h"
#include "engine/breath.h"
#include "engine/cycle.h"
#include "engine/hand/hand_sound.h"
#include "engine/recipe.h"
#include "engine/seance.h"
#include "engine/suite_engine.h"
#include "instrument/engine_hands.h"
#include "instrument/frame_loop.h"
#include "instrument/play_desk.h"
#include "lenses/aperture.h"
#include "lenses/handmade_services.h"
#include "lenses/live_state.h"
#include "model/audio_field_engine.h"
#include "model/field_store.h"
#include "model/recipe_apply.h"
#include "model/recipe_extras.h"

namespace tovu::instrument {

// Where the instrument's shared state travels.
struct FieldWiring {
    // The bus the store listens on and announces through (the process bus in the program;
    // must outlive the instrument).
    core::EventBus* bus = &core::bus();
    // Where the store logs the intents it rejects.
    core::WarningSink warn = core::warnOnStderr;
};

// The carrier nudge of the instrument keyboard's Up and Down keys, in Hz.
inline constexpr double CARRIER_NUDGE_HZ = 0.5;

class Instrument {
  public:
    // `audioContext` is asked for the context the first time the engine needs sound (the
    // first engage); it may throw when no audio device can be opened.
    Instrument(engine::AudioEngine::ContextProvider audioContext,
               engine::AudioEngineOptions audioOptions = {},
               const lenses::LensOptions& lensOptions = {}, FieldWiring field = {});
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
    // The played instruments, keyboard and MIDI play, and the freeze looper's gestures.
    PlayDesk& play() { return play_; }
    core::EventBus& bus() { return bus_; }
    const model::FieldStore& store() const { return store_; }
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

    // The keyboard's carrier nudge: publishes voice A's frequency moved by `deltaHz` (rounded
    // to 0.01 Hz) as an intent from the keyboard, under the shell's rights.
    void nudgeCarrier(double deltaHz);

    // Selects lens `index` (a new lens crossfades in; the active one alternates its form).
    void setLens(int index);
    // A pointer event on the aperture (CSS pixels): offered to the active lens first; a press
    // it does not consume becomes a poke.
    void pointer(lenses::PointerType type, double x, double y);
    // An instrument key offered to the active lens; true when the lens consumed it.
    bool offerKey(const lenses::KeyEvent& event);

    // What the HANDMADE lens reaches outside the lenses. The instrument fills the sound (this
    // engine); the program's shell fills the camera, the detector factory, the clipboard and
    // full screen, at any time after construction (the lens reads them when it needs them).
    lenses::HandServices& handServices() { return handServices_; }
    // CSS pixels at the aperture's top that the host's own overlays cover (0: none).
    void setOverlayTop(double pixels) { overlayTop_ = pixels; }
    double overlayTop() const { return overlayTop_; }

    // Called after the lenses drew a frame (the aperture view presents the layers).
    std::function<void()> onFramePresented;

    // ---- Performed over time: the cycle, the séance, the breath fields -------------------
    engine::CycleEngine& cycle() { return cycle_; }
    const engine::CycleEngine& cycle() const { return cycle_; }
    engine::SeanceEngine& seance() { return seance_; }
    const engine::SeanceEngine& seance() const { return seance_; }
    // The séance desk a recipe sets (protocol, minutes, reading).
    const engine::SeanceSettings& seanceDesk() const { return extras_.seance; }
    engine::SeanceSettings& seanceDesk() { return extras_.seance; }
    // Composes the programme the desk describes (the neutral reading when it holds none) and
    // begins it, ending a running séance first.
    void startSeanceFromDesk();
    // Ends a running séance and begins the programme of `protocolId` for `minutes` composed
    // for the desk's reading; the desk takes the protocol and minutes.
    void startSeance(std::string_view protocolId, int minutes);
    // Starts the breath plan with that id at standby; false (nothing changed) for an unknown id.
    bool startBreath(std::string_view id);
    // The named field loaded, if any.
    NamedSession& namedSession() { return session_; }
    const NamedSession& namedSession() const { return session_; }

  private:
    // The shaping lenses' way to the engine. What the field registry knows goes as an intent
    // through the store, as every other control's change does, so the recorded state, the
    // autosave and the sounding engine move together; the sculpt has no registry entry and
    // goes straight to the engine.
    class LensShapingThroughStore final : public lenses::LensShaping {
      public:
        LensShapingThroughStore(engine::AudioEngine& audio, core::EventBus& bus)
            : audio_(audio), bus_(bus) {}
        void setCutoff(double hz) override { publish("chain", "filterHz", hz); }
        void setResonance(double q) override { publish("chain", "q", q); }
        void setDrive(double drive) override { publish("chain", "drive", drive); }
        void setChamber(double amount) override { publish("chain", "chamberWet", amount); }
        void setEcho(double level) override { publish("chain", "echo", level); }
        void setSculpt(std::span<const double> partials) override { audio_.setSculpt(partials); }
        void setVoicePan(int index, double pan, std::optional<double> level) override;
        void setSuiteSpread(double spread) override { publish("spatial", "spread", spread); }

      private:
        void publish(const std::string& target, std::string_view param, double value);

        engine::AudioEngine& audio_;
        core::EventBus& bus_;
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
    PlayDesk play_;
    core::EventBus& bus_;
    model::AudioFieldEngine fieldEngine_;
    // After the engine it drives: destroyed first, it stops listening before the engine goes.
    model::FieldStore store_;
    FrameLoop loop_;
    LensShapingThroughStore shaping_;
    engine::hand::AudioEngineSound handSound_;
    lenses::HandServices handServices_;
    lenses::LensBindings lensBindings_;
    lenses::Aperture aperture_;
    lenses::LiveState state_;
    double overlayTop_ = 0;
    model::RecipeExtras extras_;
    // After extras_: the cycle sweeps the painted grid the recipe keeps there.
    EngineHands hands_;
    engine::CycleEngine cycle_;
    engine::SeanceEngine seance_;
    NamedSession session_;
};

}  // namespace tovu::instrument
