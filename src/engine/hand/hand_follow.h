#pragma once
// Following: a ghost leads along an inscribed phrase at its recorded tempo, the player traces
// it with their own hand, and a good trace earns the phrase one more generation.
#include <optional>
#include <string>

#include "engine/hand/hand_phrase.h"
#include "engine/hand/hand_protocol.h"

namespace tovu::engine::hand {

inline constexpr double VERDICT_HOLD = 2.6;  // s a verdict stays on screen

enum class Verdict { None, Traced, Drifted };

struct FollowFrame {
    double targetX = 0.5, targetY = 0.5;
    double closeness = 0;
    double progress = 0;
    double accuracy = 0;
    Verdict verdict = Verdict::None;
    std::string phraseId;
    bool onPath = false;
};

class HandFollow {
  public:
    static constexpr double TOLERANCE = 0.16;
    static constexpr double PASS_MARK = 0.55;

    // False without points.
    bool start(const Phrase& phrase, double now);
    void stop();
    bool running() const { return active_; }
    std::optional<FollowFrame> update(const HandProtocol& protocol, double now);
    // A traced verdict's reward, handed out once: the followed phrase's id.
    std::optional<std::string> takeReward();
    double accuracy() const { return accuracy_; }
    Verdict verdict() const { return verdict_; }

  private:
    FollowFrame frame(double progress) const;

    bool active_ = false;
    Phrase phrase_;
    double startedAt_ = 0, lastUpdate_ = 0, finishedAt_ = 0;
    double onPathTime_ = 0, elapsed_ = 0;
    double accuracy_ = 0, closeness_ = 0, progress_ = 0;
    double targetX_ = 0.5, targetY_ = 0.5;
    bool onPath_ = false;
    Verdict verdict_ = Verdict::None;
    bool pendingReward_ = false;
};

}  // namespace tovu::engine::hand
