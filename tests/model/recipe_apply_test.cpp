// applyRecipe and captureRecipe against the live objects on an offline engine: the round trip,
// the clamps and defaults of each apply step as the running objects read them back, the steps
// that must leave state alone, the refusals that change nothing, and the engine sounding what
// was applied.
#include "model/recipe_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "engine/moment.h"
#include "engine/suites.h"
#include "model/edition.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/capture_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::model {
namespace {

using engine::defaultRecipeJson;
using Pointer = Json::json_pointer;

constexpr float RATE = 48000;
constexpr double RENDER_SECONDS = 1.5;

// The instrument's recipe owners on an offline context, built only when something needs sound.
struct RenderContext {
    webaudio::OfflineAudioContext ctx{2, static_cast<int64_t>(RENDER_SECONDS* RATE), RATE};
};
struct Rig : RenderContext, RecipeRig {
    Rig() : RecipeRig(ctx, engine::AudioEngineOptions{.chambersDir = {}, .noiseSeed = 7}) {}
};

// A recipe that moves every field away from the start-up state.
Json richRecipe() {
    Json r = defaultRecipeJson();
    r["played"] = Json{{"instrument", "steinway"}, {"mode", "chords"}, {"chord", nullptr}};
    r["voices"] = Json::parse(R"([
        {"on": true, "freq": 220, "wave": "glass", "level": 0.4, "pan": -0.3},
        {"on": false, "freq": 330, "wave": "sculpt", "level": 0.2, "pan": 0.5},
        {"on": true, "freq": 440.5, "wave": "square", "level": 0.1, "pan": 1}])");
    r["suiteSpread"] = 0.8;
    r["beat"] = 6.5;
    r["beatMode"] = "isochronic";
    r["ambience"] = Json::parse(R"([{"id": "rain", "url": "assets/bank/rain.ogg", "level": 0.3},
                                    {"id": "wind", "url": "assets/bank/wind.ogg", "level": 1}])");
    r["detune"] = 0;
    r["drive"] = 2;
    r["cutoff"] = 900;
    r["resonance"] = 4;
    r["chamber"] = 0.7;
    r["chamberIR"] = "deep";
    r["echo"] = 0.5;
    r["echoTime"] = 1.25;
    r["shimmer"] = 0.4;
    r["masterTune"] = 5;
    r["bedLevel"] = 0.2;
    r["inputLevel"] = 1.2;
    Json grid = Json::array();
    for (int i = 0; i < 96; ++i) grid.push_back(i % 5 == 0 ? 1.0 : 0.0);
    r["cycle"] = Json{{"on", true}, {"grid", grid}};
    r["sculpt"] = Json::array({1, 0.5, 0.25, 0.1});
    r["arp"] = Json{{"dir", "DRAW"}, {"subdiv", 3}, {"span", 2}, {"gate", 0.5}};
    r["suite"] = Json{{"id", "noct-2"}, {"clock", 16}, {"chord", 2}};
    r["bpm"] = 72;
    r["pitch"] = -3;
    r["click"] = true;
    r["complexity"] = 5;
    r["stems"] = Json{{"pedal", 0.1}, {"field", 0.2}, {"bass", 0.3}, {"figure", 0.4}, {"air", 0.5}};
    r["suiteWave"] = "vox";
    r["prophetReal"] = true;
    r["seance"] = Json{{"protocol", "aube"}, {"minutes", 45}, {"vector", nullptr}};
    r["breath"] = Json{{"inhale", 5}, {"hold", 1}, {"exhale", 9}};
    r["lens"] = 7;
    return r;
}

TEST(RecipeApply, CaptureApplyCaptureIsStable) {
    Rig first;
    first.apply(richRecipe());
    const Json captured = first.capture();

    Rig second;
    second.apply(captured);
    EXPECT_EQ(second.capture(), captured);

    // The rich recipe comes back whole: every field reached an owner and was read back.
    Json expected = richRecipe();
    expected["material"] = "steinway";
    expected["played"]["chord"] = Json{{"suite", "noct-2"}, {"index", 2}};
    EXPECT_EQ(captured, expected) << captured.dump(1);
}

// What travels is the JSON text of a token. Values that read as false (a voice off at level
// 0, no detune, a dry chamber, an echo at its top) and a complete séance reading must survive
// the token, the real apply and capture as they were sealed.
TEST(RecipeApply, ARecipeThatTravelledInATokenComesBackWhole) {
    Json sealed = richRecipe();
    sealed["voices"][1] =
        Json{{"on", false}, {"freq", 300.5}, {"wave", "glass"}, {"level", 0}, {"pan", -0.25}};
    sealed["chamber"] = 0;
    sealed["echo"] = 0.6;
    sealed["played"] = Json{{"instrument", "prophet1"}, {"mode", "chords"}, {"chord", nullptr}};
    sealed["seance"] = Json{{"protocol", "aube"},
                            {"minutes", 45},
                            {"vector", Json{{"motility", 0.3},
                                            {"lux", 120},
                                            {"warmth", 0.5},
                                            {"respiration", 12},
                                            {"respConfidence", 0.8},
                                            {"hour", 7},
                                            {"takenAt", 1700000000000.0}}}};
    Rig rig;
    rig.apply(engine::decodeToken(engine::encodeToken(sealed)));

    Json expected = sealed;
    expected["material"] = "prophet1";
    expected["played"]["chord"] = Json{{"suite", "noct-2"}, {"index", 2}};
    EXPECT_EQ(rig.capture(), expected) << rig.capture().dump(1);

    // The start-up recipe applied to a fresh instrument changes nothing it captures.
    Rig fresh;
    fresh.apply(engine::decodeToken(engine::encodeToken(defaultRecipeJson())));
    EXPECT_EQ(fresh.capture(), defaultRecipeJson());
}

TEST(RecipeApply, CaptureIsAFreshCopy) {
    Rig rig;
    Json a = rig.capture();
    a["sculpt"][0] = 0.123;
    a["voices"][0]["freq"] = 999;
    EXPECT_EQ(rig.capture(), defaultRecipeJson());
}

TEST(RecipeApply, TheCapturedExceptionsComeBackRepaired) {
    struct Case {
        const char* path;
        Json given;
        Json captured;
    };
    const Case cases[] = {
        {"/ambience", Json::parse(R"([{"id": "a", "url": "assets/bank/a.ogg", "level": 0}])"),
         Json::parse(R"([{"id": "a", "url": "assets/bank/a.ogg", "level": 0.5}])")},
        {"/sculpt", Json::array({0, 0, 0}), Json::array({0.01, 0, 0})},
        {"/chamberIR", "custom", "custom"},
        {"/voices/0/freq", 5, 30},
        {"/voices/0/freq", 0, 136.1},
        {"/voices/0/level", 0, 0},
        {"/voices/0/pan", -7, -1},
        {"/voices/0/wave", "noise", "sine"},
        {"/beat", 99, 40},
        {"/detune", 0, 0},
        {"/drive", 0, 1.15},
        {"/cutoff", 99999, 8000},
        {"/resonance", 0.1, 0.5},
        {"/echo", 2, 0.6},
        {"/echoTime", 0, 0.05},
        {"/masterTune", 50, 24},
        {"/suiteSpread", -1, 0},
        {"/inputLevel", 9, 1.5},
        {"/bpm", 300, 180},
        {"/bpm", "99.5", 100},
        {"/pitch", -40, -12},
        {"/complexity", 9, 5},
        {"/arp/gate", 3, 1.5},
        {"/arp/dir", "SIDEWAYS", "UP·DN"},
        {"/stems/bass", 3, 1},
        {"/breath", Json{{"inhale", -2}, {"hold", "x"}, {"exhale", 0}},
         Json{{"inhale", 4}, {"hold", 0}, {"exhale", 6}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        Json recipe = defaultRecipeJson();
        recipe[Pointer(c.path)] = c.given;
        rig.apply(recipe);
        EXPECT_EQ(rig.capture()[Pointer(c.path)], c.captured) << c.path << " " << c.given.dump();
    }
}

// A sparse recipe overlays the current state, except for the values apply always sets.
TEST(RecipeApply, MissingFieldsKeepStateExceptTheAlwaysSetOnes) {
    Rig rig;
    rig.apply(richRecipe());
    rig.apply(Json{{"v", 2}, {"voices", Json::parse(R"([{"on": 1, "freq": 150, "level": 0.3},
                                                        {"freq": "300", "wave": "vox"}])")}});
    const Json after = rig.capture();

    EXPECT_EQ(after["beat"], 0);
    EXPECT_EQ(after["detune"], 8);
    EXPECT_EQ(after["drive"], 1.15);
    EXPECT_EQ(after["click"], false);
    EXPECT_EQ(after["ambience"], Json::array());
    EXPECT_EQ(after["suite"], nullptr);
    EXPECT_EQ(after["played"]["chord"], nullptr);

    const Json rich = richRecipe();
    for (const char* kept : {"/cutoff", "/resonance", "/chamber", "/chamberIR", "/echo", "/shimmer",
                             "/masterTune", "/beatMode", "/arp", "/breath", "/bpm", "/pitch",
                             "/stems", "/seance", "/cycle", "/lens", "/suiteWave", "/bedLevel"}) {
        EXPECT_EQ(after[Pointer(kept)], rich[Pointer(kept)]) << kept;
    }
    // The suite clock mode survives a stop.
    EXPECT_EQ(rig.suite.clock(), engine::SuiteClock::every(16));

    // Two voices: A and B change, C stays as it was.
    EXPECT_EQ(after["voices"][0],
              Json::parse(R"({"on": true, "freq": 150, "wave": "sine", "level": 0.3, "pan": 0})"));
    EXPECT_EQ(after["voices"][1],
              Json::parse(R"({"on": false, "freq": 300, "wave": "vox", "level": 0, "pan": 0})"));
    EXPECT_EQ(after["voices"][2], rich["voices"][2]);
}

TEST(RecipeApply, MasterTuneIsDisplayedOnlyAndDoesNotRetuneTheVoices) {
    Rig rig;
    Json recipe = defaultRecipeJson();
    recipe["masterTune"] = 7;
    recipe["voices"][0]["freq"] = 300;
    rig.apply(recipe);
    EXPECT_DOUBLE_EQ(rig.audio.masterTune(), 7);
    EXPECT_DOUBLE_EQ(rig.audio.voices()[0].freq, 300);
    EXPECT_DOUBLE_EQ(rig.audio.voices()[1].freq, 204.15);
}

TEST(RecipeApply, SuiteClockChordAndStop) {
    const engine::Suite* noct2 = engine::findSuite("noct-2");
    ASSERT_NE(noct2, nullptr);
    ASSERT_EQ(noct2->chords.size(), 4u);

    struct Case {
        Json clock;
        engine::SuiteClock expected;
    };
    const Case cases[] = {
        {0, engine::SuiteClock::breath()},      {16, engine::SuiteClock::every(16)},
        {"16", engine::SuiteClock::every(16)},  {-4, engine::SuiteClock::breath()},
        {"bpm", engine::SuiteClock::bpm()},     {"breath", engine::SuiteClock::breath()},
        {"soon", engine::SuiteClock::breath()}, {nullptr, engine::SuiteClock::breath()},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.suite.setClock(engine::SuiteClock::bpm());
        Json recipe = defaultRecipeJson();
        recipe["suite"] = Json{{"id", "noct-2"}, {"clock", c.clock}, {"chord", 0}};
        rig.apply(recipe);
        EXPECT_EQ(rig.suite.clock(), c.expected) << c.clock.dump();
        ASSERT_NE(rig.suite.suite(), nullptr);
        EXPECT_EQ(rig.suite.suite()->id, "noct-2");
    }

    Rig rig;
    Json recipe = defaultRecipeJson();
    recipe["suite"] = Json{{"id", "noct-2"}, {"clock", "bpm"}, {"chord", 99}};
    rig.apply(recipe);
    EXPECT_EQ(rig.suite.chordIndex(), 3);

    recipe["suite"].erase("chord");
    recipe["played"]["chord"] = Json{{"suite", "noct-2"}, {"index", 1}};
    rig.apply(recipe);
    EXPECT_EQ(rig.suite.chordIndex(), 1);

    recipe["suite"] = Json{{"id", "no-such-suite"}, {"clock", 8}};
    rig.apply(recipe);
    EXPECT_EQ(rig.suite.suite(), nullptr);
    EXPECT_FALSE(rig.audio.suiteActive());
    EXPECT_EQ(rig.suite.clock(), engine::SuiteClock::bpm());
}

TEST(RecipeApply, ValuesFailingTheirTestsLeaveTheOwnersAlone) {
    Rig rig;
    rig.apply(richRecipe());
    Json recipe = richRecipe();
    recipe["seance"] = Json{{"protocol", nullptr}, {"minutes", 35}, {"vector", Json{{"lux", 1}}}};
    recipe["played"]["mode"] = "free";
    recipe["played"]["instrument"] = "kazoo";
    recipe["cycle"] = nullptr;
    recipe["lens"] = 13;
    recipe["beatMode"] = "stereo";
    recipe["suiteWave"] = "triangle";
    rig.apply(recipe);
    const Json after = rig.capture();
    EXPECT_EQ(after["seance"], richRecipe()["seance"]);
    EXPECT_EQ(after["played"]["mode"], "chords");
    EXPECT_EQ(after["played"]["instrument"], "steinway");
    EXPECT_EQ(after["cycle"], richRecipe()["cycle"]);
    EXPECT_EQ(after["lens"], 7);
    EXPECT_EQ(after["beatMode"], "isochronic");
    EXPECT_EQ(after["suiteWave"], "vox");
}

TEST(RecipeApply, CycleGridOnlyWithNinetySixCells) {
    Rig rig;
    rig.apply(richRecipe());
    Json recipe = richRecipe();
    recipe["cycle"] = Json{{"on", false}, {"grid", Json::array({1, 1, 1})}};
    rig.apply(recipe);
    EXPECT_EQ(rig.capture()["cycle"]["on"], false);
    EXPECT_EQ(rig.capture()["cycle"]["grid"], richRecipe()["cycle"]["grid"]);
}

TEST(RecipeApply, OnlyTheFirstEightAllowedBankLayersAreKept) {
    Json layers = Json::array();
    layers.push_back("not an object");
    layers.push_back(Json{{"id", "far"}, {"url", "https://example.org/x.ogg"}});
    for (int i = 0; i < 7; ++i) {
        layers.push_back(Json{{"id", i}, {"url", "assets/bank/l" + std::to_string(i) + ".ogg"}});
    }
    ASSERT_EQ(layers.size(), 9u);
    Json recipe = defaultRecipeJson();
    recipe["ambience"] = layers;

    Rig rig;
    rig.apply(recipe);
    const Json kept = rig.capture()["ambience"];
    // Of the first eight entries two are skipped; the ninth is never considered.
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[0], Json::parse(R"({"id": "0", "url": "assets/bank/l0.ogg", "level": 0.5})"));
    EXPECT_EQ(kept[5]["id"], "5");

    // The profile's allow-list filters by id; its instrument offer keeps the instrument.
    recipe["played"]["instrument"] = "steinway";
    RecipeExtras extras;
    applyRecipe({.audio = rig.audio,
                 .breath = rig.breath,
                 .suite = rig.suite,
                 .arranger = rig.arranger,
                 .extras = extras,
                 .setLens = {},
                 .materialAllowed = [](std::string_view id) { return id == "3"; },
                 .instrumentOffered = [](std::string_view) { return false; }},
                recipe);
    ASSERT_EQ(rig.audio.ambienceList().size(), 1u);
    EXPECT_EQ(rig.audio.ambienceList()[0].id, "3");
    EXPECT_NE(rig.audio.playedInstrumentChoice(), "steinway");
}

TEST(RecipeApply, PlayedInstrumentIsDerivedUntilOneIsChosen) {
    struct Case {
        const char* wave;
        bool prophetReal;
        const char* instrument;
        const char* material;
    };
    const Case cases[] = {{"triangle", false, "triangle", "none"},
                          {"glass", false, "sine", "none"},
                          {"square", true, "prophet1", "prophet1"}};
    for (const Case& c : cases) {
        Rig rig;
        Json recipe = defaultRecipeJson();
        recipe.erase("played");
        recipe["voices"][0]["wave"] = c.wave;
        recipe["prophetReal"] = c.prophetReal;
        rig.apply(recipe);
        const Json captured = rig.capture();
        EXPECT_EQ(captured["played"]["instrument"], c.instrument) << c.wave;
        EXPECT_EQ(captured["material"], c.material) << c.wave;
    }
}

TEST(RecipeApply, RefusedRecipesChangeNothing) {
    Json legacyWithPlayed = defaultRecipeJson();
    legacyWithPlayed["v"] = 1;
    const Json refused[] = {Json{{"v", 2}}, Json{{"v", 2}, {"voices", "three"}},
                            Json::array({1, 2}), legacyWithPlayed};
    for (const Json& recipe : refused) {
        Rig rig;
        rig.apply(richRecipe());
        const Json before = rig.capture();
        EXPECT_THROW(rig.apply(recipe), core::TypedError) << recipe.dump();
        EXPECT_EQ(rig.capture(), before);
    }
    Rig rig;
    EXPECT_THROW(rig.apply(legacyWithPlayed), engine::EngineMismatch);
}

TEST(RecipeApply, GenuineLegacyRecipesAreNormalisedOnce) {
    // A version-1 recipe as the first engines wrote it: no version-2 state keys.
    Json legacy = defaultRecipeJson();
    for (const char* key : {"material", "figure", "played"}) legacy.erase(key);
    legacy["v"] = 1;
    legacy["prophetReal"] = true;
    legacy["cutoff"] = 1234;
    ASSERT_TRUE(engine::isGenuineV1Recipe(legacy));

    Rig raw;
    raw.apply(legacy);
    EXPECT_EQ(raw.capture()["cutoff"], 1234);
    EXPECT_EQ(raw.capture()["played"]["instrument"], "prophet1");

    Rig marked;
    marked.apply(engine::normalizeLegacyRecipe(legacy));
    EXPECT_EQ(marked.capture(), raw.capture());
}

// Ambience layers are the exception: adding one builds the path, so a recipe with layers is
// heard from its first engage.
TEST(RecipeApply, StandbyApplyStoresWithoutBuildingUnlessItCarriesLayers) {
    Rig layered;
    layered.apply(richRecipe());
    EXPECT_TRUE(layered.audio.built());
    EXPECT_FALSE(layered.audio.engaged());

    Json quiet = richRecipe();
    quiet["ambience"] = Json::array();
    Rig rig;
    rig.apply(quiet);
    EXPECT_FALSE(rig.audio.built());
    EXPECT_FALSE(rig.audio.engaged());
    EXPECT_EQ(rig.audio.beatMode(), engine::BeatMode::Isochronic);
    EXPECT_DOUBLE_EQ(rig.audio.cutoff(), 900);
    EXPECT_DOUBLE_EQ(rig.breath.total(), 15);
    EXPECT_EQ(rig.arranger.complexity(), 5);
    EXPECT_EQ(rig.lens, 7);
}

// Magnitude of one frequency in a block (single-bin DFT), normalised to the amplitude of a
// sine at that frequency.
double toneAmplitude(std::span<const float> samples, double hz) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / RATE;
        re += samples[n] * std::cos(phase);
        im += samples[n] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

// The applied state is what the built path sounds: one carrier at the recipe's frequency,
// the start-up carrier gone.
TEST(RecipeApply, TheEngagedEngineSoundsTheAppliedVoices) {
    Rig rig;
    Json recipe = defaultRecipeJson();
    recipe["voices"] = Json::parse(R"([{"on": true, "freq": 523.25, "wave": "sine", "level": 0.8},
                                       {"on": false}, {"on": false}])");
    recipe["chamber"] = 0;
    recipe["echo"] = 0;
    recipe["detune"] = 0;
    rig.apply(recipe);
    rig.audio.engage(0.01);
    const auto out = rig.ctx.startRendering();
    // The last half second, after the master's rise (τ 0.01 s) and the carrier's glide.
    const std::size_t half = static_cast<std::size_t>(0.5 * RATE);
    const std::span<const float> tail(out->channelData(0) + out->length() - half, half);
    const double applied = toneAmplitude(tail, 523.25);
    const double startup = toneAmplitude(tail, 136.10);
    EXPECT_GT(applied, 0.01);
    // 40 dB: the old carrier is absent, not merely quieter.
    EXPECT_LT(startup, applied / 100);
}

// The shipped example Edition: opened strictly and applied over a state whose play mode, séance
// desk and cycle differ from the start-up ones, which its failing fields must leave alone.
TEST(RecipeApply, TheExampleEditionSoundsItsSuiteAndKeepsWhatItCannotSet) {
    const auto path =
        (std::filesystem::path(TOVU_TEST_DATA_DIR) / "../../assets/editions/Threshold.tovu")
            .lexically_normal();
    std::ifstream file(path);
    ASSERT_TRUE(file) << "the example Edition is missing";
    std::stringstream text;
    text << file.rdbuf();
    const Json recipe = openEdition(parseEdition(text.str())).recipe;

    Rig rig;
    Json before = defaultRecipeJson();
    before["played"]["mode"] = "solo";
    before["seance"] = Json{{"protocol", "genus"}, {"minutes", 10}, {"vector", nullptr}};
    before["cycle"]["on"] = true;
    rig.apply(before);
    rig.apply(recipe);

    ASSERT_NE(rig.suite.suite(), nullptr);
    EXPECT_EQ(rig.suite.suite()->id, "noct-2");
    EXPECT_EQ(rig.suite.clock(), engine::SuiteClock::breath());
    EXPECT_EQ(rig.suite.chordIndex(), 0);
    EXPECT_DOUBLE_EQ(rig.breath.inhale(), 5);
    EXPECT_DOUBLE_EQ(rig.breath.hold(), 0);
    EXPECT_DOUBLE_EQ(rig.breath.exhale(), 9);
    EXPECT_EQ(rig.arranger.complexity(), 2);
    EXPECT_EQ(rig.audio.suiteWave(), "prophet");
    EXPECT_EQ(rig.audio.sculpt().size(), 4u);
    EXPECT_EQ(rig.lens, 3);

    const Json captured = rig.capture();
    EXPECT_EQ(captured["played"]["instrument"], "prophet1");
    EXPECT_EQ(captured["played"]["mode"], "solo");
    EXPECT_EQ(captured["seance"], before["seance"]);
    EXPECT_EQ(captured["cycle"]["on"], true);
}

// Layers a recipe carries sound from the bank, one copy each however often the recipe is
// applied, and a recipe without layers applied next leaves none sounding: measured on the
// ambience bus, where the layers enter the chain.
TEST(RecipeApply, OneRecipeAfterAnotherLeavesNoStrayLayer) {
    constexpr double SECONDS = 12;
    struct Bank {
        webaudio::OfflineAudioContext ctx{2, static_cast<int64_t>(SECONDS* RATE), RATE};
        RecipeRig rig{ctx, engine::AudioEngineOptions{
                               .chambersDir = {},
                               .bankDir = std::filesystem::path(TOVU_ASSETS_DIR) / "bank",
                               .noiseSeed = 7}};
        std::shared_ptr<webaudio::CaptureNode> tap;
        // What the ambience bus carried between the last call and `seconds`.
        std::vector<float> renderTo(double seconds) {
            if (!tap) {
                tap = ctx.createCapture(1, 4800);
                auto silent = ctx.createGain();
                silent->gain().setValue(0);
                rig.audio.ambienceBus()->connect(*tap);
                tap->connect(*silent);
                silent->connect(ctx.destination());
                tap->setActive(true);
            }
            std::vector<float> out;
            webaudio::CaptureNode::Block block;
            ctx.renderUntil(static_cast<int64_t>(seconds * RATE));
            while (tap->readBlock(block)) out.insert(out.end(), block[0].begin(), block[0].end());
            return out;
        }
    };
    auto rms = [](std::span<const float> x) {
        double s = 0;
        for (float v : x) s += double(v) * v;
        return std::sqrt(s / double(x.size()));
    };
    Json layered = defaultRecipeJson();
    layered["ambience"] = Json::parse(
        R"([{"id": "wind-trees", "url": "assets/bank/wind_trees.ogg", "level": 1},
            {"id": "loon", "url": "assets/bank/loon.ogg", "level": 0.5}])");

    Bank once, twice;
    once.rig.apply(layered);
    once.rig.audio.finishLoads();
    twice.rig.apply(layered);
    twice.rig.apply(layered);  // cleared and added again while the first loads run
    twice.rig.audio.finishLoads();
    EXPECT_EQ(twice.rig.capture()["ambience"], layered["ambience"]);
    const auto a = once.renderTo(5), b = twice.renderTo(5);
    const double heard = rms(std::span<const float>(a).last(48000));
    EXPECT_GT(heard, 0.01);
    EXPECT_NEAR(20 * std::log10(rms(std::span<const float>(b).last(48000)) / heard), 0, 0.05);

    twice.rig.apply(defaultRecipeJson());
    EXPECT_EQ(twice.rig.capture()["ambience"], Json::array());
    // The layers fade (τ 0.5 s) and stop 2.5 s after the apply.
    twice.renderTo(8);
    EXPECT_EQ(rms(twice.renderTo(12)), 0.0);
}

}  // namespace
}  // namespace tovu::model
