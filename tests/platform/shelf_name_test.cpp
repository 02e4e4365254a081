#include <gtest/gtest.h>

#include <set>

#include "core/text.h"
#include "platform/shelf_name.h"

namespace tovu::platform {
namespace {

TEST(SanitiseShelfName, MakesEveryNameSafe) {
    const std::pair<std::string, std::string> CASES[] = {
        {"Night: 1/2?.tovu", "2-.tovu"},
        {"Night: 1.tovu", "Night- 1.tovu"},
        {"a\\b\\c.tovu", "c.tovu"},
        {"a<b>c:d\"e|f?g*h.tovu", "a-b-c-d-e-f-g-h.tovu"},
        {std::string("a\tb\x01"
                     "c\x1f.tovu"),
         "a-b-c-.tovu"},
        {std::string("nul\0byte", 8), "nul-byte"},
        {"del\x7f kept", "del\x7f kept"},
        {"con.tovu", "_con.tovu"},
        {"Con", "_Con"},
        {"COM1.txt", "_COM1.txt"},
        {"lpt9", "_lpt9"},
        {"nul.tar.gz", "_nul.tar.gz"},
        {"AUX", "_AUX"},
        {"console.tovu", "console.tovu"},
        {"COM10", "COM10"},
        {"LPT0", "LPT0"},
        {"a. . .", "a"},
        {"....", "untitled"},
        {"", "untitled"},
        {"x/", "untitled"},
        {"  . ", "untitled"},
        // Cut to 120 bytes where no character starts after the first byte: not the folder "."
        {"." + std::string(200, '\xA4'), "untitled"},
        {std::string(200, '\xA4'), "untitled"},
        {"x. " + std::string(200, '\xA4'), "x"},
        {"caf\xC3\xA9 \xE2\x80\x94 night.tovu", "caf\xC3\xA9 \xE2\x80\x94 night.tovu"},
    };
    for (const auto& [name, expected] : CASES) {
        EXPECT_EQ(sanitiseShelfName(name), expected) << name;
    }
}

TEST(SanitiseShelfName, CutsLongNamesTo120BytesKeepingTheExtension) {
    const std::string longName = std::string(200, 'n') + ".tovu";
    EXPECT_EQ(sanitiseShelfName(longName), std::string(115, 'n') + ".tovu");

    const std::string exactly120 = std::string(115, 'k') + ".tovu";
    EXPECT_EQ(sanitiseShelfName(exactly120), exactly120);

    EXPECT_EQ(sanitiseShelfName(std::string(121, 'z')), std::string(119, 'z'));
}

TEST(SanitiseShelfName, LongNamesNeverSplitACharacterOrExceedTheLimit) {
    std::string stem;
    for (int i = 0; i < 100; ++i) stem += "\xC3\xA9";  // 'é', two bytes each
    const std::string result = sanitiseShelfName(stem + ".tovu");
    EXPECT_LE(result.size(), SHELF_NAME_MAX_BYTES);
    EXPECT_TRUE(core::isWellFormedUtf8(result));
    EXPECT_TRUE(result.ends_with(".tovu"));
    EXPECT_EQ(result.size(), 57 * 2 + 5u);
}

TEST(SanitiseShelfName, AnExtensionWithNoRoomLeftIsCutWithTheName) {
    const std::string result = sanitiseShelfName("a." + std::string(130, 'x'));
    EXPECT_EQ(result, "a." + std::string(117, 'x'));
    EXPECT_FALSE(result.starts_with('.')) << "a cut name must not become a hidden file";
}

TEST(ChooseShelfName, NumbersTheStemUntilANameIsFree) {
    struct Case {
        const char* raw;
        std::set<std::string> existing;
        bool overwrite;
        const char* name;
        bool renamed;
    };
    const Case CASES[] = {
        {"x.tovu", {}, false, "x.tovu", false},
        {"x.tovu", {"x.tovu"}, false, "x-2.tovu", true},
        {"x.tovu", {"x.tovu", "x-2.tovu"}, false, "x-3.tovu", true},
        {"x.tovu", {"x.tovu"}, true, "x.tovu", false},
        {"notes", {"notes"}, false, "notes-2", true},
        {"a.tar.gz", {"a.tar.gz"}, false, "a.tar-2.gz", true},
        {".tovu", {".tovu"}, false, "untitled-2.tovu", true},
        {"dir/x.tovu", {}, false, "x.tovu", false},  // sanitised only: not "renamed"
        {"Night?.tovu", {"Night-.tovu"}, false, "Night--2.tovu", true},
    };
    for (const Case& c : CASES) {
        const auto taken = [&c](const std::string& name) { return c.existing.count(name) != 0; };
        const std::optional<ShelfNameChoice> choice = chooseShelfName(c.raw, taken, c.overwrite);
        ASSERT_TRUE(choice) << c.raw;
        EXPECT_EQ(choice->name, c.name) << c.raw;
        EXPECT_EQ(choice->renamed, c.renamed) << c.raw;
    }
}

TEST(ChooseShelfName, GivesUpRatherThanReplaceWhenEveryNumberIsTaken) {
    int asked = 0;
    const auto everythingTaken = [&asked](const std::string&) {
        ++asked;
        return true;
    };
    EXPECT_EQ(chooseShelfName("x.tovu", everythingTaken, false), std::nullopt);
    EXPECT_EQ(asked, SHELF_NAME_MAX_NUMBER);  // the name itself, then 2 .. 9999
    const auto lastFree = [](const std::string& name) { return name != "x-9999.tovu"; };
    EXPECT_EQ(chooseShelfName("x.tovu", lastFree, false)->name, "x-9999.tovu");
}

}  // namespace
}  // namespace tovu::platform
