/*
 * Checks how a recipe is written out and read back. defaultRecipeJson and recipeToJson must give
 * keys in a fixed capture order, carrying the engine's start-up values. The value helpers clamp,
 * round and repair single fields. planApply turns any JSON value into an ApplyPlan: it throws on a
 * wrong top-level shape before a plan exists, and otherwise leaves an optional member empty when
 * its field fails its test, while always-set fields such as the voices, beat, detune and drive
 * fall back to defaults.
 */
#include "engine/recipe.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/js_value.h"
#include "engine/moment.h"
#include "engine/suites.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tovu::engine {
namespace {

// Used to show that an infinite input clamps to the range's end.
constexpr double INF = std::numeric_limits<double>::infinity();

// The order checks below only hold if items() yields keys in the order they were written.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(Recipe, DefaultsAreWrittenInCaptureOrder) {
    const Json recipe = defaultRecipeJson();
    EXPECT_EQ(keysOf(recipe),
              (std::vector<std::string>{
                  "v",          "material",    "figure",     "played", "voices",     "suiteSpread",
                  "beat",       "beatMode",    "ambience",   "detune", "drive",      "cutoff",
                  "resonance",  "chamber",     "chamberIR",  "echo",   "echoTime",   "shimmer",
                  "masterTune", "bedLevel",    "inputLevel", "cycle",  "sculpt",     "arp",
                  "suite",      "bpm",         "pitch",      "click",  "complexity", "stems",
                  "suiteWave",  "prophetReal", "seance",     "breath", "lens"}));
    EXPECT_EQ(keysOf(recipe["stems"]),
              (std::vector<std::string>{"pedal", "field", "bass", "figure", "air"}));
    EXPECT_EQ(keysOf(recipe["voices"][0]),
              (std::vector<std::string>{"on", "freq", "wave", "level", "pan"}));
}

TEST(Recipe, DefaultsAreTheEngineStartUpState) {
    const Json recipe = defaultRecipeJson();
    // Voice B is 1.5 × 136.1 = 204.15 Hz and the silent third voice is 2 × 136.1 = 272.2 Hz.
    EXPECT_EQ(core::toJsonText(recipe["voices"]),
              R"([{"on":true,"freq":136.1,"wave":"sine","level":0.5,"pan":0},)"
              R"({"on":true,"freq":204.15,"wave":"sine","level":0.22,"pan":0},)"
              R"({"on":false,"freq":272.2,"wave":"sine","level":0.14,"pan":0}])");
    EXPECT_EQ(core::toJsonText(recipe["played"]),
              R"({"instrument":"sine","mode":"field","chord":null})");
    EXPECT_EQ(core::toJsonText(recipe["arp"]), R"({"dir":"UP·DN","subdiv":2,"span":1,"gate":0.9})");
    EXPECT_EQ(core::toJsonText(recipe["seance"]),
              R"({"protocol":"descente","minutes":20,"vector":null})");
    EXPECT_EQ(core::toJsonText(recipe["breath"]), R"({"inhale":4,"hold":0,"exhale":6})");
    EXPECT_EQ(recipe["cycle"]["on"], false);
    // The cycle grid holds 96 steps, all zero at start-up.
    EXPECT_EQ(recipe["cycle"]["grid"], Json(std::vector<double>(96, 0.0)));
    EXPECT_EQ(recipe["sculpt"].size(), 16u);
    EXPECT_TRUE(recipe["suite"].is_null());
    EXPECT_EQ(recipe["ambience"], Json::array());
}

TEST(Recipe, OptionalPartsAndClockModesAreWritten) {
    Recipe recipe;
    recipe.played.chord = PlayedChord{"noct-2", 3};
    recipe.suite = SuiteState{"noct-2", {SuiteClock::Kind::Seconds, 16}, 3};
    // A cycle reset to empty is written as null rather than left out.
    recipe.cycle.reset();
    recipe.ambience.push_back({"rain", "assets/bank/rain.ogg", 0.4});
    const Json json = recipeToJson(recipe);
    // A Seconds clock is written as its number, while Breath and Bpm are written as names.
    EXPECT_EQ(core::toJsonText(json["suite"]), R"({"id":"noct-2","clock":16,"chord":3})");
    EXPECT_EQ(core::toJsonText(json["played"]["chord"]), R"({"suite":"noct-2","index":3})");
    EXPECT_TRUE(json["cycle"].is_null());
    EXPECT_EQ(core::toJsonText(json["ambience"]),
              R"([{"id":"rain","url":"assets/bank/rain.ogg","level":0.4}])");
    EXPECT_EQ(suiteClockToJson({SuiteClock::Kind::Breath, 0}), "breath");
    EXPECT_EQ(suiteClockToJson({SuiteClock::Kind::Bpm, 0}), "bpm");
}

TEST(RecipeValues, FallbacksAndClamps) {
    const Json big = 12000;
    // 12000 is a number, so the fallback 2600 is not used, and the clamp brings it to the cutoff
    // range's top, 8000.
    EXPECT_EQ(clampTo(core::numberOr(&big, 2600), CUTOFF_RANGE), 8000);
    EXPECT_EQ(clampTo(-INF, PAN_RANGE), -1);
    EXPECT_EQ(roundTo2(204.155), 204.16);
    // −0.125 goes to −0.12, toward positive infinity rather than away from zero.
    EXPECT_EQ(roundTo2(-0.125), -0.12);
}

TEST(RecipeValues, SculptPartialsAreLimitedAndNeverSilent) {
    // Numeric strings are read, non-numbers and null become 0, and values are clamped to 0…1.
    EXPECT_EQ(sculptPartials(Json::array({1, "0.5", "abc", 2, -1, nullptr})),
              (std::vector<double>{1, 0.5, 0, 1, 0, 0}));
    // At most 16 partials are kept.
    EXPECT_EQ(sculptPartials(Json(std::vector<double>(20, 0.3))).size(), 16u);
    // When every partial is 0, the first is raised to 0.01 so something still sounds; an empty
    // list gives one such partial.
    EXPECT_EQ(sculptPartials(Json::array({0, 0, 0})), (std::vector<double>{0.01, 0, 0}));
    EXPECT_EQ(sculptPartials(Json::array()), (std::vector<double>{0.01}));
}

TEST(RecipeValues, BreathIsRepairedToARunnableCycle) {
    struct Case {
        Json breath;
        BreathRatio expected;
    };
    // Values that are zero, negative, non-numeric or overflowing ("1e400") fall back per field to
    // inhale 4, hold 0, exhale 6; a valid field beside them, like exhale 2, is kept, and a
    // non-object gives all three defaults.
    const std::vector<Case> cases = {
        {Json::object(), {4, 0, 6}},
        {Json{{"inhale", 5}, {"hold", 0}, {"exhale", 9}}, {5, 0, 9}},
        {Json{{"inhale", "5"}, {"hold", "2"}, {"exhale", 9.5}}, {5, 2, 9.5}},
        {Json{{"inhale", 0}, {"hold", -1}, {"exhale", 0}}, {4, 0, 6}},
        {Json{{"inhale", -3}, {"hold", "x"}, {"exhale", "abc"}}, {4, 0, 6}},
        {Json{{"inhale", nullptr}, {"hold", nullptr}, {"exhale", Json::object()}}, {4, 0, 6}},
        {Json{{"inhale", "1e400"}, {"exhale", 2}}, {4, 0, 2}},
        {Json(7), {4, 0, 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(breathRatio(c.breath), c.expected) << c.breath.dump();
}

// ---- the apply plan

Json voicesOnly(Json voices = Json::array()) {
    // The smallest recipe planApply accepts: version 2 with a voices array.
    return Json{{"v", 2}, {"voices", voices}};
}

TEST(ApplyPlan, RefusesBeforeChangingAnything) {
    for (const Json& recipe : {Json{{"v", 2}}, Json{{"v", 2}, {"voices", Json::object()}},
                               Json::array(), Json(nullptr)}) {
        // A missing or non-array voices field, or a recipe that is not an object, throws before
        // any plan exists.
        EXPECT_THROW(planApply(recipe), core::TypeError) << recipe.dump();
    }
    Json played = voicesOnly();
    // A version-1 recipe carrying v2 state is refused with EngineMismatch unless it carries the
    // _legacyV1 mark.
    played["v"] = 1;
    played["played"] = Json{{"mode", "solo"}};
    try {
        planApply(played);
        ADD_FAILURE() << "a version-1 recipe with v2 state was applied";
    } catch (const EngineMismatch& error) {
        EXPECT_STREQ(error.what(), "legacy hash requires a genuine inert v1 recipe");
    }
    played["_legacyV1"] = true;  // normalised by a strict open already
    EXPECT_EQ(planApply(played).playMode, PlayMode::Solo);
}

TEST(ApplyPlan, ARawGenuineV1RecipeIsNormalisedByApply) {
    // A raw v1 recipe's first voice wave becomes the played instrument, in Field mode.
    Json legacy = voicesOnly(Json::array({Json{{"wave", "square"}, {"freq", 100}}}));
    legacy["v"] = 1;
    const ApplyPlan plan = planApply(legacy);
    EXPECT_EQ(plan.playedInstrument, "square");
    EXPECT_EQ(plan.playMode, PlayMode::Field);
}

TEST(ApplyPlan, MissingAlwaysSetFieldsTakeTheirDefaultsAndTheRestStays) {
    const ApplyPlan plan = planApply(
        voicesOnly(Json::array({Json{{"on", 1}, {"freq", 0}, {"level", 0}, {"wave", "saw"}},
                                Json{{"freq", "1e400"}, {"level", "abc"}, {"pan", -7}}})));
    // on 1 counts as true, freq 0 falls back to 136.10 and the unknown wave to sine, while level 0
    // is kept.
    EXPECT_EQ(plan.voices[0], (RecipeVoice{true, 136.10, "sine", 0, 0}));
    // A missing on is false, an overflowing freq clamps to 2000, a non-numeric level is 0 and pan
    // −7 clamps to −1.
    EXPECT_EQ(plan.voices[1], (RecipeVoice{false, 2000, "sine", 0, -1}));
    // An absent third voice leaves its plan entry empty.
    EXPECT_FALSE(plan.voices[2]);
    EXPECT_EQ(plan.beat, 0);
    EXPECT_EQ(plan.detune, 8);
    EXPECT_EQ(plan.drive, 1.15);
    EXPECT_FALSE(plan.click);
    EXPECT_FALSE(plan.cutoff);
    EXPECT_FALSE(plan.suite);  // the suite stops
    EXPECT_TRUE(plan.ambience.empty());
    EXPECT_FALSE(plan.cycle);
    EXPECT_FALSE(plan.arp);
    EXPECT_FALSE(plan.breath);
    EXPECT_EQ(plan.seance, SeancePatch{});
    Json zeros = voicesOnly();
    zeros["detune"] = 0;
    zeros["drive"] = 0;
    zeros["beat"] = "41";
    // Detune 0 is kept but drive 0 falls back to 1.15, and the string "41" is read and clamped to
    // 40.
    EXPECT_EQ(planApply(zeros).detune, 0);
    EXPECT_EQ(planApply(zeros).drive, 1.15);
    EXPECT_EQ(planApply(zeros).beat, 40);
}

TEST(ApplyPlan, SuiteClockForms) {
    struct Case {
        Json clock;
        SuiteClock expected;
    };
    // A positive number or numeric string is a Seconds clock; zero, negative, null or an unknown
    // word all become Breath.
    const std::vector<Case> cases = {
        {0, {SuiteClock::Kind::Breath, 0}},       {16, {SuiteClock::Kind::Seconds, 16}},
        {"16", {SuiteClock::Kind::Seconds, 16}},  {-4, {SuiteClock::Kind::Breath, 0}},
        {"bpm", {SuiteClock::Kind::Bpm, 0}},      {"breath", {SuiteClock::Kind::Breath, 0}},
        {nullptr, {SuiteClock::Kind::Breath, 0}}, {"soon", {SuiteClock::Kind::Breath, 0}},
    };
    for (const Case& c : cases) {
        Json recipe = voicesOnly();
        recipe["suite"] = Json{{"id", "noct-2"}, {"clock", c.clock}, {"chord", 0}};
        const auto suite = planApply(recipe).suite;
        ASSERT_TRUE(suite) << c.clock.dump();
        EXPECT_EQ(suite->clock, c.expected) << c.clock.dump();
    }
}

TEST(ApplyPlan, TheChordIndexIsLimitedToTheSuite) {
    ASSERT_EQ(findSuite("noct-2")->chords.size(), 4u);
    struct Case {
        Json suiteChord;
        Json playedIndex;
        std::optional<int> expected;
    };
    // An out-of-range chord clamps into the suite's four chords (99 → 3, −2 → 0); the played index
    // counts when the suite gives none, loses to a suite chord of 2, and a string chord leaves no
    // chord.
    const std::vector<Case> cases = {
        {99, nullptr, 3}, {-2, nullptr, 0}, {2, 1, 2},
        {nullptr, 1, 1},  {1.5, 2, 2},      {"2", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        Json recipe = voicesOnly();
        recipe["suite"] = Json{{"id", "noct-2"}, {"clock", "breath"}};
        if (!c.suiteChord.is_null()) recipe["suite"]["chord"] = c.suiteChord;
        recipe["played"] = Json{{"chord", Json{{"suite", "noct-2"}, {"index", c.playedIndex}}}};
        EXPECT_EQ(planApply(recipe).suite->chord, c.expected) << recipe["suite"].dump();
    }
    Json unknown = voicesOnly();
    unknown["suite"] = Json{{"id", "noct-99"}, {"clock", 16}};
    // An unknown suite id gives no suite at all.
    EXPECT_FALSE(planApply(unknown).suite);
}

TEST(ApplyPlan, OnlyTheFirstEightAmbienceEntriesAreConsidered) {
    Json layers = Json::array();
    for (int i = 0; i < 8; ++i) {
        // Even entries are full layers with numeric ids; odd ones lack a level and use another
        // url.
        layers.push_back(i % 2 == 0 ? Json{{"id", i}, {"url", "assets/bank/a.ogg"}, {"level", 0}}
                                    : Json{{"id", "x"}, {"url", "/etc/passwd"}});
    }
    layers[1] = "not an object";
    layers.push_back(Json{{"id", "ninth"}, {"url", "assets/bank/ninth.ogg"}});
    Json recipe = voicesOnly();
    recipe["ambience"] = layers;
    const ApplyPlan plan = planApply(recipe);
    // From the first eight, only entries 0, 2, 4 and 6 survive, and the ninth is never read.
    ASSERT_EQ(plan.ambience.size(), 4u);
    // The numeric id becomes the string "0" and level 0 becomes 0.5.
    EXPECT_EQ(plan.ambience[0], (AmbienceLayer{"0", "assets/bank/a.ogg", 0.5}));
    EXPECT_EQ(plan.ambience[3].id, "6");
}

TEST(ApplyPlan, FieldsFailingTheirTestsKeepTheCurrentState) {
    Json recipe = voicesOnly();
    recipe["played"] = Json{{"instrument", "theremin"}, {"mode", "free"}, {"chord", nullptr}};
    // A null protocol leaves the seance patch empty even with minutes given.
    recipe["seance"] = Json{{"protocol", nullptr}, {"minutes", 35}, {"vector", nullptr}};
    recipe["lens"] = 13;
    recipe["beatMode"] = "stereo";
    recipe["suiteWave"] = "square";
    recipe["chamberIR"] = 3;
    recipe["cycle"] = nullptr;
    const ApplyPlan plan = planApply(recipe);
    EXPECT_FALSE(plan.playedInstrument);
    EXPECT_FALSE(plan.playMode);
    EXPECT_EQ(plan.seance, SeancePatch{});
    EXPECT_FALSE(plan.lens);
    EXPECT_FALSE(plan.beatMode);
    EXPECT_FALSE(plan.suiteWave);
    EXPECT_FALSE(plan.chamberIR);
    EXPECT_FALSE(plan.cycle);
    recipe["lens"] = "3";
    // The lens accepts neither 13 nor the string "3".
    EXPECT_FALSE(planApply(recipe).lens);
}

TEST(ApplyPlan, PartialShapesAreCompletedOrRepaired) {
    Json recipe = voicesOnly();
    recipe["arp"] = Json{{"dir", "SIDEWAYS"}, {"subdiv", "3"}, {"span", 2}, {"gate", 5}};
    recipe["stems"] = Json{{"bass", 2}, {"air", "x"}};
    recipe["breath"] = Json{{"inhale", -1}, {"hold", "x"}, {"exhale", 0}};
    recipe["cycle"] = Json{{"on", 1}, {"grid", std::vector<double>(95, 1.0)}};
    recipe["seance"] =
        Json{{"vector", Json{{"motility", "0.4"}, {"lux", "dark"}, {"note", "kept"}}}};
    recipe["sculpt"] = Json::array({0, 0});
    const ApplyPlan plan = planApply(recipe);
    // The unknown direction falls back to "UP·DN", subdiv "3" becomes 2, span 2 is kept and gate 5
    // clamps to 1.5.
    EXPECT_EQ(plan.arp, (ArpShape{"UP·DN", 2, 2, 1.5}));
    // Stems follow the key order pedal, field, bass, figure, air: bass 2 clamps to 1, "x" and
    // missing stems stay empty.
    EXPECT_EQ(plan.stems[2], 1);
    EXPECT_FALSE(plan.stems[0]);
    EXPECT_FALSE(plan.stems[4]);
    EXPECT_EQ(plan.breath, (BreathRatio{4, 0, 6}));
    // on 1 counts as true, but a 95-step grid is dropped.
    EXPECT_EQ(plan.cycle, (CyclePatch{true, std::nullopt}));
    ASSERT_TRUE(plan.seance.vector);
    // Vector values are read as numbers with 0 for non-numbers, a missing hour is added as 0, and
    // an extra key is kept.
    EXPECT_EQ((*plan.seance.vector)["motility"], 0.4);
    EXPECT_EQ((*plan.seance.vector)["lux"], 0);
    EXPECT_EQ((*plan.seance.vector)["hour"], 0);
    EXPECT_EQ((*plan.seance.vector)["note"], "kept");
    EXPECT_EQ(plan.sculpt, (std::vector<double>{0.01, 0}));
    recipe["cycle"]["grid"] = std::vector<Json>(96, "abc");
    // A full-length grid of non-numbers becomes 96 zeros.
    EXPECT_EQ(planApply(recipe).cycle->grid, std::vector<double>(96, 0.0));
}

}  // namespace
}  // namespace tovu::engine
