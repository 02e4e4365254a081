// The field store as the instrument builds it: bound to the engine and listening on the bus.
// A control reaches the engine only by publishing an intent; these tests publish on the
// instrument's bus and measure what the engine holds afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "instrument/instrument.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::instrument {
namespace {

using core::Json;

// Builds an intent in the shape the store reads (target, param, value) and tags it with the
// "controls" source; the malformed case in the rejection test builds its Json by hand instead.
core::Json intent(const char* target, const char* param, Json value) {
    return Json{{"target", target}, {"param", param}, {"value", value}, {"source", "controls"}};
}

// Members are built in declaration order, so the sink and bus exist before the instrument takes
// pointers to them in its FieldWiring.
class InstrumentField : public ::testing::Test {
  protected:
    // The subscription runs in the constructor body, after the instrument and its store already
    // exist, so updates only collects announcements made after the fixture's own store was built.
    InstrumentField() {
        stopUpdates = bus.subscribe(core::topic::FIELD_UPDATED,
                                    [this](const Json& payload, std::string_view) {
                                        // Keeps only the "changed" name of each announcement,
                                        // which is what every test compares.
                                        updates.push_back(payload.at("changed"));
                                    });
    }
    // The destructor body runs before any member is destroyed, so the lambda capturing this is
    // unsubscribed while the fixture is still whole.
    ~InstrumentField() override { stopUpdates(); }

    // Publishes as the shell writer and returns the bus's delivery result, which stays true even
    // when the store later rejects the intent.
    bool publish(const Json& payload) {
        return bus.publish(core::topic::INTENT_PARAM, payload, core::writer::SHELL);
    }

    std::vector<std::string> warnings;
    core::WarningSink sink = [this](std::string_view message) { warnings.emplace_back(message); };
    // Development mode: a publish outside the writers' rights would throw.
    core::EventBus bus{core::BusMode::Development, sink};
    // Web Audio constructor order: two channels, 128 frames, 8000 Hz.
    webaudio::OfflineAudioContext context{2, 128, 8000};
    // The factory hands the instrument the fixture's context; the fixed noise seed keeps the
    // engine's starting state the same from run to run.
    Instrument instrument{[this]() -> webaudio::BaseAudioContext& { return context; },
                          engine::AudioEngineOptions{.chambersDir = "none", .noiseSeed = 1u},
                          {},
                          FieldWiring{.bus = &bus, .warn = sink}};
    std::vector<Json> updates;
    core::EventBus::Unsubscribe stopUpdates;
};

TEST_F(InstrumentField, TheStoreStartsAsAMirrorOfTheEngine) {
    auto& audio = instrument.audio();
    const Json& state = instrument.store().state();
    EXPECT_EQ(state["carrier"]["freqHz"], audio.voices()[0].freq);
    EXPECT_EQ(state["chain"]["filterHz"], audio.cutoff());
    EXPECT_EQ(state["chain"]["drive"], audio.drive());
    ASSERT_EQ(state["voices"].size(), audio.voices().size());
    EXPECT_EQ(state["voices"][1]["muted"], !audio.voices()[1].on);
}

TEST_F(InstrumentField, AnIntentOnTheBusChangesTheEngineAndIsAnnounced) {
    auto& audio = instrument.audio();
    struct Case {
        Json intent;
        const char* changed;
        std::function<double()> engineValue;
        double expected;
    };
    const std::vector<Case> cases = {
        // Clamped to the registry's range before it reaches the engine.
        {intent("chain", "filterHz", 12000), "chain.filterHz", [&] { return audio.cutoff(); },
         8000},
        // Text that is not a number takes the registry's default.
        {intent("chain", "drive", "abc"), "chain.drive", [&] { return audio.drive(); }, 1.15},
        {intent("chain", "chamberWet", 0.7), "chain.chamberWet", [&] { return audio.chamber(); },
         0.7},
        // Voice A's frequency is rounded to two decimals on its way in.
        {intent("carrier", "freqHz", 220.004), "carrier.freqHz",
         [&] { return audio.voices()[0].freq; }, 220},
        {intent("voice:B", "pan", -0.4), "voice:B.pan", [&] { return audio.voices()[1].pan; },
         -0.4},
        {intent("spatial", "spread", 0.25), "spatial.spread", [&] { return audio.suiteSpread(); },
         0.25},
    };
    // Updates are cleared on each pass so that every case must produce exactly one announcement,
    // named target.param.
    for (const Case& c : cases) {
        updates.clear();
        ASSERT_TRUE(publish(c.intent)) << c.intent;
        EXPECT_DOUBLE_EQ(c.engineValue(), c.expected) << c.intent;
        EXPECT_EQ(updates, std::vector<Json>{c.changed}) << c.intent;
    }
    const Json& state = instrument.store().state();
    EXPECT_EQ(state["chain"]["filterHz"], 8000);
    // The store holds the clamped cutoff but the unrounded 220.004, while the engine plays 220:
    // clamping happens before the store records a value, and rounding happens only on the way to
    // the engine.
    EXPECT_EQ(state["carrier"]["freqHz"], 220.004);
    EXPECT_EQ(state["voices"][1]["pan"], -0.4);
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    // The captured recipe is what a listener would hear now.
    const Json recipe = instrument.captureRecipe();
    // The recipe is read from the engine, so it carries 220 rather than the store's 220.004.
    EXPECT_EQ(recipe["cutoff"], 8000);
    EXPECT_EQ(recipe["voices"][0]["freq"], 220);
}

TEST_F(InstrumentField, AMutedVoiceIsSwitchedOff) {
    // This precondition makes the test meaningful: voice B must be on before it can be switched
    // off.
    ASSERT_TRUE(instrument.audio().voices()[1].on);
    publish(intent("voice:B", "muted", true));
    EXPECT_FALSE(instrument.audio().voices()[1].on);
    EXPECT_EQ(instrument.store().state()["voices"][1]["muted"], true);
}

TEST_F(InstrumentField, ARejectedIntentIsLoggedAndChangesNothing) {
    const Json recipeBefore = instrument.captureRecipe();
    const Json stateBefore = instrument.store().state();
    // Each payload takes a different rejection path: an unknown chain param, a voice letter that
    // is not present, an unknown voice param, and a target that is not a string.
    const std::vector<Json> rejected = {
        intent("chain", "bogus", 1),
        intent("voice:D", "level", 0.5),
        intent("voice:A", "octave", 2),
        Json{{"target", 5}, {"param", "freqHz"}, {"value", 300}},
    };
    for (const Json& payload : rejected) EXPECT_TRUE(publish(payload)) << "the bus delivers it";
    // There is one warning per payload, in publish order.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[store] unknown intent param \"chain.bogus\" \xE2\x80\x94 rejected",
                            "[store] unknown voice \"D\" \xE2\x80\x94 rejected",
                            "[store] unknown voice param \"octave\" \xE2\x80\x94 rejected",
                            "[store] malformed intent",
                        }));
    // A rejected intent announces nothing, and both the store and the engine keep their earlier
    // state.
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(instrument.store().state(), stateBefore);
    EXPECT_EQ(instrument.captureRecipe(), recipeBefore);
}

TEST_F(InstrumentField, TheKeyboardNudgesTheCarrierThroughTheStore) {
    auto& audio = instrument.audio();
    publish(intent("carrier", "freqHz", 136.1));
    // This drops the announcement from the setup publish, so only the nudges are counted.
    updates.clear();
    instrument.nudgeCarrier(CARRIER_NUDGE_HZ);
    instrument.nudgeCarrier(CARRIER_NUDGE_HZ);
    // 136.1 plus two nudges gives 137.1, which fixes each nudge at 0.5 Hz; one nudge down then
    // lands on 136.6.
    EXPECT_DOUBLE_EQ(audio.voices()[0].freq, 137.1);
    instrument.nudgeCarrier(-CARRIER_NUDGE_HZ);
    EXPECT_DOUBLE_EQ(audio.voices()[0].freq, 136.6);
    EXPECT_EQ(instrument.store().state()["carrier"]["freqHz"], 136.6);
    // Each of the three nudges passes through the store and announces once.
    EXPECT_EQ(updates.size(), 3u);
}

TEST_F(InstrumentField, AnInstrumentThatIsGoneHearsNoMoreIntents) {
    {
        webaudio::OfflineAudioContext other{2, 128, 8000};
        Instrument second{[&]() -> webaudio::BaseAudioContext& { return other; },
                          engine::AudioEngineOptions{.chambersDir = "none", .noiseSeed = 1u},
                          {},
                          FieldWiring{.bus = &bus, .warn = sink}};
        // The fixture's subscription is already live, so it hears the second store's initial
        // "sync".
        EXPECT_EQ(updates, std::vector<Json>{"sync"}) << "the new store announces its mirror";
        updates.clear();
        publish(intent("chain", "q", 2));
        EXPECT_EQ(second.audio().resonance(), 2);
        // Both stores apply the same intent, and each announces it.
        EXPECT_EQ(updates.size(), 2u) << "both stores on the bus announce";
    }
    updates.clear();
    publish(intent("chain", "q", 3));
    EXPECT_EQ(instrument.audio().resonance(), 3);
    // The destroyed instrument's store must have left the bus, or two announcements would arrive
    // here.
    EXPECT_EQ(updates.size(), 1u) << "only the living store answers";
}

}  // namespace
}  // namespace tovu::instrument
