#include "model/sleep_timer.h"

#include <algorithm>
#include <cmath>

#include "model/player_shell.h"

namespace tovu::model {

double sleepFadeGain(double remainingSeconds) {
    if (!(remainingSeconds < SLEEP_FADE_SECONDS)) return 1;
    const double progress = 1 - std::max(0.0, remainingSeconds) / SLEEP_FADE_SECONDS;
    return std::pow(10.0, SLEEP_FADE_FLOOR_DB * progress / 20);
}

void SleepTimer::set(int minutes, double nowMs) {
    const bool known = std::find(SLEEP_CHOICES_MINUTES.begin(), SLEEP_CHOICES_MINUTES.end(),
                                 minutes) != SLEEP_CHOICES_MINUTES.end();
    minutes_ = known ? minutes : 0;
    endsAtMs_ = nowMs + minutes_ * 60'000.0;
}

int SleepTimer::nextChoice() const {
    const auto at = std::find(SLEEP_CHOICES_MINUTES.begin(), SLEEP_CHOICES_MINUTES.end(), minutes_);
    if (at == SLEEP_CHOICES_MINUTES.end() || at + 1 == SLEEP_CHOICES_MINUTES.end()) return 0;
    return *(at + 1);
}

double SleepTimer::remainingSeconds(double nowMs) const {
    if (!running()) return 0;
    return std::max(0.0, (endsAtMs_ - nowMs) / 1000);
}

bool SleepTimer::expired(double nowMs) const {
    return running() && nowMs >= endsAtMs_;
}

double SleepTimer::gain(double nowMs) const {
    return running() ? sleepFadeGain(remainingSeconds(nowMs)) : 1;
}

std::string SleepTimer::buttonText() const {
    return std::string(SLEEP_LABEL) + " · " +
           (running() ? std::to_string(minutes_) : std::string(SLEEP_OFF_TEXT));
}

std::string SleepTimer::remainingText(double nowMs) const {
    if (!running()) return {};
    return formatClock(std::ceil(remainingSeconds(nowMs)));
}

}  // namespace tovu::model
