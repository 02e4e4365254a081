/*
 * Checks the shipped Threshold edition asset. Its bytes must equal what thresholdEditionText
 * generates. Parsed, it must carry the expected version, seal time, engine hash, presentation and
 * climate. Opening it and planning its recipe must yield the expected suite, breath, sculpt and
 * instrument choices, while the session options it does not set stay absent. All three tests read
 * the same file under TOVU_ASSETS_DIR.
 */
#include "model/threshold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/edition.h"

namespace tovu::model {
namespace {

const std::string SHIPPED = std::string(TOVU_ASSETS_DIR) + "/editions/Threshold.tovu";

std::string readFile(const std::string& path) {
    // Binary mode keeps line endings untranslated, so the comparison with the generator is byte
    // for byte. A file that cannot be opened yields an empty string rather than an exception.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Threshold, ShippedFileIsWhatTheGeneratorWrites) {
    const std::string shipped = readFile(SHIPPED);
    // Asserting first reports a missing asset as such rather than as a content mismatch.
    ASSERT_FALSE(shipped.empty()) << SHIPPED;
    EXPECT_EQ(shipped, thresholdEditionText())
        << "regenerate with: make_threshold assets/editions/Threshold.tovu";
}

TEST(Threshold, ShippedFileOpensStrictlyWithItsPresentationAndClimate) {
    const ParsedEdition edition = parseEdition(readFile(SHIPPED), "Threshold.tovu");
    EXPECT_EQ(edition.documentVersion, 2);
    EXPECT_EQ(edition.sealedAt, THRESHOLD_SEALED_AT);
    ASSERT_TRUE(edition.engineClaim.has_value());
    // The claimed hash must equal the current engine pin, so this test fails whenever the pin
    // changes until the asset is regenerated.
    EXPECT_EQ(edition.engineClaim->hash, engine::enginePinJson()["hash"].get<std::string>());
    const Presentation& p = edition.presentation;
    EXPECT_EQ(p.title, "Threshold");
    EXPECT_FALSE(p.author.empty());
    EXPECT_EQ(p.authorKey, "");
    EXPECT_EQ(p.description, "The opening field. Hold under the arrival and the first settling.");
    EXPECT_EQ(p.edition, "Night Practice");
    EXPECT_EQ(p.practice, "yoga-nidra");
    EXPECT_EQ(p.sequence, 1);
    EXPECT_EQ(p.duration, 0);
    EXPECT_EQ(edition.climateStatus, ClimateStatus::Valid);
    EXPECT_EQ(edition.climate, playerV1Climate("threshold"));

    const OpenedEdition opened = openEdition(edition);
    EXPECT_EQ(opened.by, "");
    EXPECT_EQ(opened.recipe["name"], "Threshold");
}

// What applying it does: the sounding choices are taken, and the values that are no setting
// at all leave the instrument as it was.
TEST(Threshold, RecipeAppliesAsTheDefaultEditionShould) {
    const OpenedEdition opened = openEdition(parseEdition(readFile(SHIPPED)));
    const engine::ApplyPlan plan = engine::planApply(opened.recipe);
    ASSERT_TRUE(plan.suite.has_value());
    EXPECT_EQ(plan.suite->id, "noct-2");
    EXPECT_EQ(plan.suite->clock, engine::SuiteClock::breath());
    EXPECT_EQ(plan.suite->chord, 0);
    // The plan's breath is compared as a whole triple rather than member by member.
    EXPECT_EQ(plan.breath, (engine::BreathRatio{5, 0, 9}));
    EXPECT_EQ(plan.complexity, 2);
    EXPECT_EQ(plan.suiteWave, "prophet");
    ASSERT_TRUE(plan.sculpt.has_value());
    EXPECT_EQ(plan.sculpt->size(), 4u);
    EXPECT_EQ(plan.lens, 3);
    EXPECT_EQ(plan.playedInstrument, "prophet1");
    // These checks require the optional choices to stay unset, so applying the recipe leaves the
    // instrument's current play mode, séance and cycle untouched.
    EXPECT_FALSE(plan.playMode.has_value());
    EXPECT_FALSE(plan.seance.protocol.has_value());
    EXPECT_FALSE(plan.seance.minutes.has_value());
    EXPECT_FALSE(plan.cycle.has_value());
}

}  // namespace
}  // namespace tovu::model
