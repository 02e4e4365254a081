#include <gtest/gtest.h>

#include "host/document_argument.h"
#include "host/launch.h"
#include "host/tovu_state.h"
#include "temp_folder.h"

namespace tovu::host {
namespace {

using testing::TempFolder;
using testing::writeFile;

TEST(TovuExtension, IsTheFinalComponentsLastDotPartInAnyAsciiCase) {
    const std::pair<const char*, bool> CASES[] = {
        {"A.TOVU", true},      {"x.ToVu", true}, {"/d/e.f/song.tovu", true},
        {"a.tovu.bak", false}, {"a.tov", false}, {"a.tovuu", false},
        {"tovu", false},       {"a.", false},    {"dir.tovu/x", false},
        {"a.tovu/", false},    {"", false},      {"a.t\xC3\xB6vu", false},
    };
    for (const auto& [argument, expected] : CASES) {
        EXPECT_EQ(hasTovuExtension(argument), expected) << argument;
    }
}

class DocumentArgument : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(dir / "A.TOVU", "{}");
        writeFile(dir / "a.tovu.bak", "{}");
        writeFile(dir / "a.tov", "{}");
        std::filesystem::create_directory(dir / "a.tovu");
        writeFile(dir / "-x.tovu", "{}");
        writeFile(dir / "b.tovu", "{}");
        writeFile(dir / "c.tovu", "{}");
        std::filesystem::create_symlink(dir / "b.tovu", dir / "link.tovu");
        std::filesystem::create_symlink(dir / "gone.tovu", dir / "dangling.tovu");
    }
    std::string at(const char* name) const { return (dir / name).string(); }
    TempFolder dir;
};

TEST_F(DocumentArgument, FirstQualifyingArgumentAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> document;
    };
    const Case CASES[] = {
        {{"tovu-player", at("A.TOVU")}, at("A.TOVU")},
        {{"tovu-player", at("a.tovu.bak")}, std::nullopt},
        {{"tovu-player", at("a.tov")}, std::nullopt},
        {{"tovu-player", at("a.tovu")}, std::nullopt},  // a directory never qualifies
        {{"tovu-player", at("b.tovu"), at("c.tovu")}, at("b.tovu")},
        {{"tovu-player", "--audio=null", at("missing.tovu"), at("c.tovu")}, at("c.tovu")},
        {{"tovu-player", at("link.tovu")}, at("link.tovu")},  // links are followed
        {{"tovu-player", at("dangling.tovu")}, std::nullopt},
        {{at("A.TOVU")}, std::nullopt},  // the program path itself is never the document
        {{"tovu-player"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : CASES) {
        EXPECT_EQ(documentArgument(c.arguments), c.document)
            << (c.arguments.size() > 1 ? c.arguments[1] : "(none)");
    }
}

TEST_F(DocumentArgument, DashArgumentsAreSkippedEvenWhenSuchAFileExists) {
    // "-x.tovu" names an existing file relative to the folder, yet is an option.
    EXPECT_EQ(documentArgument({"tovu-player", "-x.tovu"}, dir.path().string()), std::nullopt);
    EXPECT_EQ(documentArgument({"tovu-player", "-x.tovu", "c.tovu"}, dir.path().string()),
              at("c.tovu"));
}

TEST_F(DocumentArgument, RelativeArgumentsResolveAgainstTheGivenWorkingDirectory) {
    EXPECT_EQ(documentArgument({"tovu-player", "b.tovu"}, dir.path().string()), at("b.tovu"));
    EXPECT_EQ(documentArgument({"tovu-player", "b.tovu"}, dir.path().string() + "/"), at("b.tovu"));
    EXPECT_EQ(documentArgument({"tovu-player", at("c.tovu")}, "/elsewhere"), at("c.tovu"));
}

TEST(TovuStateTest, LaunchDocumentIsSetOnceAndTakenOnce) {
    TovuState state;
    EXPECT_EQ(state.takeLaunchDocument(), std::nullopt);
    state.setLaunchDocument("/docs/first.tovu");
    state.setLaunchDocument("/docs/second.tovu");
    EXPECT_EQ(state.takeLaunchDocument(), "/docs/first.tovu");
    EXPECT_EQ(state.takeLaunchDocument(), std::nullopt);
    state.setLaunchDocument("/docs/third.tovu");
    EXPECT_EQ(state.takeLaunchDocument(), std::nullopt);
}

TEST(TovuStateTest, ApprovedPathsCompareAsExactText) {
    TovuState state;
    state.approve("/docs/a.tovu");
    EXPECT_TRUE(state.isApproved("/docs/a.tovu"));
    EXPECT_TRUE(state.isApproved("/elsewhere", "/docs/a.tovu"));
    EXPECT_FALSE(state.isApproved("/docs/./a.tovu"));
    EXPECT_FALSE(state.isApproved("/docs/A.tovu"));
    EXPECT_FALSE(state.isApproved("/docs"));
}

TEST_F(DocumentArgument, FirstLaunchApprovesAndStoresItsDocument) {
    TovuState state;
    EXPECT_EQ(adoptLaunchDocument(state, {"tovu-player", "--reduce-motion", at("A.TOVU")}),
              at("A.TOVU"));
    EXPECT_TRUE(state.isApproved(at("A.TOVU")));
    EXPECT_EQ(state.takeLaunchDocument(), at("A.TOVU"));
}

TEST_F(DocumentArgument, SecondLaunchEmitsOnceAndAlwaysRaises) {
    TovuState state;
    std::vector<std::string> events;
    int raised = 0;
    const auto emit = [&](const std::string& path) { events.push_back(path); };
    const auto raise = [&]() { ++raised; };

    acceptSecondLaunch(state, {{"tovu-player", at("b.tovu"), at("c.tovu")}, "/"}, emit, raise);
    acceptSecondLaunch(state, {{"tovu-player"}, "/"}, emit, raise);
    acceptSecondLaunch(state, {{"tovu-player", at("a.tov")}, "/"}, emit, raise);

    EXPECT_EQ(events, std::vector<std::string>{at("b.tovu")});
    EXPECT_EQ(raised, 3);
    EXPECT_TRUE(state.isApproved(at("b.tovu")));
    EXPECT_FALSE(state.isApproved(at("c.tovu")));
    EXPECT_EQ(state.takeLaunchDocument(), std::nullopt) << "later documents are never stored";
}

}  // namespace
}  // namespace tovu::host
