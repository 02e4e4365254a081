// The tape machine's offline prints and their files: loop lengths, the printed chain heard
// through its stems, sample-identical reprints, and the WAV bytes.
#include "engine/render/offline_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_measure.h"
#include "engine/render/tape_head.h"
#include "engine/render/wav.h"
#include "engine/suites.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/gain_node.h"
#include "webaudio/oscillator_node.h"

namespace tovu::engine {
namespace {

using testing::rms;
using testing::Spectrum;

// Returns the first library suite with exactly n chords. It throws when none has that many, so a
// test fails instead of quietly running on another suite.
const Suite& suiteWithChords(std::size_t n) {
    for (const Suite& suite : suiteLibrary())
        if (suite.chords.size() == n) return suite;
    throw std::logic_error("no suite with " + std::to_string(n) + " chords");
}

// Minimal recipe with one voice at 136.1 Hz and the suite at chord 0. The clock is passed as Json
// so a case can give a number, a numeric string, "bpm" or "breath".
Json suiteRecipe(const Suite& suite, Json clock) {
    return Json{
        {"voices",
         Json::array(
             {Json{{"on", true}, {"freq", 136.1}, {"wave", "sine"}, {"level", 0.5}, {"pan", 0}}})},
        {"suite", Json{{"id", suite.id}, {"clock", std::move(clock)}, {"chord", 0}}}};
}

// A span over channel c covering every frame of the buffer.
std::span<const float> channel(const webaudio::AudioBuffer& b, int c) {
    return {b.channelData(c), static_cast<std::size_t>(b.length())};
}

TEST(LoopDuration, FollowsTheSuiteClockAndStaysWithin8And90Seconds) {
    struct Case {
        const char* what;
        Json recipe;
        double seconds;
    };
    // The breath lasts 6 + 2 + 6 = 14 s, so eight chords would need 112 s; the loop is clamped to
    // 90.
    Json breath14 = suiteRecipe(suiteWithChords(8), "breath");
    breath14["breath"] = Json{{"inhale", 6}, {"hold", 2}, {"exhale", 6}};
    // At 100 BPM four chords take 9.6 s, 2.4 s each, which is four beats of 0.6 s.
    Json bpm100 = suiteRecipe(suiteWithChords(4), "bpm");
    bpm100["bpm"] = 100;
    Json bpmMissing = suiteRecipe(suiteWithChords(4), "bpm");
    Json bpmZero = bpmMissing;
    bpmZero["bpm"] = 0;
    // With the id unknown the suite is ignored and the loop falls back to 16 s, as with no suite.
    Json unknown = suiteRecipe(suiteWithChords(4), 8);
    unknown["suite"]["id"] = "no-such-suite";
    const std::vector<Case> cases{
        {"no suite", Json{{"voices", Json::array()}}, 16},
        {"a suite the library lacks", unknown, 16},
        {"two chords under an 8 s clock", suiteRecipe(suiteWithChords(2), 8), 16},
        {"four chords at 100 BPM", bpm100, 9.6},
        {"bpm missing counts as 100", bpmMissing, 9.6},
        {"bpm zero counts as 100", bpmZero, 9.6},
        {"eight chords, a 14 s breath, clamped from 112 s", breath14, 90},
        {"eight chords, the default 10 s breath", suiteRecipe(suiteWithChords(8), "breath"), 80},
        {"a clock in text converts", suiteRecipe(suiteWithChords(4), "5"), 20},
        {"a clock that is not a positive number is 8 s", suiteRecipe(suiteWithChords(4), -3), 32},
        {"a short loop is held at 8 s", suiteRecipe(suiteWithChords(2), 1), 8},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(loopDuration(c.recipe), c.seconds) << c.what;

    // The clamped 90 s is spread over the eight chords, 90 / 8 = 11.25 s each, and the frame count
    // is 90 × 44100.
    const RenderSettings s = renderSettings(breath14);
    EXPECT_EQ(s.chords.size(), 8u);
    EXPECT_DOUBLE_EQ(s.chordDuration, 11.25);
    EXPECT_EQ(s.frames, 90 * 44100);
}

TEST(RenderSettings, TheChordTimelineStartsFromVoiceATransposed) {
    const Suite& suite = suiteWithChords(4);
    Json recipe = suiteRecipe(suite, 8);
    recipe["voices"][0]["freq"] = 110;
    // Voice A at 110 Hz raised by 12 semitones puts the chord root at 220 Hz, so each tone is 220
    // × 2^(offset / 12).
    recipe["pitch"] = 12;
    const RenderSettings s = renderSettings(recipe);
    ASSERT_EQ(s.chords.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(s.chords[k].size(), suite.chords[k].offsets.size());
        for (std::size_t i = 0; i < s.chords[k].size(); ++i)
            EXPECT_NEAR(s.chords[k][i], 220 * std::pow(2.0, suite.chords[k].offsets[i] / 12.0),
                        1e-9);
    }
    // Under a playing suite the bank is ducked to 0.3.
    ASSERT_EQ(s.pedal.size(), 1u);
    // Voice level 0.5 times the 0.3 duck gives 0.15.
    EXPECT_DOUBLE_EQ(s.pedal[0].level, 0.5 * 0.3);
}

TEST(RenderSettings, TheFigurationRestartsItsPatternOnEachChord) {
    Json recipe = suiteRecipe(suiteWithChords(4), 8);  // 32 s, chords of 8 s
    recipe["bpm"] = 120;
    recipe["arp"] = Json{{"dir", "UP"}, {"subdiv", 2}, {"gate", 0.5}};
    recipe["stems"] = Json{{"figure", 0.5}};
    const RenderSettings s = renderSettings(recipe);
    // At 120 BPM a beat lasts 0.5 s, and a subdivision of 2 gives a note every 0.25 s.
    const double interval = 60.0 / 120 / 2;
    ASSERT_FALSE(s.figure.empty());
    // No note starts in the loop's last 0.1 s, and the next one would have, so the figure runs
    // right up to the end.
    EXPECT_LT(s.figure.back().at + 0.1, s.duration);
    EXPECT_GE(s.figure.back().at + interval + 0.1, s.duration);
    const double notesPerChord = 8.0 / interval;  // 32
    for (std::size_t n = 0; n < s.figure.size(); ++n) {
        const FigureNote& note = s.figure[n];
        EXPECT_NEAR(note.at, n * interval, 1e-9);
        // interval × 2 × gate = 0.25 × 2 × 0.5 = 0.25 s.
        EXPECT_DOUBLE_EQ(note.duration, interval * 2 * 0.5);
        // Each stop is 0.4 s past the note's end, capped at the loop length. The last note, at
        // 31.75 s, would stop at 32.4 but is held to 32.
        EXPECT_DOUBLE_EQ(note.stop, std::min(s.duration, note.at + note.duration + 0.4));
        // The pattern restarts at each chord: the k-th note since the chord began takes step
        // k mod the pattern's length, and step 0 is accented (0.14 × 1 × the figure stem).
        const auto chord = static_cast<std::size_t>(n / notesPerChord);
        // With 32 notes per chord, note n = 40 falls in chord 1 as its step k = 8.
        const auto k = static_cast<std::size_t>(n - chord * notesPerChord);
        const std::size_t steps =
            arpStepCount(static_cast<int>(s.chords[chord].size()), ArpDir::Up, 1);
        const bool accented = k % steps == 0;
        // An unaccented note peaks at 0.14 × 0.72 × 0.5 = 0.0504.
        EXPECT_DOUBLE_EQ(note.peak, 0.14 * (accented ? 1 : 0.72) * 0.5) << note.at;
        // The UP pattern walks the chord from its lowest tone.
        EXPECT_DOUBLE_EQ(note.freq, s.chords[chord][k % steps]) << note.at;
    }
    // At complexity 2 the figure is dropped entirely, matching its silent stem in the stems test.
    recipe["complexity"] = 2;
    EXPECT_TRUE(renderSettings(recipe).figure.empty());
}

// A drone of voice A alone, without air, so the spectrum is the oscillators'.
Json droneRecipe(const char* wave) {
    // Voice B is off, and detune, echo, chamber and the air stem are zeroed, so nothing but voice
    // A reaches the print.
    return Json{
        {"voices",
         Json::array(
             {Json{{"on", true}, {"freq", 220}, {"wave", wave}, {"level", 0.4}, {"pan", 0}},
              Json{{"on", false}, {"freq", 330}, {"wave", "sine"}, {"level", 0.2}, {"pan", 0}}})},
        {"detune", 0},
        {"echo", 0},
        {"chamber", 0},
        {"stems", Json{{"air", 0}}}};
}

TEST(RenderMix, AProphetVoicePrintsAsASine) {
    // Both prints must match byte for byte: in the offline print a prophet voice is rendered
    // exactly as a sine.
    const auto prophet = renderMix(droneRecipe("prophet"));
    const auto sine = renderMix(droneRecipe("sine"));
    ASSERT_EQ(prophet->length(), sine->length());
    // A recipe with no suite prints the default 16 s loop.
    EXPECT_EQ(prophet->length(), 16 * 44100);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(prophet->channelData(c), sine->channelData(c),
                              sizeof(float) * prophet->length()),
                  0);
    // And a sine it is: the second harmonic is far below the fundamental, where the harmonic
    // wave carries one.
    const auto mid = channel(*sine, 0).subspan(4 * 44100, 2 * 44100);
    const Spectrum sineSpectrum(mid, 44100);
    EXPECT_GT(sineSpectrum.at(220, 3), 0.02);
    EXPECT_LT(sineSpectrum.at(440, 3), sineSpectrum.at(220, 3) / 100);
    const auto harmonic = renderMix(droneRecipe("harmonic"));
    const Spectrum harmonicSpectrum(channel(*harmonic, 0).subspan(4 * 44100, 2 * 44100), 44100);
    // The harmonic wave, by contrast, carries a second harmonic within a tenth of its fundamental.
    EXPECT_GT(harmonicSpectrum.at(440, 3), harmonicSpectrum.at(220, 3) / 10);
}

TEST(RenderMix, VoiceAIsABinauralPairHardPanned) {
    Json recipe = droneRecipe("sine");
    // A 6 Hz beat puts the carrier's right side at 220 + 6 = 226 Hz.
    recipe["beat"] = 6;
    const auto mix = renderMix(recipe);
    const Spectrum left(channel(*mix, 0).subspan(4 * 44100, 4 * 44100), 44100);
    const Spectrum right(channel(*mix, 1).subspan(4 * 44100, 4 * 44100), 44100);
    // The carrier's two sides are hard panned; the unison pair at 220 Hz sits in the middle.
    EXPECT_GT(right.at(226, 1), 0.05);
    EXPECT_GT(right.at(226, 1), 30 * left.at(226, 1));
    EXPECT_GT(left.at(220, 1), 1.5 * right.at(220, 1));
}

TEST(RenderMix, TwoPrintsOfOneRecipeAreSampleIdentical) {
    Json recipe = suiteRecipe(suiteWithChords(4), "bpm");
    // Four chords at 180 BPM need only 4 × 4 × 60 / 180 ≈ 5.33 s, so the loop is held at the 8 s
    // floor.
    recipe["bpm"] = 180;  // a short loop: held at 8 s
    // Complexity 3 keeps every stem sounding, so both prints go through the figure and the bass as
    // well.
    recipe["complexity"] = 3;
    const auto a = renderMix(recipe);
    const auto b = renderMix(recipe);
    ASSERT_EQ(a->length(), 8 * 44100);
    ASSERT_EQ(b->length(), a->length());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(a->channelData(c), b->channelData(c), sizeof(float) * a->length()),
                  0);
    // The print must not be silent; two silent prints would also match.
    EXPECT_GT(rms(channel(*a, 0)), 0.01);
}

TEST(RenderStems, AreInStemOrderAndComplexityGatesGiveSilentStems) {
    struct Case {
        int complexity;
        // Complexity 2 silences the figure, and complexity 1 silences the bass and the figure.
        std::array<bool, 5> sounds;  // field, bass, figure, pedal, air
    };
    for (const Case& c :
         {Case{3, {true, true, true, true, true}}, Case{2, {true, true, false, true, true}},
          Case{1, {true, false, false, true, true}}}) {
        Json recipe = suiteRecipe(suiteWithChords(4), "bpm");
        recipe["bpm"] = 180;
        recipe["complexity"] = c.complexity;
        const auto stems = renderStems(recipe);
        ASSERT_EQ(stems.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            // The stems come back in STEM_NAMES order.
            EXPECT_EQ(stems[i].stem, STEM_NAMES[i]);
            const double level = rms(channel(*stems[i].buffer, 0));
            SCOPED_TRACE("complexity " + std::to_string(c.complexity) + ", " +
                         std::string(stemName(stems[i].stem)) + " at " + std::to_string(level));
            if (c.sounds[i]) {
                EXPECT_GT(level, 1e-4);
            } else {
                EXPECT_LT(level, 1e-7);
            }
        }
    }
    EXPECT_EQ(stemName(STEM_NAMES[0]), "field");
    EXPECT_EQ(stemName(STEM_NAMES[3]), "pedal");
}

TEST(RenderStems, TheFieldFollowsTheChords) {
    // A two-chord suite with a voice that moves to a pitch the first chord does not hold (and
    // leaves one the second chord does not hold), so each pitch belongs to one chord alone.
    const auto near = [](const std::vector<double>& chord, double f) {
        return std::any_of(chord.begin(), chord.end(),
                           [&](double g) { return std::abs(g - f) < 3; });
    };
    for (const Suite& suite : suiteLibrary()) {
        if (suite.chords.size() != 2) continue;
        const Json recipe = suiteRecipe(suite, 8);  // 16 s: chord 0, then chord 1 from 8 s
        const RenderSettings s = renderSettings(recipe);
        std::size_t i = 0;
        // Looks for the first voice whose chord-0 pitch is near nothing in chord 1 and whose
        // chord-1 pitch is near nothing in chord 0.
        while (i < s.chords[1].size() &&
               (near(s.chords[1], s.chords[0][i]) || near(s.chords[0], s.chords[1][i])))
            ++i;
        // No such voice here, so the next two-chord suite is tried.
        if (i == s.chords[1].size()) continue;
        SCOPED_TRACE(suite.id + ", voice " + std::to_string(i));
        const auto stems = renderStems(recipe);
        const auto& field = *stems[0].buffer;
        const double f0 = s.chords[0][i];
        const double f1 = s.chords[1][i];
        // Windows of 4–7 s and 12–15 s keep clear of the chord change at 8 s.
        const Spectrum first(channel(field, 0).subspan(4 * 44100, 3 * 44100), 44100);
        const Spectrum second(channel(field, 0).subspan(12 * 44100, 3 * 44100), 44100);
        EXPECT_GT(first.at(f0, 1), 5 * first.at(f1, 1));
        EXPECT_GT(second.at(f1, 1), 5 * second.at(f0, 1));
        // One suite that fits is enough.
        return;
    }
    FAIL() << "no two-chord suite moves a voice to a new pitch";
}

TEST(AirNoise, IsTheSeededSequenceWithinFullScale) {
    const auto a = airNoise();
    // 88200 samples, 2 s at 44.1 kHz.
    ASSERT_EQ(a.size(), 88200u);
    // A second call gives the same sequence, so the noise is seeded and does not change between
    // prints.
    EXPECT_EQ(a, airNoise());
    double sum = 0;
    for (float v : a) {
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
        sum += v;
    }
    EXPECT_NEAR(sum / a.size(), 0, 0.02);
    // For values uniform on −1..1 the RMS is 1/√3 ≈ 0.577.
    EXPECT_NEAR(rms(a), 1 / std::sqrt(3.0), 0.02);  // uniform on −1..1
}

// Reads a little-endian 16-bit value; le32 joins two of them, low half first.
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// One second of stereo 16-bit audio at 44.1 kHz is 44100 × 2 × 2 = 176400 data bytes, plus 44
// header bytes, 176444 in all.
TEST(EncodeWav, TheHeaderIsTheFortyFourBytesOfTheTable) {
    webaudio::AudioBuffer buffer(2, 44100, 44100);
    const auto wav = encodeWav(buffer);
    ASSERT_EQ(wav.size(), 176444u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own field: 36 header bytes plus the data.
    EXPECT_EQ(le32(wav, 4), 36u + 176400u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    // Format 1 is integer PCM. Bytes per second are 44100 × 4, and each frame is 4 bytes of 16-bit
    // samples.
    EXPECT_EQ(le16(wav, 20), 1u);
    EXPECT_EQ(le16(wav, 22), 2u);
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le32(wav, 28), 44100u * 4);
    EXPECT_EQ(le16(wav, 32), 4u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), 176400u);

    // Channels: at most two; a mono buffer stays mono.
    EXPECT_EQ(le16(encodeWav(webaudio::AudioBuffer(1, 10, 22050)), 22), 1u);
    const auto three = encodeWav(webaudio::AudioBuffer(3, 10, 48000));
    EXPECT_EQ(le16(three, 22), 2u);
    // Three channels are written as two: 10 frames × 2 × 2 bytes + 44.
    EXPECT_EQ(three.size(), 44u + 10 * 2 * 2);
    EXPECT_EQ(le32(three, 24), 48000u);
}

TEST(EncodeWav, SamplesAreScaledAsymmetricallyAndTruncated) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // Negative values scale by 32768 and positive ones by 32767, cut toward zero: 0.5 gives
    // 16383.5 and so 16383, −0.5 gives −16384, 0.25 gives 8191. Values beyond ±1 clip, and NaN
    // gives 0.
    const std::vector<Case> cases{{-1, -32768}, {1, 32767},  {0.5f, 16383}, {-0.5f, -16384},
                                  {0, 0},       {2, 32767},  {-3, -32768},  {NAN, 0},
                                  {1e-5f, 0},   {-1e-5f, 0}, {0.25f, 8191}};
    webaudio::AudioBuffer buffer(2, static_cast<std::int64_t>(cases.size()), 44100);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        buffer.getChannelData(0)[i] = cases[i].in;
        // The right channel holds the negated input; it is checked against pcm16Sample rather than
        // the table.
        buffer.getChannelData(1)[i] = -cases[i].in;
    }
    const auto wav = encodeWav(buffer);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Frame i starts at 44 + 4i, left sample first, then right.
        const auto left = static_cast<std::int16_t>(le16(wav, 44 + i * 4));
        EXPECT_EQ(left, cases[i].out) << cases[i].in;
        EXPECT_EQ(static_cast<std::int16_t>(le16(wav, 44 + i * 4 + 2)), pcm16Sample(-cases[i].in));
    }
}

}  // namespace
}  // namespace tovu::engine

namespace tovu::engine {
namespace {

// 48000 frames at 48 kHz: 11 blocks of 4096 make 45056 and fit, a 12th (49152) would not, so the
// take keeps 11 blocks.
TEST(TapeHead, RecordsWholeBlocksOfTheSourceAndRefusesASecondStart) {
    webaudio::OfflineAudioContext ctx(2, 48000, 48000);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(441);
    auto out = ctx.createGain();
    osc->connect(*out).connect(ctx.destination());
    osc->start(0);
    TapeHead tape(ctx);
    // A stop before any start gives no take.
    EXPECT_EQ(tape.stop(), nullptr);  // not recording
    ASSERT_TRUE(tape.start(*out));
    EXPECT_TRUE(tape.recording());
    EXPECT_FALSE(tape.start(*out));  // THE TAPE HEAD IS ALREADY IN USE
    const auto heard = ctx.startRendering();
    const auto take = tape.stop();
    EXPECT_FALSE(tape.recording());
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->numberOfChannels(), 2);
    EXPECT_EQ(take->sampleRate(), 48000);
    EXPECT_EQ(take->length(), 11 * 4096);  // whole blocks only
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(take->channelData(c), heard->channelData(c),
                              sizeof(float) * take->length()),
                  0);
    // The tap adds nothing to what is heard.
    EXPECT_NEAR(rms(channel(*heard, 0)), std::sqrt(0.5), 1e-3);
}

TEST(TapeHead, AStopWithNothingRecordedGivesNoTake) {
    // 1000 frames never fill one 4096-frame block, so the stop has nothing to hand back.
    webaudio::OfflineAudioContext ctx(2, 1000, 48000);  // less than one block
    auto osc = ctx.createOscillator();
    osc->connect(ctx.destination());
    osc->start(0);
    TapeHead tape(ctx);
    ASSERT_TRUE(tape.start(*osc));
    ctx.startRendering();
    EXPECT_EQ(tape.stop(), nullptr);
}

}  // namespace
}  // namespace tovu::engine

namespace tovu::engine {
namespace {

// TAPE records what the listener hears: the engine's last stage.
TEST(TapeHead, TakesTheEnginesOutputAsItIsHeard) {
    webaudio::OfflineAudioContext ctx(2, 48000, 48000);
    AudioEngine engine(ctx, AudioEngineOptions{});
    // The engine has no output stage before engage, so the tape head can only be started after it.
    EXPECT_EQ(engine.outputStage(), nullptr);  // nothing built yet
    engine.setBeat(6);
    engine.engage();
    ASSERT_NE(engine.outputStage(), nullptr);
    TapeHead tape(ctx);
    ASSERT_TRUE(tape.start(*engine.outputStage()));
    const auto heard = ctx.startRendering();
    const auto take = tape.stop();
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->length(), 11 * 4096);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(take->channelData(c), heard->channelData(c),
                              sizeof(float) * take->length()),
                  0);
    // Samples 24000 to 44000, about 0.5 s to 0.92 s, must carry sound once the engine is engaged.
    EXPECT_GT(rms(channel(*take, 0).subspan(24000, 20000)), 1e-3);
}

}  // namespace
}  // namespace tovu::engine
