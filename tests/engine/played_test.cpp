// The material registry, PLAYED, the play controller and the computer keyboard's ladder, as
// pure functions and against a recording voice target.
#include "engine/played.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/material.h"

namespace tovu::engine {
namespace {

TEST(Materials, RegistryShapeAndLookups) {
    // The registry order must match MATERIAL_IDS, and every material's anchors must rise strictly
    // in frequency.
    ASSERT_EQ(MATERIALS().size(), 4u);
    for (std::size_t i = 0; i < MATERIALS().size(); ++i) {
        const Material& m = MATERIALS()[i];
        EXPECT_EQ(m.id, MATERIAL_IDS[i]);
        for (std::size_t k = 1; k < m.anchors.size(); ++k)
            EXPECT_LT(m.anchors[k - 1].freq, m.anchors[k].freq) << m.id;
    }
    // prophet1Strike is a material even though it is not among the played instruments.
    EXPECT_EQ(getMaterial("prophet1Strike").anchors.size(), 4u);
    try {
        getMaterial("organ");
        FAIL() << "organ is no material";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown material: organ");
    }
    // An empty name is refused like any unknown one.
    EXPECT_THROW(resolve("", 100), std::invalid_argument);
}

TEST(Materials, ResolveTheRegistersPlayersHear) {
    struct Case {
        const char* material;
        double hz;
        const char* anchor;
        double rate;
        double trimDb;
        bool loop;
        double loopSeconds;
    };
    const double c4 = 440 * std::pow(2.0, -9.0 / 12);  // MIDI 60
    const double c3 = c4 / 2;                          // MIDI 48
    // Each rate is the asked pitch over the anchor's frequency, e.g. 65 / 65.65 ≈ 0.9901 for
    // steinway_c2; trimDb is the anchor's own level correction.
    const Case cases[] = {
        {"steinway", c4, "steinway_c4", 0.99682, 0, false, 0},
        {"steinway", 65, "steinway_c2", 65 / 65.65, -1.9, false, 0},
        {"steinway", 600, "steinway_c5", 600 / 524.30, 2.2, false, 0},
        {"prophet2", c3, "prophet2_basmed", 0.99987, 0, true, 60},
        // The deferred loop length belongs to the played voices, not to resolve.
        {"prophet1", c3, "prophet_bas", c3 / 130.81, 0, true, 0},
        // No C4 anchor: C4 is an octave from both neighbours, and the tie goes down.
        {"prophet1Strike", 261.62, "prophet_strike_med", 261.62 / 130.81, 0, false, 0},
    };
    for (const Case& c : cases) {
        const MaterialChoice r = resolve(c.material, c.hz);
        EXPECT_EQ(r.material, c.material);
        EXPECT_EQ(r.anchor, c.anchor) << c.material << " " << c.hz;
        EXPECT_EQ(r.file, std::string(c.anchor) + ".ogg");
        EXPECT_NEAR(r.rate, c.rate, 5e-6) << c.anchor;
        EXPECT_DOUBLE_EQ(r.trimDb, c.trimDb);
        EXPECT_EQ(r.loop, c.loop);
        EXPECT_EQ(r.loopSeconds, c.loopSeconds);
        // The stretch is the rate in semitones: for 0.99682, 12 × log2(0.99682) ≈ −0.055.
        EXPECT_NEAR(r.stretchSemitones, 12 * std::log2(r.rate), 1e-12);
        // The free function must agree with the value resolve stores.
        EXPECT_NEAR(stretchSemitones(getMaterial(c.material), c.hz), r.stretchSemitones, 1e-12);
    }
}

TEST(Materials, TiesResolveToTheLowerAnchor) {
    // Exactly between prophet_bas (130.81) and prophet_haut (261.63) in log pitch.
    const double mid = std::sqrt(130.81 * 261.63);
    EXPECT_EQ(nearestAnchor("prophet1", mid).id, "prophet_bas");
    EXPECT_EQ(nearestAnchor("prophet1", mid * 1.0001).id, "prophet_haut");
    // Pitches beyond the ends resolve to the lowest or highest anchor.
    EXPECT_EQ(nearestAnchor("prophet1", 1).id, "prophet_sub");
    EXPECT_EQ(nearestAnchor("prophet1", 20000).id, "prophet_aigu");
    // trimGain is 10^(dB / 20): −6.0206 dB gives 0.5 and +2.2 dB gives 1.28825.
    EXPECT_DOUBLE_EQ(trimGain(0), 1);
    EXPECT_NEAR(trimGain(-6.0206), 0.5, 1e-5);
    EXPECT_NEAR(trimGain(2.2), 1.28825, 1e-5);
}

TEST(Played, InstrumentsAndReadout) {
    // Seven entries in a fixed order: the four waveform ids, then the three recorded instruments.
    ASSERT_EQ(PLAYED().size(), 7u);
    const char* ids[] = {"sine",     "triangle", "sawtooth", "square",
                         "prophet1", "prophet2", "steinway"};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(PLAYED()[i].id, ids[i]);
    EXPECT_EQ(findPlayed("organ"), nullptr);
    // The readout joins the label and the mode with " · "; with the third argument true, prophet1
    // in Field reads "P I · FIELD", and a null instrument shows a dash.
    EXPECT_EQ(playedReadout(findPlayed("prophet2"), PlayMode::Chords), "PROPHET II · CHORDS");
    EXPECT_EQ(playedReadout(findPlayed("sawtooth"), PlayMode::Field), "SAW · WITH FIELD");
    EXPECT_EQ(playedReadout(findPlayed("prophet1"), PlayMode::Field, true), "P I · FIELD");
    EXPECT_EQ(playedReadout(nullptr, PlayMode::Solo), "— · SOLO");
}

// Holds voices as an engine does and writes down every call.
class Recorder final : public PlayedVoiceTarget {
  public:
    // One entry per call: on is true for note-ons, and note is 0 for note-offs.
    struct Call {
        bool on;
        std::string id;
        double note;
    };
    std::vector<Call> calls;
    std::vector<std::string> held;
    bool canPlay = true;
    PlayMode mode = PlayMode::Field;
    const PlayedInstrument* instrument = findPlayed("sine");

    // A refused note records nothing; a repeated id is removed before being appended, so held
    // never holds an id twice.
    bool playedNoteOn(std::string_view id, double note, double) override {
        if (!canPlay) return false;
        calls.push_back({true, std::string(id), note});
        std::erase(held, std::string(id));
        held.emplace_back(id);
        return true;
    }
    // Every note-off is recorded, even for an id not held; the return says whether one was held.
    bool playedNoteOff(std::string_view id) override {
        calls.push_back({false, std::string(id), 0});
        return std::erase(held, std::string(id)) > 0;
    }
    void releasePlayedVoices() override { held.clear(); }
    // The throw comes before the clear, so a refused instrument leaves the held voices as they
    // were.
    void setPlayedInstrument(std::string_view id) override {
        instrument = findPlayed(id);
        if (instrument == nullptr) throw std::invalid_argument("unknown");
        held.clear();
    }
    void setPlayMode(PlayMode m) override { mode = m; }
    PlayMode playMode() const override { return mode; }
    const PlayedInstrument& currentPlayed() const override { return *instrument; }
};

// Under the default ceiling 24 voices fit, 27 do not.
TEST(PlayController, ChordsModeFillsTheCeilingByWholeGroups) {
    Recorder engine;
    std::vector<double> chord{0, 4, 7};
    PlayController play(&engine, {.chordOffsets = [&] { return chord; }});
    ASSERT_TRUE(play.setMode("chords").ok);
    for (int k = 0; k < 8; ++k) {
        const NoteOnResult r = play.noteOn("kbd:" + std::to_string(k), 60 + k);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.voices.size(), 3u);
        // The middle voice is the root 60 + k plus the offset 4.
        EXPECT_EQ(r.voices[1].midi, 64 + k);
        EXPECT_EQ(r.voices[2].offset, 7);
    }
    EXPECT_EQ(engine.held.size(), 24u);
    engine.calls.clear();
    // The ninth key needs 27 voices: the first key's group goes whole, first.
    const NoteOnResult ninth = play.noteOn("kbd:8", 70);
    ASSERT_TRUE(ninth.ok);
    // Six calls: three note-offs for the evicted group, then the ninth key's three note-ons.
    ASSERT_EQ(engine.calls.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(engine.calls[i].on);
        // rfind with position 0 only matches at the start, so this checks that the id begins with
        // "kbd:0:".
        EXPECT_EQ(engine.calls[i].id.rfind("kbd:0:", 0), 0u) << engine.calls[i].id;
    }
    EXPECT_EQ(engine.held.size(), 24u);
    EXPECT_EQ(play.groups(), 8u);
    // kbd:0's group is already gone; releasing kbd:1 frees its three voices, 24 − 3 = 21.
    EXPECT_FALSE(play.noteOff("kbd:0"));
    EXPECT_TRUE(play.noteOff("kbd:1"));
    EXPECT_EQ(engine.held.size(), 21u);
}

TEST(PlayController, OffsetsRetriggerAndLimits) {
    Recorder engine;
    // The ceiling of 2 leaves room for at most two voices at once.
    std::vector<double> chord{0, 4.4, 4, NAN, 12, 7.5};
    PlayController play(&engine, {.chordOffsets = [&] { return chord; }, .voiceCeiling = 2});
    // Field mode plays the note alone, whatever the chord.
    NoteOnResult r = play.noteOn("midi:0:60", 60, 5);
    ASSERT_EQ(r.voices.size(), 1u);
    EXPECT_EQ(r.voices[0].voiceId, "midi:0:60:1:0");
    // A repeated note-on retriggers: the first group is released first.
    engine.calls.clear();
    // The second note-on from the same owner sends the old voice's note-off first and bumps the
    // counter to 2.
    r = play.noteOn("midi:0:60", 60);
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_FALSE(engine.calls[0].on);
    EXPECT_EQ(engine.calls[0].id, "midi:0:60:1:0");
    EXPECT_EQ(r.voices[0].voiceId, "midi:0:60:2:0");

    // Changing the mode releases every held voice.
    play.setMode("chords");
    EXPECT_TRUE(engine.held.empty());
    // Offsets 0, 4, 12, 8 (rounded, deduplicated) kept to the ceiling of 2; clamped to 127.
    r = play.noteOn("kbd:q", 124);
    ASSERT_EQ(r.voices.size(), 2u);
    EXPECT_EQ(r.voices[0].midi, 124);
    EXPECT_EQ(r.voices[1].midi, 127);
    EXPECT_EQ(r.voices[1].offset, 4);
    // With its only offset dropped the root still sounds, and −5 is clamped to MIDI 0.
    chord = {NAN};
    r = play.noteOn("kbd:s", -5);
    ASSERT_EQ(r.voices.size(), 1u);
    EXPECT_EQ(r.voices[0].midi, 0);
    EXPECT_EQ(engine.held.size(), 1u);  // kbd:q made room whole
}

TEST(PlayController, ResultsAndReasons) {
    Recorder engine;
    bool armed = false;
    // armLoop hands its bar count to this callback and returns what it returns.
    PlayController play(&engine, {.armPlayedLoop = [&](int bars) {
        armed = true;
        return LoopResult{true, bars, ""};
    }});
    play.noteOn("kbd:q", 60);
    PlayResult r = play.setInstrument("organ");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "unknown instrument");
    EXPECT_EQ(engine.held.size(), 1u) << "a refused instrument changes nothing";
    r = play.setInstrument("steinway");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, "steinway");
    // An accepted instrument releases the held voices through the target.
    EXPECT_TRUE(engine.held.empty());
    EXPECT_EQ(play.current()->id, "steinway");
    EXPECT_EQ(play.setMode("free").reason, "unknown play mode");
    EXPECT_TRUE(play.setMode("solo").ok);
    EXPECT_EQ(play.mode(), PlayMode::Solo);

    // Only 4 or 8 bars are accepted; 6 is refused with its reason, and 8 is the count passed on by
    // armLoop.
    EXPECT_EQ(play.loopBars(6).reason, "loop length must be 4 or 8 bars");
    EXPECT_TRUE(play.loopBars(8).ok);
    const LoopResult loop = play.armLoop();
    EXPECT_TRUE(armed);
    EXPECT_EQ(loop.bars, 8);

    // Without a target each call fails with its own reason.
    PlayController bare(nullptr);
    EXPECT_EQ(bare.noteOn("kbd:q", 60).reason, "played voice engine unavailable");
    EXPECT_EQ(bare.setInstrument("sine").reason, "no engine");
    EXPECT_EQ(bare.setMode("solo").reason, "no engine");
    EXPECT_EQ(bare.armLoop().reason, "loop capture unavailable");

    // A note-on the target refuses fails whole and leaves no group behind.
    engine.canPlay = false;
    const NoteOnResult silent = play.noteOn("kbd:s", 60);
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.reason, "played voice engine unavailable");
    EXPECT_EQ(play.groups(), 0u);
}

TEST(PlayKeys, TheLadderOnTheCarrier) {
    struct Case {
        char key;
        int octave;
        int index;
        int note;
    };
    // The carrier 136.10 Hz rounds to MIDI 49. Index 5 is 12 semitones up, index 10 is 24, and
    // index 19 is 36 + 9, so five keys span an octave; each octave step adds 12, e.g. 'd' at −3
    // gives 54 − 36 = 18.
    const Case cases[] = {{'q', 0, 0, 49}, {'s', 0, 1, 51},  {'d', 0, 2, 54},
                          {'h', 0, 5, 61}, {'a', 0, 10, 73}, {'p', 0, 19, 49 + 36 + 9},
                          {'Q', 1, 0, 61}, {'a', 1, 10, 85}, {'d', -3, 2, 18}};
    for (const Case& c : cases) {
        const auto k = playKeyNote(c.key, 136.10, 0, c.octave);
        ASSERT_TRUE(k) << c.key;
        EXPECT_EQ(k->index, c.index) << c.key;
        EXPECT_EQ(k->note, c.note) << c.key;
    }
    // The third argument shifts the note by semitones: 49 − 2 = 47.
    EXPECT_EQ(playKeyNote('q', 136.10, -2, 0)->note, 47);
    // Keys off the ladder give an empty result.
    EXPECT_FALSE(playKeyNote('w', 136.10, 0, 0));
    EXPECT_FALSE(playKeyNote('1', 136.10, 0, 0));
    EXPECT_EQ(playOctaveText(1), "PLAY OCTAVE +1");
    EXPECT_EQ(playOctaveText(0), "PLAY OCTAVE 0");
    EXPECT_EQ(playOctaveText(-2), "PLAY OCTAVE -2");
    EXPECT_DOUBLE_EQ(keyRippleX(10), 0.5);
    // MIDI 20, 60 and 100 map to 0.2, 0.5 and 0.8, a slope of 0.0075 per note between them.
    EXPECT_DOUBLE_EQ(midiRippleX(20), 0.2);
    EXPECT_DOUBLE_EQ(midiRippleX(60), 0.5);
    EXPECT_DOUBLE_EQ(midiRippleX(100), 0.8);
}

}  // namespace
}  // namespace tovu::engine
