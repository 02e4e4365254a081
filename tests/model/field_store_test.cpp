#include "model/field_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovu::model {
namespace {

// The engine's bank and timbre values, changed only through the seam.
class RecordingEngine final : public FieldEngine {
  public:
    std::vector<BankVoice> bank{{"A", true, 136.10, "sine", 0.5, 0},
                                {"B", true, 204.15, "sine", 0.22, 0},
                                {"C", false, 272.20, "sine", 0.14, 0}};
    double cutoffHz = 2600, q = 0.8, driveAmount = 1.15, chamberAmount = 0.32, echoLevel = 0.18,
           spread = 0.5;
    int calls = 0;

    std::vector<BankVoice> bankVoices() const override { return bank; }
    void patchVoice(std::size_t index, const VoicePatch& patch) override {
        ++calls;
        BankVoice& voice = bank.at(index);
        if (patch.on) voice.on = *patch.on;
        if (patch.freq) voice.freq = *patch.freq;
        if (patch.wave) voice.wave = *patch.wave;
        if (patch.level) voice.level = *patch.level;
        if (patch.pan) voice.pan = *patch.pan;
    }
    double cutoff() const override { return cutoffHz; }
    void setCutoff(double hz) override { ++calls, cutoffHz = hz; }
    double resonance() const override { return q; }
    void setResonance(double value) override { ++calls, q = value; }
    double drive() const override { return driveAmount; }
    void setDrive(double value) override { ++calls, driveAmount = value; }
    double chamber() const override { return chamberAmount; }
    void setChamber(double value) override { ++calls, chamberAmount = value; }
    double echo() const override { return echoLevel; }
    void setEcho(double value) override { ++calls, echoLevel = value; }
    double suiteSpread() const override { return spread; }
    void setSuiteSpread(double value) override { ++calls, spread = value; }
};

Json intent(Json target, Json param, Json value) {
    return Json{{"target", target}, {"param", param}, {"value", value}, {"source", "controls"}};
}

class FieldStoreTest : public ::testing::Test {
  protected:
    FieldStoreTest() {
        bus.subscribe("field/updated", [this](const Json& payload, std::string_view) {
            changes.push_back(payload["changed"].get<std::string>());
            lastState = payload["state"];
        });
    }

    std::vector<std::string> warnings;
    core::WarningSink sink = [this](std::string_view m) { warnings.emplace_back(m); };
    core::EventBus bus{core::BusMode::Development, sink};
    RecordingEngine engine;
    FieldStore store{&bus, sink};
    std::vector<std::string> changes;
    Json lastState;
};

TEST_F(FieldStoreTest, StartsBlankAndSeedsTheMirrorOnBinding) {
    EXPECT_EQ(store.state(), blankField());
    std::vector<std::string> slices;
    const Json blank = blankField();
    for (const auto& item : blank.items()) slices.push_back(item.key());
    EXPECT_EQ(slices, (std::vector<std::string>{"carrier", "voices", "breath", "spectrum",
                                                "micSpectrum", "coherence", "chain", "spatial",
                                                "cycle", "orbital", "session"}));
    engine.bank[0].freq = 220;
    engine.cutoffHz = 900;
    engine.spread = 0.9;
    store.bindAudio(engine);
    EXPECT_EQ(changes, std::vector<std::string>{"sync"});
    EXPECT_EQ(lastState, store.state());
    EXPECT_EQ(store.state()["carrier"], Json({{"freqHz", 220.0}, {"amplitude", 0.5}}));
    EXPECT_EQ(core::toJsonText(store.state()["voices"][2]),
              R"({"id":"C","freqHz":272.2,"ratio":null,"level":0.14,"pan":0,"spread":0,)"
              R"("muted":true,"waveform":"sine"})");
    EXPECT_EQ(store.state()["chain"]["filterHz"], 900);
    EXPECT_EQ(store.state()["spatial"]["spread"], 0.9);
    EXPECT_EQ(engine.calls, 0);
}

struct ParamCase {
    const char* target;
    const char* param;
    Json value;
    double stateValue;
    std::function<double(const RecordingEngine&)> engineValue;  // null: the engine is untouched
    double expectedEngine;
};

TEST_F(FieldStoreTest, RegistryIntentsAreClampedWrittenAndDriven) {
    const std::vector<ParamCase> cases = {
        {"chain", "filterHz", 12000, 8000, [](auto& e) { return e.cutoffHz; }, 8000},
        {"chain", "filterHz", "abc", 2600, [](auto& e) { return e.cutoffHz; }, 2600},
        {"chain", "filterHz", "300", 300, [](auto& e) { return e.cutoffHz; }, 300},
        {"chain", "q", 0.1, 0.5, [](auto& e) { return e.q; }, 0.5},
        {"chain", "drive", 0, 1, [](auto& e) { return e.driveAmount; }, 1},
        {"chain", "chamberWet", true, 1, [](auto& e) { return e.chamberAmount; }, 1},
        {"chain", "echo", 0.9, 0.6, [](auto& e) { return e.echoLevel; }, 0.6},
        {"spatial", "spread", -2, 0, [](auto& e) { return e.spread; }, 0},
        {"carrier", "freqHz", 150.126, 150.126, [](auto& e) { return e.bank[0].freq; }, 150.13},
        {"carrier", "freqHz", 5, 30, [](auto& e) { return e.bank[0].freq; }, 30},
        {"carrier", "amplitude", Json::object(), 0.5, [](auto& e) { return e.bank[0].level; }, 0.5},
        {"chain", "pitchShift", 30, 24, nullptr, 0},
    };
    store.bindAudio(engine);
    for (const ParamCase& c : cases) {
        changes.clear();
        const int callsBefore = engine.calls;
        ASSERT_TRUE(store.applyIntent(intent(c.target, c.param, c.value))) << c.param;
        const std::string key = std::string(c.target) + "." + c.param;
        EXPECT_EQ(store.state()[c.target][c.param], c.stateValue) << key;
        EXPECT_EQ(changes, std::vector<std::string>{key});
        if (c.engineValue) {
            EXPECT_EQ(c.engineValue(engine), c.expectedEngine) << key;
        } else {
            EXPECT_EQ(engine.calls, callsBefore) << key;
        }
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(FieldStoreTest, SubscribersHearTheChangeBeforeTheEngineMoves) {
    store.bindAudio(engine);
    std::vector<double> heard;
    bus.subscribe("field/updated",
                  [&](const Json&, std::string_view) { heard.push_back(engine.cutoffHz); });
    store.listenForIntents();
    bus.publish("intent/param", intent("chain", "filterHz", 1000), "shell");
    EXPECT_EQ(heard, std::vector<double>{2600});
    EXPECT_EQ(engine.cutoffHz, 1000);  // at once, on the line after the publish
}

TEST_F(FieldStoreTest, WithoutAnEngineOnlyTheStateMoves) {
    EXPECT_TRUE(store.applyIntent(intent("chain", "filterHz", 400)));
    EXPECT_EQ(store.state()["chain"]["filterHz"], 400);
    EXPECT_FALSE(store.applyIntent(intent("voice:A", "level", 0.3)));
    EXPECT_EQ(warnings, std::vector<std::string>{R"([store] unknown voice "A" — rejected)"});
}

TEST_F(FieldStoreTest, MalformedAndUnknownIntentsAreRejectedWithoutAWrite) {
    store.bindAudio(engine);
    changes.clear();
    const Json before = store.state();
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"target", 5}}, "[store] malformed intent"},
        {Json(nullptr), "[store] malformed intent"},
        {Json::array({"chain"}), "[store] malformed intent"},
        {intent("chain", "cutoff", 1), R"([store] unknown intent param "chain.cutoff" — rejected)"},
        {Json{{"target", "chain"}}, R"([store] unknown intent param "chain.undefined" — rejected)"},
        {intent("orbital", "polarity", 1),
         R"([store] unknown intent param "orbital.polarity" — rejected)"},
        {intent("voice:D", "level", 1), R"([store] unknown voice "D" — rejected)"},
        {intent("voice:A", "colour", 1), R"([store] unknown voice param "colour" — rejected)"},
        {intent("voice:", "pan", 1), R"([store] unknown voice "" — rejected)"},
    };
    for (const auto& [request, warning] : cases) {
        warnings.clear();
        EXPECT_FALSE(store.applyIntent(request)) << request.dump();
        EXPECT_EQ(warnings, std::vector<std::string>{warning});
    }
    EXPECT_EQ(store.state(), before);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(engine.calls, 0);
}

TEST_F(FieldStoreTest, TheVoicePathClampsWritesAndPatches) {
    store.bindAudio(engine);
    changes.clear();
    EXPECT_TRUE(store.applyIntent(intent("voice:B", "muted", true)));
    EXPECT_FALSE(engine.bank[1].on);
    EXPECT_EQ(store.state()["voices"][1]["muted"], true);
    EXPECT_TRUE(store.applyIntent(intent("voice:A", "waveform", "sawtooth")));
    EXPECT_TRUE(store.applyIntent(intent("voice:C", "waveform", "saw")));
    EXPECT_TRUE(store.applyIntent(intent("voice:C", "pan", -3)));
    EXPECT_TRUE(store.applyIntent(intent("voice:C", "level", "abc")));
    EXPECT_TRUE(store.applyIntent(intent("voice:C", "freqHz", nullptr)));
    EXPECT_EQ(engine.bank[0].wave, "sawtooth");
    EXPECT_EQ(engine.bank[2].wave, "sine");
    EXPECT_EQ(engine.bank[2].pan, -1);
    EXPECT_EQ(engine.bank[2].level, 0);
    EXPECT_EQ(engine.bank[2].freq, 30);  // null converts to 0, then the clamp
    EXPECT_EQ(store.state()["voices"][2]["pan"], -1);
    EXPECT_EQ(changes,
              (std::vector<std::string>{"voice:B.muted", "voice:A.waveform", "voice:C.waveform",
                                        "voice:C.pan", "voice:C.level", "voice:C.freqHz"}));
}

TEST_F(FieldStoreTest, AVoiceEntryMissingFromTheMirrorIsCreated) {
    FieldStore unsynced{nullptr, sink};
    unsynced.bindAudio(engine);
    engine.bank.push_back({"D", true, 400, "sine", 0.1, 0});  // a voice the mirror never saw
    EXPECT_TRUE(unsynced.applyIntent(intent("voice:D", "level", 0.25)));
    EXPECT_EQ(unsynced.state()["voices"][3], Json({{"id", "D"}, {"level", 0.25}}));
}

TEST_F(FieldStoreTest, RepulsionPansThePolesApartWithAPitchNudge) {
    store.bindAudio(engine);
    changes.clear();
    const Polarity result = store.setPolarity({.enabled = true, .coupling = -1});
    EXPECT_EQ(result, (Polarity{true, {"A", "B"}, -1}));
    EXPECT_EQ(engine.bank[0].pan, -0.9);
    EXPECT_EQ(engine.bank[1].pan, 0.9);
    EXPECT_EQ(engine.bank[0].freq, 136.64);  // 136.10 x 1.004
    EXPECT_EQ(engine.bank[1].freq, 203.33);  // 204.15 x 0.996
    EXPECT_EQ(changes, std::vector<std::string>{"orbital.polarity"});
    EXPECT_EQ(store.state()["orbital"]["polarity"],
              Json({{"enabled", true}, {"poles", Json::array({"A", "B"})}, {"coupling", -1.0}}));
    store.setPolarity({.coupling = 0});
    EXPECT_EQ(engine.bank[0].pan, 0);
    EXPECT_EQ(engine.bank[1].pan, 0);
}

TEST_F(FieldStoreTest, TheNudgeIsTakenFromTheUnnudgedPitch) {
    store.bindAudio(engine);
    for (double c : {-1.0, -0.5, -1.0, -0.25, -1.0})
        store.setPolarity({.enabled = true, .coupling = c});
    EXPECT_EQ(engine.bank[0].freq, 136.64);
    EXPECT_EQ(engine.bank[1].freq, 203.33);
    store.setPolarity({.enabled = false});
    EXPECT_EQ(engine.bank[0].freq, 136.10);
    EXPECT_EQ(engine.bank[1].freq, 204.15);
    EXPECT_EQ(engine.bank[0].pan, 0);
    EXPECT_EQ(engine.bank[1].pan, 0);
}

TEST_F(FieldStoreTest, APitchSetElsewhereBecomesTheNewBase) {
    store.bindAudio(engine);
    store.setPolarity({.enabled = true, .coupling = -1});
    store.applyIntent(intent("carrier", "freqHz", 300));
    store.setPolarity({.coupling = -0.5});
    EXPECT_EQ(engine.bank[0].freq, 300.6);  // 300 x 1.002
    store.setPolarity({.enabled = false});
    EXPECT_EQ(engine.bank[0].freq, 300);
}

TEST_F(FieldStoreTest, AttractionKeepsThePolesAtTheCentre) {
    store.bindAudio(engine);
    store.setPolarity({.enabled = true, .coupling = 1});
    EXPECT_EQ(engine.bank[0].pan, 0);
    EXPECT_EQ(engine.bank[1].pan, 0);
    EXPECT_EQ(engine.bank[0].freq, 135.56);  // 136.10 x 0.996
    EXPECT_EQ(engine.bank[1].freq, 204.97);  // 204.15 x 1.004
}

TEST_F(FieldStoreTest, PolarityIntentsRunTheStep) {
    store.bindAudio(engine);
    changes.clear();
    EXPECT_TRUE(store.applyIntent(intent("orbital.polarity", "enabled", 1)));
    EXPECT_TRUE(store.applyIntent(intent("orbital.polarity", "coupling", "-2")));
    EXPECT_EQ(store.polarity(), (Polarity{true, {"A", "B"}, -1}));
    EXPECT_EQ(engine.bank[1].pan, 0.9);
    EXPECT_EQ(changes, (std::vector<std::string>{"orbital.polarity.enabled", "orbital.polarity",
                                                 "orbital.polarity.coupling", "orbital.polarity"}));
    changes.clear();
    EXPECT_TRUE(store.applyIntent(intent("orbital.polarity", "enabled", "")));
    EXPECT_EQ(engine.bank[1].pan, 0);
    EXPECT_EQ(changes, std::vector<std::string>{"orbital.polarity.enabled"});
    EXPECT_EQ(store.state()["orbital"]["polarity"]["enabled"], false);
}

TEST_F(FieldStoreTest, PolesMustNameTwoDifferentBankVoices) {
    store.bindAudio(engine);
    store.setPolarity({.poles = std::array<std::string, 2>{"A", "A"}});
    EXPECT_EQ(store.polarity().poles, (std::array<std::string, 2>{"A", "B"}));
    store.setPolarity(
        {.poles = std::array<std::string, 2>{"A", "Z"}, .enabled = true, .coupling = -1});
    EXPECT_EQ(engine.bank[0].pan, 0);  // a pole without a voice: nothing moves
    store.setPolarity({.poles = std::array<std::string, 2>{"C", "A"}});
    EXPECT_EQ(engine.bank[2].pan, -0.9);
    EXPECT_EQ(engine.bank[0].pan, 0.9);
    // Moving the poles returns the old ones to the centre and to their own pitch.
    store.setPolarity({.poles = std::array<std::string, 2>{"B", "C"}});
    EXPECT_EQ(engine.bank[0].pan, 0);
    EXPECT_EQ(engine.bank[0].freq, 136.10);
    EXPECT_EQ(engine.bank[1].pan, -0.9);
}

}  // namespace
}  // namespace tovu::model
