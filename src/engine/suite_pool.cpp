#include "engine/suite_pool.h"

#include <algorithm>
#include <cmath>

namespace tovu::engine {

bool isSuiteWave(std::string_view wave) {
    return std::any_of(SUITE_WAVES.begin(), SUITE_WAVES.end(),
                       [wave](const SuiteWaveChoice& choice) { return choice.wave == wave; });
}

std::array<double, SUITE_VOICES> suitePans(double spread) {
    const double s = std::isnan(spread) ? DEFAULT_SUITE_SPREAD : std::clamp(spread, 0.0, 1.0);
    std::array<double, SUITE_VOICES> pans{};
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) pans[i] = s * (static_cast<double>(i) / 2 - 1);
    return pans;
}

std::string_view suiteVoiceActionName(SuiteVoiceAction action) {
    switch (action) {
        case SuiteVoiceAction::Bloom:
            return "bloom";
        case SuiteVoiceAction::Glide:
            return "glide";
        case SuiteVoiceAction::Fade:
            return "fade";
    }
    return "fade";
}

SuiteChordPlan planSuiteChord(std::span<const double> previous, std::span<const double> freqs,
                              double glide, bool bloom) {
    SuiteChordPlan plan;
    plan.count = std::min(freqs.size(), SUITE_VOICES);
    std::copy_n(freqs.begin(), plan.count, plan.freqs.begin());
    const double g = std::isfinite(glide) ? glide : DEFAULT_SUITE_GLIDE;
    plan.k = std::max(0.05, g / 3);
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        SuiteVoicePlan& voice = plan.voices[i];
        if (i >= plan.count) {
            voice.action = SuiteVoiceAction::Fade;
            voice.tau = 0.8 * plan.k;
            continue;
        }
        const double f = plan.freqs[i];
        const double before = i < previous.size() ? previous[i] : 0;
        const bool changed = std::abs(before - f) > CHORD_CHANGE_HZ;
        voice.freq = f;
        voice.level = SUITE_LEVELS[i];
        if (bloom && changed) {
            voice.action = SuiteVoiceAction::Bloom;
            voice.duckTo = BLOOM_DUCK_LEVEL;
            voice.duckTau = BLOOM_DUCK_TAU;
            voice.moveAt = BLOOM_MOVE_AT;
            voice.moveTau = BLOOM_MOVE_TAU;
            voice.returnAt = BLOOM_RETURN_AT + BLOOM_RETURN_STAGGER * static_cast<double>(i);
            voice.returnTau = std::max(BLOOM_MIN_RETURN_TAU, plan.k);
        } else {
            voice.action = SuiteVoiceAction::Glide;
            voice.tau = plan.k;
            voice.levelTau = 0.8 * plan.k;
        }
    }
    return plan;
}

}  // namespace tovu::engine
