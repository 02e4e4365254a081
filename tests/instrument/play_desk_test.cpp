// The instrument module's playing hands on an offline engine: the armed letter keys and their
// ladder, the play octave, the played-loop request's refusals, the clear hold and the named
// actions.
#include "instrument/play_desk.h"

#include <gtest/gtest.h>

#include <cmath>

#include "webaudio/offline_audio_context.h"

namespace tovu::instrument {
namespace {

class DeskRig {
  public:
    DeskRig()
        : ctx(2, 48000 * 10, 48000),
          audio(ctx, {}),
          suite(audio),
          desk(audio, suite, {.ensureEngaged = [this] { audio.engage(); }, .ripple = {}}) {}
    void run(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.05) {
            ctx.renderUntil(ctx.renderedFrames() + 2400);
            audio.update();
            desk.advance(0.05);
        }
    }
    webaudio::OfflineAudioContext ctx;
    engine::AudioEngine audio;
    engine::SuiteEngine suite;
    PlayDesk desk;
};

TEST(PlayDesk, LetterKeysPlayOnlyWhenArmed) {
    DeskRig rig;
    EXPECT_FALSE(rig.desk.keyDown('q', false));
    EXPECT_FALSE(rig.audio.built());
    rig.desk.setKeyboardArmed(true);
    EXPECT_STREQ(rig.desk.armLabel(), "▸ PLAYING");
    EXPECT_TRUE(rig.desk.keyDown('Q', false));
    EXPECT_TRUE(rig.audio.engaged()) << "a played key brings the field up";
    ASSERT_EQ(rig.audio.midiFreqs().size(), 1u);
    EXPECT_NEAR(rig.audio.midiFreqs()[0], 440 * std::pow(2.0, (49 - 69) / 12.0), 1e-9);
    EXPECT_FALSE(rig.desk.keyDown('q', true)) << "a repeat plays nothing";
    EXPECT_FALSE(rig.desk.keyDown('w', false));
    EXPECT_EQ(rig.desk.shiftOctave(1), 1);
    EXPECT_EQ(rig.desk.status()->text, "PLAY OCTAVE +1");
    rig.desk.keyDown('a', false);
    EXPECT_NEAR(rig.audio.midiFreqs()[1], 440 * std::pow(2.0, (85 - 69) / 12.0), 1e-9);
    for (int i = 0; i < 6; ++i) rig.desk.shiftOctave(1);
    EXPECT_EQ(rig.desk.octave(), 3);
    rig.run(1.7);
    EXPECT_FALSE(rig.desk.status()) << "the octave text holds 1.6 s";
    EXPECT_TRUE(rig.desk.keyUp('q'));
    EXPECT_EQ(rig.audio.midiFreqs().size(), 1u);
    rig.desk.setKeyboardArmed(false);
    EXPECT_TRUE(rig.audio.midiFreqs().empty()) << "disarming releases every held key";
}

TEST(PlayDesk, TheClearHoldAndThePlayedLoopRequest) {
    DeskRig rig;
    EXPECT_FALSE(rig.desk.beginClearHold()) << "nothing to clear";
    rig.desk.freezeArm();
    EXPECT_TRUE(rig.audio.engaged());
    rig.run(1.0);
    rig.desk.freezeArm();
    ASSERT_EQ(rig.audio.looper().count(), 1u);

    EXPECT_TRUE(rig.desk.beginClearHold());
    EXPECT_EQ(rig.desk.status()->text, "HOLD TO CLEAR ALL LAYERS…");
    EXPECT_FALSE(rig.desk.beginClearHold()) << "one hold at a time";
    rig.run(0.5);
    rig.desk.cancelClearHold();
    EXPECT_EQ(rig.desk.status()->text, "CLEAR CANCELLED");
    EXPECT_EQ(rig.audio.looper().count(), 1u);
    EXPECT_TRUE(rig.desk.beginClearHold());
    rig.run(1.0);
    EXPECT_EQ(rig.audio.looper().count(), 0u);
    EXPECT_EQ(rig.desk.status()->text, "ALL LAYERS CLEARED");

    // Lock and the played loop need a pulse.
    EXPECT_FALSE(rig.desk.setFreezeMode("lock"));
    EXPECT_EQ(rig.desk.status()->text,
              "LOCK NEEDS A PULSE — SET PULSE TO CLOCKED, OR TURN THE CLICK ON");
    engine::LoopResult r = rig.desk.loopPlayedArm(4);
    EXPECT_EQ(r.reason, "CLOCK PULSE TO LOOP PLAYED");
    rig.suite.setClock(engine::SuiteClock::bpm());
    rig.suite.setBpm(90);
    r = rig.desk.loopPlayedArm(5);
    EXPECT_EQ(r.reason, "loop length must be 4 or 8 bars");
    r = rig.desk.loopPlayedArm(8);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(rig.desk.status()->text, "LOOP PLAYED ARMED - 8 BARS");
    r = rig.desk.loopPlayedArm(4);
    EXPECT_EQ(r.reason, "A FREEZE CAPTURE IS ALREADY IN PROGRESS");
    EXPECT_TRUE(rig.desk.setFreezeMode("lock"));
}

TEST(PlayDesk, NamedActionsAnswerAndNeverThrow) {
    DeskRig rig;
    using core::Json;
    EXPECT_EQ(rig.desk.playAction("list", Json::object()).size(), 7u);
    EXPECT_EQ(rig.desk.playAction("setInstrument", Json{{"id", "organ"}})["reason"],
              "unknown instrument");
    EXPECT_EQ(rig.desk.playAction("set", Json{{"id", "steinway"}})["ok"], true);
    EXPECT_EQ(rig.desk.playAction("setMode", Json{{"mode", "chords"}})["ok"], true);
    EXPECT_EQ(rig.desk.playAction("get", Json::object()),
              Json({{"instrument", "steinway"}, {"mode", "chords"}}));
    const Json on = rig.desk.playAction("noteOn", Json{{"owner", "auto:1"}, {"note", 60}});
    EXPECT_EQ(on["ok"], true);
    EXPECT_GE(on["voices"].size(), 4u) << "a chord of the first suite's first chord";
    EXPECT_EQ(rig.desk.playAction("noteOff", Json{{"owner", "auto:1"}}), true);
    EXPECT_EQ(rig.desk.playAction("loopBars", Json{{"bars", 3}})["ok"], false);
    EXPECT_EQ(rig.desk.playAction("midi", Json::object())["count"], "N/A");
    EXPECT_EQ(rig.desk.freezeAction("monitor", Json{{"mode", "loud"}})["reason"],
              "unknown freeze monitor: loud");
    EXPECT_EQ(rig.desk.freezeAction("tape", Json{{"semitones", -12}})["semitones"], -12);
}

}  // namespace
}  // namespace tovu::instrument
