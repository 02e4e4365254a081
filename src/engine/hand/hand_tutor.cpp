/*
 * Runs the tutor as a stage machine driven by update. Demonstrate plays the ghost loop for
 * DEMO_SEC. Practice waits until the étude's gesture is recognised, and Exercise checks the
 * étude's goal against the protocol. Done pauses DONE_SEC before moving to the next étude, and
 * Complete follows the last one. Every stage change goes through enter, which resets the timing,
 * progress, hold and mark baseline. The checks are chosen by comparing the current étude's name,
 * so each name in ETUDES must equal one of the three strings tested here.
 */
#include "engine/hand/hand_tutor.h"

#include <algorithm>
#include <cmath>

#include "engine/hand/hand_text.h"

namespace tovu::engine::hand {
namespace {

// The ghost rises from open to the gesture and back once every 1.6 s.
constexpr double DEMO_LOOP = 1.6;  // s of one open → gesture → open ghost

}  // namespace

// Values outside the enum fall through the switch to "idle".
std::string_view tutorStageName(TutorStage stage) {
    switch (stage) {
        case TutorStage::Idle:
            return "idle";
        case TutorStage::Demonstrate:
            return "demonstrate";
        case TutorStage::Practice:
            return "practice";
        case TutorStage::Exercise:
            return "exercise";
        case TutorStage::Done:
            return "done";
        case TutorStage::Complete:
            return "complete";
    }
    return "idle";
}

void HandTutor::start(double now) {
    *this = HandTutor();
    active_ = true;
    enter(TutorStage::Demonstrate, now);
}

// index_, completed_ and instruction_ stay readable after a stop, though the next start clears
// them.
void HandTutor::stop() {
    active_ = false;
    stage_ = TutorStage::Idle;
    progress_ = 0;
    demoAmt_ = 0;
}

void HandTutor::toggle(double now) {
    if (active_) {
        stop();
    } else {
        start(now);
    }
}

void HandTutor::enter(TutorStage stage, double now) {
    stage_ = stage;
    stageStart_ = now;
    progress_ = 0;
    hold_ = 0;
    // -1 means no mark count has been taken yet; exerciseFist records it on its first call in the
    // stage.
    marksAtStart_ = -1;
    // Setting last_ here makes the first dt after a stage change zero.
    last_ = now;
}

void HandTutor::update(const HandProtocol& protocol, double now) {
    if (!active_) return;
    // Clamping dt to 0..0.1 s means a stall, or a clock that goes backwards, adds at most 100 ms
    // to the hold.
    const double dt = std::clamp(now - last_, 0.0, 0.1);
    last_ = now;
    switch (stage_) {
        case TutorStage::Demonstrate:
            demonstrate(now);
            break;
        case TutorStage::Practice:
            practice(protocol, now);
            break;
        case TutorStage::Exercise:
            exercise(protocol, now, dt);
            break;
        case TutorStage::Done:
            done(now);
            break;
        default:
            break;
    }
}

void HandTutor::demonstrate(double now) {
    const double elapsed = now - stageStart_;
    const double phase = std::fmod(elapsed / DEMO_LOOP, 1.0);
    // This is a triangle wave. For example, elapsed 0.4 s gives phase 0.25 and demoAmt 0.5, phase
    // 0.5 gives 1, and the wave returns to 0 at the end of the loop.
    demoAmt_ = 1 - std::abs(1 - 2 * phase);
    progress_ = clamp01(elapsed / DEMO_SEC);
    instruction_ = etude().demonstration;
    // The demonstration text stays shown until the next update, when practice replaces it.
    if (elapsed >= DEMO_SEC) enter(TutorStage::Practice, now);
}

void HandTutor::practice(const HandProtocol& protocol, double now) {
    // The ghost stays faintly visible while the user tries the gesture.
    demoAmt_ = 0.35;
    instruction_ = etude().task;
    bool recognised = false;
    // Only the branch whose name matches can set recognised. A name matching none of the three
    // leaves the tutor in Practice.
    if (etude().name == "PINCH") recognised = protocol.grabbed();
    if (etude().name == "FIST") recognised = protocol.held() || protocol.pose() == Pose::Fist;
    if (etude().name == "OPEN") recognised = protocol.station() != nullptr;
    if (recognised) enter(TutorStage::Exercise, now);
}

void HandTutor::exercise(const HandProtocol& protocol, double now, double dt) {
    demoAmt_ = 0;
    if (etude().name == "PINCH") exercisePinch(protocol, dt, now);
    if (etude().name == "FIST") exerciseFist(protocol, now);
    if (etude().name == "OPEN") exerciseOpen(protocol, now);
}

void HandTutor::exercisePinch(const HandProtocol& protocol, double dt, double now) {
    // The hand counts as in the iris only when the aperture station is active and a grab is in
    // progress.
    const bool inIris = protocol.stationIndex() == APERTURE_STATION &&
                        protocol.station() != nullptr && protocol.grabbed();
    const auto& iris = protocol.values().aperture;
    const bool onTarget =
        inIris && std::abs(iris.cutoff - 2600) <= 450 && std::abs(iris.resonance - 1.4) <= 0.7;
    // Hold time grows by dt while on target and drains at half speed while off target. For
    // example, 4 s on target then 2 s off leaves 3 s.
    hold_ = onTarget ? hold_ + dt : std::max(0.0, hold_ - dt * 0.5);
    // With PINCH's hold of 6 s, 3 s of hold shows as 0.5 progress and "50%" in the instruction.
    progress_ = clamp01(hold_ / etude().hold);
    instruction_ = inIris ? "HOLD NEAR 2600 HZ · Q 1.4 — " + percentText(progress_) + "%"
                          : "ENTER APERTURE AND PINCH TO SHAPE THE IRIS";
    if (progress_ >= 1) complete(now);
}

void HandTutor::exerciseFist(const HandProtocol& protocol, double now) {
    const int marks = static_cast<int>(protocol.marks().size());
    // The baseline is the mark count at the first exercise update, not at entry to the stage.
    if (marksAtStart_ < 0) marksAtStart_ = marks;
    // The mark list is capped, so a new mark shows as a new newest mark as well as a longer list.
    if (marks != marksAtStart_ || (marks > 0 && protocol.marks().back().time >= stageStart_)) {
        complete(now);
        return;
    }
    // This progress is shown only: it fills over 0.65 s while the fist is held and drops to 0 on
    // release, but completion comes only from a new mark.
    progress_ = protocol.held() ? clamp01((now - stageStart_) / 0.65) : 0;
    instruction_ = "KEEP THE FIST CLOSED TO FILE A MARK";
}

void HandTutor::exerciseOpen(const HandProtocol& protocol, double now) {
    // Reaching the Home phase finishes the étude at once, however it was reached.
    if (protocol.phase() == Phase::Home) {
        complete(now);
        return;
    }
    const auto since = protocol.homeCornerSince();
    // The bar fills over 0.8 s from the moment the hand is over the home corner, and stays at 0
    // when it is not.
    progress_ = since ? clamp01((now - *since) / 0.80) : 0;
    instruction_ = "OPEN YOUR HAND OVER HOME TO RELEASE";
}

void HandTutor::complete(double now) {
    // The set ignores a repeat, so completing the same étude again adds nothing.
    completed_.insert(std::string(etude().id));
    enter(TutorStage::Done, now);
    // The instruction and progress are set after enter, because enter zeroes progress and would
    // otherwise leave the previous text in place.
    instruction_ = std::string(etude().name) + " — COMPLETE";
    progress_ = 1;
}

void HandTutor::done(double now) {
    progress_ = 1;
    if (now - stageStart_ < DONE_SEC) return;
    // index_ advances only while another étude remains, which keeps etude() within ETUDES.
    if (index_ + 1 < total()) {
        ++index_;
        enter(TutorStage::Demonstrate, now);
        return;
    }
    // update's switch does nothing for Complete, so the tutor rests here, still active, until stop
    // or start.
    stage_ = TutorStage::Complete;
    instruction_ = "TUTOR COMPLETE — THE GRAMMAR IS YOURS";
}

}  // namespace tovu::engine::hand
