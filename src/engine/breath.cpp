#include "engine/breath.h"

#include <cmath>

namespace tovu::engine {
namespace {

double nonNegative(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// Lungs are not linear: the turnarounds at full and empty are eased.
double smoothstep(double raw) {
    return raw * raw * (3 - 2 * raw);
}

}  // namespace

std::string_view breathPhaseName(BreathPhase phase) {
    switch (phase) {
        case BreathPhase::In:
            return "IN";
        case BreathPhase::Hold:
            return "HOLD";
        case BreathPhase::Ex:
            return "EX";
    }
    return "EX";
}

void BreathClock::setRatio(double inhale, double hold, double exhale) {
    inhale_ = nonNegative(inhale);
    hold_ = nonNegative(hold);
    exhale_ = nonNegative(exhale);
    const double period = total();
    t_ = period > 0 ? std::fmod(t_, period) : 0;
}

void BreathClock::update(double dt) {
    const double period = total();
    if (!(period > 0)) {
        t_ = 0;
        cyclePhase_ = 0;
        return;
    }
    const double step = std::isfinite(dt) && dt > 0 ? dt : 0;
    t_ = std::fmod(t_ + step, period);
    cyclePhase_ = t_ / period;
    double raw = 0;
    if (t_ < inhale_) {
        phase_ = BreathPhase::In;
        raw = t_ / inhale_;
    } else if (t_ < inhale_ + hold_) {
        phase_ = BreathPhase::Hold;
        raw = 1;
    } else {
        phase_ = BreathPhase::Ex;
        raw = 1 - (t_ - inhale_ - hold_) / exhale_;
    }
    value_ = smoothstep(raw);
}

}  // namespace tovu::engine
