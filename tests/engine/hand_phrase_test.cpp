// Phrases, the ghost replay, following and the tutor, driven with the time given by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/hand/hand_follow.h"
#include "engine/hand/hand_phrase.h"
#include "engine/hand/hand_protocol.h"
#include "engine/hand/hand_tutor.h"
#include "hand_fixtures.h"

namespace tovu::engine::hand {
namespace {

// Builds a sample whose y mirrors x (y = 1 - x) and whose cutoff defaults to 1000, so tests can
// tell samples apart by x and check parameter interpolation through the cutoff.
TraceSample at(double t, double x, double cutoff = 1000) {
    TraceSample s;
    s.t = t;
    s.x = x;
    s.y = 1 - x;
    s.params.cutoff = cutoff;
    return s;
}

// Feeds count samples 0.1 s apart starting at from, with x rising 0.1 each; trace(r, 0, 5) gives t
// and x of 0, 0.1, 0.2, 0.3 and 0.4.
void trace(PhraseRecorder& r, double from, int count) {
    for (int i = 0; i < count; ++i) r.sample(at(from + 0.1 * i, 0.1 * i));
}

TEST(PhraseRecorder, FourSamplesSinceTheSegmentMakeAPhraseThreeDoNot) {
    PhraseRecorder r;
    trace(r, 0, 5);
    // Only samples at or after the segment mark count toward a phrase, so marking at 0.2 leaves
    // three of these five, one short.
    r.markSegment(0.2);
    EXPECT_EQ(r.inscribe(1, "aperture").phrase, nullptr);  // 0.2, 0.3, 0.4
    r.sample(at(0.5, 0.5));
    // The fourth sample at 0.5 makes the phrase; its points are rebased so the first sits at t 0,
    // and its duration is 0.5 - 0.2 = 0.3.
    const auto written = r.inscribe(1, "aperture");
    ASSERT_NE(written.phrase, nullptr);
    EXPECT_FALSE(written.developed);
    EXPECT_EQ(written.phrase->id, "ph-1000");
    EXPECT_EQ(written.phrase->points.size(), 4u);
    EXPECT_DOUBLE_EQ(written.phrase->points.front().t, 0);
    EXPECT_NEAR(written.phrase->duration, 0.3, 1e-12);
}

TEST(PhraseRecorder, TheTraceKeepsFourteenSeconds) {
    PhraseRecorder r;
    // 201 samples cover 0 to 20 s; the oldest one kept must fall in [6, 6.1), fourteen seconds
    // before the newest, within one 0.1 s step.
    for (int i = 0; i <= 200; ++i) r.sample(at(0.1 * i, 0.5));
    EXPECT_GE(r.trace().front().t, 20 - 14 - 1e-9);
    EXPECT_LT(r.trace().front().t, 20 - 14 + 0.1);
}

TEST(PhraseRecorder, InscribingTwiceAtOneStationDevelopsOnePhrase) {
    PhraseRecorder r;
    trace(r, 0, 6);
    r.inscribe(1, "space");
    trace(r, 2, 6);
    r.inscribe(3, "nodes");
    r.markSegment(4);
    trace(r, 4, 8);
    // Inscribing at "space" again develops the existing phrase instead of adding one: the count
    // stays two, generations rises to 2, it moves ahead of "nodes", and its points become the
    // eight samples since the segment at 4.
    const auto again = r.inscribe(5, "space");
    ASSERT_NE(again.phrase, nullptr);
    EXPECT_TRUE(again.developed);
    ASSERT_EQ(r.phrases().size(), 2u);
    EXPECT_EQ(r.phrases().front().station, "space");
    EXPECT_EQ(r.phrases().front().generations, 2);
    EXPECT_EQ(r.phrases().front().points.size(), 8u);
}

TEST(PhraseRecorder, ASeventhPhraseDropsTheOldest) {
    PhraseRecorder r;
    // Each station gets its own segment and five samples, so seven distinct phrases are inscribed;
    // the newest sits first, so with six kept s0 is gone and s1 is last.
    for (int i = 0; i < 7; ++i) {
        r.markSegment(i * 2.0);
        trace(r, i * 2.0, 5);
        r.inscribe(i * 2.0 + 1, "s" + std::to_string(i));
    }
    ASSERT_EQ(r.phrases().size(), 6u);
    EXPECT_EQ(r.phrases().front().station, "s6");
    EXPECT_EQ(r.phrases().back().station, "s1");
}

TEST(PhraseRecorder, DevelopMovesAPhraseToTheFront) {
    PhraseRecorder r;
    for (int i = 0; i < 2; ++i) {
        r.markSegment(i * 2.0);
        trace(r, i * 2.0, 5);
        r.inscribe(i * 2.0 + 1, "s" + std::to_string(i));
    }
    // The back of the list is the older phrase; developing it brings it to the front with a second
    // generation, while an unknown id returns false.
    const std::string older = r.phrases().back().id;
    EXPECT_TRUE(r.develop(older));
    EXPECT_EQ(r.phrases().front().id, older);
    EXPECT_EQ(r.phrases().front().generations, 2);
    EXPECT_FALSE(r.develop("ph-none"));
}

TEST(PhraseSampling, InterpolatesBetweenNeighbours) {
    // Points 1 and 2 share t 1 with different x and cutoff, and only the last point carries Open
    // and the shape event, so the checks below show which neighbour pair a time picks.
    std::vector<TraceSample> points{at(0, 0, 100), at(1, 0.5, 200), at(1, 0.6, 300), at(3, 1, 500)};
    points[1].pose = Pose::Fist;
    points[3].pose = Pose::Open;
    points[3].shape = true;
    // An empty list yields no sample; times before the first or after the last point clamp to that
    // end point.
    EXPECT_FALSE(sampleAt({}, 0).has_value());
    EXPECT_DOUBLE_EQ(sampleAt(points, -1)->x, 0);
    EXPECT_DOUBLE_EQ(sampleAt(points, 9)->x, 1);
    // Halfway between t 0 and 1: x 0 → 0.5 gives 0.25 and cutoff 100 → 200 gives 150.
    const auto mid = *sampleAt(points, 0.5);
    EXPECT_DOUBLE_EQ(mid.x, 0.25);
    EXPECT_DOUBLE_EQ(mid.params.cutoff, 150);
    // At 2.5 the pair is points 2 and 3 (t 1 → 3, k 0.75), so interpolation starts from x 0.6, not
    // from the duplicate's 0.5.
    const auto late = *sampleAt(points, 2.5);
    EXPECT_DOUBLE_EQ(late.x, 0.6 + 0.4 * 0.75);
    EXPECT_EQ(late.pose, Pose::Open);  // k ≥ 0.5 takes b's
    EXPECT_TRUE(late.shape);
    // A quarter of the way: the pose is still a's, the event is always b's.
    const auto early = *sampleAt(points, 1.5);
    EXPECT_EQ(early.pose, points[2].pose);
    EXPECT_TRUE(early.shape);
}

TEST(PhraseReplay, EndsPastTheDuration) {
    PhraseRecorder r;
    // No segment is marked, so all five samples from t 0 to 0.4 form the phrase; its duration is
    // 0.4 and 10.2 is halfway through a replay started at 10.
    trace(r, 0, 5);
    const Phrase phrase = *r.inscribe(1, "aperture").phrase;
    // A default phrase with no points cannot start a replay.
    EXPECT_FALSE(r.startReplay(Phrase{}, 0));
    ASSERT_TRUE(r.startReplay(phrase, 10));
    const auto half = r.replayState(10.2);
    ASSERT_TRUE(half.has_value());
    EXPECT_NEAR(half->progress, 0.5, 1e-12);
    EXPECT_TRUE(r.isReplaying());
    // 10.5 lies past 10.4: the query returns nothing and also ends the replay.
    EXPECT_FALSE(r.replayState(10.5).has_value());
    EXPECT_FALSE(r.isReplaying());
}

// ---- Following ------------------------------------------------------------------------------

Phrase stillPhrase(double x, double y, double duration) {
    // Eleven points spread evenly from 0 to duration, all at one (x, y), so a hand held there
    // stays on target for the whole phrase.
    Phrase p;
    p.id = "ph-1";
    p.duration = duration;
    for (int i = 0; i <= 10; ++i) {
        TraceSample s;
        s.t = duration * i / 10;
        s.x = x;
        s.y = y;
        p.points.push_back(s);
    }
    return p;
}

TEST(HandFollow, OnTheTargetThroughoutIsTraced) {
    HandProtocol protocol;
    HandFollow follow;
    ASSERT_TRUE(follow.start(stillPhrase(0.4, 0.6, 2), 0));
    std::optional<FollowFrame> frame;
    // The protocol is fed milliseconds and the follow seconds; 61 frames end near 2.03 s, just
    // past the 2 s phrase, which finishes the run.
    for (int i = 1; i <= 61; ++i) {
        protocol.ingest(testing::hands({testing::openHand(0.4, 0.6)}), i * 1000.0 / 30);
        frame = follow.update(protocol, i / 30.0);
    }
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->verdict, Verdict::Traced);
    EXPECT_DOUBLE_EQ(frame->accuracy, 1);
    EXPECT_FALSE(follow.running());
    // The reward names the phrase id and is handed out once; a second take finds nothing.
    EXPECT_EQ(follow.takeReward(), std::optional<std::string>("ph-1"));
    EXPECT_FALSE(follow.takeReward().has_value());
    // The verdict lingers 2.6 s, then it is gone.
    EXPECT_TRUE(follow.update(protocol, 61 / 30.0 + 2.5).has_value());
    EXPECT_FALSE(follow.update(protocol, 61 / 30.0 + 2.7).has_value());
}

TEST(HandFollow, NoHandAtAllDrifts) {
    HandProtocol protocol;
    HandFollow follow;
    follow.start(stillPhrase(0.4, 0.6, 1), 0);
    std::optional<FollowFrame> frame;
    // With no hand ingested nothing is on path, so running past a 1 s phrase ends at accuracy 0
    // with a Drifted verdict and no reward.
    for (int i = 1; i <= 31; ++i) frame = follow.update(protocol, i / 30.0);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->verdict, Verdict::Drifted);
    EXPECT_DOUBLE_EQ(frame->accuracy, 0);
    EXPECT_FALSE(follow.takeReward().has_value());
}

TEST(HandFollow, LongGapsCountAsATenthOfASecond) {
    HandProtocol protocol;
    protocol.ingest(testing::hands({testing::openHand(0.4, 0.6)}), 0);
    HandFollow follow;
    follow.start(stillPhrase(0.4, 0.6, 3), 0);
    // One update after 1 s on path, then 2 s with the hand far away in 0.05 s steps.
    follow.update(protocol, 1.0);
    // The protocol's clock is in ms, so 1000 places the far-off hand at the same 1 s where the
    // follow last updated.
    protocol.ingest(testing::hands({testing::openHand(0.95, 0.1)}), 1000);
    std::optional<FollowFrame> frame;
    for (int i = 1; i <= 40; ++i) frame = follow.update(protocol, 1.0 + 0.05 * i);
    // 0.1 s on path out of 0.1 + 2.0 s.
    EXPECT_NEAR(frame->accuracy, 0.1 / 2.1, 1e-9);
}

// ---- The tutor -------------------------------------------------------------------------------

struct TutorRig {
    HandProtocol protocol;
    HandTutor tutor;
    double t = 0;
    // Each frame advances t by 1/30 s and ingests the hands before the tutor reads the protocol; t
    // carries across calls, and round(seconds × 30) sets the frame count, e.g. 0.4 s → 12 frames.
    void run(std::initializer_list<testing::HandSpec> specs, double seconds) {
        for (int i = 0; i < static_cast<int>(std::round(seconds * 30)); ++i) {
            t += 1.0 / 30;
            protocol.ingest(testing::hands(specs), t * 1000);
            tutor.update(protocol, t);
        }
    }
};

TEST(HandTutor, DemonstratesThenWaitsForTheGesture) {
    TutorRig rig;
    rig.tutor.start(0);
    EXPECT_EQ(rig.tutor.stage(), TutorStage::Demonstrate);
    rig.run({testing::openHand(0.9, 0.9)}, 0.4);
    EXPECT_EQ(rig.tutor.instruction(), "a pinch shapes one object with precision");
    // During the demonstration demoAmt is a 1.6 s triangle wave, rising from 0 to 1 over 0.8 s and
    // falling back.
    EXPECT_NEAR(rig.tutor.demoAmt(), 1 - std::abs(1 - 2 * std::fmod(rig.t / 1.6, 1.0)), 1e-9);
    rig.run({testing::openHand(0.9, 0.9)}, 4.7);
    // By 5.1 s in total the demonstration gives way to Practice, which pins demoAmt at 0.35.
    EXPECT_EQ(rig.tutor.stage(), TutorStage::Practice);
    EXPECT_DOUBLE_EQ(rig.tutor.demoAmt(), 0.35);
    EXPECT_EQ(rig.tutor.instruction(), "ENTER APERTURE, THEN PINCH TO SHAPE IT");
}

TEST(HandTutor, WalksThroughAllThreeEtudes) {
    TutorRig rig;
    rig.tutor.start(0);
    rig.run({testing::openHand(0.9, 0.9)}, 5.1);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Practice);
    // PINCH: an iris near 2600 Hz and Q 1.4 (openness 1.431, sx 0.113) held for 6 s.
    testing::HandSpec iris = testing::pinch(0.113, 0.5);
    iris.ext = {1.2, 1.2, 1.508, 1.508, 1.508};
    rig.run({iris}, 0.2);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Exercise);
    rig.run({iris}, 3);
    // Progress fills over a 6 s hold, so 3 s reads about one half and 3.1 s more completes the
    // etude.
    EXPECT_NEAR(rig.tutor.progress(), 0.5, 0.03);
    EXPECT_EQ(rig.tutor.instruction().rfind("HOLD NEAR 2600 HZ · Q 1.4 — ", 0), 0u);
    rig.run({iris}, 3.1);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Done);
    EXPECT_EQ(rig.tutor.instruction(), "PINCH — COMPLETE");
    EXPECT_EQ(rig.tutor.completed().count("e01"), 1u);
    // 2.3 s after Done the tutor moves to the next etude and demonstrates it.
    rig.run({testing::openHand(0.5, 0.5)}, 2.3);
    ASSERT_EQ(rig.tutor.index(), 1);
    EXPECT_EQ(rig.tutor.stage(), TutorStage::Demonstrate);
    // FIST: demonstrated, recognised, then a mark completes it.
    rig.run({testing::openHand(0.5, 0.5)}, 5.1);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Practice);
    rig.run({testing::fist(0.5, 0.5)}, 0.3);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Exercise);
    rig.run({testing::fist(0.5, 0.5)}, 0.8);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Done);
    EXPECT_EQ(rig.tutor.completed().count("e02"), 1u);
    // The fist etude left the protocol in a station, so the third etude skips Practice and opens
    // in Exercise.
    rig.run({testing::openHand(0.5, 0.5)}, 2.3 + 5.1);
    ASSERT_EQ(rig.tutor.index(), 2);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Exercise);  // already in a station
    rig.run({testing::openHand(0.1, 0.1)}, 0.5);
    EXPECT_GT(rig.tutor.progress(), 0.3);
    EXPECT_EQ(rig.tutor.instruction(), "OPEN YOUR HAND OVER HOME TO RELEASE");
    rig.run({testing::openHand(0.1, 0.1)}, 0.5);
    ASSERT_EQ(rig.tutor.stage(), TutorStage::Done);
    rig.run({testing::openHand(0.9, 0.9)}, 2.3);
    EXPECT_EQ(rig.tutor.stage(), TutorStage::Complete);
    EXPECT_EQ(rig.tutor.instruction(), "TUTOR COMPLETE — THE GRAMMAR IS YOURS");
    EXPECT_EQ(rig.tutor.completed().size(), 3u);
    rig.tutor.stop();
    EXPECT_EQ(rig.tutor.stage(), TutorStage::Idle);
    EXPECT_DOUBLE_EQ(rig.tutor.progress(), 0);
}

// 3.2 s on the iris gains a little over half, then Q 4.4 for 1.2 s loses 1.2 × (1/6) / 2 = 0.1,
// half the rate gained on target.
TEST(HandTutor, OffTargetLosesHalfAsFastAsOnTargetGains) {
    TutorRig rig;
    rig.tutor.start(0);
    rig.run({testing::openHand(0.9, 0.9)}, 5.1);
    testing::HandSpec iris = testing::pinch(0.113, 0.5);
    iris.ext = {1.2, 1.2, 1.508, 1.508, 1.508};
    rig.run({iris}, 3.2);
    const double held = rig.tutor.progress();
    testing::HandSpec wide = iris;
    wide.sx = 0.6;  // Q 4.4: off target
    rig.run({wide}, 1.2);
    EXPECT_NEAR(rig.tutor.progress(), held - 0.6 / 6, 0.02);
}

}  // namespace
}  // namespace tovu::engine::hand
