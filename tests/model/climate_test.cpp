/*
 * Tests the climate model end to end. normaliseClimate turns an optional JSON block into a status
 * (absent, valid or invalid) plus a climate, and falls back to NEUTRAL_CLIMATE whole on any fault.
 * createClimateVisualContext derives an ordered list of CSS variable texts and their unrounded
 * values from a climate or a JSON block, and applyClimateVisualContext writes that list to a style
 * target. The expected texts are fixed tables compared position by position, so the variable order
 * and every formula are pinned together. The last tests pin the text helpers toFixed, mixColours,
 * alphaColour and contrastRatio, which the written values depend on.
 */
#include "model/climate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace tovu::model {
namespace {

using core::Json;

// The "threshold" reference climate as JSON: a known-valid base that the violation tests change
// one key at a time.
Json thresholdJson() {
    return climateToJson(playerV1Climate("threshold"));
}

// Passes the address because normaliseClimate takes a pointer, where nullptr means the block is
// absent.
NormalisedClimate normalise(const Json& input) {
    return normaliseClimate(&input);
}

TEST(NormaliseClimate, AbsentNullAndVersionlessBlocks) {
    // A null pointer is Absent, while a JSON null (listed below) is InvalidFallback; both give the
    // neutral climate.
    EXPECT_EQ(normaliseClimate(nullptr).status, ClimateStatus::Absent);
    EXPECT_EQ(normaliseClimate(nullptr).climate, NEUTRAL_CLIMATE);
    // Non-objects, objects without v, and a v that is a string, a bool or 2 are all rejected; only
    // the number 1 passes.
    for (const Json& input :
         {Json(nullptr), Json::array(), Json("climate"), Json::object(), Json{{"v", nullptr}},
          Json{{"v", "1"}}, Json{{"v", true}}, Json{{"v", 2}}}) {
        const NormalisedClimate result = normalise(input);
        EXPECT_EQ(result.status, ClimateStatus::InvalidFallback) << input;
        EXPECT_EQ(result.climate, NEUTRAL_CLIMATE) << input;
    }
}

TEST(NormaliseClimate, OnlyTheVersionIsValidAndNeutral) {
    // A block holding only {"v": 1} is valid, and every field it lacks takes its neutral value.
    const NormalisedClimate result = normalise(Json{{"v", 1}});
    EXPECT_EQ(result.status, ClimateStatus::Valid);
    EXPECT_EQ(result.climate, NEUTRAL_CLIMATE);
    EXPECT_EQ(climateStatusName(result.status), "valid");
}

TEST(NormaliseClimate, AnyViolationFallsBackWhole) {
    // motion is rejected at 1.3 and 0.49 yet accepted at 1.25, so its upper bound lies between
    // 1.25 and 1.3 and its lower bound lies above 0.49. ambient is rejected at −0.01 and accepted
    // at 0. "vessel" is refused as a typographyAccent even though it is a palette role, while
    // "trace" is accepted elsewhere.
    const std::vector<std::pair<std::string, Json>> violations{
        {"motion", 1.3},      {"motion", 0.49},           {"ambient", -0.01},
        {"bloom", "0.5"},     {"grain", nullptr},         {"typographyAccent", "vessel"},
        {"palette", nullptr}, {"palette", Json::array()},
    };
    for (const auto& [key, value] : violations) {
        Json input = thresholdJson();
        input[key] = value;
        const NormalisedClimate result = normalise(input);
        EXPECT_EQ(result.status, ClimateStatus::InvalidFallback) << key << " " << value;
        EXPECT_EQ(result.climate, NEUTRAL_CLIMATE) << key;
    }
    // An accent must be "#" followed by exactly six hex digits. A short value, a missing "#", a
    // non-hex digit, a trailing space and a colour name all fail; lower-case digits pass.
    for (const char* colour : {"#B5613", "B5613A0", "#B5613G", "#b5613a ", "red"}) {
        Json input = thresholdJson();
        input["palette"]["accent"] = colour;
        EXPECT_EQ(normalise(input).status, ClimateStatus::InvalidFallback) << colour;
    }
}

TEST(NormaliseClimate, ReadsPartialBlocksAndUpperCasesColours) {
    // A partial block is still valid. Unknown keys such as "future" and "glow" are ignored, so
    // "nonsense" in glow does no harm, and any missing palette role keeps its neutral colour.
    const Json input{{"v", 1},
                     {"palette", {{"accent", "#b5613a"}, {"glow", "nonsense"}}},
                     {"motion", 1.25},
                     {"ambient", 0},
                     {"future", {{"anything", true}}}};
    const NormalisedClimate result = normalise(input);
    ASSERT_EQ(result.status, ClimateStatus::Valid);
    // The accepted lower-case accent comes back upper-cased.
    EXPECT_EQ(result.climate.palette.accent, "#B5613A");
    EXPECT_EQ(result.climate.palette.vessel, NEUTRAL_CLIMATE.palette.vessel);
    EXPECT_EQ(result.climate.motion, 1.25);
    EXPECT_EQ(result.climate.ambient, 0);
    EXPECT_EQ(result.climate.bloom, NEUTRAL_CLIMATE.bloom);
    EXPECT_EQ(normalise(thresholdJson()).climate, playerV1Climate("threshold"));
}

TEST(PlayerV1Climates, ListedInOrderAndLookedUpById) {
    // The id list runs parallel to the climate list, and each id must sit at the same index as its
    // climate.
    ASSERT_EQ(PLAYER_V1_CLIMATES.size(), PLAYER_V1_CLIMATE_IDS.size());
    for (std::size_t i = 0; i < PLAYER_V1_CLIMATES.size(); ++i) {
        EXPECT_EQ(PLAYER_V1_CLIMATES[i].id, PLAYER_V1_CLIMATE_IDS[i]);
        // Each reference climate survives its own normalisation unchanged.
        const NormalisedClimate result = normalise(climateToJson(PLAYER_V1_CLIMATES[i].climate));
        EXPECT_EQ(result.status, ClimateStatus::Valid);
        EXPECT_EQ(result.climate, PLAYER_V1_CLIMATES[i].climate);
    }
    EXPECT_EQ(playerV1Climate("dream").motion, 1.07);
    // An unknown id throws RangeError, and the message names the id.
    try {
        playerV1Climate("dusk");
        FAIL() << "accepted an unknown id";
    } catch (const core::RangeError& error) {
        EXPECT_STREQ(error.what(), "Unknown Player V1 climate: dusk");
    }
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> names(const ClimateVisualContext& context) {
    std::vector<std::string> out;
    for (const auto& [name, value] : context.css) out.push_back(name);
    return out;
}

std::vector<std::string> values(const ClimateVisualContext& context) {
    std::vector<std::string> out;
    for (const auto& [name, value] : context.css) out.push_back(value);
    return out;
}

// Expected values computed independently (exact decimal arithmetic) from the formulas.
const std::vector<std::string> NEUTRAL_VALUES{"#E7E0D2",
                                              "#171513",
                                              "#28231F",
                                              "#8D7B6A",
                                              "#A96D48",
                                              "#A96D48",
                                              "#E7E0D2",
                                              "rgba(141, 123, 106, 0.240)",
                                              "rgba(141, 123, 106, 0.420)",
                                              "rgba(169, 109, 72, 0.280)",
                                              "rgba(169, 109, 72, 0.340)",
                                              "rgba(169, 109, 72, 0.220)",
                                              "#DBD4C7",
                                              "rgba(23, 21, 19, 0.080)",
                                              "rgba(23, 21, 19, 0.220)",
                                              "rgba(23, 21, 19, 0.720)",
                                              "#141211",
                                              "rgba(231, 224, 210, 0.180)",
                                              "rgba(231, 224, 210, 0.380)",
                                              "rgba(231, 224, 210, 0.420)",
                                              "rgba(231, 224, 210, 0.440)",
                                              "rgba(231, 224, 210, 0.680)",
                                              "rgba(231, 224, 210, 0.880)",
                                              "#483F37",
                                              "#4C433A",
                                              "#463D36",
                                              "#8F5E40",
                                              "#DCCBB9",
                                              "#EDE6D8",
                                              "0.250",
                                              "0.150",
                                              "0.080",
                                              "0.360",
                                              "0.235",
                                              "0.098",
                                              "0.742",
                                              "1.000",
                                              "0.977",
                                              "1.000",
                                              "8.000s",
                                              "1.700s",
                                              "2.400s"};

// Position by position this table covers the same variables as NEUTRAL_VALUES, for the threshold
// climate.
const std::vector<std::string> THRESHOLD_VALUES{"#100A06",
                                                "#000000",
                                                "#E7DEC9",
                                                "#6F6455",
                                                "#B5613A",
                                                "#B5613A",
                                                "#E7DEC9",
                                                "rgba(111, 100, 85, 0.240)",
                                                "rgba(111, 100, 85, 0.420)",
                                                "rgba(181, 97, 58, 0.280)",
                                                "rgba(181, 97, 58, 0.340)",
                                                "rgba(181, 97, 58, 0.220)",
                                                "#0F0906",
                                                "rgba(0, 0, 0, 0.080)",
                                                "rgba(0, 0, 0, 0.220)",
                                                "rgba(0, 0, 0, 0.720)",
                                                "#000000",
                                                "rgba(231, 222, 201, 0.180)",
                                                "rgba(231, 222, 201, 0.380)",
                                                "rgba(231, 222, 201, 0.420)",
                                                "rgba(231, 222, 201, 0.440)",
                                                "rgba(231, 222, 201, 0.680)",
                                                "rgba(231, 222, 201, 0.880)",
                                                "#C1B7A4",
                                                "#BCB29F",
                                                "#C3B9A6",
                                                "#BF7A57",
                                                "#2E1A0F",
                                                "#9B948B",
                                                "0.460",
                                                "0.620",
                                                "0.220",
                                                "0.511",
                                                "0.332",
                                                "0.217",
                                                "0.874",
                                                "1.084",
                                                "1.062",
                                                "0.900",
                                                "8.889s",
                                                "1.889s",
                                                "2.667s"};

TEST(ClimateVisualContext, NeutralVariablesInListOrder) {
    // A default context is neutral: its names follow CLIMATE_VISUAL_CSS_VARIABLES in order and its
    // type accent is "accent".
    const ClimateVisualContext context = createClimateVisualContext();
    EXPECT_THAT(names(context), testing::ElementsAreArray(CLIMATE_VISUAL_CSS_VARIABLES));
    EXPECT_THAT(values(context), testing::ElementsAreArray(NEUTRAL_VALUES));
    EXPECT_EQ(context.palette, NEUTRAL_CLIMATE.palette);
    EXPECT_EQ(context.typographyAccent, "accent");
}

TEST(ClimateVisualContext, ThresholdVariables) {
    // A typed climate and its JSON form must give identical output.
    EXPECT_THAT(values(createClimateVisualContext(playerV1Climate("threshold"))),
                testing::ElementsAreArray(THRESHOLD_VALUES));
    EXPECT_THAT(values(createClimateVisualContext(thresholdJson())),
                testing::ElementsAreArray(THRESHOLD_VALUES));
}

TEST(ClimateVisualContext, IncompleteOrUnnormalisedClimatesGiveTheNeutralContext) {
    // When built from JSON, the context needs a complete block in canonical form. A lower-case
    // accent, a missing ink, a missing motion, a bare {"v": 1} and null all give the neutral
    // context, even where normaliseClimate itself reports Valid.
    Json lower = thresholdJson();
    lower["palette"]["accent"] = "#b5613a";
    Json partial = thresholdJson();
    partial["palette"].erase("ink");
    Json noMotion = thresholdJson();
    noMotion.erase("motion");
    for (const Json& input : {lower, partial, noMotion, Json{{"v", 1}}, Json(nullptr)}) {
        EXPECT_THAT(values(createClimateVisualContext(input)),
                    testing::ElementsAreArray(NEUTRAL_VALUES))
            << input;
    }
    // Typed climates get the same treatment: a lower-case trace colour or a NaN grain both fall
    // back to neutral.
    Climate typed = playerV1Climate("threshold");
    typed.palette.trace = "#6f6455";
    EXPECT_THAT(values(createClimateVisualContext(typed)),
                testing::ElementsAreArray(NEUTRAL_VALUES));
    typed = playerV1Climate("threshold");
    typed.grain = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THAT(values(createClimateVisualContext(typed)),
                testing::ElementsAreArray(NEUTRAL_VALUES));
}

// What draws with the context takes its values, not its text: the same shades, unrounded.
TEST(ClimateVisualContext, ValuesAreTheShadesTheTextWrites) {
    const ClimateVisualValues v = createClimateVisualContext(playerV1Climate("threshold")).values;
    EXPECT_EQ(v.field, (ContextColour{0, 0, 0, 1}));
    EXPECT_EQ(v.portalInk, (ContextColour{0xE7, 0xDE, 0xC9, 1}));  // "#E7DEC9"
    EXPECT_EQ(v.hair, (ContextColour{0x6F, 0x64, 0x55, 0.24}));    // "rgba(111, 100, 85, 0.240)"
    EXPECT_EQ(v.stage, (ContextColour{15, 9, 6, 1}));              // round(16 × 0.94) …
    EXPECT_EQ(v.daylight, (ContextColour{0x9B, 0x94, 0x8B, 1}));   // "#9B948B"
    EXPECT_EQ(v.accentA34, (ContextColour{0xB5, 0x61, 0x3A, 0.34}));
    // The value is kept unrounded at 0.8736; only the text rounds it to three places.
    EXPECT_DOUBLE_EQ(v.bloomStandby, 0.70 + 0.28 * 0.62);  // written "0.874"
    // 0.90 + 0.40·0.46 = 1.084, which matches the written "1.084" in the threshold table.
    EXPECT_DOUBLE_EQ(v.saturation, 0.90 + 0.40 * 0.46);
    // 8 / 0.9 = 8.888…; the text writes it to three decimals with an "s" suffix.
    EXPECT_DOUBLE_EQ(v.breath, 8 / 0.9);  // written "8.889s"
}

TEST(ClimateVisualContext, PortalInkIsTheRoleWithTheBestContrast) {
    Climate climate = NEUTRAL_CLIMATE;
    // Each palette sets one black or white entry among greys, and the expected portal ink is the
    // entry with the most contrast against it: white against black, then #F0F0F0 rather than
    // #101010 against black.
    climate.palette = {"#808080", "#000000", "#808080", "#FFFFFF", "#FFFFFF"};
    EXPECT_EQ(createClimateVisualContext(climate).cssValue("--pl-portal-ink"), "#FFFFFF");
    climate.palette = {"#F0F0F0", "#000000", "#F0F0F0", "#101010", "#101010"};
    // Setting typographyAccent to "trace" makes --pl-type-accent take the trace colour, #101010
    // here.
    climate.typographyAccent = "trace";
    const ClimateVisualContext context = createClimateVisualContext(climate);
    EXPECT_EQ(context.cssValue("--pl-portal-ink"), "#F0F0F0");
    EXPECT_EQ(context.cssValue("--pl-type-accent"), "#101010");
    // A light field: the darkest role reads best.
    climate.palette = {"#FAFAFA", "#FFFFFF", "#111111", "#777777", "#999999"};
    EXPECT_EQ(createClimateVisualContext(climate).cssValue("--pl-portal-ink"), "#111111");
}

TEST(ClimateVisualContext, AppliedInListOrderAndNeutralWhenEmpty) {
    // The recorder keeps only the names, so the test checks the order of the writes and takes the
    // values from the returned context.
    struct Recorder : ClimateStyleTarget {
        std::vector<std::string> names;
        void setStyleProperty(std::string_view name, std::string_view) override {
            names.emplace_back(name);
        }
    } target;
    // An empty context is replaced by the neutral one; that is both written to the target and
    // returned.
    const ClimateVisualContext used = applyClimateVisualContext(target, ClimateVisualContext{});
    EXPECT_THAT(target.names, testing::ElementsAreArray(CLIMATE_VISUAL_CSS_VARIABLES));
    EXPECT_THAT(values(used), testing::ElementsAreArray(NEUTRAL_VALUES));
}

TEST(ToFixed, RoundsTheExactDecimalValueHalvesAwayFromZero) {
    struct Case {
        double value;
        int digits;
        const char* expected;
    };
    // The cases cover an exact binary tie that rounds up, a stored value just below a tie that
    // rounds down, negative ties rounded away from zero, a tiny negative that keeps "-0.000" while
    // −0.0 gives "0.000", a carry from 9.9996 to "10.000", and the switch to exponent form at
    // 1e21.
    for (const Case& c :
         {Case{0.0625, 3, "0.063"},  // an exact tie goes up
          Case{1.0005, 3, "1.000"},  // 1.0005 is stored just below the tie
          Case{2.5, 0, "3"}, Case{-2.5, 0, "-3"}, Case{-0.0001, 3, "-0.000"},
          Case{-0.0, 3, "0.000"}, Case{9.9996, 3, "10.000"}, Case{-1.9382, 1, "-1.9"},
          Case{1e21, 2, "1e+21"}, Case{123.456, 0, "123"}}) {
        EXPECT_EQ(toFixed(c.value, c.digits), c.expected) << c.value;
    }
}

TEST(ColourText, MixesRoundHalvesUp) {
    // 0x01 × 0.5 + 0x00 × 0.5 = 0.5 → 1 on every channel.
    EXPECT_EQ(mixColours("#010101", 0.5, "#000000"), "#010101");
    // Red: 0xFF·0.25 = 63.75, which rounds to 64 = 0x40. Blue: 0xFF·0.75 = 191.25, which rounds to
    // 191 = 0xBF.
    EXPECT_EQ(mixColours("#FF0000", 0.25, "#0000FF"), "#4000BF");
    // The channels 0x0A, 0x0B and 0x0C are written in decimal, and alpha is written with three
    // decimals.
    EXPECT_EQ(alphaColour("#0A0B0C", 0.5), "rgba(10, 11, 12, 0.500)");
    // Black against white gives the maximum ratio of exactly 21.
    EXPECT_DOUBLE_EQ(contrastRatio("#000000", "#FFFFFF"), 21.0);
}

}  // namespace
}  // namespace tovu::model
