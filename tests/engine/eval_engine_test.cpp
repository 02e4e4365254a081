#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>

#include "cli/eval.h"
#include "core/json.h"

namespace tovu::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class EngineEval : public ::testing::Test {
  protected:
    EngineEval() { registerEngineOps(registry); }

    std::string ask(const std::string& line) const { return registry.answerLine(line); }
    Json okOf(const std::string& line) const {
        const Json answer = core::parseJson(ask(line));
        EXPECT_TRUE(answer.contains("ok")) << ask(line);
        return answer.contains("ok") ? answer["ok"] : Json();
    }

    EvalRegistry registry;
};

struct Exchange {
    const char* request;
    const char* answer;
};

void PrintTo(const Exchange& e, std::ostream* os) {
    *os << e.request;
}

class EngineEvalAnswers : public EngineEval, public ::testing::WithParamInterface<Exchange> {};

TEST_P(EngineEvalAnswers, AnswerExactly) {
    EXPECT_EQ(ask(GetParam().request), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EngineEvalAnswers,
    ::testing::Values(
        Exchange{R"({"fn":"compileChord","args":{"symbol":"V9/P","key":"major"}})",
                 R"({"ok":{"label":"V9·P","offsets":[-12,-5,-1,2,9]}})"},
        Exchange{R"({"fn":"compileChord","args":{"symbol":"q","key":"minor"}})",
                 R"({"error":{"error":"Error","message":"bad chord symbol: q"}})"},
        Exchange{R"({"fn":"computeEngineHash","args":{"version":"2.3.0"}})",
                 R"({"ok":"ec828b4d"})"},
        Exchange{R"({"fn":"computeEngineHash","args":{}})", R"({"ok":"101c9e3e"})"},
        Exchange{
            R"({"fn":"computeEngineHash","args":{"version":"x","suites":[{"id":"a","chords":[{"label":"","offsets":[0,7]}],"bloom":true,"dwell":[2]}]}})",
            R"({"ok":"f9a387a0"})"},
        Exchange{R"({"fn":"arpSteps","args":{"nTones":5,"dir":"DRAW","span":1,"chordIndex":1}})",
                 R"({"ok":[[2,0],[3,0],[1,0],[0,0],[4,0]]})"},
        Exchange{
            R"({"fn":"arpSteps","args":{"nTones":2,"dir":"SIDEWAYS","span":1,"chordIndex":0}})",
            R"({"error":{"error":"Error","message":"unknown arpeggio direction: SIDEWAYS"}})"},
        Exchange{R"({"fn":"bassRegister","args":{"f0":90}})", R"({"ok":45})"},
        Exchange{R"({"fn":"suitePans","args":{"spread":0.5}})",
                 R"({"ok":[-0.5,-0.25,0,0.25,0.5]})"},
        Exchange{
            R"({"fn":"setSuiteChord","args":{"previous":[110],"freqs":[110,220],"glide":0.3,"bloom":true}})",
            R"({"ok":{"suiteFreqs":[110,220],"k":0.09999999999999999,"voices":[)"
            R"({"voice":0,"action":"glide","freq":110,"tau":0.09999999999999999,"level":0.17,"levelTau":0.08},)"
            R"({"voice":1,"action":"bloom","freq":220,"duckTo":0.0006,"duckTau":0.09,"moveAt":0.14,"moveTau":0.05,"returnAt":0.7,"returnTau":0.5,"level":0.13},)"
            R"({"voice":2,"action":"fade","tau":0.08},{"voice":3,"action":"fade","tau":0.08},{"voice":4,"action":"fade","tau":0.08}]}})"},
        Exchange{
            R"({"fn":"breathClock","args":{"ops":[{"op":"update","dt":2},{"op":"setRatio","inhale":1,"hold":0,"exhale":1},{"op":"read"},{"op":"update","dt":0.5,"repeat":2}]}})",
            R"({"ok":[{"t":2,"value":0.5,"phase":"IN","cyclePhase":0.2,"total":10},)"
            R"({"t":0,"value":0.5,"phase":"IN","cyclePhase":0.2,"total":2},)"
            R"({"t":0,"value":0.5,"phase":"IN","cyclePhase":0.2,"total":2},)"
            R"({"t":1,"value":1,"phase":"EX","cyclePhase":0.5,"total":2}]})"},
        Exchange{R"({"fn":"breathClock","args":{"ops":[{"op":"jump"}]}})",
                 R"({"error":{"error":"Error","message":"unknown breathClock op: jump"}})"}));

TEST_F(EngineEval, SuiteClockReplaysTheEngineCallsFrameByFrame) {
    const Json ok = okOf(
        R"({"fn":"suiteClock","args":{"voiceA":100,"breath":{"inhale":0.5,"hold":0,"exhale":0.5},"ops":[)"
        R"({"op":"select","id":"organ-10"},{"op":"frames","dt":0.25,"count":5},)"
        R"({"op":"currentLabel"},{"op":"setClock","mode":"bpm"},{"op":"secondsUntilNextBar"},)"
        R"({"op":"frames","dts":[0.6,0.6]},{"op":"tap","now":1000},{"op":"setPitch","semitones":12},)"
        R"({"op":"barLength"},{"op":"select","id":null}]}})");
    ASSERT_EQ(ok.size(), 10u);
    EXPECT_EQ(
        core::toJsonText(ok[0]["events"]),
        R"([{"type":"active","on":true},{"type":"chord","chordIndex":0,"label":"i5","glide":2.5,"bloom":false,"freqs":[50,100,149.83070768766817,200]}])");
    // The fourth frame of 0.25 s completes the first one-second breath.
    EXPECT_EQ(
        core::toJsonText(ok[1]["events"]),
        R"([{"type":"chord","frame":3,"chordIndex":1,"label":"VII5","glide":1.8,"bloom":false,"freqs":[44.54493590701696,89.08987181403393,133.48398541700342,178.17974362806785]}])");
    EXPECT_EQ(ok[1]["chordIndex"], 1);
    EXPECT_EQ(ok[2]["result"], "ORGANUM X · 2/2 · VII5");
    EXPECT_EQ(ok[4]["result"], 2.4);
    EXPECT_EQ(core::toJsonText(ok[5]["events"][0]), R"({"type":"beat","frame":5,"bar":false})");
    EXPECT_EQ(ok[5]["events"].size(), 2u);
    EXPECT_EQ(ok[6]["result"], 100);
    EXPECT_EQ(ok[7]["pitch"], 12);
    EXPECT_EQ(ok[7]["events"][0]["glide"], 0.9);
    EXPECT_DOUBLE_EQ(ok[7]["events"][0]["freqs"][1].get<double>(),
                     2 * ok[1]["events"][0]["freqs"][1].get<double>());
    EXPECT_EQ(ok[8]["result"], 2.4);
    EXPECT_EQ(core::toJsonText(ok[9]["events"]), R"([{"type":"active","on":false}])");
    EXPECT_TRUE(ok[9]["result"].is_null());
}

// Each setter answers what it stored (a tempo rounded halves up and clamped to 40..180, a
// transposition to −12..12); not a number leaves the value as it was. The ops run in order on
// one replay, so each row starts where the row before it left the clock.
TEST_F(EngineEval, SuiteClockSettersAnswerTheStoredValue) {
    struct Case {
        const char* op;
        double result;
        double bpm;
        double pitch;
    };
    const Case cases[] = {
        {R"({"op":"setBpm","bpm":59.5})", 60, 60, 0},
        {R"({"op":"setBpm","bpm":200})", 180, 180, 0},
        {R"({"op":"setBpm","bpm":12})", 40, 40, 0},
        {R"({"op":"setBpm","bpm":{"$nonfinite":"NaN"}})", 40, 40, 0},
        {R"({"op":"setBpm","bpm":{"$nonfinite":"Infinity"}})", 180, 180, 0},
        {R"({"op":"setBpm","bpm":99.49})", 99, 99, 0},
        {R"({"op":"setPitch","semitones":-12.5})", -12, 99, -12},
        {R"({"op":"setPitch","semitones":2.5})", 3, 99, 3},
        {R"({"op":"setPitch","semitones":40})", 12, 99, 12},
        {R"({"op":"setPitch","semitones":{"$nonfinite":"NaN"}})", 12, 99, 12},
        {R"({"op":"setPitch","semitones":-0.5})", 0, 99, 0},
    };
    std::string request = R"({"fn":"suiteClock","args":{"ops":[)";
    for (const Case& c : cases)
        request += std::string(c.op) + (&c == std::end(cases) - 1 ? "" : ",");
    request += "]}}";
    const Json ok = okOf(request);
    ASSERT_EQ(ok.size(), std::size(cases));
    for (std::size_t i = 0; i < ok.size(); ++i) {
        EXPECT_EQ(ok[i]["result"], cases[i].result) << cases[i].op;
        EXPECT_EQ(ok[i]["bpm"], cases[i].bpm) << cases[i].op;
        EXPECT_EQ(ok[i]["pitch"], cases[i].pitch) << cases[i].op;
    }
    // The ops that set nothing answer null.
    const Json plain = okOf(
        R"({"fn":"suiteClock","args":{"ops":[{"op":"select","id":"noct-1"},{"op":"setClock","mode":"bpm"},{"op":"retranspose"}]}})");
    for (const Json& entry : plain) EXPECT_TRUE(entry["result"].is_null()) << entry;
}

TEST_F(EngineEval, TheLibraryAnswerHashesLikeTheLibrary) {
    const Json library = okOf(R"({"fn":"suiteLibrary"})");
    ASSERT_EQ(library.size(), 112u);
    EXPECT_EQ(
        core::toJsonText(library[0]),
        R"({"id":"noct-1","family":"noct","name":"NOCTURNE I","chords":[{"label":"i9","offsets":[-12,0,3,7,14]},{"label":"VI∆","offsets":[-16,-4,0,3,7]},{"label":"iv7","offsets":[-19,-7,-4,0,3]},{"label":"V7b9","offsets":[-17,-1,2,5,8]}]})");
    EXPECT_EQ(library[102]["name"], "HALO");
    EXPECT_EQ(core::toJsonText(library[102]["dwell"]), "[2,2]");
    Json request = Json::object();
    request["fn"] = "computeEngineHash";
    request["args"] = Json::object({{"version", "2.4.0"}, {"suites", library}});
    EXPECT_EQ(ask(core::toJsonText(request)), R"({"ok":"101c9e3e"})");
    const Json material = okOf(R"({"fn":"suiteMaterial"})");
    EXPECT_THAT(material.get<std::string>(), StartsWith("ball-1="));
}

TEST_F(EngineEval, MalformedArgumentsAnswerErrors) {
    EXPECT_THAT(ask(R"({"fn":"compileChord","args":{"key":"minor"}})"), HasSubstr("\"error\""));
    EXPECT_THAT(ask(R"({"fn":"suiteClock","args":{"ops":[{"op":"setClock","mode":0}]}})"),
                HasSubstr("unknown suite clock: 0"));
    EXPECT_THAT(ask(R"({"fn":"arpSteps","args":{"nTones":100000,"span":2}})"),
                HasSubstr("too many"));
    EXPECT_THAT(
        ask(R"({"fn":"computeEngineHash","args":{"suites":[{"id":"a","chords":[{"offsets":[0.5]}]}]}})"),
        HasSubstr("integer"));
}

}  // namespace
}  // namespace tovu::cli
