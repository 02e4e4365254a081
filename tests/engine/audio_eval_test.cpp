#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "cli/eval.h"
#include "engine/audio_engine.h"

namespace tovu::cli {

void registerAudioOps(EvalRegistry& registry);

namespace {

EvalRegistry audioRegistry() {
    EvalRegistry registry;
    registerAudioOps(registry);
    return registry;
}

TEST(AudioEvalOps, AnswerShapes) {
    const EvalRegistry registry = audioRegistry();
    struct Case {
        const char* request;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"fn":"softClipCurve","args":{"drive":2,"n":3}})", R"({"ok":[-1,0,1]})"},
        {R"({"fn":"shimmerHz","args":{"carrier":200}})", R"({"ok":[3200,4800,6400,7200]})"},
        {R"({"fn":"chamberGains","args":{"chamber":0}})", R"({"ok":{"dry":1,"wet":0}})"},
        {R"({"fn":"aperture","args":{"cutoff":2600,"breath":0}})",
         R"({"ok":{"hz":1872,"tau":0.25}})"},
        {R"({"fn":"aperture","args":{"cutoff":100,"breath":0,"perfCutoffMul":0.5,"adaptiveMul":1}})",
         R"({"ok":{"hz":80,"tau":0.06}})"},
        {R"({"fn":"perfStutter","args":{"gateDip":0,"stepDur":0.25}})",
         R"({"ok":{"setNow":null,"recoverFrom":0,"tau":0.04}})"},
        {R"({"fn":"perfStutter","args":{"gateDip":0.5,"stepDur":1}})",
         R"({"ok":{"setNow":0.53,"recoverFrom":0.35,"tau":0.04}})"},
        {R"({"fn":"extractPartials","args":{"sr":48000,"samples":[0,0.5,0]}})", R"({"ok":null})"},
        // Fade-in i/64, then scaled to a 0.5 peak; the float32 samples print as they are held.
        {R"({"fn":"shapeImpulse","args":{"rate":48000,"channels":[[0,1,0,-2]]}})",
         R"({"ok":{"length":4,"data":[[0,0.0833333358168602,0,-0.5],[0,0.0833333358168602,0,-0.5]]}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(registry.answerLine(c.request), c.answer) << c.request;
}

TEST(AudioEvalOps, SynthesizedRoomTrace) {
    const EvalRegistry registry = audioRegistry();
    const Json answer = Json::parse(
        registry.answerLine(R"({"fn":"buildImpulse","args":{"rate":48000,"seconds":0.02}})"));
    const Json& room = answer.at("ok");
    EXPECT_EQ(room.at("length"), 960);
    EXPECT_EQ(room.at("preDelay"), 480);
    EXPECT_EQ(room.at("seedsLeft").size(), 8u);
    EXPECT_EQ(room.at("seedsLeft")[0], 700520560);
    EXPECT_EQ(room.at("seedsRight")[2], 1424181248);
    EXPECT_EQ(room.at("tapIndices"), Json::parse("[[528,912],[624]]"));
    EXPECT_EQ(room.at("data").size(), 2u);
    EXPECT_EQ(room.at("data")[1].size(), 960u);
}

// The door's aperture must be the lowpass target the engine approaches after
// setAdaptiveAperture(adaptiveMul): the same clamp to 0.45..1, and not a number leaves a fresh
// engine's released multiplier.
TEST(AudioEvalOps, ApertureClampsTheAdaptiveMultiplierAsTheEngineDoes) {
    const EvalRegistry registry = audioRegistry();
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        const char* json;  // adaptiveMul as the door reads it
        double value;      // the same number given to the engine
        double stored;     // what setAdaptiveAperture keeps
        double breath;
        double perfCutoffMul;
    };
    const Case cases[] = {
        {"0.2", 0.2, 0.45, 0, 1},
        {"0.45", 0.45, 0.45, 1, 1},
        {"0.7", 0.7, 0.7, 0.5, 1},
        {"1", 1, 1, 0, 0.5},
        {"1.5", 1.5, 1, 1, 1},
        {"-3", -3, 0.45, 0.25, 0.8},
        {R"({"$nonfinite":"NaN"})", std::nan(""), 1, 0, 1},
        {R"({"$nonfinite":"Infinity"})", INF, 1, 1, 1},
        {R"({"$nonfinite":"-Infinity"})", -INF, 0.45, 0, 1},
    };
    constexpr double CUTOFF = 2600;
    for (const Case& c : cases) {
        engine::AudioEngine audio([]() -> webaudio::BaseAudioContext& {
            throw std::logic_error("the aperture needs no graph");
        });
        audio.setCutoff(CUTOFF);
        audio.setBreath(c.breath);
        EXPECT_EQ(audio.setAdaptiveAperture(c.value), c.stored) << c.json;
        const std::string request =
            std::string(R"({"fn":"aperture","args":{"cutoff":2600,"breath":)") +
            Json(c.breath).dump() + R"(,"perfCutoffMul":)" + Json(c.perfCutoffMul).dump() +
            R"(,"adaptiveMul":)" + c.json + "}}";
        const Json answer = Json::parse(registry.answerLine(request));
        ASSERT_TRUE(answer.contains("ok")) << request << " " << answer;
        const engine::ApertureTarget expected =
            engine::aperture(CUTOFF, c.breath, c.perfCutoffMul, c.stored);
        EXPECT_EQ(answer["ok"]["hz"].get<double>(), expected.hz) << request;
        EXPECT_EQ(answer["ok"]["tau"].get<double>(), expected.tau) << request;
        // Without the cycle's hand the engine's own target is the door's answer.
        if (c.perfCutoffMul == 1) {
            EXPECT_EQ(audio.apertureTarget().hz, expected.hz) << request;
        }
    }
    // A reading of 0.2 acts as 0.45: 45 % of the 1872 Hz of an exhaled breath.
    EXPECT_EQ(registry.answerLine(
                  R"({"fn":"aperture","args":{"cutoff":2600,"breath":0,"adaptiveMul":0.2}})"),
              registry.answerLine(
                  R"({"fn":"aperture","args":{"cutoff":2600,"breath":0,"adaptiveMul":0.45}})"));
}

TEST(AudioEvalOps, BadArgumentsAreErrorAnswers) {
    const EvalRegistry registry = audioRegistry();
    for (const char* line : {
             R"({"fn":"shimmerHz","args":{}})",
             R"({"fn":"softClipCurve","args":{"drive":1,"n":1e12}})",
             R"({"fn":"buildImpulse","args":{"rate":48000,"seconds":0}})",
             R"({"fn":"shapeImpulse","args":{"rate":48000,"channels":[]}})",
             R"({"fn":"extractPartials","args":{"sr":48000,"samples":"loud"}})",
         }) {
        const Json answer = Json::parse(registry.answerLine(line));
        EXPECT_TRUE(answer.contains("error")) << line;
    }
}

}  // namespace
}  // namespace tovu::cli
