// The séance: composition from protocol, minutes and reading, the station interpolation, and
// the conductor driving recording stand-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/seance.h"
#include "engine/suite_engine.h"
#include "fakes.h"

namespace tovu::engine {
namespace {

using testing::RecordingArrangerTarget;
using testing::RecordingSuiteTarget;

// These helpers project a plan's segments onto one field each, so that plans can be compared one
// aspect at a time.
std::vector<std::string> suitesOf(const SeancePlan& plan) {
    std::vector<std::string> out;
    for (const auto& m : plan.segments) out.push_back(m.suiteId);
    return out;
}
std::vector<double> timesOf(const SeancePlan& plan) {
    std::vector<double> out;
    for (const auto& m : plan.segments) out.push_back(m.at);
    return out;
}
std::vector<int> complexitiesOf(const SeancePlan& plan) {
    std::vector<int> out;
    for (const auto& m : plan.segments) out.push_back(m.complexity);
    return out;
}

TEST(SeanceCompose, TheNeutralReadingComposesTheWorkedExamples) {
    // With the neutral reading, 20 minutes gives five movements, one every 240 s (1200 / 5), and
    // complexity falls from 3 to 1.
    const SeancePlan descente = composeSeance("descente", 20);
    EXPECT_EQ(timesOf(descente), (std::vector<double>{0, 240, 480, 720, 960}));
    EXPECT_EQ(suitesOf(descente),
              (std::vector<std::string>{"berc-3", "noct-12", "march-4", "march-2", "march-6"}));
    EXPECT_EQ(complexitiesOf(descente), (std::vector<int>{3, 3, 2, 2, 1}));
    EXPECT_EQ(descente.chamberIR, "deep");
    EXPECT_EQ(descente.pitch, 0);

    const SeancePlan immobile = composeSeance("immobile", 10);
    // Ten minutes gives three movements 200 s apart (600 / 3).
    EXPECT_EQ(timesOf(immobile), (std::vector<double>{0, 200, 400}));
    EXPECT_EQ(suitesOf(immobile), (std::vector<std::string>{"organ-6", "organ-9", "organ-2"}));
    EXPECT_EQ(complexitiesOf(immobile), (std::vector<int>{2, 2, 1}));
}

TEST(SeanceCompose, TheSameDeskComposesTheSamePlanAndAnotherReadingAnother) {
    SeanceReading reading;
    reading.motility = 0.62;
    reading.lux = 0.2;
    reading.warmth = -0.4;
    reading.hour = 22.5;
    // Composing is deterministic for every protocol and duration: composing twice from the same
    // reading gives equal plans.
    for (const auto& protocol : seanceProtocols()) {
        for (int minutes : {10, 20, 30, 45}) {
            const SeancePlan a = composeSeance(protocol.id, minutes, reading);
            EXPECT_EQ(a, composeSeance(protocol.id, minutes, reading)) << protocol.id;
            // The movement count follows the duration: 3, 5, 8, 8.
            EXPECT_EQ(a.segments.size(), minutes == 10 ? 3u : minutes == 20 ? 5u : 8u);
        }
    }
    // A different reading reseeds the draws: the movements change.
    const SeancePlan neutral = composeSeance("aube", 30);
    const SeancePlan read = composeSeance("aube", 30, reading);
    EXPECT_NE(suitesOf(neutral), suitesOf(read));
    EXPECT_NE(neutral.cutoff, read.cutoff);  // the dark room darkens the aperture
    // The first cutoff station is 1200 × (0.75 + 0.5 × lux). A lux of 0.2 gives 1200 × 0.85, which
    // is 1020.
    EXPECT_EQ(read.cutoff.front().v, 1200 * (0.75 + 0.5 * 0.2));
}

TEST(SeanceCompose, TheReadingShapesOpeningPitchAndComplexity) {
    SeanceReading moving;
    moving.motility = 1;
    // Full motility adds 2 to each protocol's opening complexity.
    EXPECT_EQ(composeSeance("descente", 20, moving).segments.front().complexity, 5);  // 3 + 2
    EXPECT_EQ(composeSeance("aube", 20, moving).segments.front().complexity, 4);      // 2 + 2

    struct Breathing {
        std::optional<double> respiration;
        double confidence;
        double cycle;  // the first station's whole breath
    };
    // The respiration rate sets the first station's cycle to 60 / rate seconds, but only once its
    // confidence clears a threshold that lies between 0.3 and 0.4 (at 0.3 the 4/0/4 cycle of 8 s
    // stays). The result is held between 6 and 14 s: 3 per minute gives 14, and 20 gives 6.
    for (const Breathing& b : {Breathing{5, 0.4, 12}, Breathing{5, 0.3, 8}, Breathing{3, 0.4, 14},
                               Breathing{20, 0.9, 6}, Breathing{std::nullopt, 1, 8}}) {
        SeanceReading r;
        r.respiration = b.respiration;
        r.respConfidence = b.confidence;
        const SeancePlan plan = composeSeance("descente", 20, r);
        const auto& first = plan.breath.front();
        EXPECT_NEAR(first.inhale + first.hold + first.exhale, b.cycle, 1e-12)
            << b.respiration.value_or(0) << " @ " << b.confidence;
        EXPECT_NEAR(first.inhale, first.exhale, 1e-12);  // 4/0/4 keeps its shape
        EXPECT_EQ(plan.breath[1].inhale, 4);             // later stations stand
    }

    struct Light {
        double warmth;
        double hour;
        int pitch;
    };
    // The hour changes the pitch taken from the same warmth: warmth 1 gives 0 at 5.9 but 2 at 6.
    for (const Light& l : {Light{-1, 23.5, -4}, Light{0.5, 12, 1}, Light{1, 5.9, 0}, Light{1, 6, 2},
                           Light{-0.25, 21, -2}}) {
        SeanceReading r;
        r.warmth = l.warmth;
        r.hour = l.hour;
        EXPECT_EQ(composeSeance("immobile", 10, r).pitch, l.pitch) << l.warmth << " " << l.hour;
    }
}

TEST(SeanceCompose, AnUnknownProtocolComposesDescente) {
    // An unknown id composes the descente plan and reports "descente" as its protocol.
    const SeancePlan plan = composeSeance("nirvana", 20);
    EXPECT_EQ(plan.protocol, "descente");
    EXPECT_EQ(suitesOf(plan), suitesOf(composeSeance("descente", 20)));
}

TEST(SeanceCompose, TheReadingHashAndSeed) {
    // The hash text joins the fields as whole hundredths: motility 30, lux 50, warmth 0,
    // respiration 0 when absent, hour 1200.
    EXPECT_EQ(readingHashText(UNREAD), "30|50|0|0|1200");
    SeanceReading r;
    r.motility = 0.125;  // 12.5 rounds up
    r.warmth = -0.5;
    r.respiration = 6.5;
    r.hour = 7.99;
    // 0.125 × 100 = 12.5, which rounds to 13, and 6.5 breaths give 650. The hour 7.99 appears as
    // 700, its whole hours only.
    EXPECT_EQ(readingHashText(r), "13|50|-50|650|700");
    const SeanceSeed seed = seanceSeed(UNREAD, 45);
    // The seed mixes the duration into the hash: hash XOR the low 32 bits of minutes × 2654435761.
    EXPECT_EQ(seed.seed, seed.hash ^ static_cast<std::uint32_t>(45ull * 2654435761ull));

    // Readings from strangers: missing or broken fields take the neutral values.
    const core::Json broken = core::Json{{"motility", 0.8},
                                         {"lux", "bright"},
                                         {"respiration", nullptr},
                                         {"hour", 25},
                                         {"takenAt", 17}};
    const SeanceReading repaired = readingFromJson(broken);
    // Each field is repaired on its own. The valid motility is kept, text lux falls back to 0.5,
    // null respiration becomes absent, an hour of 25 clamps to 24, and a numeric takenAt is
    // dropped.
    EXPECT_EQ(repaired.motility, 0.8);
    EXPECT_EQ(repaired.lux, 0.5);
    EXPECT_FALSE(repaired.respiration.has_value());
    EXPECT_EQ(repaired.hour, 24);
    EXPECT_FALSE(repaired.takenAt.has_value());
    // Input that is not an object reads as UNREAD as a whole.
    EXPECT_EQ(readingFromJson(core::Json(nullptr)), UNREAD);
}

TEST(SeanceStations, InterpolationHoldsTheEndsAndBlendsBetween) {
    const std::vector<SeanceStation> stations{{0, 10}, {300, 6}, {600, 2}};
    struct Case {
        double t;
        double v;
    };
    for (const Case& c : {Case{-5, 10}, Case{0, 10}, Case{150, 8}, Case{300, 6}, Case{450, 4},
                          Case{600, 2}, Case{900, 2}}) {
        // Times before the first station hold its value, and times after the last hold the last.
        // Between stations the value is linear: t 150 lies halfway from 10 to 6, so it gives 8.
        EXPECT_DOUBLE_EQ(interpolateStations(stations, c.t), c.v) << c.t;
    }
    const std::vector<SeanceBreathStation> breath{{0, 0, 4, 0, 6}, {100, 1, 6, 2, 10}};
    // At 25, a quarter of the way from 0 to 100, each breath field blends: inhale goes from 4 to 6
    // (4.5), hold from 0 to 2 (0.5), and exhale from 6 to 10 (7).
    const SeanceBreathStation mid = interpolateStations(breath, 25);
    EXPECT_DOUBLE_EQ(mid.inhale, 4.5);
    EXPECT_DOUBLE_EQ(mid.hold, 0.5);
    EXPECT_DOUBLE_EQ(mid.exhale, 7);
}

// The engine side of the conductor, recorded.
class RecordingSeanceTarget : public SeanceTarget {
  public:
    // Each vector keeps the argument of every call, in call order, so tests can check both the
    // first value set and the last.
    std::vector<double> engages, standbys, beats, chambers, cutoffs;
    std::vector<std::string> rooms;
    std::vector<std::array<double, 3>> bells;

    void engage(double ramp) override { engages.push_back(ramp); }
    void standby(double ramp) override { standbys.push_back(ramp); }
    void bell(double f, double d, double l) override { bells.push_back({f, d, l}); }
    void setBeat(double hz) override { beats.push_back(hz); }
    // Answers the last beat set, or 0 before any, so the conductor reads back what it last wrote.
    double beat() const override { return beats.empty() ? 0 : beats.back(); }
    void setChamber(double v) override { chambers.push_back(v); }
    void setCutoff(double hz) override { cutoffs.push_back(hz); }
    void setChamberIR(std::string_view room) override { rooms.emplace_back(room); }
};

// Members are built in declaration order: suite needs pool, arranger needs voices and suite, and
// seance needs all of them. Reordering the members would hand references to objects not yet built.
struct Conductor {
    RecordingSuiteTarget pool;
    RecordingArrangerTarget voices;
    RecordingSeanceTarget audio;
    BreathClock breath;
    SuiteEngine suite{pool};
    Arranger arranger{voices, suite};
    SeanceEngine seance{audio, suite, arranger, breath};

    void run(double seconds, double dt = 1.0 / 60) {
        // The 1e-9 slack stops rounding in the accumulated t from adding one step beyond the
        // requested time.
        for (double t = 0; t < seconds - 1e-9; t += dt) seance.update(dt);
    }
};

TEST(SeanceConductor, BeginLandsTheOpeningAndTheFirstTickTheArcs) {
    Conductor c;
    SeanceReading r;
    r.warmth = 0.5;
    // begin applies the plan at once, before any update: engage ramp, chamber room, pitch (warmth
    // 0.5 gives 1), breath clock, beat, cutoff and tempo.
    c.seance.begin(composeSeance("sommeil", 10, r));
    EXPECT_TRUE(c.seance.active());
    EXPECT_EQ(c.audio.engages, std::vector<double>{2.6});
    EXPECT_EQ(c.audio.rooms, std::vector<std::string>{"deep"});
    EXPECT_EQ(c.suite.pitch(), 1);
    EXPECT_EQ(c.suite.clock(), SuiteClock::breath());
    EXPECT_EQ(c.audio.beats, std::vector<double>{10});
    EXPECT_EQ(c.audio.cutoffs, std::vector<double>{2200});
    EXPECT_EQ(c.suite.bpm(), 66);

    // The first tick selects the plan's first movement and applies every arc, which sets a second
    // beat.
    c.seance.update(1.0 / 60);
    // The first movement is selected and the arcs applied on the first tick.
    ASSERT_NE(c.suite.suite(), nullptr);
    EXPECT_EQ(c.suite.suite()->id, c.seance.plan()->segments[0].suiteId);
    EXPECT_EQ(c.arranger.complexity(), 2);
    EXPECT_EQ(c.audio.beats.size(), 2u);
    EXPECT_NEAR(c.breath.exhale(), 6, 0.001);  // a sixtieth of a second into the arc
    // Then once a second, not every frame.
    c.run(2.5);
    EXPECT_EQ(c.audio.beats.size(), 4u);
}

TEST(SeanceConductor, ArcsReachTheirEndAndTheSessionEndsWithTheBell) {
    Conductor c;
    c.seance.begin(composeSeance("sommeil", 10));
    // The bias scales the breath by 1.5 and the cutoff by 0.5, as the exhale and cutoff checks
    // below show.
    c.seance.setBias({1.5, 0.5});
    // Stops half a second before the 600 s end, so the session is still active on the last
    // movement.
    c.run(600 - 0.5, 0.05);
    ASSERT_TRUE(c.seance.active());
    EXPECT_EQ(c.seance.movement(), 2);
    // The last application (within a second of the end) is within a second's slope of the
    // end values, the bias applied on top.
    EXPECT_NEAR(c.audio.cutoffs.back(), 560 * 0.5, (1200 - 560) / 300.0 * 0.5 + 1);
    EXPECT_NEAR(c.audio.beats.back(), 2, (3 - 2) / 210.0 + 0.01);
    EXPECT_NEAR(c.audio.chambers.back(), 0.58, 0.01);
    EXPECT_NEAR(c.suite.bpm(), 48, 1);
    EXPECT_NEAR(c.breath.exhale(), 12 * 1.5, 0.1);
    const auto status = c.seance.status();
    ASSERT_TRUE(status.has_value());
    // The status line names the protocol, the elapsed and total time, the movement and the beat.
    EXPECT_EQ(status->rfind("SOMMEIL · 09:59 / 10:00 · MVT ", 0), 0u) << *status;
    EXPECT_NE(status->find("MVT 3/3 · BEAT 2.0 Hz"), std::string::npos) << *status;

    // One more second crosses the end: the bell rings once, the audio stands by with a 2.4 ramp,
    // and the suite is cleared.
    c.run(1, 0.05);
    EXPECT_FALSE(c.seance.active());
    EXPECT_FALSE(c.seance.status().has_value());
    ASSERT_EQ(c.audio.bells.size(), 1u);
    EXPECT_EQ(c.audio.bells[0], (std::array<double, 3>{196, 0, 0.12}));
    EXPECT_EQ(c.audio.standbys, std::vector<double>{2.4});
    EXPECT_EQ(c.suite.suite(), nullptr);
    // Ending again does nothing.
    c.seance.end();
    EXPECT_EQ(c.audio.bells.size(), 1u);
}

}  // namespace
}  // namespace tovu::engine
