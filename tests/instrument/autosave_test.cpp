// The recipe autosave on a memory store with a hand-stepped clock: the countdown restarts on
// every change and writes once, hiding writes at once, refusals are tolerated, and only a
// stored object with a voices array is restored.
#include "instrument/autosave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/kv_store.h"
#include "engine/moment.h"
#include "engine/recipe.h"
#include "instrument/instrument.h"
#include "instrument/offline_session.h"

namespace tovu::instrument {
namespace {

using core::Json;

struct FakeInstrument {
    Json state = Json{{"v", 2}, {"voices", Json::array({Json{{"freq", 136.1}}})}, {"beat", 0}};
    int captures = 0;
    std::vector<Json> applied;
    bool refuse = false;

    AutosaveTarget target() {
        return {[this] {
                    ++captures;
                    return state;
                },
                [this](const Json& recipe) {
                    if (refuse) throw std::runtime_error("legacy hash requires a genuine recipe");
                    applied.push_back(recipe);
                }};
    }
};

struct AutosaveRig {
    double nowMs = 1000;
    core::MemoryKeyValueStore store;
    FakeInstrument instrument;
    Autosave autosave{instrument.target(), store, [this] { return nowMs; }};

    std::optional<std::string> stored() { return store.getItem(AUTOSAVE_KEY); }
};

TEST(Autosave, WritesOnceAfterTheLastChangeSettles) {
    AutosaveRig rig;
    EXPECT_FALSE(rig.autosave.poll());

    rig.autosave.markChanged();
    rig.nowMs += 1000;
    rig.autosave.markChanged();  // restarts the countdown
    rig.nowMs += 1799;
    EXPECT_FALSE(rig.autosave.poll());
    EXPECT_FALSE(rig.stored());

    rig.instrument.state["beat"] = 7;
    rig.nowMs += 1;
    EXPECT_TRUE(rig.autosave.poll());
    EXPECT_EQ(rig.stored(), core::toJsonText(rig.instrument.state));
    EXPECT_FALSE(rig.autosave.pending());

    rig.nowMs += 10000;
    EXPECT_FALSE(rig.autosave.poll());
    EXPECT_EQ(rig.instrument.captures, 1);
}

TEST(Autosave, HidingWritesAtOnceAndCancelsTheCountdown) {
    AutosaveRig rig;
    rig.autosave.markChanged();
    EXPECT_TRUE(rig.autosave.flush());
    EXPECT_EQ(rig.stored(), core::toJsonText(rig.instrument.state));
    rig.nowMs += 5000;
    EXPECT_FALSE(rig.autosave.poll());
    EXPECT_EQ(rig.instrument.captures, 1);
}

TEST(Autosave, ARefusedWriteIsTolerated) {
    double nowMs = 0;
    core::MemoryKeyValueStore tiny(16);  // too small for any recipe
    FakeInstrument instrument;
    Autosave autosave(instrument.target(), tiny, [&] { return nowMs; });
    autosave.markChanged();
    nowMs += AUTOSAVE_DELAY_MS;
    EXPECT_TRUE(autosave.poll());
    EXPECT_FALSE(autosave.flush());
    EXPECT_FALSE(tiny.getItem(AUTOSAVE_KEY));
    EXPECT_FALSE(autosave.pending());
}

TEST(Autosave, RestoresOnlyAStoredObjectWithVoices) {
    struct Case {
        std::optional<std::string> stored;
        bool restored;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"{not json", false},
        {"null", false},
        {"[1,2]", false},
        {R"({"v":2})", false},
        {R"({"v":2,"voices":{}})", false},
        {R"({"v":2,"voices":[]})", true},
        {R"({"v":2,"voices":[{"freq":300}],"beat":3})", true},
    };
    for (const Case& c : cases) {
        AutosaveRig rig;
        if (c.stored) rig.store.setItem(AUTOSAVE_KEY, *c.stored);
        EXPECT_EQ(rig.autosave.restore(), c.restored) << c.stored.value_or("(absent)");
        ASSERT_EQ(rig.instrument.applied.size(), c.restored ? 1u : 0u);
        if (c.restored) {
            EXPECT_EQ(rig.instrument.applied[0], core::parseJson(*c.stored));
        }
    }
}

TEST(Autosave, ARecipeTheInstrumentRefusesIsIgnored) {
    AutosaveRig rig;
    rig.store.setItem(AUTOSAVE_KEY, R"({"v":1,"voices":[],"played":{}})");
    rig.instrument.refuse = true;
    EXPECT_FALSE(rig.autosave.restore());
}

TEST(Autosave, WhatIsWrittenIsWhatIsRestored) {
    AutosaveRig writer;
    writer.instrument.state["cutoff"] = 1234.5;
    writer.autosave.flush();

    double nowMs = 0;
    FakeInstrument fresh;
    Autosave reader(fresh.target(), writer.store, [&] { return nowMs; });
    ASSERT_TRUE(reader.restore());
    EXPECT_EQ(fresh.applied.at(0), writer.instrument.state);
}

// The whole road: a sealed moment opened and applied, kept by the autosave, read back by a
// new instrument after a restart and applied at standby sounds sample for sample the same.
TEST(AutosaveInstrument, ARestoredMomentSoundsTheSame) {
    Json recipe = engine::defaultRecipeJson();
    recipe["voices"][0]["freq"] = 196;
    recipe["voices"][2]["on"] = true;
    recipe["beat"] = 4;
    recipe["cutoff"] = 1500;
    recipe["suite"] = Json{{"id", "noct-2"}, {"clock", 2}, {"chord", 1}};
    recipe["breath"] = Json{{"inhale", 2}, {"hold", 0.5}, {"exhale", 3}};
    recipe["lens"] = 4;
    const Json opened = engine::openMoment(engine::sealMoment(recipe, {.sealed = 1.0}));

    core::MemoryKeyValueStore store;
    const OfflineSessionOptions options{.sampleRate = 8000, .seconds = 3, .chambersDir = "none"};
    auto direct = OfflineSession(options, [&](Instrument& instrument) {
        instrument.applyRecipe(opened);
        Autosave(instrument, store, [] { return 0.0; }).flush();
    });
    // After the restart: a new instrument restores the stored state and stays at standby.
    bool builtAfterRestore = true;
    auto restored = OfflineSession(options, [&](Instrument& instrument) {
        ASSERT_TRUE(Autosave(instrument, store, [] { return 0.0; }).restore());
        builtAfterRestore = instrument.audio().built() || instrument.audio().engaged();
    });
    EXPECT_FALSE(builtAfterRestore);
    EXPECT_EQ(restored.instrument().captureRecipe(), direct.instrument().captureRecipe());

    const auto a = direct.finish();
    const auto b = restored.finish();
    ASSERT_EQ(a->length(), b->length());
    double energy = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = a->channelData(ch);
        const float* y = b->channelData(ch);
        for (int64_t i = 0; i < a->length(); ++i) {
            ASSERT_EQ(x[i], y[i]) << "channel " << ch << " frame " << i;
            energy += static_cast<double>(x[i]) * x[i];
        }
    }
    EXPECT_GT(energy, 0);  // the comparison is between two sounding renders
}

}  // namespace
}  // namespace tovu::instrument
