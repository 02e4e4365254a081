/*
 * Scores one follow attempt. start copies the phrase and resets all state; each update moves the
 * target along the phrase and measures how close the primary hand's mirrored palm is; at the
 * phrase's end, the share of time spent on the path sets the verdict. The verdict then stays for
 * VERDICT_HOLD before update clears it, and a Traced verdict leaves one reward for takeReward.
 */
#include "engine/hand/hand_follow.h"

#include <algorithm>
#include <cmath>

namespace tovu::engine::hand {

bool HandFollow::start(const Phrase& phrase, double now) {
    if (phrase.points.empty()) return false;
    *this = HandFollow();
    phrase_ = phrase;
    active_ = true;
    startedAt_ = lastUpdate_ = now;
    return true;
}

void HandFollow::stop() {
    active_ = false;
    verdict_ = Verdict::None;
    pendingReward_ = false;
}

FollowFrame HandFollow::frame(double progress) const {
    FollowFrame f;
    f.targetX = targetX_;
    f.targetY = targetY_;
    f.closeness = closeness_;
    f.progress = progress;
    f.accuracy = accuracy_;
    f.verdict = verdict_;
    f.phraseId = phrase_.id;
    f.onPath = onPath_;
    return f;
}

std::optional<FollowFrame> HandFollow::update(const HandProtocol& protocol, double now) {
    if (!active_) {
        if (verdict_ == Verdict::None) return std::nullopt;
        // Times are in seconds, matching VERDICT_HOLD; during the hold the frame shows full
        // progress and zero closeness.
        if (now - finishedAt_ >= VERDICT_HOLD) {
            stop();
            return std::nullopt;
        }
        FollowFrame f = frame(1);
        f.closeness = 0;
        return f;
    }
    const double duration = phrase_.duration > 0 ? phrase_.duration : 1;
    const double t = now - startedAt_;
    if (const auto target = sampleAt(phrase_.points, std::min(t, duration))) {
        targetX_ = target->x;
        targetY_ = target->y;
    }
    // A stall adds at most 0.1 s toward accuracy, and a backward clock adds nothing.
    const double dt = std::clamp(now - lastUpdate_, 0.0, 0.1);
    lastUpdate_ = now;
    if (const ObservedHand* hand = protocol.primary()) {
        const double d = std::hypot(hand->metrics.sx - targetX_, hand->metrics.py - targetY_);
        onPath_ = d <= TOLERANCE;
        // The goal falls linearly past the tolerance: d = 0.29 gives 1 − 0.13/0.26 = 0.5, and d ≥
        // 0.42 gives 0; closeness then moves a quarter of the way toward it each update.
        const double goal = onPath_ ? 1 : clamp01(1 - (d - TOLERANCE) / 0.26);
        closeness_ += (goal - closeness_) * 0.25;
        if (onPath_) onPathTime_ += dt;
    } else {
        onPath_ = false;
        closeness_ += (0 - closeness_) * 0.25;
    }
    elapsed_ += dt;
    accuracy_ = elapsed_ > 0 ? onPathTime_ / elapsed_ : 0;
    progress_ = clamp01(t / duration);
    if (t >= duration) {
        verdict_ = accuracy_ >= PASS_MARK ? Verdict::Traced : Verdict::Drifted;
        pendingReward_ = verdict_ == Verdict::Traced;
        active_ = false;
        finishedAt_ = now;
    }
    return frame(progress_);
}

std::optional<std::string> HandFollow::takeReward() {
    if (!pendingReward_) return std::nullopt;
    pendingReward_ = false;
    return phrase_.id;
}

}  // namespace tovu::engine::hand
