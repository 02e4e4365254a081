#include "engine/recipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tovu::engine {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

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
    EXPECT_EQ(recipe["cycle"]["grid"], Json(std::vector<double>(96, 0.0)));
    EXPECT_EQ(recipe["sculpt"].size(), 16u);
    EXPECT_TRUE(recipe["suite"].is_null());
    EXPECT_EQ(recipe["ambience"], Json::array());
}

TEST(Recipe, OptionalPartsAndClockModesAreWritten) {
    Recipe recipe;
    recipe.played.chord = PlayedChord{"noct-2", 3};
    recipe.suite = SuiteState{"noct-2", {SuiteClock::Kind::Seconds, 16}, 3};
    recipe.cycle.reset();
    recipe.ambience.push_back({"rain", "assets/bank/rain.ogg", 0.4});
    const Json json = recipeToJson(recipe);
    EXPECT_EQ(core::toJsonText(json["suite"]), R"({"id":"noct-2","clock":16,"chord":3})");
    EXPECT_EQ(core::toJsonText(json["played"]["chord"]), R"({"suite":"noct-2","index":3})");
    EXPECT_TRUE(json["cycle"].is_null());
    EXPECT_EQ(core::toJsonText(json["ambience"]),
              R"([{"id":"rain","url":"assets/bank/rain.ogg","level":0.4}])");
    EXPECT_EQ(suiteClockToJson({SuiteClock::Kind::Breath, 0}), "breath");
    EXPECT_EQ(suiteClockToJson({SuiteClock::Kind::Bpm, 0}), "bpm");
}

struct NumberCase {
    Json value;
    double expected;
};

TEST(RecipeValues, ConvertLikeEcmascriptToNumber) {
    const std::vector<NumberCase> cases = {
        {16, 16},
        {"16", 16},
        {" \n16\t", 16},
        {"\u00a012\u3000", 12},
        {"", 0},
        {"   ", 0},
        {"abc", NaN},
        {"16px", NaN},
        {"0x10", 16},
        {"0b101", 5},
        {"0o17", 15},
        {"-0x10", NaN},
        {"0x", NaN},
        {"1e3", 1000},
        {".5", 0.5},
        {"5.", 5},
        {"+5", 5},
        {"-2.5e-1", -0.25},
        {"1_000", NaN},
        {"Infinity", INF},
        {"-Infinity", -INF},
        {"infinity", NaN},
        {"NaN", NaN},
        {"1e400", INF},
        {"-1e400", -INF},
        {"1e-400", 0},
        {"0.0000e999", 0},
        {nullptr, 0},
        {true, 1},
        {false, 0},
        {Json::array(), 0},
        {Json::array({"7"}), 7},
        {Json::array({1, 2}), NaN},
        {Json::object(), NaN},
    };
    for (const NumberCase& c : cases) {
        const double n = toNumber(&c.value);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(n)) << c.value.dump();
        } else {
            EXPECT_EQ(n, c.expected) << c.value.dump();
        }
    }
    EXPECT_TRUE(std::isnan(toNumber(nullptr)));
}

TEST(RecipeValues, TruthinessAndIntegers) {
    for (const Json& falsy : {Json(false), Json(0), Json(-0.0), Json(""), Json(nullptr)}) {
        EXPECT_FALSE(isTruthy(&falsy)) << falsy.dump();
    }
    for (const Json& truthy :
         {Json(true), Json(0.1), Json("0"), Json("false"), Json::array(), Json::object()}) {
        EXPECT_TRUE(isTruthy(&truthy)) << truthy.dump();
    }
    EXPECT_FALSE(isTruthy(nullptr));
    const Json three = 3.0, half = 2.5, text = "3";
    EXPECT_TRUE(isIntegerNumber(&three));
    EXPECT_FALSE(isIntegerNumber(&half));
    EXPECT_FALSE(isIntegerNumber(&text));
    EXPECT_TRUE(convertsToFinite(&text));
    EXPECT_FALSE(isFiniteNumber(&text));
}

TEST(RecipeValues, FallbacksAndClamps) {
    const Json zero = 0, big = 12000, word = "abc";
    EXPECT_EQ(numberOr(nullptr, 8), 8);
    EXPECT_EQ(numberOr(&zero, 8), 0);
    EXPECT_EQ(nonZeroNumberOr(&zero, 136.1), 136.1);
    EXPECT_EQ(nonZeroNumberOr(&word, 1.15), 1.15);
    EXPECT_EQ(clampTo(numberOr(&big, 2600), CUTOFF_RANGE), 8000);
    EXPECT_EQ(clampTo(-INF, PAN_RANGE), -1);
    EXPECT_EQ(roundTo2(204.155), 204.16);
    EXPECT_EQ(roundTo2(-0.125), -0.12);
}

TEST(RecipeValues, MemberLooksOnlyIntoObjects) {
    const Json object{{"a", Json{{"b", 2}}}};
    EXPECT_EQ(*member(member(object, "a"), "b"), 2);
    EXPECT_EQ(member(object, "missing"), nullptr);
    EXPECT_EQ(member(Json::array({1}), "0"), nullptr);
    EXPECT_EQ(member(nullptr, "a"), nullptr);
}

TEST(RecipeValues, TrimTextStripsEcmascriptWhitespaceOnly) {
    EXPECT_EQ(trimText("\xEF\xBB\xBF \t\u2028abc\u00a0\u3000\r\n"), "abc");
    EXPECT_EQ(trimText("\u200Babc"), "\u200Babc");  // zero width space is not white space
    EXPECT_EQ(trimText("  "), "");
    EXPECT_EQ(trimText("\xFF x \xC3"), "\xFF x \xC3");
}

TEST(RecipeValues, SculptPartialsAreLimitedAndNeverSilent) {
    EXPECT_EQ(sculptPartials(Json::array({1, "0.5", "abc", 2, -1, nullptr})),
              (std::vector<double>{1, 0.5, 0, 1, 0, 0}));
    EXPECT_EQ(sculptPartials(Json(std::vector<double>(20, 0.3))).size(), 16u);
    EXPECT_EQ(sculptPartials(Json::array({0, 0, 0})), (std::vector<double>{0.01, 0, 0}));
    EXPECT_EQ(sculptPartials(Json::array()), (std::vector<double>{0.01}));
}

TEST(RecipeValues, BreathIsRepairedToARunnableCycle) {
    struct Case {
        Json breath;
        BreathRatio expected;
    };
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

}  // namespace
}  // namespace tovu::engine
