// The played instruments on the `tovu eval` door: argument names, answers and failure classes.
#include <gtest/gtest.h>

#include <string>

#include "cli/eval.h"
#include "core/json.h"

namespace tovu::cli {
namespace {

// gtest builds a fresh fixture for each TEST_F, so each test gets its own registry with only the
// played operations registered.
class PlayedEval : public ::testing::Test {
  protected:
    PlayedEval() { registerPlayedOps(registry); }

    // Goes through the text form that callers use: the request is written as one JSON line and the
    // reply line is parsed back. A reply carries either "ok" with the value or "error" with a
    // message.
    Json answer(const std::string& fn, const Json& args) const {
        const Json request = Json{{"fn", fn}, {"args", args}};
        return core::parseJson(registry.answerLine(core::toJsonText(request)));
    }

    EvalRegistry registry;
};

TEST_F(PlayedEval, RegistryAnswers) {
    // 261.6255653 Hz is MIDI 60; the rate is that pitch over the anchor's own, about 261.63 /
    // 262.46 = 0.99682.
    const Json r = answer("resolveMaterial", {{"material", "steinway"}, {"hz", 261.6255653}})["ok"];
    EXPECT_EQ(r["anchor"], "steinway_c4");
    EXPECT_EQ(r["file"], "steinway_c4.ogg");
    EXPECT_NEAR(r["rate"].get<double>(), 0.99682, 5e-6);
    EXPECT_EQ(r["loop"], false);
    EXPECT_EQ(r["loopSeconds"], 0);
    // An unknown material comes back as an error object in the reply rather than escaping as an
    // exception.
    const Json unknown = answer("resolveMaterial", {{"material", "organ"}, {"hz", 100}});
    EXPECT_EQ(unknown["error"]["message"], "unknown material: organ");
    EXPECT_EQ(answer("nearestAnchor", {{"material", "prophet2"}, {"hz", 130}})["ok"],
              "prophet2_basmed");
    EXPECT_EQ(answer("trimGain", {{"db", 0}})["ok"], 1);
    const Json list = answer("playedInstruments", Json::object())["ok"];
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(
        list[4],
        Json({{"id", "prophet1"}, {"label", "PROPHET I"}, {"short", "P I"}, {"kind", "material"}}));
    // Key 'a' is ladder index 10, MIDI 73 on the 136.1 Hz carrier; octave 1 adds 12, giving 85.
    EXPECT_EQ(answer("playKeyNote", {{"key", "a"}, {"voiceA", 136.1}, {"octave", 1}})["ok"],
              Json({{"index", 10}, {"note", 85}}));
    EXPECT_TRUE(answer("playKeyNote", {{"key", "w"}, {"voiceA", 136.1}})["ok"].is_null());
}

TEST_F(PlayedEval, ControllerReplay) {
    const Json ops = Json::parse(R"([
        {"op": "setMode", "mode": "chords"},
        {"op": "setChord", "offsets": [0, 4, 7]},
        {"op": "noteOn", "owner": "kbd:q", "note": 60, "velocity": 2},
        {"op": "noteOn", "owner": "kbd:s", "note": 62},
        {"op": "noteOff", "owner": "kbd:q"},
        {"op": "setInstrument", "id": "organ"},
        {"op": "loopBars", "bars": 6}
    ])");
    // One entry comes back for each op, in order, with its result and the engine calls it made.
    const Json out = answer("playController", {{"ceiling", 4}, {"ops", ops}})["ok"];
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0]["result"], Json({{"ok", true}, {"mode", "chords"}, {"reason", nullptr}}));
    EXPECT_EQ(out[2]["result"]["voices"].size(), 3u);
    // The velocity of 2 reaches the engine as 1, and the voice id is the owner, then the group
    // counter, then the voice index.
    EXPECT_EQ(out[2]["calls"][0],
              Json({{"call", "playedNoteOn"}, {"id", "kbd:q:1:0"}, {"note", 60}, {"velocity", 1}}));
    // The second key needs 3 more voices under a ceiling of 4: the first group goes whole.
    EXPECT_EQ(out[3]["calls"].size(), 6u);
    EXPECT_EQ(out[3]["held"].size(), 3u);
    // kbd:q's group was already released whole to make room for kbd:s, so its note-off finds
    // nothing.
    EXPECT_EQ(out[4]["result"], false);
    EXPECT_EQ(out[5]["result"]["reason"], "unknown instrument");
    EXPECT_EQ(out[6]["result"],
              Json({{"ok", false}, {"bars", 6}, {"reason", "loop length must be 4 or 8 bars"}}));
}

}  // namespace
}  // namespace tovu::cli
