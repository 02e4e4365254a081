#include <gtest/gtest.h>

#include <string>

#include "cli/eval.h"
#include "core/json.h"
#include "engine/recipe.h"

namespace tovu::cli {

namespace {

class RecipeEval : public ::testing::Test {
  protected:
    RecipeEval() { registerRecipeOps(registry); }
    std::string ask(const std::string& line) const { return registry.answerLine(line); }
    EvalRegistry registry;
};

struct Exchange {
    const char* request;
    const char* answer;
};

// A token sealed by engine 2.2.0 and one by this engine, both of {"v":2,"voices":[]}.
constexpr const char* FOREIGN_TOKEN =
    "eyJ2IjoyLCJ2b2ljZXMiOltdLCJtIjp7ImVuZ2luZSI6eyJuYW1lIjoiUVgtMDEiLCJ2ZXJzaW9uIjoiMi4yLjAiLCJo"
    "YXNoIjoiZGVhZGJlZWYifX19";

class RecipeEvalAnswers : public RecipeEval, public ::testing::WithParamInterface<Exchange> {};

TEST_P(RecipeEvalAnswers, AnswerExactly) {
    EXPECT_EQ(ask(GetParam().request), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RecipeEvalAnswers,
    ::testing::Values(
        Exchange{
            R"({"fn":"toJsonText","args":{"value":{"a":[1.5,{"$negzero":true},{"$nonfinite":"NaN"}]}}})",
            R"({"ok":"{\"a\":[1.5,0,null]}"})"},
        Exchange{R"({"fn":"encodeToken","args":{"recipe":{"v":2,"voices":[]}}})",
                 R"({"ok":"eyJ2IjoyLCJ2b2ljZXMiOltdfQ"})"},
        Exchange{R"({"fn":"decodeToken","args":{"token":" eyJ2IjoyLCJ2b2ljZXMiOltdfQ== "}})",
                 R"({"ok":{"v":2,"voices":[]}})"},
        Exchange{R"({"fn":"decodeToken","args":{"token":"eyJ2IjozLCJ2b2ljZXMiOltdfQ"}})",
                 R"({"error":{"error":"DecodeError","message":"not a plate token"}})"},
        Exchange{
            R"({"fn":"decodeToken","args":{"token":"eyJ2IjozLCJ2b2ljZXMiOltdfQ","allowFuture":true}})",
            R"({"ok":{"v":3,"voices":[]}})"},
        Exchange{
            R"({"fn":"decodeToken","args":{"token":"a"}})",
            R"({"error":{"error":"DecodeError","message":"token is not base64url: invalid length"}})"},
        Exchange{R"({"fn":"decodeToken","args":{"token":7}})",
                 R"({"error":{"error":"DecodeError","message":"token must be text"}})"},
        Exchange{
            R"({"fn":"sealMoment","args":{"recipe":{"v":1,"voices":[]}}})",
            R"({"error":{"error":"EngineMismatch","message":"this engine seals recipe v2 only","sealed":null,"current":null}})"},
        Exchange{
            R"({"fn":"openMoment","args":{"token":"eyJ2IjoyLCJ2b2ljZXMiOltdfQ"}})",
            R"({"error":{"error":"EngineMismatch","message":"this token carries no engine contract - refuse","sealed":null,"current":null}})"},
        Exchange{
            R"({"fn":"openMoment","args":{"token":"eyJ2IjoyLCJ2b2ljZXMiOltdfQ","strict":false}})",
            R"({"ok":{"v":2,"voices":[]}})"},
        Exchange{R"({"fn":"isGenuineV1Recipe","args":{"recipe":{"v":1,"voices":[],"room":null}}})",
                 R"({"ok":false})"},
        Exchange{
            R"({"fn":"normalizeLegacyRecipe","args":{"recipe":{"v":1,"voices":[{"wave":"square"}]}}})",
            R"({"ok":{"v":1,"voices":[{"wave":"square"}],"material":"none","figure":"STILL","played":{"instrument":"square","mode":"field","chord":null},"_legacyV1":true}})"},
        Exchange{
            R"({"fn":"normalizeLegacyRecipe","args":{"recipe":{"v":2,"voices":[]}}})",
            R"({"error":{"error":"EngineMismatch","message":"legacy hash requires a genuine inert v1 recipe","sealed":null,"current":null}})"},
        Exchange{
            R"({"fn":"extractToken","args":{"text":"open tovu://instrument/index.html?m=abc_1"}})",
            R"({"ok":"abc_1"})"},
        Exchange{R"({"fn":"extractToken","args":{"text":"short"}})", R"({"ok":null})"}));

TEST_F(RecipeEval, SealAndOpenRoundTripWithTheCallersStamp) {
    const Json sealed = core::parseJson(ask(
        R"({"fn":"sealMoment","args":{"recipe":{"v":2,"voices":[],"suiteSpread":0.25},"sealed":1700000000000,"by":null}})"));
    ASSERT_TRUE(sealed.contains("ok")) << sealed.dump();
    const Json opened = core::parseJson(
        ask(R"({"fn":"openMoment","args":{"token":")" + sealed["ok"].get<std::string>() + "\"}}"));
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(core::toJsonText(opened["ok"]["m"]),
              R"({"engine":{"name":"QX-01","version":"2.4.0","hash":"101c9e3e"},)"
              R"("sealed":1700000000000,"space":{"width":0.25},"by":null})");
    const Json nullTime = core::parseJson(
        ask(R"({"fn":"sealMoment","args":{"recipe":{"v":2,"voices":[]},"sealed":null}})"));
    const Json reopened = core::parseJson(ask(R"({"fn":"openMoment","args":{"token":")" +
                                              nullTime["ok"].get<std::string>() + "\"}}"));
    EXPECT_TRUE(reopened["ok"]["m"]["sealed"].is_null());
}

TEST_F(RecipeEval, AForeignTokenAnswersBothPins) {
    const Json answer = core::parseJson(
        ask(std::string(R"({"fn":"openMoment","args":{"token":")") + FOREIGN_TOKEN + "\"}}"));
    EXPECT_EQ(core::toJsonText(answer),
              R"({"error":{"error":"EngineMismatch","message":"sealed against QX-01@2.2.0 )"
              R"((deadbeef); this engine is 2.4.0 (101c9e3e) - refuse","sealed":{"name":"QX-01",)"
              R"("version":"2.2.0","hash":"deadbeef"},"current":{"name":"QX-01","version":)"
              R"("2.4.0","hash":"101c9e3e"}}})");
}

TEST_F(RecipeEval, LoneSurrogatesRoundTripThroughATokenAsUnits) {
    const Json token = core::parseJson(ask(
        R"({"fn":"encodeToken","args":{"recipe":{"v":2,"voices":[],"name":{"$utf16":[55296,97,56320]}}}})"));
    const std::string decoded =
        ask(R"({"fn":"decodeToken","args":{"token":")" + token["ok"].get<std::string>() + "\"}}");
    EXPECT_EQ(decoded, R"({"ok":{"v":2,"voices":[],"name":"\ud800a\udc00"}})");
}

// Each request gets a fresh instrument: what one recipe set does not leak into the next answer.
TEST_F(RecipeEval, ApplyCaptureAnswersAFreshInstrumentsCapture) {
    const Json first = core::parseJson(
        ask(R"({"fn":"applyCapture","args":{"recipe":{"v":2,"voices":[{"on":true,"freq":0}],)"
            R"("cutoff":900,"suite":{"id":"noct-2","clock":"16","chord":99}}}})"));
    const Json& captured = first.at("ok");
    EXPECT_EQ(captured["voices"][0]["freq"], 136.1);
    EXPECT_EQ(captured["cutoff"], 900);
    EXPECT_EQ(captured["suite"], (Json{{"id", "noct-2"}, {"clock", 16}, {"chord", 3}}));

    const Json second =
        core::parseJson(ask(R"({"fn":"applyCapture","args":{"recipe":{"v":2,"voices":[]}}})"));
    EXPECT_EQ(second.at("ok"), engine::defaultRecipeJson());

    EXPECT_EQ(
        ask(R"({"fn":"applyCapture","args":{"recipe":{"v":2}}})"),
        R"({"error":{"error":"TypeError","message":"applyRecipe: the recipe has no voices array"}})");
}

}  // namespace
}  // namespace tovu::cli
