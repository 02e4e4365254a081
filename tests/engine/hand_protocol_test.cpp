// The hand grammar driving a real engine (on an offline context) through synthetic landmark
// sequences at 30 observations per second; the engine's resulting values are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/audio_engine.h"
#include "engine/hand/hand_protocol.h"
#include "hand_fixtures.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine::hand {
namespace {

using testing::HandSpec;

// One observation every 1000 / 30 ≈ 33.3 ms, thirty a second.
constexpr double FRAME_MS = 1000.0 / 30;

// A real engine on a two-channel, 128-frame offline context at 48 kHz; the protocol is bound to
// its sound in the constructor so gestures write engine values, and the clock starts at 1000 ms,
// advancing one frame per observation.
struct Rig {
    webaudio::OfflineAudioContext ctx{2, 128, 48000};
    AudioEngine engine{ctx};
    AudioEngineSound sound{engine};
    HandProtocol protocol;
    double ms = 1000;

    Rig() { protocol.bind(&sound); }
    // One observation of these hands, one frame later.
    void frame(std::initializer_list<HandSpec> specs, double aspect = 1) {
        ms += FRAME_MS;
        protocol.ingest(testing::hands(specs), ms, aspect);
    }
    // The same hands held for `seconds`.
    void hold(std::initializer_list<HandSpec> specs, double seconds, double aspect = 1) {
        // Rounds the frame count up, so a hold lasts at least the given seconds.
        const int frames = static_cast<int>(std::ceil(seconds * 1000 / FRAME_MS));
        for (int i = 0; i < frames; ++i) frame(specs, aspect);
    }
    // Advances the clock and ingests no hands, leaving the aspect at its default.
    void empty() {
        ms += FRAME_MS;
        protocol.ingest({}, ms);
    }
};

TEST(HandProtocol, StartsAtHomeHoldingTheField) {
    // An unbound protocol starts at Home with no station, a note at MIDI 62 and a twelve-partial
    // sculpt.
    HandProtocol p;
    EXPECT_EQ(p.phase(), Phase::Home);
    EXPECT_EQ(p.station(), nullptr);
    EXPECT_EQ(p.intention(), "CHOOSE A STATION");
    EXPECT_EQ(p.readout(), "NO HAND — THE LAST STATE HOLDS");
    EXPECT_EQ(p.note().midi, 62);
    EXPECT_EQ(p.sculpt().size(), 12u);
}

TEST(HandProtocol, BindingTakesTheEnginesSculpt) {
    Rig rig;
    const std::vector<double> partials{0.9, 0.1, 0.5};
    // The sculpt is set after the constructor's bind, and this second bind must copy it, capped at
    // twelve partials.
    rig.engine.setSculpt(partials);
    rig.protocol.bind(&rig.sound);
    ASSERT_EQ(rig.protocol.sculpt().size(), std::min<std::size_t>(12, rig.engine.sculpt().size()));
    EXPECT_DOUBLE_EQ(rig.protocol.sculpt()[0], rig.engine.sculpt()[0]);
}

TEST(HandProtocol, PinchAtHomeEntersApertureAndShapesIt) {
    Rig rig;
    // A pinch at Home enters aperture on its first frame and writes cutoff and resonance at once.
    rig.frame({testing::pinch(0.6, 0.5)});
    ASSERT_NE(rig.protocol.station(), nullptr);
    EXPECT_EQ(rig.protocol.station()->id, "aperture");
    EXPECT_EQ(rig.protocol.intention(), "SHAPE FILTER IRIS");
    // Openness (1.2 + 3 × 1.6) / 4 = 1.5 → factor 0.9375; Q from sx 0.6.
    EXPECT_DOUBLE_EQ(rig.engine.cutoff(), std::round(180 * std::pow(23.0, 0.9375)));
    // Resonance is 0.7 + 6.2 × sx rounded to hundredths: sx 0.6 gives 4.42.
    EXPECT_DOUBLE_EQ(rig.engine.resonance(), std::round((0.7 + 6.2 * 0.6) * 100) / 100);
}

TEST(HandProtocol, ReleasedWithFingersClosedDoesNotReenterUntilTheContactOpens) {
    Rig rig;
    rig.frame({testing::pinch(0.6, 0.5)});
    // Released while still pinched, the protocol stays Home through 0.3 s of the same pinch; the
    // contact must open once before a pinch enters again.
    rig.protocol.releaseHome();
    rig.hold({testing::pinch(0.6, 0.5)}, 0.3);
    EXPECT_EQ(rig.protocol.phase(), Phase::Home);
    rig.frame({testing::openHand(0.6, 0.5)});
    rig.frame({testing::pinch(0.6, 0.5)});
    EXPECT_EQ(rig.protocol.phase(), Phase::Playing);
}

TEST(HandProtocol, HoldingStillInAStationCircleEntersIt) {
    Rig rig;
    const auto& spectrum = STATIONS[SPECTRUM_STATION];
    // Half a second inside spectrum's circle is not enough to enter, though hover and ENTER
    // feedback already show.
    rig.hold({testing::openHand(spectrum.x, spectrum.y)}, 0.5);
    EXPECT_EQ(rig.protocol.phase(), Phase::Home);
    EXPECT_EQ(rig.protocol.hoverIndex(), SPECTRUM_STATION);
    EXPECT_EQ(rig.protocol.feedback().gesture, "ENTER");
    // Leaving the radius resets the dwell.
    rig.frame({testing::openHand(spectrum.x, spectrum.y + 0.2)});
    EXPECT_EQ(rig.protocol.hoverIndex(), -1);
    // After the reset 0.6 s is still short while 0.8 s enters, so the dwell counts from the
    // return, not from the first hover.
    rig.hold({testing::openHand(spectrum.x, spectrum.y)}, 0.6);
    EXPECT_EQ(rig.protocol.phase(), Phase::Home);
    rig.hold({testing::openHand(spectrum.x, spectrum.y)}, 0.2);
    ASSERT_EQ(rig.protocol.phase(), Phase::Playing);
    EXPECT_EQ(rig.protocol.stationIndex(), SPECTRUM_STATION);
}

TEST(HandProtocol, TheApertureAspectWidensTheCirclesHorizontally) {
    Rig rig;
    const auto& aperture = STATIONS[APERTURE_STATION];
    // 0.05 off in x is inside at aspect 1 and outside at aspect 2 (0.1 > 0.075).
    rig.frame({testing::openHand(aperture.x + 0.05, aperture.y)}, 1);
    EXPECT_EQ(rig.protocol.hoverIndex(), APERTURE_STATION);
    // The aspect arrives with each ingest, so the same spot flips between inside and outside from
    // one frame to the next.
    rig.frame({testing::openHand(aperture.x + 0.05, aperture.y)}, 2);
    EXPECT_EQ(rig.protocol.hoverIndex(), -1);
}

TEST(HandProtocol, AFistHeldMarksOnceThenInscribesAPhrase) {
    Rig rig;
    rig.protocol.enterStation(APERTURE_STATION, "DIRECT");
    // Twenty frames of an open hand drifting 0.005 per frame, 0.15 widths a second and far below
    // flick speed, give the recorder a trace to inscribe.
    for (int i = 0; i < 20; ++i) rig.frame({testing::openHand(0.4 + 0.005 * i, 0.5)});
    // The pose settles after 0.18 s, then 0.65 s files the mark.
    rig.hold({testing::fist(0.5, 0.5)}, 0.18 + 0.55);
    // After about 0.73 s of fist the hold is on but no mark is filed; 0.2 s more files exactly
    // one.
    EXPECT_TRUE(rig.protocol.held());
    const double before = rig.engine.cutoff();
    EXPECT_EQ(rig.protocol.marks().size(), 0u);
    rig.hold({testing::fist(0.5, 0.5)}, 0.2);
    ASSERT_EQ(rig.protocol.marks().size(), 1u);
    EXPECT_EQ(rig.protocol.marks()[0].station, "aperture");
    EXPECT_EQ(rig.protocol.recorder().phrases().size(), 0u);
    // Held on, the same fist inscribes a phrase without filing a second mark.
    rig.hold({testing::fist(0.5, 0.5)}, 0.9);
    EXPECT_EQ(rig.protocol.marks().size(), 1u);
    ASSERT_EQ(rig.protocol.recorder().phrases().size(), 1u);
    EXPECT_EQ(rig.protocol.recorder().phrases()[0].station, "aperture");
    EXPECT_EQ(rig.protocol.intention(), "PHRASE INSCRIBED - APERTURE");
    // The fist holds the sound where it was.
    EXPECT_DOUBLE_EQ(rig.engine.cutoff(), before);
    EXPECT_EQ(rig.protocol.feedback().gesture, "HOLD");
}

TEST(HandProtocol, ANinthMarkDropsTheFirst) {
    Rig rig;
    rig.protocol.enterStation(SPECTRUM_STATION, "DIRECT");
    std::string first;
    // Each cycle opens the hand 0.3 s and then holds a fist 1.1 s: long enough to file a mark,
    // shorter than the fist held before inscribing in the previous test, so no phrase appears.
    for (int i = 0; i < 9; ++i) {
        rig.hold({testing::openHand(0.5, 0.5)}, 0.3);
        rig.hold({testing::fist(0.5, 0.5)}, 1.1);
        if (i == 0) first = rig.protocol.marks().front().id;
    }
    // Marks are capped at eight, and the ninth pushed out the first.
    ASSERT_EQ(rig.protocol.marks().size(), 8u);
    EXPECT_NE(rig.protocol.marks().front().id, first);
    EXPECT_EQ(rig.protocol.recorder().phrases().size(), 0u);
}

TEST(HandProtocol, AHorizontalFlickMovesOneStationAndOnlyOnce) {
    Rig rig;
    rig.protocol.enterStation(APERTURE_STATION, "DIRECT");
    rig.hold({testing::openHand(0.4, 0.5)}, 0.3);
    rig.frame({testing::openHand(0.5, 0.5)});  // 0.1 in a frame: 3 widths per second
    EXPECT_EQ(rig.protocol.stationIndex(), SPACE_STATION);
    EXPECT_EQ(rig.protocol.intention(), "NEXT - SPACE");
    rig.frame({testing::openHand(0.6, 0.5)});  // within 0.75 s: ignored
    EXPECT_EQ(rig.protocol.stationIndex(), SPACE_STATION);
    // 0.8 s outlasts the 0.75 s window, so the next flick counts.
    rig.hold({testing::openHand(0.6, 0.5)}, 0.8);
    rig.frame({testing::openHand(0.5, 0.5)});  // leftwards: back
    EXPECT_EQ(rig.protocol.stationIndex(), APERTURE_STATION);
    rig.hold({testing::openHand(0.5, 0.5)}, 0.8);
    rig.frame({testing::openHand(0.4, 0.5)});  // and previous wraps to NODES
    EXPECT_EQ(rig.protocol.stationIndex(), NODES_STATION);
}

TEST(HandProtocol, SlowOrSteepMovesAreNotSwipes) {
    Rig rig;
    rig.protocol.enterStation(APERTURE_STATION, "DIRECT");
    rig.hold({testing::openHand(0.4, 0.4)}, 0.3);
    rig.frame({testing::openHand(0.44, 0.4)});  // 1.2 widths per second
    rig.frame({testing::openHand(0.54, 0.5)});  // fast, but 1 : 1
    // Neither the slow step nor the diagonal one changes station: a flick needs both speed and a
    // mostly horizontal direction.
    EXPECT_EQ(rig.protocol.stationIndex(), APERTURE_STATION);
}

TEST(HandProtocol, ThePinkyThatEnteredNodesDoesNotReturnAtOnce) {
    Rig rig;
    // A pinky touch at Home enters nodes; holding that same touch for a second does not send it
    // back Home.
    rig.frame({testing::fingerTouch(0.6, 0.5, PINKY)});
    ASSERT_EQ(rig.protocol.stationIndex(), NODES_STATION);
    rig.hold({testing::fingerTouch(0.6, 0.5, PINKY)}, 1.0);
    EXPECT_EQ(rig.protocol.stationIndex(), NODES_STATION);
    EXPECT_EQ(rig.protocol.phase(), Phase::Playing);
    // Only after the finger opens does a fresh pinky touch return Home.
    rig.frame({testing::openHand(0.6, 0.5)});
    rig.frame({testing::fingerTouch(0.6, 0.5, PINKY)});
    EXPECT_EQ(rig.protocol.phase(), Phase::Home);
    EXPECT_EQ(rig.protocol.intention(), "RETURN - HOME");
}

TEST(HandProtocol, AnOpenPalmOverTheHomeCornerReleases) {
    Rig rig;
    rig.protocol.enterStation(SPACE_STATION, "DIRECT");
    // Half a second over the home corner shows RELEASE naming the station without leaving; by 0.9
    // s in total the station is released.
    rig.hold({testing::openHand(0.1, 0.1)}, 0.5);
    EXPECT_EQ(rig.protocol.phase(), Phase::Playing);
    EXPECT_EQ(rig.protocol.feedback().gesture, "RELEASE");
    EXPECT_EQ(rig.protocol.feedback().object, "SPACE");
    rig.hold({testing::openHand(0.1, 0.1)}, 0.4);
    EXPECT_EQ(rig.protocol.phase(), Phase::Home);
    EXPECT_EQ(rig.protocol.station(), nullptr);
}

TEST(HandProtocol, NodesPlaysThePoseChordOnTheBank) {
    Rig rig;
    rig.protocol.enterStation(NODES_STATION, "DIRECT");
    // The three pose plays a triad on three voices, panned symmetrically at ±0.38, with the lowest
    // voice louder than the middle one.
    rig.hold({testing::three(0.5, 0.5)}, 0.4);
    ASSERT_EQ(rig.protocol.pose(), Pose::Three);
    const auto& bank = rig.engine.voices();
    EXPECT_DOUBLE_EQ(bank[0].freq, 288.33);
    EXPECT_DOUBLE_EQ(bank[1].freq, 342.88);
    EXPECT_DOUBLE_EQ(bank[2].freq, 432.00);
    EXPECT_TRUE(bank[0].on && bank[1].on && bank[2].on);
    EXPECT_DOUBLE_EQ(bank[0].pan, -0.38);
    EXPECT_DOUBLE_EQ(bank[2].pan, 0.38);
    EXPECT_EQ(rig.protocol.note().word, "TRIAD");
    EXPECT_GT(bank[0].level, bank[1].level);
}

TEST(HandProtocol, AOneNoteChordSilencesTheOtherVoices) {
    Rig rig;
    rig.protocol.enterStation(NODES_STATION, "DIRECT");
    HandSpec pointing = testing::openHand(0.5, 0.5);
    // Only the index extended gives a one-note chord: voice 0 plays centred and the other two
    // switch off.
    pointing.ext = {0.7, 1.6, 0.6, 0.6, 0.6};
    rig.hold({pointing}, 0.4);
    const auto& bank = rig.engine.voices();
    EXPECT_TRUE(bank[0].on);
    EXPECT_FALSE(bank[1].on);
    EXPECT_FALSE(bank[2].on);
    EXPECT_DOUBLE_EQ(bank[0].pan, 0);
}

TEST(HandProtocol, TwoHandsHalfAWidthApartInNodesSetA8Point5HzBinauralBeat) {
    Rig rig;
    // The engine starts monaural, so the check shows two hands in nodes switching it to binaural;
    // hands 0.5 apart set 8.5 Hz.
    rig.engine.setBeatMode(BeatMode::Monaural);
    rig.protocol.enterStation(NODES_STATION, "DIRECT");
    rig.hold({testing::openHand(0.25, 0.5), testing::openHand(0.75, 0.5)}, 0.3);
    EXPECT_DOUBLE_EQ(rig.engine.beat(), 8.5);
    EXPECT_EQ(rig.engine.beatMode(), BeatMode::Binaural);
    EXPECT_EQ(rig.protocol.relation(), Relation::Mirror);
    EXPECT_EQ(rig.protocol.feedback().modifier, "MIRROR");
}

TEST(HandProtocol, ASecondHandsFistBindsThePartnerToThePrimary) {
    Rig rig;
    rig.protocol.enterStation(NODES_STATION, "DIRECT");
    rig.hold({testing::fist(0.3, 0.5), testing::three(0.7, 0.5)}, 0.5);
    ASSERT_EQ(rig.protocol.relation(), Relation::Bind);
    // The primary is the rightmost hand (no earlier position); the partner is voice C, locked
    // at the ratio captured on entering BIND while the primary moves.
    const double noteBefore = rig.protocol.note().freq;
    // The partner-to-primary frequency ratio, captured once BIND holds, must survive the primary
    // moving right by 0.1 over twenty frames.
    const double ratio = rig.engine.voices()[2].freq / noteBefore;
    for (int i = 1; i <= 20; ++i)
        rig.frame({testing::fist(0.3, 0.5), testing::three(0.7 + 0.005 * i, 0.5)});
    ASSERT_NE(rig.protocol.note().freq, noteBefore);
    EXPECT_NEAR(rig.engine.voices()[2].freq / rig.protocol.note().freq, ratio, 1e-4);
    EXPECT_EQ(rig.protocol.feedback().modifier, "BIND");
}

TEST(HandProtocol, TheIntentHandStaysWhenHandsCross) {
    Rig rig;
    // With no earlier position the rightmost hand, at 0.7, becomes primary.
    rig.frame({testing::openHand(0.3, 0.5), testing::openHand(0.7, 0.5)});
    ASSERT_NEAR(rig.protocol.primary()->metrics.sx, 0.7, 1e-9);
    // The hands pass each other in small steps; the primary follows its own hand.
    for (int i = 1; i <= 10; ++i) {
        const double a = 0.3 + 0.04 * i;
        const double b = 0.7 - 0.04 * i;
        // The hand that started at 0.7 is moved at y 0.52, so ending at x 0.3 and y 0.52 shows the
        // primary tracked that hand across the crossing rather than picking the rightmost again.
        rig.frame({testing::openHand(a, 0.5), testing::openHand(b, 0.52)});
    }
    EXPECT_NEAR(rig.protocol.primary()->metrics.sx, 0.3, 1e-9);
    EXPECT_NEAR(rig.protocol.primary()->metrics.py, 0.52, 1e-9);
}

TEST(HandProtocol, FocusQuantisesApertureCutoffsToThirteenValues) {
    // Thirteen values 180 × 23^(k/12) for k 0 to 12, rounded: k 6 gives 180 × 4.796 ≈ 863, k 12
    // gives 4140.
    const std::set<double> allowed{180,  234,  304,  394,  512,  665, 863,
                                   1121, 1456, 1890, 2455, 3188, 4140};
    Rig rig;
    // Holding the pinch 0.8 s from Home enters aperture and turns focus on.
    rig.hold({testing::pinch(0.6, 0.5)}, 0.8);
    ASSERT_TRUE(rig.protocol.focused());
    ASSERT_EQ(rig.protocol.stationIndex(), APERTURE_STATION);
    std::set<double> seen;
    for (int i = 0; i < 40; ++i) {
        HandSpec spec = testing::pinch(0.6, 0.5);
        // Extensions grow each frame so openness sweeps several steps; every cutoff seen must be
        // one of the thirteen.
        const double e = 1.06 + 0.015 * i;
        spec.ext = {1.2, 0.6 + 0.01 * i, e, e, e};
        rig.frame({spec});
        seen.insert(rig.engine.cutoff());
    }
    EXPECT_GE(seen.size(), 3u);
    for (const double c : seen) EXPECT_TRUE(allowed.count(c) == 1) << c;
    // The finger that entered names the modifier before FOCUS does; opened, FOCUS shows.
    EXPECT_EQ(rig.protocol.feedback().modifier, "INDEX");
    HandSpec loose = testing::pinch(0.6, 0.5);
    loose.touchGap = 0.2;  // contact 0.88 for the pinch metric, 0.88 for the finger: held
    rig.frame({loose});
    loose.touchGap = 0.4;  // contact 0.29: the finger grip lets go
    rig.frame({loose});
    EXPECT_EQ(rig.protocol.feedback().modifier, "FOCUS");
}

TEST(HandProtocol, WithoutFocusCutoffsAreContinuous) {
    Rig rig;
    // Entered directly, without the held pinch, twenty extension steps must give at least fifteen
    // distinct cutoffs.
    rig.protocol.enterStation(APERTURE_STATION, "DIRECT");
    std::set<double> seen;
    for (int i = 0; i < 20; ++i) {
        HandSpec spec = testing::openHand(0.6, 0.5);
        const double e = 1.1 + 0.02 * i;
        spec.ext = {1.2, e, e, e, e};
        rig.frame({spec});
        seen.insert(rig.engine.cutoff());
    }
    EXPECT_GE(seen.size(), 15u);
}

TEST(HandProtocol, UnionCommitsAndEntersSpaceWhereTwoHandsShapeTheRoom) {
    Rig rig;
    // Two open hands 0.08 apart held for a second commit the union and land in space.
    rig.hold({testing::openHand(0.46, 0.5), testing::openHand(0.54, 0.5)}, 1.0);
    EXPECT_TRUE(rig.protocol.united());
    ASSERT_EQ(rig.protocol.stationIndex(), SPACE_STATION);
    // Open hands play the room continuously: span sets the chamber, height the echo, centre
    // the width.
    rig.hold({testing::openHand(0.2, 0.3), testing::openHand(0.56, 0.3)}, 0.3);
    // Chamber and echo come out rounded to hundredths; the width equals the hands' centre, (0.2 +
    // 0.56) / 2 = 0.38.
    EXPECT_DOUBLE_EQ(rig.engine.chamber(), std::round((0.08 + 0.82 * 0.5) * 100) / 100);
    EXPECT_DOUBLE_EQ(rig.engine.echo(), std::round((0.02 + 0.48 * 0.7) * 100) / 100);
    EXPECT_DOUBLE_EQ(rig.engine.suiteSpread(), 0.38);
}

TEST(HandProtocol, SpectrumWritesOnePartialAndWearsTheSculpt) {
    Rig rig;
    rig.protocol.enterStation(SPECTRUM_STATION, "DIRECT");
    // A hand at the right edge, x 1.0, picks partial 12 (index 11), writes 0.25 there from height
    // 0.75, and switches voice 0 to the sculpt wave.
    rig.hold({testing::openHand(1.0, 0.75)}, 0.2);
    EXPECT_EQ(rig.engine.voices()[0].wave, "sculpt");
    ASSERT_GE(rig.engine.sculpt().size(), 12u);
    EXPECT_DOUBLE_EQ(rig.engine.sculpt()[11], 0.25);
    EXPECT_EQ(rig.protocol.values().spectrum.partial, 12);
}

TEST(HandProtocol, AnEmptyObservationLeavesTheSoundWhereItWas) {
    Rig rig;
    rig.protocol.enterStation(NODES_STATION, "DIRECT");
    rig.hold({testing::three(0.5, 0.5)}, 0.4);
    const auto bank = rig.engine.voices();
    const double cutoff = rig.engine.cutoff();
    const double chamber = rig.engine.chamber();
    // Two empty observations must not move voices, cutoff or chamber; the phase stays Playing and
    // the intention reads LISTEN.
    rig.empty();
    rig.empty();
    for (std::size_t i = 0; i < bank.size(); ++i) {
        EXPECT_EQ(rig.engine.voices()[i].freq, bank[i].freq);
        EXPECT_EQ(rig.engine.voices()[i].level, bank[i].level);
    }
    EXPECT_EQ(rig.engine.cutoff(), cutoff);
    EXPECT_EQ(rig.engine.chamber(), chamber);
    EXPECT_EQ(rig.protocol.phase(), Phase::Playing);
    EXPECT_EQ(rig.protocol.intention(), "LISTEN");
    EXPECT_EQ(rig.protocol.readout(), "NO HAND — THE LAST STATE HOLDS");
}

TEST(HandProtocol, ReadoutNamesGestureObjectAndParameter) {
    Rig rig;
    rig.frame({testing::openHand(0.9, 0.9)});
    // With a hand but no station the readout starts READY and says the field holds; after a pinch
    // it leads with the gesture, then station, parameter and entering finger.
    EXPECT_EQ(rig.protocol.readout().rfind("READY ", 0), 0u);
    EXPECT_NE(rig.protocol.readout().find("— FIELD HOLDS — ENTER A STATION"), std::string::npos);
    rig.frame({testing::pinch(0.6, 0.5)});
    const std::string line = rig.protocol.readout();
    EXPECT_EQ(line.rfind("PINCH ", 0), 0u) << line;
    EXPECT_NE(line.find("— APERTURE · FILTER IRIS — IRIS "), std::string::npos) << line;
    EXPECT_NE(line.find(" · INDEX"), std::string::npos) << line;
}

TEST(HandProtocol, ReplayDrivesTheChainAlongTheInscribedPhrase) {
    Rig rig;
    rig.engine.engage();
    rig.protocol.enterStation(APERTURE_STATION, "DIRECT");
    // Thirty frames of opening fingers vary the cutoff so the phrase's first and twentieth points
    // differ; 1.8 s of fist then inscribes it.
    for (int i = 0; i < 30; ++i) {
        HandSpec spec = testing::openHand(0.5, 0.5);
        const double e = 1.0 + 0.02 * i;
        spec.ext = {1.2, e, e, e, e};
        rig.frame({spec});
    }
    rig.hold({testing::fist(0.5, 0.5)}, 1.8);
    const Phrase* phrase = rig.protocol.recorder().lastPhrase();
    ASSERT_NE(phrase, nullptr);
    const double first = phrase->points.front().params.cutoff;
    const double later = phrase->points[20].params.cutoff;
    ASSERT_NE(first, later);
    // Replay runs on a seconds clock, here starting at 100: the first call sets the first point's
    // cutoff, a call at point 20's time sets that point's cutoff, and past the duration nothing is
    // returned.
    ASSERT_TRUE(rig.protocol.recorder().startReplay(*phrase, 100));
    auto frame = rig.protocol.driveReplay(100);
    ASSERT_TRUE(frame.has_value());
    EXPECT_DOUBLE_EQ(rig.engine.cutoff(), first);
    frame = rig.protocol.driveReplay(100 + phrase->points[20].t);
    EXPECT_NEAR(rig.engine.cutoff(), later, 1e-6);
    EXPECT_FALSE(rig.protocol.driveReplay(100 + phrase->duration + 0.1).has_value());
}

}  // namespace
}  // namespace tovu::engine::hand
