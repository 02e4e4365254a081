/*
 * Holds the fixed étude table and the tutor's state. The caller drives HandTutor with start, stop
 * or toggle, then calls update once per frame with a clock in seconds. Drawing code reads the
 * stage, progress, instruction text and ghost amount back through the getters. The tutor keeps no
 * pointer to the protocol: each update receives it by const reference.
 */
#pragma once
// The tutor walks a newcomer through three études (PINCH, FIST, OPEN): each is demonstrated
// by a ghost hand, practised until the gesture is recognised, then exercised to completion.
// It only reads the grammar.
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "engine/hand/hand_protocol.h"

namespace tovu::engine::hand {

// The name is what hand_tutor.cpp compares to decide which recognition and exercise checks run.
// The glyph, title and demonstration are text and labels for display.
struct Etude {
    std::string_view id;
    std::string_view glyph;
    std::string_view name;
    std::string_view title;
    std::string_view demonstration;
    std::string_view task;
    double hold;  // s, 0 when the étude has no hold
};
// The array order is the teaching order, and HandTutor::index_ indexes into it.
inline constexpr std::array<Etude, 3> ETUDES{{
    {"e01", "pinch", "PINCH", "SHAPE THE IRIS", "a pinch shapes one object with precision",
     "ENTER APERTURE, THEN PINCH TO SHAPE IT", 6},
    {"e02", "fist", "FIST", "HOLD AND MARK", "a closed fist holds the sound and files a state mark",
     "CLOSE A FIST TO HOLD THE SOUND", 0},
    {"e03", "home", "OPEN", "RELEASE AT HOME", "an open palm over HOME lets the sound go",
     "ENTER A STATION, THEN OPEN YOUR HAND OVER HOME", 0},
}};

// Idle holds before start and after stop. Complete follows the last étude's Done pause.
enum class TutorStage { Idle, Demonstrate, Practice, Exercise, Done, Complete };
std::string_view tutorStageName(TutorStage stage);

class HandTutor {
  public:
    // Both durations are in seconds, the same unit as the now passed to update.
    static constexpr double DEMO_SEC = 5;
    static constexpr double DONE_SEC = 2.2;

    void start(double now);
    void stop();
    void toggle(double now);
    void update(const HandProtocol& protocol, double now);

    bool active() const { return active_; }
    int index() const { return index_; }
    // There is no bounds check here; it relies on done never moving index_ past total() − 1.
    const Etude& etude() const { return ETUDES[static_cast<std::size_t>(index_)]; }
    static constexpr int total() { return static_cast<int>(ETUDES.size()); }
    TutorStage stage() const { return stage_; }
    double progress() const { return progress_; }
    const std::string& instruction() const { return instruction_; }
    double demoAmt() const { return demoAmt_; }
    // The transparent comparator std::less<> lets callers look up an étude id given as a
    // string_view without building a std::string.
    const std::set<std::string, std::less<>>& completed() const { return completed_; }

  private:
    void enter(TutorStage stage, double now);
    void demonstrate(double now);
    void practice(const HandProtocol& protocol, double now);
    void exercise(const HandProtocol& protocol, double now, double dt);
    void exercisePinch(const HandProtocol& protocol, double dt, double now);
    void exerciseFist(const HandProtocol& protocol, double now);
    void exerciseOpen(const HandProtocol& protocol, double now);
    void complete(double now);
    void done(double now);

    bool active_ = false;
    int index_ = 0;
    TutorStage stage_ = TutorStage::Idle;
    double progress_ = 0;
    std::string instruction_;
    double demoAmt_ = 0;
    std::set<std::string, std::less<>> completed_;
    // stageStart_ and last_ are in the same seconds as now, and enter sets both.
    double stageStart_ = 0;
    double hold_ = 0;
    int marksAtStart_ = -1;
    double last_ = 0;
};

}  // namespace tovu::engine::hand
