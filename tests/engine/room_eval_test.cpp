// The authored rooms on the `tovu eval` door: argument names, answers and failure classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/eval.h"
#include "core/json.h"
#include "engine/room/room.h"
#include "engine/room/room_compile.h"

namespace tovu::cli {
namespace {

using ::testing::StartsWith;

class RoomEval : public ::testing::Test {
  protected:
    // Each test gets a fresh registry with the room operations registered on it.
    RoomEval() { registerRoomOps(registry); }

    // Wraps the call as a {"fn", "args"} object, sends it through answerLine as JSON text and
    // parses the reply, so every answer takes the text path a caller would.
    Json answer(const std::string& fn, const Json& args) const {
        const Json request = Json{{"fn", fn}, {"args", args}};
        return core::parseJson(registry.answerLine(core::toJsonText(request)));
    }

    EvalRegistry registry;
    const Json coast = engine::roomToJson(engine::COPPER_COAST());
};

TEST_F(RoomEval, NormaliseParseAndSerialise) {
    Json messy = coast;
    messy["name"] = "  copper coast ";
    // Normalising trims and upper-cases the name and holds rootHz at 1200, as the expectations
    // below check.
    messy["body"]["rootHz"] = 4000;
    const Json normalised = answer("normaliseRoom", Json{{"room", messy}});
    ASSERT_TRUE(normalised.contains("ok")) << normalised;
    EXPECT_EQ(normalised["ok"]["name"], "COPPER COAST");
    EXPECT_EQ(normalised["ok"]["body"]["rootHz"], 1200);

    const Json text = answer("serializeRoom", Json{{"room", coast}});
    EXPECT_EQ(text["ok"], engine::serializeRoom(engine::COPPER_COAST()));
    // Parsing the serialised text gives back exactly the JSON roomToJson produced, so serialise
    // and parse round-trip.
    EXPECT_EQ(answer("parseRoom", Json{{"text", text["ok"]}})["ok"], coast);
}

TEST_F(RoomEval, FingerprintAndBlueprint) {
    const std::string fingerprint = engine::roomFingerprint(engine::COPPER_COAST());
    EXPECT_EQ(answer("roomFingerprint", Json{{"room", coast}})["ok"], fingerprint);

    const Json blueprint = answer("compileRoom", Json{{"room", coast}})["ok"];
    EXPECT_EQ(blueprint["fingerprint"], fingerprint);
    EXPECT_EQ(blueprint["space"]["dampingHz"], 6436);
    // A brightness of 9 is held at 0.82, and wind keeps its default 0.42; changing handle values
    // leaves the fingerprint unchanged.
    const Json bright =
        answer("compileRoom", Json{{"room", coast}, {"values", Json{{"brightness", 9}}}})["ok"];
    EXPECT_EQ(bright["handles"], (Json{{"brightness", 0.82}, {"wind", 0.42}}));
    EXPECT_EQ(bright["fingerprint"], fingerprint);
}

TEST_F(RoomEval, FailuresCarryTheirClass) {
    // A refusal comes back under "error" with its class and message instead of "ok".
    EXPECT_EQ(answer("normaliseRoom", Json{{"room", 42}}),
              core::parseJson(
                  R"({"error":{"error":"TypeError","message":"A room must be an object."}})"));
    EXPECT_EQ(answer("normaliseRoom", Json::object())["error"]["error"], "TypeError");
    EXPECT_EQ(
        answer("roomFingerprint", Json{{"room", Json::object()}}),
        core::parseJson(R"({"error":{"error":"Error","message":"This is not a TOVU room."}})"));
    // Text that is not JSON fails as a plain Error; only the message's opening is fixed, and the
    // parser's own detail follows it.
    const Json broken = answer("parseRoom", Json{{"text", "{"}});
    EXPECT_EQ(broken["error"]["error"], "Error");
    EXPECT_THAT(broken["error"]["message"].get<std::string>(),
                StartsWith("The room file is not valid JSON: "));
}

}  // namespace
}  // namespace tovu::cli
