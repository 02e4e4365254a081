#include "engine/moment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/text.h"
#include "engine/recipe.h"

namespace tovu::engine {
namespace {

// The running engine's hash over the shipped suite library; a literal here so that a change
// of the library or the hash rule shows up as a refused token in these tests too.
constexpr const char* CURRENT_HASH = "101c9e3e";

std::string tokenOfText(std::string_view text) {
    return core::base64UrlEncode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Json minimalRecipe(double version) {
    return Json{{"v", version}, {"voices", Json::array()}};
}

Json pin(std::string name, std::string version, std::string hash) {
    return Json{{"name", name}, {"version", version}, {"hash", hash}};
}

std::string tokenWithPin(Json recipe, const Json& enginePin) {
    recipe["m"] = Json{{"engine", enginePin}, {"sealed", 0}, {"space", nullptr}, {"by", nullptr}};
    return encodeToken(recipe);
}

Json genuineV1() {
    return Json{{"v", 1},
                {"voices", Json::array({Json{{"on", true}, {"freq", 136.1}, {"wave", "square"}}})},
                {"suite", Json{{"id", "noct-2"}, {"clock", 0}, {"chord", 1}}},
                {"prophetReal", false}};
}

// ---- encoding and decoding

TEST(MomentToken, EncodesTheCompactJsonTextAsUnpaddedBase64Url) {
    EXPECT_EQ(encodeToken(minimalRecipe(2)), "eyJ2IjoyLCJ2b2ljZXMiOltdfQ");
    // Non-ASCII stays literal in the JSON text and travels as its UTF-8 bytes.
    Json named = minimalRecipe(2);
    named["name"] = "É·";
    EXPECT_EQ(encodeToken(named), "eyJ2IjoyLCJ2b2ljZXMiOltdLCJuYW1lIjoiw4nCtyJ9");
}

TEST(MomentToken, RoundTripsBitForBit) {
    const std::string loneHigh = core::utf16ToUtf8(u"a\xD800z");
    const std::string loneLow = core::utf16ToUtf8(u"\xDC00");
    std::vector<Json> recipes = {defaultRecipeJson(), minimalRecipe(1)};
    Json odd = defaultRecipeJson();
    odd["name"] = "Éclat · 夜 🎵 " + loneHigh + loneLow;
    odd["suiteSpread"] = 0.1 + 0.2;
    odd["beat"] = 1e21;
    odd["detune"] = 5e-324;
    odd["extra"] = Json{{"2", "index keys first"}, {"nested", Json::array({nullptr, true})}};
    odd["quote"] = "\"\\\n\t\x01";
    recipes.push_back(odd);
    for (const Json& recipe : recipes) {
        const std::string token = encodeToken(recipe);
        const Json decoded = decodeToken(token);
        EXPECT_EQ(decoded, recipe) << token;
        EXPECT_EQ(encodeToken(decoded), token);
    }
    const Json decoded = decodeToken(encodeToken(odd));
    EXPECT_EQ(core::utf8ToUtf16(decoded["name"].get<std::string>()),
              core::utf8ToUtf16(odd["name"].get<std::string>()));
}

TEST(MomentToken, WhitespaceAndPaddingDoNotMatter) {
    const std::string token = encodeToken(minimalRecipe(2));  // 26 characters: 2 '=' omitted
    for (const std::string& variant :
         {token + "==", "  " + token + "\n", "\t" + token + "==\r\n", "\u3000" + token + "="}) {
        EXPECT_EQ(decodeToken(variant), minimalRecipe(2)) << variant;
    }
    // The standard alphabet reads too: '-' and '_' are mapped onto '+' and '/'.
    Json slashy = minimalRecipe(2);
    slashy["name"] = "?>?>?>";
    const std::string urlToken = encodeToken(slashy);
    std::string standard = urlToken;
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    ASSERT_NE(standard, urlToken);
    EXPECT_EQ(decodeToken(standard), slashy);
}

TEST(MomentToken, ALeadingByteOrderMarkIsDropped) {
    EXPECT_EQ(decodeToken(tokenOfText("\xEF\xBB\xBF{\"v\":2,\"voices\":[]}")), minimalRecipe(2));
}

TEST(MomentToken, InvalidUtf8BecomesTheReplacementCharacter) {
    const Json decoded = decodeToken(tokenOfText("{\"v\":2,\"voices\":[],\"name\":\"a\xFF\"}"));
    EXPECT_EQ(decoded["name"], "a\xEF\xBF\xBD");
}

struct MalformedCase {
    const char* label;
    std::string token;
    const char* message;  // exact message, or nullptr when any message will do
};

TEST(MomentToken, MalformedTokensAreDecodeErrors) {
    const std::vector<MalformedCase> cases = {
        {"empty", "", nullptr},
        {"length 1 mod 4", "abcde", nullptr},
        {"not the alphabet", "ab$d", nullptr},
        {"interior padding", "ab=d", nullptr},
        {"non-ASCII", "ab\xC3\x89", nullptr},
        {"not JSON", tokenOfText("not json"), nullptr},
        {"truncated JSON", tokenOfText("{\"v\":2,\"voices\":["), nullptr},
        {"array", tokenOfText("[1,2]"), "not a plate token"},
        {"null", tokenOfText("null"), "not a plate token"},
        {"number", tokenOfText("5"), "not a plate token"},
        {"no voices", tokenOfText("{\"v\":2}"), "not a plate token"},
        {"voices not an array", tokenOfText("{\"v\":2,\"voices\":{}}"), "not a plate token"},
        {"v as text", tokenOfText("{\"v\":\"2\",\"voices\":[]}"), "not a plate token"},
        {"v zero", tokenOfText("{\"v\":0,\"voices\":[]}"), "not a plate token"},
        {"v fractional", tokenOfText("{\"v\":1.5,\"voices\":[]}"), "not a plate token"},
        {"v future", tokenOfText("{\"v\":3,\"voices\":[]}"), "not a plate token"},
        {"deep nesting", tokenOfText(std::string(100000, '[')), nullptr},
    };
    for (const MalformedCase& c : cases) {
        try {
            decodeToken(c.token);
            ADD_FAILURE() << c.label << ": decoded";
        } catch (const DecodeError& error) {
            EXPECT_EQ(error.errorClass(), "DecodeError");
            if (c.message != nullptr) {
                EXPECT_STREQ(error.what(), c.message) << c.label;
            }
        }
    }
}

TEST(MomentToken, FutureVersionsPassOnlyWhenAllowed) {
    const std::string token = encodeToken(minimalRecipe(3));
    EXPECT_THROW(decodeToken(token), DecodeError);
    EXPECT_EQ(decodeToken(token, {.allowFuture = true}), minimalRecipe(3));
}

// ---- sealing

TEST(SealMoment, StampsThePinTimeAndSpaceAsTheLastKey) {
    Json recipe = defaultRecipeJson();
    recipe["name"] = "FIELD";
    recipe["suiteSpread"] = 0.7;
    const Json sealed = decodeToken(sealMoment(recipe, {.sealed = 1700000000123.0}));
    EXPECT_EQ(sealed.items().begin().key(), "v");
    EXPECT_EQ((--sealed.end()).key(), "m");
    EXPECT_EQ(core::toJsonText(sealed["m"]),
              std::string("{\"engine\":{\"name\":\"QX-01\",\"version\":\"2.4.0\",\"hash\":\"") +
                  CURRENT_HASH +
                  "\"},\"sealed\":1700000000123,\"space\":{\"width\":0.7},\"by\":null}");
    Json withoutStamp = sealed;
    withoutStamp.erase("m");
    EXPECT_EQ(withoutStamp, recipe);
}

TEST(SealMoment, SpaceDefaultsToHalfWithoutAFiniteSpread) {
    for (const Json& spread : {Json("0.7"), Json(nullptr)}) {
        Json recipe = minimalRecipe(2);
        recipe["suiteSpread"] = spread;
        EXPECT_EQ(decodeToken(sealMoment(recipe))["m"]["space"], Json({{"width", 0.5}}));
    }
    EXPECT_EQ(decodeToken(sealMoment(minimalRecipe(2)))["m"]["sealed"], 0);
    const Json custom{{"width", 0.2}, {"depth", 1}};
    EXPECT_EQ(decodeToken(sealMoment(minimalRecipe(2), {.space = custom}))["m"]["space"], custom);
}

TEST(SealMoment, AnExistingStampIsReplacedInPlace) {
    const Json opened = openMoment(sealMoment(minimalRecipe(2), {.sealed = 1.0}));
    Json extended = opened;
    extended["after"] = true;
    const Json resealed = decodeToken(sealMoment(extended, {.sealed = 2.0}));
    EXPECT_EQ((--resealed.end()).key(), "after");
    EXPECT_EQ(resealed["m"]["sealed"], 2);
}

TEST(SealMoment, OnlyVersionTwoIsSealed) {
    for (const Json& recipe :
         {minimalRecipe(1), minimalRecipe(3), Json{{"v", "2"}, {"voices", Json::array()}},
          Json::array(), Json(nullptr)}) {
        try {
            sealMoment(recipe);
            ADD_FAILURE() << recipe.dump();
        } catch (const EngineMismatch& error) {
            EXPECT_STREQ(error.what(), "this engine seals recipe v2 only");
            EXPECT_EQ(error.members(), Json({{"sealed", nullptr}, {"current", nullptr}}));
        }
    }
}

// ---- opening

struct OpenCase {
    const char* label;
    std::string token;
    const char* refusal;  // nullptr: the strict open accepts
    bool carriesPins;
};

std::vector<OpenCase> openCases() {
    Json v1WithPlayed = genuineV1();
    v1WithPlayed["played"] = Json{{"instrument", "sine"}};
    Json noStamp = minimalRecipe(2);
    Json stampWithoutEngine = minimalRecipe(2);
    stampWithoutEngine["m"] = Json{{"sealed", 5}};
    const Json current = pin("QX-01", "2.4.0", CURRENT_HASH);
    return {
        {"current", tokenWithPin(defaultRecipeJson(), current), nullptr, false},
        {"current hash, other name and version",
         tokenWithPin(minimalRecipe(2), pin("QX-00", "9.9", CURRENT_HASH)), nullptr, false},
        {"current hash, v3", tokenWithPin(minimalRecipe(3), current),
         "QX-01 2.4.0 requires recipe v2; unknown or mismatched recipe refused", true},
        {"current hash, v1", tokenWithPin(genuineV1(), current),
         "QX-01 2.4.0 requires recipe v2; unknown or mismatched recipe refused", true},
        {"legacy genuine", tokenWithPin(genuineV1(), pin("QX-01", "2.3.0", "ec828b4d")), nullptr,
         false},
        {"legacy not genuine", tokenWithPin(v1WithPlayed, pin("QX-01", "2.3.0", "ec828b4d")),
         "legacy hash is accepted only for a genuine v1 recipe with no v2 state", true},
        {"legacy hash, v2", tokenWithPin(defaultRecipeJson(), pin("QX-01", "2.3.0", "ec828b4d")),
         "legacy hash is accepted only for a genuine v1 recipe with no v2 state", true},
        {"foreign", tokenWithPin(minimalRecipe(2), pin("QX-01", "2.2.0", "deadbeef")),
         "sealed against QX-01@2.2.0 (deadbeef); this engine is 2.4.0 (101c9e3e) - refuse", true},
        {"foreign, pin without members", tokenWithPin(minimalRecipe(2), Json{{"hash", 7}}),
         "sealed against undefined@undefined (7); this engine is 2.4.0 (101c9e3e) - refuse", true},
        {"no stamp", encodeToken(noStamp), "this token carries no engine contract - refuse", false},
        {"stamp without engine", encodeToken(stampWithoutEngine),
         "this token carries no engine contract - refuse", false},
        {"engine null", tokenWithPin(minimalRecipe(2), nullptr),
         "this token carries no engine contract - refuse", false},
    };
}

TEST(OpenMoment, StrictOpenFollowsThePin) {
    for (const OpenCase& c : openCases()) {
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(openMoment(c.token)) << c.label;
            continue;
        }
        try {
            openMoment(c.token);
            ADD_FAILURE() << c.label << ": opened";
        } catch (const EngineMismatch& error) {
            EXPECT_STREQ(error.what(), c.refusal) << c.label;
            EXPECT_EQ(error.errorClass(), "EngineMismatch");
            const Json sealedPin = decodeToken(c.token, {.allowFuture = true})["m"]["engine"];
            EXPECT_EQ(error.sealed(), c.carriesPins ? sealedPin : Json(nullptr)) << c.label;
            EXPECT_EQ(error.current(), c.carriesPins ? enginePinJson() : Json(nullptr)) << c.label;
        }
    }
}

TEST(OpenMoment, NonStrictOpenReturnsEveryDecodableTokenUnchanged) {
    for (const OpenCase& c : openCases()) {
        EXPECT_EQ(openMoment(c.token, {.strict = false}),
                  decodeToken(c.token, {.allowFuture = true}))
            << c.label;
    }
}

TEST(OpenMoment, CurrentTokensOpenUnchanged) {
    Json recipe = defaultRecipeJson();
    recipe["name"] = "Threshold";
    const std::string token = sealMoment(recipe, {.sealed = 42.0});
    Json opened = openMoment(token);
    EXPECT_EQ(opened["m"]["engine"], enginePinJson());
    opened.erase("m");
    EXPECT_EQ(opened, recipe);
}

TEST(OpenMoment, AGenuineLegacyTokenIsNormalised) {
    const Json opened = openMoment(tokenWithPin(genuineV1(), pin("QX-01", "2.3.0", "ec828b4d")));
    EXPECT_EQ(opened["v"], 1);
    EXPECT_EQ(opened["material"], "none");
    EXPECT_EQ(opened["figure"], "STILL");
    EXPECT_EQ(opened["played"],
              Json({{"instrument", "square"}, {"mode", "field"}, {"chord", nullptr}}));
    EXPECT_EQ(opened["_legacyV1"], true);
    EXPECT_EQ(opened["suite"], genuineV1()["suite"]);
}

TEST(OpenMoment, MalformedTokensAreDecodeErrorsInBothModes) {
    for (bool strict : {true, false}) {
        EXPECT_THROW(openMoment("%%%%", {.strict = strict}), DecodeError);
        EXPECT_THROW(openMoment(tokenOfText("{\"v\":-1,\"voices\":[]}"), {.strict = strict}),
                     DecodeError);
    }
}

// ---- legacy recipes

TEST(LegacyRecipes, GenuineMeansVersionOneWithoutVersionTwoKeys) {
    EXPECT_TRUE(isGenuineV1Recipe(genuineV1()));
    EXPECT_TRUE(isGenuineV1Recipe(Json{{"v", 1}}));
    for (std::string_view key : V2_STATE_KEYS) {
        Json recipe = genuineV1();
        recipe[std::string(key)] = nullptr;  // an own key, whatever its value
        EXPECT_FALSE(isGenuineV1Recipe(recipe)) << key;
    }
    for (const Json& other : {minimalRecipe(2), Json{{"v", "1"}}, Json{{"v", true}},
                              Json::array({1}), Json(1), Json(nullptr)}) {
        EXPECT_FALSE(isGenuineV1Recipe(other)) << other.dump();
    }
}

TEST(LegacyRecipes, TheInstrumentFollowsThePadOrTheFirstWave) {
    struct Case {
        Json recipe;
        const char* instrument;
    };
    auto withWave = [](Json wave) {
        return Json{{"v", 1}, {"voices", Json::array({Json{{"wave", wave}}})}};
    };
    Json pad = withWave("sawtooth");
    pad["prophetReal"] = 1;
    Json padOff = withWave("triangle");
    padOff["prophetReal"] = "";
    const std::vector<Case> cases = {
        {pad, "prophet1"},
        {padOff, "triangle"},
        {withWave("square"), "square"},
        {withWave("glass"), "sine"},
        {withWave(3), "sine"},
        {Json{{"v", 1}}, "sine"},
        {Json{{"v", 1}, {"voices", Json::array({5})}}, "sine"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeLegacyRecipe(c.recipe)["played"]["instrument"], c.instrument)
            << c.recipe.dump();
    }
}

TEST(LegacyRecipes, NormalisingKeepsEveryFieldAndAppendsTheV2State) {
    Json recipe = genuineV1();
    recipe["_legacyV1"] = false;
    const Json normalized = normalizeLegacyRecipe(recipe);
    std::vector<std::string> keys;
    for (const auto& item : normalized.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "voices", "suite", "prophetReal", "_legacyV1",
                                              "material", "figure", "played"}));
    EXPECT_EQ(normalized["_legacyV1"], true);
    EXPECT_EQ(recipe["_legacyV1"], false);
}

TEST(LegacyRecipes, NormalisingRefusesAnythingButGenuineV1) {
    Json withForm = genuineV1();
    withForm["form"] = "x";
    for (const Json& recipe : {withForm, minimalRecipe(2), Json(nullptr)}) {
        try {
            normalizeLegacyRecipe(recipe);
            ADD_FAILURE() << recipe.dump();
        } catch (const EngineMismatch& error) {
            EXPECT_STREQ(error.what(), "legacy hash requires a genuine inert v1 recipe");
            EXPECT_TRUE(error.sealed().is_null());
        }
    }
}

// ---- links and sniffing

TEST(MomentLinks, ALinkCarriesTheTokenAsParameterM) {
    const std::string token = sealMoment(defaultRecipeJson());
    const std::string link = momentLink(token);
    EXPECT_EQ(link, "tovu://instrument/index.html?m=" + token);
    EXPECT_EQ(momentTokenFromUrl(link), token);
    EXPECT_EQ(extractToken(link), token);
    EXPECT_EQ(momentLink("abc", "tovu://instrument/player.html?x=1#top"),
              "tovu://instrument/index.html?m=abc");
    EXPECT_EQ(momentLink("abc", "https://example.org/a/b/"),
              "https://example.org/a/b/index.html?m=abc");
}

TEST(MomentLinks, TheParameterIsReadAsAFormValue) {
    EXPECT_EQ(momentTokenFromUrl("tovu://i/index.html?a=1&m=ab%2Dc+d#frag"), "ab-c d");
    EXPECT_EQ(momentTokenFromUrl("tovu://i/index.html?mm=1&m"), "");
    EXPECT_EQ(momentTokenFromUrl("tovu://i/index.html?generate=1"), std::nullopt);
    EXPECT_EQ(momentTokenFromUrl("tovu://i/index.html#m=abc"), std::nullopt);
}

TEST(ExtractToken, FindsTheTokenInLinksDocumentsAndBareText) {
    struct Case {
        std::string text;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases = {
        {"  https://x.example/index.html?m=abc_DEF-123  ", "abc_DEF-123"},
        {"see tovu://instrument/index.html?x=1&m=Zm9v#f", "Zm9v"},
        {"?m=$$$&m=second", "second"},
        {"form=abc", std::nullopt},
        {R"({"format":"tovu.moment","v":1,"token":"eyJ2Ijoy"})", "eyJ2Ijoy"},
        {R"({"token":5})", std::nullopt},
        {"\n eyJ2IjoyLCJ2b2ljZXMiOltdfQ \t", "eyJ2IjoyLCJ2b2ljZXMiOltdfQ"},
        {"abcdefghijklmnop", "abcdefghijklmnop"},
        {"abcdefghijklmno", std::nullopt},
        {"abcdefgh ijklmnopq", std::nullopt},
        {"eyJ2IjoyLCJ2b2ljZXMiOltdfQ==", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extractToken(c.text), c.token) << c.text;
}

}  // namespace
}  // namespace tovu::engine
