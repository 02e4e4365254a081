#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

TEST(LensList, ThirteenLensesInTheirFixedOrder) {
    const char* names[] = {"FIELD",    "TOPOLOGY", "ORBITAL",  "CYMATICS", "NEURAL",
                           "MAGNETIC", "BREATH",   "SPECIMEN", "CONSOLE",  "CYCLE",
                           "CHAIN",    "SPATIAL",  "HANDMADE"};
    ASSERT_EQ(LENSES.size(), 13u);
    for (std::size_t i = 0; i < LENSES.size(); ++i) {
        EXPECT_EQ(LENSES[i].name, names[i]);
        char id[16];
        std::snprintf(id, sizeof id, "L·%02zu", i + 1);
        EXPECT_EQ(LENSES[i].id, id);
        EXPECT_FALSE(LENSES[i].measure.empty());
    }
    EXPECT_EQ(LENSES[CYMATICS_LENS].name, "CYMATICS");
    EXPECT_EQ(LENSES[NEURAL_LENS].name, "NEURAL");
}

TEST(LensList, DigitKeysSkipTheFoldedLens) {
    struct Case {
        char key;
        std::optional<int> lens;
    };
    const Case cases[] = {{'1', 0},         {'4', 3}, {'5', 4}, {'6', std::nullopt},
                          {'7', 6},         {'9', 8}, {'0', 9}, {'a', std::nullopt},
                          {0, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(lensForKey(c.key), c.lens) << c.key;
    EXPECT_TRUE(LENSES[FOLDED_LENS].folded);
}

TEST(LensList, CaptionsAndTruthChips) {
    EXPECT_EQ(captionLine(LENSES[FIELD_LENS]),
              "observing the body’s resonant topology · TRADITION");
    EXPECT_EQ(captionLine(LENSES[6]), "observing temporal coherence · ORIENTATION");
    EXPECT_EQ(chipLine(LENSES[FIELD_LENS]), "COMPOSED + TRADITION + MEASURED");
    EXPECT_EQ(chipLine(LENSES[12]), "MEASURED + COMPOSED");
    EXPECT_EQ(chipLine(LENSES[FOLDED_LENS]), "");  // the footer hides
    EXPECT_EQ(truthChip(TruthChip::Modeled).caveat,
              "a calculated representation — plate model, standing-wave estimate, ratios");
}

TEST(LensList, OnlyTheShapingLensesTakeThePointer) {
    std::set<std::string_view> shaping;
    for (const auto& info : LENSES) {
        if (info.shapes()) shaping.insert(info.name);
    }
    EXPECT_EQ(shaping,
              (std::set<std::string_view>{"CONSOLE", "CYCLE", "CHAIN", "SPATIAL", "HANDMADE"}));
    EXPECT_TRUE(LENSES[7].hooks & HOOK_ALTERNATE);  // SPECIMEN rotates its form
}

TEST(LensList, CreatesOneLensPerEntry) {
    const auto lenses = createLenses(LensOptions{1, 1, 1});
    ASSERT_EQ(lenses.size(), LENSES.size());
    for (std::size_t i = 0; i < lenses.size(); ++i) EXPECT_EQ(&lenses[i]->info(), &LENSES[i]);
}

}  // namespace
}  // namespace tovu::lenses
