// Mixing: the stems, the played voices against the field, the click and the output levels.
#include <algorithm>
#include <cmath>

#include "engine/audio_graph.h"

namespace tovu::engine {
using namespace detail;

void AudioEngine::setStemVolume(Stem stem, double volume) {
    // Only NaN is rejected. Everything else clamps to 0..1 and is stored before any graph check.
    if (std::isnan(volume)) return;
    const double v = std::clamp(volume, 0.0, 1.0);
    switch (stem) {
        case Stem::Pedal:
            stems_.pedal = v;
            break;
        case Stem::Field:
            stems_.field = v;
            break;
        case Stem::Bass:
            stems_.bass = v;
            break;
        case Stem::Figure:
            stems_.figure = v;
            // Figure and Air return here without touching the graph. The figure volume is read
            // when each figuration note is struck.
            return;
        case Stem::Air:
            stems_.air = v;
            return;
    }
    if (!graph_) return;
    const double t = now();
    switch (stem) {
        case Stem::Pedal:
            // The pedal stem scales a bank that is ducked by PEDAL_DUCK while a suite is active,
            // the same product applySuiteActive uses.
            approach(graph_->bankGain->gain(), (suiteActive_ ? PEDAL_DUCK : 1) * v, t, 0.2);
            break;
        case Stem::Field:
            approach(graph_->suiteGain->gain(), (suiteActive_ ? SUITE_ACTIVE_LEVEL : 0) * v, t,
                     0.2);
            break;
        case Stem::Bass:
            // With no bass held the target is 0, whatever the stem volume.
            approach(graph_->bassGain->gain(), (bassHeld_ ? BASS_LEVEL : 0) * v, t, 0.2);
            break;
        default:
            break;
    }
}

double AudioEngine::setClickLevel(double level) {
    // clampOr takes the current level as its fallback, and the kept value is returned.
    clickLevel_ = clampOr(level, 0, 1, clickLevel_);
    return clickLevel_;
}

double AudioEngine::setPlayLevel(double level) {
    playLevel_ = clampOr(level, 0, 1.5, playLevel_);
    if (graph_) applyPlayRouting(false);
    return playLevel_;
}

double AudioEngine::setBalance(double balance) {
    balance_ = clampOr(balance, -1, 1, balance_);
    if (graph_) applyPlayRouting(false);
    return balance_;
}

void AudioEngine::setPlayMode(PlayMode mode) {
    playMode_ = mode;
    if (graph_) applyPlayRouting(false);
}

void AudioEngine::applyPlayRouting(bool immediate) {
    Graph& g = *graph_;
    // Balance takes level from one side only. At −0.5 the field gets 0.5 and the played bus 1; at
    // 0.25 the field gets 1 and the played bus 0.75.
    const double fieldBalance = balance_ < 0 ? 1 + balance_ : 1;
    const double playedBalance = balance_ > 0 ? 1 - balance_ : 1;
    // The looper capturing the played bus while only frozen layers are monitored mutes the
    // field; monitoring frozen layers alone mutes the live bus once a layer holds.
    const double field =
        playMode_ == PlayMode::Field && !looper_.muteFieldForCapture() ? fieldBalance : 0;
    const double t = now();
    auto move = [&](wa::AudioParam& param, double target) {
        param.cancelScheduledValues(t);
        // Both paths cancel what was scheduled first. immediate pins the value at now, while the
        // other path approaches it with τ 0.04.
        if (immediate) {
            param.setValueAtTime(f32(target), t);
        } else {
            approach(param, target, t, 0.04);
        }
    };
    move(g.fieldGate->gain(), field);
    // The shimmer gate takes the field's value, so muting the field also silences the shimmer.
    move(g.shimmerGate->gain(), field);
    // The played bus is the play level scaled by its balance share, so it can reach 1.5.
    move(g.playGain->gain(), playLevel_ * playedBalance);
    move(g.liveBus->gain(), looper_.muteLive() ? 0 : 1);
}

double AudioEngine::setMasterLevel(double level) {
    masterLevel_ = clampOr(level, 0, 1, masterLevel_);
    if (graph_) approach(graph_->masterOut->gain(), masterLevel_, now(), 0.08);
    return masterLevel_;
}

double AudioEngine::setAdaptiveGain(double gain) {
    // Adaptive gain is kept between 0.4 and 1 and moves slowly, with τ 0.4.
    adaptiveGain_ = clampOr(gain, 0.4, 1, adaptiveGain_);
    if (graph_) approach(graph_->adaptiveGain->gain(), adaptiveGain_, now(), 0.4);
    return adaptiveGain_;
}

}  // namespace tovu::engine
