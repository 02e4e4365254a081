// A FieldStore bound to the real engine through the adapter: intents reach the engine's
// values, and the store's mirror reads the engine's bank.
#include "model/audio_field_engine.h"

#include <gtest/gtest.h>

#include "core/event_bus.h"
#include "model/field_store.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::model {
namespace {

// Builds the message applyIntent takes: a target, a parameter, a value, and a fixed source of
// "controls".
Json intent(std::string_view target, std::string_view param, Json value) {
    return Json{{"target", target}, {"param", param}, {"value", value}, {"source", "controls"}};
}

// Members are built in declaration order: the context first, then the engine on it, then the
// adapter on the engine. The store is bound in the constructor body, after every member exists.
struct BoundStore {
    webaudio::OfflineAudioContext context{2, 128, 48000};
    engine::AudioEngine audio{context};
    AudioFieldEngine adapter{audio};
    FieldStore store{nullptr, [](std::string_view) {}};
    BoundStore() { store.bindAudio(adapter); }
};

TEST(AudioFieldEngine, TheStoreMirrorsTheEnginesBank) {
    BoundStore b;
    const Json& voices = b.store.state()["voices"];
    // The store mirrors one voice per bank slot; slot 1 is id "B" and carries the engine's own
    // frequency.
    ASSERT_EQ(voices.size(), engine::BANK_SIZE);
    EXPECT_EQ(voices[1]["id"], "B");
    EXPECT_EQ(voices[1]["freqHz"], b.audio.voices()[1].freq);
    EXPECT_EQ(b.store.state()["chain"]["filterHz"], b.audio.cutoff());
}

TEST(AudioFieldEngine, IntentsDriveTheEngine) {
    BoundStore b;
    struct Case {
        const char* target;
        const char* param;
        Json value;
        double (*read)(const engine::AudioEngine&);
        double expected;
    };
    // Each case sends one intent and reads the engine back. Some values come back clamped: q 40
    // reads as resonance 10, and pan −3 reads as −1. The "carrier" target drives voice 0's
    // frequency, and "voice:C" maps to index 2.
    const Case cases[] = {
        {"chain", "filterHz", 900, [](const engine::AudioEngine& a) { return a.cutoff(); }, 900},
        {"chain", "q", 40, [](const engine::AudioEngine& a) { return a.resonance(); }, 10},
        {"chain", "drive", 2, [](const engine::AudioEngine& a) { return a.drive(); }, 2},
        {"chain", "chamberWet", 0.1, [](const engine::AudioEngine& a) { return a.chamber(); }, 0.1},
        {"chain", "echo", 0.4, [](const engine::AudioEngine& a) { return a.echo(); }, 0.4},
        {"spatial", "spread", 0.9, [](const engine::AudioEngine& a) { return a.suiteSpread(); },
         0.9},
        {"carrier", "freqHz", 220, [](const engine::AudioEngine& a) { return a.voices()[0].freq; },
         220},
        {"voice:C", "pan", -3, [](const engine::AudioEngine& a) { return a.voices()[2].pan; }, -1},
        {"voice:B", "level", 0.3, [](const engine::AudioEngine& a) { return a.voices()[1].level; },
         0.3},
    };
    // The cases are applied in order to one engine, so each read sees the changes made by the
    // cases before it.
    for (const Case& c : cases) {
        ASSERT_TRUE(b.store.applyIntent(intent(c.target, c.param, c.value))) << c.param;
        EXPECT_DOUBLE_EQ(c.read(b.audio), c.expected) << c.target << "." << c.param;
    }
    // A waveform travels as a string and reaches the engine voice unchanged.
    ASSERT_TRUE(b.store.applyIntent(intent("voice:A", "waveform", "glass")));
    EXPECT_EQ(b.audio.voices()[0].wave, "glass");
}

}  // namespace
}  // namespace tovu::model
