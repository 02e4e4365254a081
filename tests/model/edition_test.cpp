#include "model/edition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/moment.h"
#include "engine/recipe.h"
#include "engine/suites.h"

namespace tovu::model {
namespace {

using core::Json;

const std::string SIXTEEN = "abcdefghijklmnop";

Json wrapper(Json members = Json::object()) {
    Json doc{{"format", "tovu.moment"}, {"v", 2}, {"token", SIXTEEN}};
    for (auto& [key, value] : members.items()) doc[key] = value;
    return doc;
}

std::string text(const Json& doc) {
    return core::toJsonText(doc);
}

EditionError parseFailure(const std::string& raw) {
    try {
        parseEdition(raw);
    } catch (const EditionError& error) {
        return error;
    }
    ADD_FAILURE() << "accepted: " << raw;
    return EditionError("none", "none");
}

struct Refusal {
    const char* name;
    std::string raw;
    const char* code;
    const char* message;
};

class EditionRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(EditionRefusal, NamesItsCodeAndMessage) {
    const EditionError error = parseFailure(GetParam().raw);
    EXPECT_EQ(error.code(), GetParam().code);
    EXPECT_STREQ(error.what(), GetParam().message);
    EXPECT_EQ(error.errorClass(), "EditionError");
}

const char* const NOT_READABLE = "This file is not a readable TOVU document.";
const char* const MISSING_STATE = "This Edition is missing its sealed state.";

INSTANTIATE_TEST_SUITE_P(
    ParseTable, EditionRefusal,
    testing::Values(
        Refusal{"NotJson", "{format: tovu", "corrupt", NOT_READABLE},
        Refusal{"EmptyText", "", "corrupt", NOT_READABLE},
        Refusal{"Array", "[1,2]", "corrupt", NOT_READABLE},
        Refusal{"Null", "null", "corrupt", NOT_READABLE},
        Refusal{"StringDocument", "\"tovu.moment\"", "corrupt", NOT_READABLE},
        Refusal{"WorkingSessionWithBrokenMembers", R"({"format":"tovu.session","token":5,"v":99})",
                "studio-session",
                "This is a TOVU Studio working session, not a published Edition."},
        Refusal{"OtherFormat", R"({"format":"tovu.plate","token":"abcdefghijklmnop"})", "not-tovu",
                "This file is not a TOVU Edition."},
        Refusal{"NoFormat", R"({"token":"abcdefghijklmnop"})", "not-tovu",
                "This file is not a TOVU Edition."},
        Refusal{"FormatNotText", R"({"format":["tovu.moment"]})", "not-tovu",
                "This file is not a TOVU Edition."},
        Refusal{"NoToken", R"({"format":"tovu.moment"})", "corrupt", MISSING_STATE},
        Refusal{"TokenNotText", R"({"format":"tovu.moment","token":1234567890123456789})",
                "corrupt", MISSING_STATE},
        Refusal{"TokenOf15", R"({"format":"tovu.moment","token":"abcdefghijklmno"})", "corrupt",
                MISSING_STATE},
        Refusal{"FutureVersion", R"({"format":"tovu.moment","v":3,"token":"abcdefghijklmnop"})",
                "future-document", "This Edition was made with a newer version of TOVU."}),
    [](const testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

TEST(ParseEdition, FutureVersionCarriesTheVersionsInItsDetail) {
    const EditionError error = parseFailure(text(wrapper({{"v", 3}})));
    EXPECT_EQ(error.detail(), (Json{{"documentVersion", 3}, {"supported", 2}}));
    EXPECT_EQ(error.members(), (Json{{"code", "future-document"}, {"detail", error.detail()}}));
}

TEST(ParseEdition, WrapperVersionCountsOnlyWhenAnInteger) {
    struct Case {
        Json v;
        double version;
    };
    for (const Case& c :
         {Case{nullptr, 1}, Case{2.5, 1}, Case{"2", 1}, Case{2, 2}, Case{0, 0}, Case{-7, -7}}) {
        Json doc = wrapper();
        if (c.v.is_null())
            doc.erase("v");
        else
            doc["v"] = c.v;
        EXPECT_EQ(parseEdition(text(doc)).documentVersion, c.version) << c.v;
    }
}

TEST(ParseEdition, TokenLengthIsCountedInUtf16Units) {
    // Eight astral characters: sixteen code units, so long enough.
    std::string astral;
    for (int i = 0; i < 8; ++i) astral += "\U0001F600";
    EXPECT_NO_THROW(parseEdition(text(wrapper({{"token", astral}}))));
    EXPECT_NO_THROW(parseEdition(text(wrapper({{"token", SIXTEEN}}))));
}

TEST(ParseEdition, AssemblesTheParsedEdition) {
    const Json doc = wrapper({{"name", "State"},
                              {"sealed", 1754265600000.0},
                              {"engine", {{"name", "QX-01"}, {"version", 2.4}, {"extra", 1}}},
                              {"unknownMember", true}});
    const ParsedEdition edition = parseEdition(text(doc), "file.tovu");
    EXPECT_EQ(edition.id, editionId(SIXTEEN));
    EXPECT_EQ(edition.token, SIXTEEN);
    EXPECT_EQ(edition.sealedAt, 1754265600000.0);
    ASSERT_TRUE(edition.engineClaim.has_value());
    EXPECT_EQ(*edition.engineClaim, (EngineClaim{"QX-01", "2.4", ""}));
    EXPECT_EQ(edition.documentVersion, 2);
    EXPECT_EQ(edition.presentation.title, "State");
    EXPECT_EQ(edition.climateStatus, ClimateStatus::Absent);
    EXPECT_EQ(edition.climate, NEUTRAL_CLIMATE);

    const Json json = parsedEditionToJson(edition);
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_THAT(keys,
                testing::ElementsAre("id", "token", "sealedAt", "engineClaim", "documentVersion",
                                     "presentation", "climate", "climateStatus"));
    EXPECT_EQ(json["climateStatus"], "absent");
}

TEST(ParseEdition, EngineClaimIsCutAndNonObjectsAreIgnored) {
    const ParsedEdition cut = parseEdition(
        text(wrapper({{"engine", {{"name", std::string(40, 'n')}, {"hash", nullptr}}}})));
    ASSERT_TRUE(cut.engineClaim.has_value());
    EXPECT_EQ(cut.engineClaim->name, std::string(32, 'n'));
    EXPECT_EQ(cut.engineClaim->hash, "");
    EXPECT_FALSE(parseEdition(text(wrapper({{"engine", "QX-01"}}))).engineClaim.has_value());
    EXPECT_FALSE(parseEdition(text(wrapper({{"sealed", "yesterday"}}))).sealedAt.has_value());
}

TEST(ParseEdition, TitleFallsBackToNameThenFileStemThenUntitled) {
    EXPECT_EQ(parseEdition(text(wrapper()), "Night_practice--two.tovu").presentation.title,
              "Night practice two");
    EXPECT_EQ(parseEdition(text(wrapper()), "  --Dawn.TOVU").presentation.title, "Dawn");
    EXPECT_EQ(parseEdition(text(wrapper()), "").presentation.title, "Untitled state");
    EXPECT_EQ(parseEdition(text(wrapper({{"name", "  \t "}})), "").presentation.title,
              "Untitled state");
    EXPECT_EQ(parseEdition(text(wrapper({{"name", "Named"}})), "file.tovu").presentation.title,
              "Named");
    EXPECT_EQ(parseEdition(text(wrapper({{"name", "Named"}, {"presentation", {{"title", "Own"}}}})))
                  .presentation.title,
              "Own");
}

TEST(CleanText, DropsControlsCollapsesWhitespaceAndCuts) {
    struct Case {
        Json value;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"a\tb", 120, "ab"},                   // a tab is dropped, not turned into a space
        {"a  b", 120, "a b"},                  // runs collapse
        {"  a \u00A0\u2003 b  ", 120, "a b"},  // Unicode spaces too, then trimmed
        {"line\nbreak", 120, "linebreak"},
        {"x\x7Fy", 120, "xy"},
        {"\uFB01ne", 120, "fine"},    // NFKC: the ligature opens up
        {"\uFF21\uFF22", 120, "AB"},  // NFKC: full-width letters
        {"abcdef", 3, "abc"},
        {"ab\U0001F600", 3, "ab"},  // a cut through a pair drops the whole pair
        {"ab\U0001F600", 4, "ab\U0001F600"},
        {"<b>bold</b>", 120, "<b>bold</b>"},  // markup stays inert text
        {42, 120, ""},
        {nullptr, 120, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanJsonText(c.value, c.limit), c.expected) << c.value;
}

TEST(NormalisePresentation, AppliesLimitsAndFallbacks) {
    const Json input{{"title", std::string(130, 't')},       {"author", std::string(90, 'a')},
                     {"description", std::string(700, 'd')}, {"edition", std::string(130, 'e')},
                     {"practice", std::string(50, 'p')},     {"notes", std::string(700, 'n')},
                     {"authorKey", std::string(250, 'k')}};
    const Presentation p = normalisePresentation(input, {"fallback", ""});
    EXPECT_EQ(p.title.size(), 120u);
    EXPECT_EQ(p.author.size(), 80u);
    EXPECT_EQ(p.description.size(), 600u);
    EXPECT_EQ(p.edition.size(), 120u);
    EXPECT_EQ(p.practice.size(), 40u);
    EXPECT_EQ(p.notes.size(), 600u);
    EXPECT_EQ(p.authorKey.size(), 200u);

    const Presentation keyed =
        normalisePresentation(Json{{"authorKey", " abcd-1234-efgh "}}, {"t", ""});
    EXPECT_EQ(keyed.authorKey, " abcd-1234-efgh ");  // kept as written, not cleaned
    EXPECT_EQ(keyed.author, "ABCD\u00B7EFGH");
    const Presentation bare = normalisePresentation(Json("not an object"), {"t", ""});
    EXPECT_EQ(bare.title, "t");
    EXPECT_EQ(bare.author, "");
    EXPECT_EQ(bare.authorKey, "");
}

TEST(NormalisePresentation, SequenceAndDurationBounds) {
    struct Case {
        Json sequence;
        std::optional<int> expected;
    };
    for (const Case& c :
         {Case{999, 999}, Case{0, 0}, Case{1000, std::nullopt}, Case{1.5, std::nullopt},
          Case{-1, std::nullopt}, Case{"3", std::nullopt}}) {
        EXPECT_EQ(normalisePresentation(Json{{"sequence", c.sequence}}, {}).sequence, c.expected)
            << c.sequence;
    }
    struct Duration {
        Json seconds;
        int expected;
    };
    for (const Duration& c :
         {Duration{43200.4, 43200}, Duration{43201, 0}, Duration{-1, 0}, Duration{12.5, 13},
          Duration{43200.5, 0}, Duration{-0.4, 0}, Duration{0, 0}, Duration{"60", 0}}) {
        EXPECT_EQ(normalisePresentation(Json{{"duration", c.seconds}}, {}).duration, c.expected)
            << c.seconds;
    }
}

TEST(NormaliseArtwork, AcceptsOnlyCappedBase64ImagesOfThreeTypes) {
    const std::string prefix = "data:image/png;base64,";
    const std::string atCap = prefix + std::string(MAX_ARTWORK_BYTES - prefix.size(), 'A');
    EXPECT_EQ(normaliseArtwork(atCap), atCap);
    EXPECT_EQ(normaliseArtwork(atCap + "A"), std::nullopt);
    EXPECT_TRUE(normaliseArtwork("data:image/jpeg;base64,/9j/4A==").has_value());
    EXPECT_TRUE(normaliseArtwork("data:image/webp;base64,UklGR+/=").has_value());
    for (const char* refused :
         {"data:image/gif;base64,R0lGOD", "data:image/png;base64,", "data:image/png;base64,ab cd",
          "DATA:image/png;base64,AAAA", "data:image/svg+xml;base64,PHN2Zz4=", "javascript:alert(1)",
          " data:image/png;base64,AAAA"}) {
        EXPECT_EQ(normaliseArtwork(refused), std::nullopt) << refused;
    }
    EXPECT_EQ(normaliseArtwork(Json(12)), std::nullopt);
}

TEST(AbbreviateKey, FirstAndLastFourOfTheAlphanumerics) {
    EXPECT_EQ(abbreviateKey("abcd1234efgh"), "ABCD\u00B7EFGH");
    EXPECT_EQ(abbreviateKey("ab-cd:12_34/ef.gh"), "ABCD\u00B7EFGH");
    EXPECT_EQ(abbreviateKey("abc1234"), "");
    EXPECT_EQ(abbreviateKey("\u00E9\u00E9\u00E9abcd1234"), "ABCD\u00B71234");
    EXPECT_EQ(abbreviateKey(""), "");
}

TEST(EditionId, IsFnv1aOfTheTokenUnits) {
    EXPECT_EQ(editionId("abc"), "ed-1a47e90b");
    EXPECT_EQ(editionId(""), "ed-811c9dc5");
}

// ---------------------------------------------------------------------------------------------

std::string sealedToken() {
    return engine::sealMoment(engine::defaultRecipeJson());
}

EditionError openFailure(const ParsedEdition& edition) {
    try {
        openEdition(edition);
    } catch (const EditionError& error) {
        return error;
    }
    ADD_FAILURE() << "opened";
    return EditionError("none", "none");
}

TEST(OpenEdition, OpensATokenSealedByThisEngine) {
    const ParsedEdition edition = parseEdition(
        text(wrapper({{"token", sealedToken()}, {"presentation", {{"authorKey", "key-1"}}}})));
    const OpenedEdition opened = openEdition(edition);
    EXPECT_EQ(opened.recipe["v"], 2);
    EXPECT_EQ(opened.recipe["cutoff"], engine::defaultRecipeJson()["cutoff"]);
    EXPECT_EQ(opened.by, "key-1");  // the stamp names nobody, so the presentation's key
}

TEST(OpenEdition, StampedKeyWinsOverThePresentation) {
    const std::string token = engine::sealMoment(engine::defaultRecipeJson(),
                                                 {.sealed = 1, .space = nullptr, .by = "sealer"});
    const ParsedEdition edition =
        parseEdition(text(wrapper({{"token", token}, {"presentation", {{"authorKey", "other"}}}})));
    EXPECT_EQ(openEdition(edition).by, "sealer");
}

TEST(OpenEdition, AnotherEnginesTokenIsIncompatible) {
    Json recipe = engine::defaultRecipeJson();
    recipe["m"] = {{"engine", {{"name", "QX-02"}, {"version", "9.0.0"}, {"hash", "deadbeef"}}}};
    const ParsedEdition edition =
        parseEdition(text(wrapper({{"token", engine::encodeToken(recipe)}})));
    const EditionError error = openFailure(edition);
    EXPECT_EQ(error.code(), "incompatible");
    EXPECT_STREQ(error.what(),
                 "This Edition needs a different version of TOVU to play exactly as it was made.");
    EXPECT_EQ(error.detail()["sealed"]["hash"], "deadbeef");
    EXPECT_EQ(error.detail()["current"],
              (Json{{"name", engine::ENGINE_NAME}, {"version", engine::ENGINE_VERSION}}));
}

TEST(OpenEdition, AMismatchWithoutPinReportsTheWrappersClaim) {
    const std::string token = engine::encodeToken(engine::defaultRecipeJson());  // no stamp
    const ParsedEdition edition = parseEdition(
        text(wrapper({{"token", token}, {"engine", {{"name", "QX-01"}, {"version", "1.0"}}}})));
    const EditionError error = openFailure(edition);
    EXPECT_EQ(error.code(), "incompatible");
    EXPECT_EQ(error.detail()["sealed"],
              (Json{{"name", "QX-01"}, {"version", "1.0"}, {"hash", ""}}));

    const ParsedEdition unclaimed = parseEdition(text(wrapper({{"token", token}})));
    EXPECT_TRUE(openFailure(unclaimed).detail()["sealed"].is_null());
}

TEST(OpenEdition, AnUndecodableTokenIsCorrupt) {
    for (const std::string& token :
         {SIXTEEN + "!", std::string("eyJ2IjoyfQabcdefghij"),
          engine::encodeToken(Json{{"v", 2}, {"note", "shaped like no recipe"}})}) {
        const EditionError error = openFailure(parseEdition(text(wrapper({{"token", token}}))));
        EXPECT_EQ(error.code(), "corrupt") << token;
        EXPECT_STREQ(error.what(), "This Edition could not be opened safely.");
        EXPECT_TRUE(error.detail().is_null());
    }
}

}  // namespace
}  // namespace tovu::model
