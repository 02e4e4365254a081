#pragma once
// The field store: the single writer of the canonical field state. Anything that wants to
// shape a parameter publishes an intent {target, param, value, source} on the bus; the store
// validates and clamps it, writes the state, announces `field/updated`, and then drives the
// bound engine, so the recorded state and the sounding instrument move together. Unknown
// targets and parameters are rejected with a logged warning, never a crash and never a silent
// write.
//
// Thread contract: interface thread only. The state is mutated in place; subscribers of
// `field/updated` receive it in the payload and must not expect an earlier copy to stay
// current.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_bus.h"
#include "core/json.h"
#include "engine/recipe.h"
#include "model/field_engine.h"

namespace tovu::model {

using Json = core::Json;

// The canonical shape of the field state with its initial values.
Json blankField();

// What an accepted registry intent drives on the engine.
enum class FieldOperation {
    None,  // state only
    VoiceAFrequency,
    VoiceALevel,
    Cutoff,
    Resonance,
    Drive,
    Chamber,
    Echo,
    SuiteSpread,
    Polarity,  // runs the polarity step
};

// One parameter of the registry: key = target + "." + param, which is also the state path.
struct FieldParam {
    std::string_view key;
    bool truthiness;  // the value is taken as a boolean, not clamped
    engine::Range range;
    double fallback;  // for a value that does not convert to a finite number
    FieldOperation operation;
};

inline constexpr std::array<FieldParam, 11> FIELD_PARAMS{{
    {"carrier.freqHz", false, {30, 2000}, 136.10, FieldOperation::VoiceAFrequency},
    {"carrier.amplitude", false, {0, 1}, 0.5, FieldOperation::VoiceALevel},
    {"chain.filterHz", false, {200, 8000}, 2600, FieldOperation::Cutoff},
    {"chain.q", false, {0.5, 10}, 0.8, FieldOperation::Resonance},
    {"chain.drive", false, {1, 2.5}, 1.15, FieldOperation::Drive},
    {"chain.chamberWet", false, {0, 1}, 0.32, FieldOperation::Chamber},
    {"chain.echo", false, {0, 0.6}, 0.18, FieldOperation::Echo},
    {"chain.pitchShift", false, {-24, 24}, 0, FieldOperation::None},
    {"spatial.spread", false, {0, 1}, 0.5, FieldOperation::SuiteSpread},
    {"orbital.polarity.coupling", false, {-1, 1}, 0, FieldOperation::Polarity},
    {"orbital.polarity.enabled", true, {0, 0}, 0, FieldOperation::Polarity},
}};

// The polarity control: two pole voices pushed apart in the stereo field under repulsion
// (coupling below 0), with a small matching pitch nudge.
struct Polarity {
    bool enabled = false;
    std::array<std::string, 2> poles{"A", "B"};
    double coupling = 0;
    bool operator==(const Polarity&) const = default;
};

struct PolarityPatch {
    std::optional<std::array<std::string, 2>> poles = std::nullopt;
    std::optional<bool> enabled = std::nullopt;
    std::optional<double> coupling = std::nullopt;  // ignored unless finite; clamped to -1..1
};

// How far the poles stand from the centre at full repulsion, and the pitch nudge per unit
// of coupling (about 0.4 %, a beating between the poles rather than a new interval).
inline constexpr double POLARITY_PAN_SPAN = 0.9;
inline constexpr double POLARITY_PITCH_NUDGE = 0.004;

class FieldStore {
  public:
    // Publishes `field/updated` as writer A on `bus` when one is given.
    explicit FieldStore(core::EventBus* bus = nullptr, core::WarningSink warn = core::warnOnStderr);
    ~FieldStore();
    FieldStore(const FieldStore&) = delete;
    FieldStore& operator=(const FieldStore&) = delete;

    // Binds the engine (which must outlive the store) and seeds the mirror from it.
    FieldStore& bindAudio(FieldEngine& engine);

    // The one door in: true when applied, false when rejected (with a warning).
    bool applyIntent(const Json& intent);

    // Subscribes applyIntent to `intent/param` on the store's bus until the store is
    // destroyed. Without a bus it does nothing.
    void listenForIntents();

    // Sets any of the poles (two ids), enabled and coupling, then runs the polarity step.
    Polarity setPolarity(const PolarityPatch& patch);
    const Polarity& polarity() const { return polarity_; }

    // Mirrors the engine into the state and announces it with changed "sync".
    void syncFromAudio();

    const Json& state() const { return state_; }

  private:
    struct PoleBase {
        std::string id;
        double base;     // the frequency before the nudge
        double applied;  // the nudged frequency this store set
    };

    bool applyParam(const FieldParam& param, const Json* value);
    bool applyVoiceIntent(std::string_view id, const Json* param, const Json* value);
    void driveEngine(FieldOperation operation, const Json& written);
    void announce(const std::string& changed);
    void runPolarityStep();
    void restorePoleFrequencies(const std::vector<BankVoice>& bank);
    void writePolarityState();
    std::optional<std::size_t> voiceIndex(const std::vector<BankVoice>& bank,
                                          std::string_view id) const;

    core::EventBus* bus_;
    core::WarningSink warn_;
    FieldEngine* engine_ = nullptr;
    Json state_;
    Polarity polarity_;
    std::vector<PoleBase> poleBases_;
    core::EventBus::Unsubscribe stopListening_;
};

}  // namespace tovu::model
