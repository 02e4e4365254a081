// The séance, cycle and catalogue operations on the `tovu eval` door, answered as the door
// writes them.
#include <gtest/gtest.h>

#include "cli/eval.h"
#include "core/json.h"

namespace tovu::cli {
namespace {

// Sends one JSON request line to the door and parses the text it answers with; callers then pick
// the "ok" member, or "error" when the request failed.
Json ask(const EvalRegistry& door, const std::string& line) {
    return Json::parse(door.answerLine(line));
}

TEST(SeanceEval, CompositionSeedAndStations) {
    const EvalRegistry door = makeEvalRegistry();
    // With no reading given, the plan uses the default vector shown below; 20 minutes gives the
    // cutoff ramp from time 0 to time 1200.
    const Json plan =
        ask(door, R"({"fn":"composeSeance","args":{"protocol":"descente","minutes":20}})")["ok"];
    ASSERT_EQ(plan["segments"].size(), 5u);
    EXPECT_EQ(plan["segments"][1], Json::parse(R"({"at":240,"suiteId":"noct-12","complexity":3})"));
    EXPECT_EQ(plan["vector"],
              Json::parse(R"({"motility":0.3,"lux":0.5,"warmth":0,"respiration":null,
        "respConfidence":0,"hour":12,"takenAt":null})"));
    EXPECT_EQ(plan["protocol"], "descente");
    EXPECT_EQ(plan["cutoff"], Json::parse(R"([{"at":0,"v":2600},{"at":1200,"v":900}])"));
    // An unknown protocol composes the first; a reading changes the draws.
    EXPECT_EQ(ask(door, R"({"fn":"composeSeance","args":{"protocol":"x","minutes":20}})")["ok"],
              plan);
    // This reading changes the segment draws, and its hour and breathing values also set the pitch
    // and the breath stations.
    const Json read = ask(door, R"({"fn":"composeSeance","args":{"protocol":"descente","minutes":20,
        "reading":{"motility":0.9,"lux":0.1,"warmth":-1,"respiration":5,"respConfidence":0.5,"hour":23.5}}})")
        ["ok"];
    EXPECT_NE(read["segments"], plan["segments"]);
    EXPECT_EQ(read["pitch"], -4);
    EXPECT_EQ(read["breath"][0]["inhale"], 6);  // 12 s cycle over 4/0/4

    const Json seed = ask(door, R"({"fn":"seanceSeed","args":{"minutes":20}})")["ok"];
    EXPECT_EQ(seed["text"], "30|50|0|0|1200");
    // FNV-1a of the text, and the seed an independent implementation of the rule gives.
    EXPECT_EQ(seed["hash"], 2555589010.0);
    EXPECT_EQ(seed["seed"], 3288772678.0);
    // Three draws from seed 1, compared exactly as doubles, so any change to the generator's
    // arithmetic shows up here.
    EXPECT_EQ(ask(door, R"({"fn":"mulberry32","args":{"seed":1,"count":3}})")["ok"],
              Json::parse("[0.6270739405881613, 0.002735721180215478, 0.5274470399599522]"));
    // t=25 is a quarter of the way from the station at 0 to the one at 100: inhale 4 + 0.25 × 2 =
    // 4.5 and exhale 6 + 0.25 × 4 = 7. The at and frac fields keep the values of the first
    // station.
    EXPECT_EQ(
        ask(door,
            R"({"fn":"interpolateStations","args":{"stations":[{"at":0,"frac":0,"inhale":4,"exhale":6},
        {"at":100,"frac":1,"inhale":6,"exhale":10}],"t":25}})")["ok"],
        Json::parse(R"({"at":0,"frac":0,"inhale":4.5,"exhale":7})"));
}

TEST(SeanceEval, CycleTimingAndReplay) {
    const EvalRegistry door = makeEvalRegistry();
    // Compared as raw answer text, so the door's formatting of numbers is checked as well as the
    // value.
    EXPECT_EQ(door.answerLine(R"({"fn":"cycleStepDur","args":{"bpm":100}})"), R"({"ok":0.3})");
    // The operations run in order on one shared state and produce one answer each. Reading the
    // cell back gives 1, not the 1.5 that was set. After both loads, serialize still reports on as
    // true and a grid of 96 cells.
    const Json answers = ask(door, R"({"fn":"cycle","args":{"ops":[
        {"op":"setCell","r":1,"c":2,"v":1.5},{"op":"cell","r":1,"c":2},
        {"op":"load","data":{"on":true,"grid":[1,2,3]}},{"op":"load"},
        {"op":"serialize"}]}})")["ok"];
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[1], 1);
    EXPECT_EQ(answers[4]["on"], true);
    EXPECT_EQ(answers[4]["grid"][18], 1);
    EXPECT_EQ(answers[4]["grid"].size(), 96u);
}

TEST(SeanceEval, TheCatalogueAndItsSpecSheets) {
    const EvalRegistry door = makeEvalRegistry();
    const Json catalogue = ask(door, R"({"fn":"catalogue"})")["ok"];
    // The catalogue's counts and order are fixed, so adding, removing or reordering sessions,
    // categories or facets breaks these checks.
    EXPECT_EQ(catalogue["revision"], "3.2");
    EXPECT_EQ(catalogue["sessions"].size(), 53u);
    EXPECT_EQ(catalogue["categories"].size(), 9u);
    EXPECT_EQ(catalogue["featured"][0], "cf-aube");
    EXPECT_EQ(catalogue["facets"]["SPACE"].size(), 4u);
    EXPECT_EQ(catalogue["sessions"][0]["spec"][0], Json::parse(R"(["CARRIER","68.05 Hz"])"));
    EXPECT_EQ(ask(door, R"({"fn":"sessionSpec","args":{"config":{"carrier":30,"beat":6,
        "beatMode":"monaural","chamber":"moon"}}})")["ok"],
              Json::parse(R"([["CARRIER","30 Hz"],["MODE","MONAURAL · 6 Hz"],
                  ["ENVIRONMENT","SYNTHETIC"],["LF TACTILE","ENABLED · wants a transducer"]])"));
    // A config that is not an object is answered with a TypeError inside the error member rather
    // than an ok answer.
    EXPECT_EQ(ask(door, R"({"fn":"sessionSpec","args":{"config":7}})")["error"]["error"],
              "TypeError");
}

}  // namespace
}  // namespace tovu::cli
