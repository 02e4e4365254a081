#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

// A recipe (and so every sealed Edition) stores the active lens by its index in this list:
// moving a lens to another index would open every Edition sealed before on another lens.
// The pairs are the published order of the list, one lens per index.
TEST(LensList, TheIndexARecipeStoresKeepsNamingTheSameLens) {
    struct Stored {
        int index;
        std::string_view name;
    };
    const Stored published[] = {
        {0, "FIELD"},    {1, "TOPOLOGY"}, {2, "ORBITAL"},   {3, "CYMATICS"}, {4, "NEURAL"},
        {5, "MAGNETIC"}, {6, "BREATH"},   {7, "SPECIMEN"},  {8, "CONSOLE"},  {9, "CYCLE"},
        {10, "CHAIN"},   {11, "SPATIAL"}, {12, "HANDMADE"},
    };
    ASSERT_EQ(LENSES.size(), std::size(published)) << "every index a recipe may hold names a lens";
    for (const Stored& lens : published) EXPECT_EQ(LENSES[lens.index].name, lens.name);
    EXPECT_EQ(LENSES[FIELD_LENS].name, "FIELD");
    EXPECT_EQ(LENSES[CYMATICS_LENS].name, "CYMATICS");
    EXPECT_EQ(LENSES[NEURAL_LENS].name, "NEURAL");
    EXPECT_EQ(LENSES[FOLDED_LENS].name, "MAGNETIC");
}

// The rail, caption and Player buttons tell lenses apart by id and name; the id is the
// lens's position counted from one ("L·01" … "L·13").
TEST(LensList, IdsAndNamesAreUniqueAndIdsCountFromOne) {
    std::set<std::string_view> ids;
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < LENSES.size(); ++i) {
        const LensInfo& lens = LENSES[i];
        ids.insert(lens.id);
        names.insert(lens.name);
        const std::string_view prefix = "L\xC2\xB7";
        ASSERT_TRUE(lens.id.starts_with(prefix)) << lens.id;
        const std::string_view digits = lens.id.substr(prefix.size());
        ASSERT_EQ(digits.size(), 2u) << lens.id;
        EXPECT_EQ(std::stoi(std::string(digits)), static_cast<int>(i) + 1) << lens.id;
        EXPECT_FALSE(lens.measure.empty()) << lens.name;
        for (char c : lens.name)
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c))) << lens.name;
    }
    EXPECT_EQ(ids.size(), LENSES.size());
    EXPECT_EQ(names.size(), LENSES.size());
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
