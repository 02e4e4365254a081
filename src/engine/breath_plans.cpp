#include "engine/breath_plans.h"

#include <string>

#include "core/hash.h"
#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"

namespace tovu::engine {
namespace {

double centiHz(double hz) {
    return core::roundHalfUp(hz * 100) / 100;
}

}  // namespace

const BreathPlan* findBreathPlan(std::string_view id) {
    for (const BreathPlan& plan : BREATH_PLANS)
        if (plan.id == id) return &plan;
    return nullptr;
}

void resetBench(BreathFieldHost& host, Arranger& arranger, double carrier) {
    host.setMasterTune(0);
    host.setVoice(0, {true, centiHz(carrier), "sine", 0.5, 0});
    host.setVoice(1, {true, centiHz(1.5 * carrier), "sine", 0.20, 0});
    host.setVoice(2, {false, centiHz(2 * carrier), "sine", 0.14, 0});
    host.setDetune(8);
    host.setDrive(1.15);
    host.setCutoff(2600);
    host.setSuiteWave("harmonic");
    const StemVolumes defaults;
    for (std::size_t i = 0; i < STEM_KEYS.size(); ++i) {
        const auto stem = static_cast<Stem>(i);
        host.setStemVolume(stem, defaults[stem]);
    }
    arranger.setComplexity(FIELD_COMPLEXITY);
    host.setCycleOn(false);
}

bool startBreath(std::string_view id, const BreathFieldParts& parts) {
    const BreathPlan* plan = findBreathPlan(id);
    if (!plan) return false;
    BreathFieldHost& host = parts.host;
    host.enterNamedSession(plan->name, BREATH_FIELD_CODE);
    resetBench(host, parts.arranger, plan->field.carrier);
    // The field is the suite's: the bank falls silent and everything wears the pad's timbre.
    for (int voice = 0; voice < 3; ++voice) host.setVoice(voice, {false, {}, "prophet", {}, {}});
    host.setSuiteWave("prophet");
    host.setBeat(0);
    parts.suite.setPitch(0);
    parts.suite.setClock(SuiteClock::breath());
    parts.suite.select(plan->field.suiteId);
    host.setCutoff(plan->field.cutoff);
    host.setSuiteSpread(plan->field.spread);
    host.setChamber(plan->field.chamber);
    host.clearAmbienceLayers();
    parts.breath.setRatio(plan->breath.inhale, plan->breath.hold, plan->breath.exhale);
    host.showLens(BREATH_LENS);
    host.showStance("BREATH · " + std::string(plan->name));
    return true;
}

}  // namespace tovu::engine
