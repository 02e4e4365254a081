// The tone chain and the space around it: unison detune, the shaper's drive, the breath-opened
// aperture, the chamber's mix, echo and shimmer, and the running cycle's hand on all of them.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/audio_graph.h"

namespace tovu::engine {
using namespace detail;

// Non-finite cents are ignored entirely. A finite value is stored even before the graph exists, so
// buildStack can later seed each stack's unison pair from it.
void AudioEngine::setDetune(double cents) {
    if (!finite(cents)) return;
    detune_ = cents;
    if (!graph_) return;
    const double t = now();
    for (Stack* s : graph_->stacks()) {
        // The pair is mirrored. With 7 cents the upper unison approaches +7 and the lower −7, each
        // with a τ of 0.1.
        approach(s->unisonUp->detune(), cents, t, 0.1);
        approach(s->unisonDown->detune(), -cents, t, 0.1);
    }
}

void AudioEngine::setShaperCurve(double drive) {
    // Callers check graph_ before reaching here. The curve buffer held by the graph is rewritten
    // and then handed back to the shaper.
    writeSoftClipCurve(drive, graph_->curve);
    graph_->shaper->setCurve(graph_->curve);
}

void AudioEngine::setDrive(double drive) {
    if (!finite(drive)) return;
    drive_ = drive;
    if (graph_) setShaperCurve(drive_);
}

void AudioEngine::setCutoff(double hz) {
    if (!finite(hz)) return;
    cutoff_ = hz;
    if (graph_) applyAperture();
}

void AudioEngine::setResonance(double q) {
    if (!finite(q)) return;
    resonance_ = q;
    if (graph_) approach(graph_->filter->Q(), q, now(), 0.1);
}

double AudioEngine::setAdaptiveAperture(double mul) {
    // clampAdaptiveAperture receives the current multiplier as its fallback, and the kept value is
    // returned so the caller learns what was stored.
    adaptiveCutoffMul_ = clampAdaptiveAperture(mul, adaptiveCutoffMul_);
    if (graph_) applyAperture();
    return adaptiveCutoffMul_;
}

ApertureTarget AudioEngine::apertureTarget() const {
    // The filter target is derived from four inputs: the operator cutoff, the breath, the
    // performance step's multiplier and the adaptive multiplier. It comes with its own τ as well
    // as its frequency.
    return aperture(cutoff_, breath_, perfCutoffMul_, adaptiveCutoffMul_);
}

void AudioEngine::applyAperture() {
    const ApertureTarget a = apertureTarget();
    approachNow(graph_->filter->frequency(), a.hz, now(), a.tau);
}

void AudioEngine::setChamber(double amount) {
    // Only NaN is rejected. Infinities clamp to the ends, so +∞ gives a fully wet chamber.
    if (std::isnan(amount)) return;
    chamber_ = std::clamp(amount, 0.0, 1.0);
    if (!graph_) return;
    // Wet and dry move together with the same τ of 0.2, so the balance between them shifts as one.
    const ChamberGains g = chamberGains(chamber_);
    const double t = now();
    approach(graph_->chamberGain->gain(), g.wet, t, 0.2);
    approach(graph_->dryGain->gain(), g.dry, t, 0.2);
}

void AudioEngine::setEcho(double level) {
    if (!finite(level)) return;
    echo_ = level;
    if (graph_) approach(graph_->echoGain->gain(), echo_, now(), 0.2);
}

void AudioEngine::setEchoTime(double seconds) {
    if (!finite(seconds)) return;
    echoTime_ = seconds;
    if (graph_) {
        // The stored echo time stays unclamped. Only the value sent to the delay is bounded to
        // 0..ECHO_MAX, the length the delay line is created with.
        approach(graph_->echoDelay->delayTime(), std::clamp(seconds, 0.0, ECHO_MAX), now(), 0.1);
    }
}

void AudioEngine::setShimmer(double level) {
    if (std::isnan(level)) return;
    shimmer_ = std::clamp(level, 0.0, 1.0);
    if (graph_) {
        approach(graph_->shimmerGain->gain(), SHIMMER_GAIN_SCALE * shimmer_, now(), 0.5);
    }
}

void AudioEngine::bloomShimmer(double target, double delay, double ramp) {
    if (std::isnan(target)) return;
    shimmer_ = std::clamp(target, 0.0, 1.0);
    if (!graph_) return;
    const double t = now();
    // A non-finite delay falls back to 5 s and a non-finite ramp to 8 s. The ramp is divided by
    // three to give τ, so a 6 s ramp gives τ 2 s.
    const double d = finite(delay) ? std::max(0.0, delay) : 5;
    const double tau = finite(ramp) ? std::max(0.0, ramp) / 3 : 8.0 / 3;
    wa::AudioParam& gain = graph_->shimmerGain->gain();
    // Scheduled values are dropped and the gain is pinned to 0 first. The bloom therefore always
    // rises from silence, starting d seconds after now.
    gain.cancelScheduledValues(t);
    gain.setValueAtTime(0, t);
    approach(gain, SHIMMER_GAIN_SCALE * shimmer_, t + d, tau);
}

void AudioEngine::applyPerf(const std::optional<PerfStep>& step, double stepDur) {
    // Without a graph nothing is stored. With no step, the performance layer is undone: the
    // aperture multiplier returns to 1 and every send eases back to the operator's stored levels.
    if (!graph_) return;
    Graph& g = *graph_;
    const double t = now();
    wa::AudioParam& sum = g.sum->gain();
    // Cancelling first keeps a stutter scheduled by an earlier step from running on into this one.
    sum.cancelScheduledValues(t);
    if (!step) {
        perfCutoffMul_ = 1;
        applyAperture();
        approach(sum, 1, t, 0.05);
        approach(g.echoGain->gain(), echo_, t, 0.1);
        approach(g.chamberGain->gain(), wetGain(chamber_), t, 0.1);
        approach(g.shimmerGain->gain(), SHIMMER_GAIN_SCALE * shimmer_, t, 0.2);
        // perfDrive_ is set only after a step has rewritten the shaper curve, so the operator's
        // curve is rebuilt only in that case.
        if (perfDrive_) {
            setShaperCurve(drive_);
            perfDrive_.reset();
        }
        return;
    }
    const PerfStutter stutter =
        perfStutter(step->gateDip, finite(stepDur) ? std::max(0.0, stepDur) : 0.25);
    if (stutter.setNow) {
        // With a dip, the sum is cut at once to the stutter level and then recovers toward 1 from
        // recoverFrom seconds later.
        sum.setValueAtTime(f32(*stutter.setNow), t);
        approach(sum, 1, t + stutter.recoverFrom, stutter.tau);
    } else {
        approach(sum, 1, t, stutter.tau);
    }
    // A negative multiplier closes the aperture to 0, and a non-finite one leaves it at the
    // operator's setting.
    perfCutoffMul_ = finite(step->cutoffMul) ? std::max(0.0, step->cutoffMul) : 1;
    applyAperture();
    const PerfTargets targets = perfTargets({echo_, chamber_, shimmer_, drive_}, *step);
    // Each target is applied only when finite, so a step can leave any send where it is.
    if (finite(targets.echoGain)) approach(g.echoGain->gain(), targets.echoGain, t, 0.06);
    if (finite(targets.chamberGain)) approach(g.chamberGain->gain(), targets.chamberGain, t, 0.08);
    if (finite(targets.shimmerGain)) approach(g.shimmerGain->gain(), targets.shimmerGain, t, 0.1);
    // perfDriveNeedsCurve compares against the last performance drive, so consecutive steps with
    // the same drive keep one curve instead of rewriting it.
    if (finite(targets.drive) && perfDriveNeedsCurve(perfDrive_, targets.drive)) {
        setShaperCurve(targets.drive);
        perfDrive_ = targets.drive;
    }
}

}  // namespace tovu::engine
