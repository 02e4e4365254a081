#include "engine/breath_plans.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"
#include "engine/suites.h"
#include "fakes.h"

namespace tovu::engine {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Records every host call as one line of text, in order.
class RecordingHost : public BreathFieldHost {
  public:
    std::vector<std::string> calls;

    void enterNamedSession(std::string_view name, std::string_view code) override {
        add("session " + std::string(name) + " / " + std::string(code));
    }
    void setCycleOn(bool on) override { add(on ? "cycle on" : "cycle off"); }
    void showLens(int index) override { add("lens " + std::to_string(index)); }
    void showStance(std::string_view title) override { add("stance " + std::string(title)); }
    void setMasterTune(double semitones) override { add("tune " + number(semitones)); }
    void setVoice(int index, const VoicePatch& patch) override {
        std::string line = "voice " + std::to_string(index);
        if (patch.on) line += *patch.on ? " on" : " off";
        if (patch.freq) line += " " + number(*patch.freq) + "Hz";
        if (patch.wave) line += " " + std::string(*patch.wave);
        if (patch.level) line += " level " + number(*patch.level);
        if (patch.pan) line += " pan " + number(*patch.pan);
        add(line);
    }
    void setDetune(double cents) override { add("detune " + number(cents)); }
    void setDrive(double drive) override { add("drive " + number(drive)); }
    void setCutoff(double hz) override { add("cutoff " + number(hz)); }
    void setSuiteWave(std::string_view wave) override { add("suiteWave " + std::string(wave)); }
    void setStemVolume(Stem stem, double volume) override {
        add("stem " + std::string(stemName(stem)) + " " + number(volume));
    }
    void setBeat(double hz) override { add("beat " + number(hz)); }
    void setSuiteSpread(double spread) override { add("spread " + number(spread)); }
    void setChamber(std::string_view room) override { add("chamber " + std::string(room)); }
    void clearAmbienceLayers() override { add("clear ambience"); }

  private:
    static std::string number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    void add(std::string line) { calls.push_back(std::move(line)); }
};

class BreathPlansTest : public ::testing::Test {
  protected:
    RecordingHost host;
    testing::RecordingSuiteTarget suiteTarget;
    SuiteEngine suite{suiteTarget};
    testing::RecordingArrangerTarget arrangerTarget;
    Arranger arranger{arrangerTarget, suite};
    BreathClock breath;
    BreathFieldParts parts{host, suite, arranger, breath};
};

TEST_F(BreathPlansTest, BoxVoicesItsFieldAtStandby) {
    suite.setPitch(5);
    suite.setClock(SuiteClock::bpm());
    ASSERT_TRUE(startBreath("box", parts));
    EXPECT_THAT(host.calls,
                ElementsAre("session BOX / BREATH FIELD", "tune 0",
                            "voice 0 on 146.83Hz sine level 0.5 pan 0",
                            "voice 1 on 220.25Hz sine level 0.2 pan 0",
                            "voice 2 off 293.66Hz sine level 0.14 pan 0", "detune 8", "drive 1.15",
                            "cutoff 2600", "suiteWave harmonic", "stem pedal 1", "stem field 1",
                            "stem bass 0.85", "stem figure 0.8", "stem air 1", "cycle off",
                            "voice 0 off prophet", "voice 1 off prophet", "voice 2 off prophet",
                            "suiteWave prophet", "beat 0", "cutoff 2800", "spread 0.7",
                            "chamber glass", "clear ambience", "lens 6", "stance BREATH · BOX"));
    EXPECT_EQ(suite.suite()->id, "nappe-1");
    EXPECT_EQ(suite.clock(), SuiteClock::breath());
    EXPECT_EQ(suite.pitch(), 0);
    EXPECT_EQ(arranger.complexity(), FIELD_COMPLEXITY);
    EXPECT_EQ(breath.inhale(), 4);
    EXPECT_EQ(breath.hold(), 4);
    EXPECT_EQ(breath.exhale(), 4);
    EXPECT_TRUE(suiteTarget.activeCalls.back());
}

TEST_F(BreathPlansTest, UnknownPlanChangesNothing) {
    suite.select("noct-3");
    const auto voicings = suiteTarget.chords.size();
    EXPECT_FALSE(startBreath("hyperventilate", parts));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(suite.suite()->id, "noct-3");
    EXPECT_EQ(suiteTarget.chords.size(), voicings);
    EXPECT_EQ(breath.total(), 10);
    EXPECT_EQ(arranger.complexity(), DEFAULT_COMPLEXITY);
}

TEST(BreathPlans, EveryPlanNamesALibrarySuiteAndAPositiveCycle) {
    ASSERT_EQ(BREATH_PLANS.size(), 5u);
    EXPECT_EQ(BREATH_PLANS[0].id, "coherence");
    for (const BreathPlan& plan : BREATH_PLANS) {
        EXPECT_NE(findSuite(plan.field.suiteId), nullptr) << plan.id;
        EXPECT_GT(plan.breath.inhale, 0) << plan.id;
        EXPECT_GT(plan.breath.exhale, 0) << plan.id;
        EXPECT_EQ(findBreathPlan(plan.id), &plan);
        const bool fast = plan.id == "vortex" || plan.id == "retention";
        EXPECT_EQ(plan.caution.empty(), !fast) << plan.id;
    }
    EXPECT_EQ(findBreathPlan("BOX"), nullptr);
}

}  // namespace
}  // namespace tovu::engine
