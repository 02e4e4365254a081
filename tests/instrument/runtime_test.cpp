#include "instrument/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instrument/scope.h"

namespace tovu::instrument {
namespace {

TEST(SurfaceResolver, PlayerIsTheOnlySurfaceOfThisBuildAndIsMemoised) {
    SurfaceResolver resolver;
    EXPECT_FALSE(resolver.resolvedMode().has_value());
    EXPECT_TRUE(resolver.isPlayer());
    EXPECT_EQ(resolver.appMode(), Surface::player);
    EXPECT_EQ(resolver.resolvedMode(), Surface::player);
    resolver.invalidateMode();
    EXPECT_FALSE(resolver.resolvedMode().has_value());
}

TEST(RuntimeProfile, DesktopQueryNeverChangesTheProfileByItself) {
    struct Case {
        std::optional<Surface> resolved;
        const char* search;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {Surface::player, "", "player"},
        {Surface::player, "?profile=full", "player"},
        {Surface::player, "?profile=web-demo", "player"},
        {std::nullopt, "", "full"},
        {std::nullopt, "?profile=web-demo", "full"},
        {std::nullopt, "?a=1&profile=player", "player"},
        {Surface::studio, "?profile=bogus", "full"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runtimeProfile(c.resolved, c.search).id, c.expected) << c.search;
}

TEST(RuntimeProfile, ParseAcceptsOnlyTheThreeIds) {
    EXPECT_EQ(parseProfile("?profile=web-demo"), "web-demo");
    EXPECT_EQ(parseProfile("profile=full"), "full");
    EXPECT_FALSE(parseProfile("?profile=Player").has_value());
    EXPECT_FALSE(parseProfile("?profiles=player").has_value());
    EXPECT_FALSE(parseProfile("").has_value());
}

TEST(RuntimeProfile, CapabilitiesAndAllowlists) {
    const Profile& player = PROFILES().at("player");
    const Profile& demo = PROFILES().at("web-demo");
    const Profile& full = PROFILES().at("full");
    EXPECT_TRUE(hasCapability(player, "documentRead"));
    EXPECT_TRUE(hasCapability(player, "fileAssociations"));
    EXPECT_FALSE(hasCapability(player, "mixExport"));
    EXPECT_FALSE(hasCapability(player, "noSuchCapability"));
    EXPECT_TRUE(hasCapability(full, "completeInstrument"));
    EXPECT_FALSE(hasCapability(demo, "documentRead"));

    EXPECT_TRUE(sessionAllowedForProfile(demo, "cf-aube", {"dawn-chorus"}));
    EXPECT_FALSE(sessionAllowedForProfile(demo, "cf-aube", {"dawn-chorus", "city-hum"}));
    EXPECT_FALSE(sessionAllowedForProfile(demo, "elsewhere", {}));
    EXPECT_TRUE(sessionAllowedForProfile(player, "elsewhere", {"city-hum"}));
    // The player must reproduce whatever an Edition sealed: nothing withheld.
    const std::vector<std::string> instruments{"prophet1", "steinway", "glass"};
    EXPECT_EQ(instrumentsForProfile(player, instruments), instruments);
    EXPECT_EQ(instrumentsForProfile(demo, instruments), (std::vector<std::string>{"glass"}));
}

TEST(Scope, IdleLineBreathesWithTheBreathValue) {
    const auto still = idleScopeTrace(630, 64, 1234, 0.0);
    ASSERT_EQ(still.size(), 64u);
    for (const auto& p : still) EXPECT_DOUBLE_EQ(p.y, 32);
    EXPECT_DOUBLE_EQ(still.back().x, 630);
    const auto full = idleScopeTrace(630, 64, 0, 1.0);
    EXPECT_NEAR(full[3].y, 32 + std::sin(1.5) * 1.5, 1e-12);
}

TEST(Scope, WaveformTakesEverySecondSample) {
    std::vector<float> waveform(2048, 0.0f);
    waveform[2 * 100] = 1.0f;
    waveform[2 * 100 + 1] = -1.0f;  // odd samples are never plotted
    const auto points = waveformScopeTrace(511, 100, waveform);
    ASSERT_EQ(points.size(), 512u);
    EXPECT_DOUBLE_EQ(points[100].x, 100);
    EXPECT_DOUBLE_EQ(points[100].y, 50 - 42);
    EXPECT_DOUBLE_EQ(points[101].y, 50);
}

}  // namespace
}  // namespace tovu::instrument

#include "instrument/automation.h"

namespace tovu::instrument {
namespace {

TEST(Automation, AnswersEveryRequestWithoutThrowing) {
    Automation automation;
    automation.add("echo",
                   [](const Automation::Json& r) { return r.value("value", Automation::Json()); });
    automation.add("fail", [](const Automation::Json&) -> Automation::Json {
        throw std::runtime_error("nothing to open");
    });
    EXPECT_EQ(automation.answer({{"op", "echo"}, {"value", 3}}), (Automation::Json{{"ok", 3}}));
    EXPECT_EQ(automation.answer({{"op", "fail"}})["error"], "nothing to open");
    EXPECT_EQ(automation.answer({{"op", "nope"}})["error"], "unknown op: nope");
    EXPECT_TRUE(automation.answer(Automation::Json::array()).contains("error"));
    EXPECT_TRUE(automation.answer({{"op", 5}}).contains("error"));
}

}  // namespace
}  // namespace tovu::instrument
