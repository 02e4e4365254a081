// The played instruments heard: synth and material voices measured where they enter the chain
// (a tap on the play bus), the recorded carrier pad and the struck note at the output, all in
// offline renders of the shipped bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_measure.h"
#include "engine/audio_engine.h"
#include "engine/material.h"
#include "engine/played.h"
#include "model/recipe_apply.h"
#include "webaudio/capture_node.h"
#include "webaudio/decode.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

namespace fs = std::filesystem;
using testing::rms;
using testing::Spectrum;

const fs::path BANK = fs::path(TOVU_ASSETS_DIR) / "bank";

AudioEngineOptions bankOptions() {
    AudioEngineOptions o;
    o.bankDir = BANK;
    o.noiseSeed = 1;
    return o;
}

double midiHz(double note) {
    return 440 * std::pow(2.0, (note - 69) / 12);
}

// An engine on an offline context with a tap on the play bus (or the output), rendered on in
// steps so the test can play between them.
class Rig {
  public:
    explicit Rig(double seconds, float rate = 48000, bool tapOutput = false)
        : rate_(rate),
          ctx_(2, static_cast<int64_t>(seconds * rate), rate),
          engine_(ctx_, bankOptions()),
          tapOutput_(tapOutput) {
        engine_.build();
        tap_ = ctx_.createCapture(2, 1024);
        silent_ = ctx_.createGain();
        silent_->gain().setValue(0);
        if (tapOutput_) {
            engine_.outputStage()->connect(*tap_);
        } else {
            engine_.playBus()->connect(*tap_);
        }
        tap_->connect(*silent_);
        silent_->connect(ctx_.destination());
        tap_->setActive(true);
    }

    AudioEngine& engine() { return engine_; }
    float rate() const { return rate_; }
    int64_t frame() const { return ctx_.renderedFrames(); }

    // Renders on to `seconds`; everything the tap heard so far (left channel, and right).
    const std::vector<float>& renderTo(double seconds) {
        const auto end = static_cast<int64_t>(seconds * rate_);
        webaudio::CaptureNode::Block block;
        while (ctx_.renderedFrames() < end) {
            ctx_.renderUntil(std::min(end, ctx_.renderedFrames() + 4096));
            engine_.update();
            while (tap_->readBlock(block)) {
                left.insert(left.end(), block[0].begin(), block[0].end());
                right.insert(right.end(), block[1].begin(), block[1].end());
            }
        }
        return left;
    }
    std::span<const float> between(double from, double to) const {
        const auto a = static_cast<std::size_t>(from * rate_);
        const auto b = std::min(left.size(), static_cast<std::size_t>(to * rate_));
        return std::span<const float>(left).subspan(a, b - a);
    }

    std::vector<float> left, right;

  private:
    float rate_;
    webaudio::OfflineAudioContext ctx_;
    AudioEngine engine_;
    bool tapOutput_;
    std::shared_ptr<webaudio::CaptureNode> tap_;
    std::shared_ptr<webaudio::GainNode> silent_;
};

std::vector<float> anchorLeft(const std::string& anchor, float rate) {
    std::ifstream in(BANK / (anchor + ".ogg"), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return webaudio::decodeAudioData(bytes, rate).channels.at(0);
}

TEST(PlayedVoices, UnknownInstrumentsAreRefusedByName) {
    webaudio::OfflineAudioContext ctx(2, 128, 48000);
    AudioEngine engine(ctx, bankOptions());
    try {
        engine.setPlayedInstrument("organ");
        FAIL() << "organ is not an instrument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown played instrument: organ");
    }
    // The material that is not offered as an instrument is still a played sound.
    EXPECT_NO_THROW(engine.setPlayedInstrument("prophet1Strike"));
    // A note before the graph exists is dropped.
    EXPECT_FALSE(engine.playedNoteOn("kbd:q", 60));
    EXPECT_FALSE(engine.built());
}

TEST(PlayedVoices, SteinwayMiddleCSoundsFromItsC4AnchorAtFullLevel) {
    Rig rig(2.0);
    AudioEngine& engine = rig.engine();
    engine.setPlayedInstrument("steinway");
    rig.renderTo(0.2);
    ASSERT_TRUE(engine.playedNoteOn("kbd:q", 60, 0.5));
    EXPECT_EQ(engine.playedVoices().voices().at(0).kind, PlayedVoiceKind::Pending);
    engine.finishLoads();
    EXPECT_EQ(engine.playedVoices().voices().at(0).kind, PlayedVoiceKind::Struck);
    const double start = double(rig.frame()) / rig.rate();
    rig.renderTo(2.0);

    // The pitch the player asked for, not the anchor's own 262.46 Hz (±0.3 Hz: the FFT of
    // 1.5 s, zero-padded, resolves a tenth of a hertz; the recording's partials are exact).
    const Spectrum spectrum(rig.between(start, start + 1.5), rig.rate());
    EXPECT_NEAR(spectrum.peakHz(200, 330), midiHz(60), 0.3);

    // Level 0.62 × velocity × trim 0 dB from the first sample: the recorded onset is the attack.
    const std::vector<float> file = anchorLeft("steinway_c4", rig.rate());
    const double rate = midiHz(60) / 262.46;
    const std::size_t n = static_cast<std::size_t>(0.02 * rig.rate());
    std::vector<float> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double pos = i * rate;
        const auto k = static_cast<std::size_t>(pos);
        expected[i] = static_cast<float>(file[k] + (file[k + 1] - file[k]) * (pos - k));
    }
    const auto heard = rig.between(start, start + 0.02);
    EXPECT_NEAR(rms(heard) / rms(expected), 0.62 * 0.5, 0.62 * 0.5 * 0.01);
}

TEST(PlayedVoices, ProphetTwoLoopsItsFirstSixtySeconds) {
    // A low rate keeps a 62 s render cheap; the loop law does not depend on it.
    constexpr float RATE = 8000;
    Rig rig(62.5, RATE);
    AudioEngine& engine = rig.engine();
    engine.setPlayedInstrument("prophet2");
    ASSERT_TRUE(engine.playedNoteOn("midi:0:48", 48, 1));
    engine.finishLoads();
    const MaterialChoice r = resolve("prophet2", midiHz(48));
    EXPECT_EQ(r.anchor, "prophet2_basmed");
    rig.renderTo(62.5);
    // The loop ends at 60 s of the recording, reached after 60 / rate seconds; from there the
    // voice repeats its own beginning (after the 35 ms rise).
    const double wrap = 60 / r.rate;
    const auto first = rig.between(0.5, 1.5);
    const auto again = rig.between(wrap + 0.5, wrap + 1.5);
    double dot = 0, a2 = 0, b2 = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        dot += double(first[i]) * again[i];
        a2 += double(first[i]) * first[i];
        b2 += double(again[i]) * again[i];
    }
    EXPECT_GT(dot / std::sqrt(a2 * b2), 0.99);
    // The pad's level: 0.34 × velocity under the file's own level.
    const std::vector<float> file = anchorLeft("prophet2_basmed", RATE);
    EXPECT_NEAR(rms(first) / rms(std::span<const float>(file).subspan(RATE / 2, RATE)), 0.34,
                0.34 * 0.03);
}

TEST(PlayedVoices, ALateRecordingNeverSounds) {
    struct Case {
        const char* name;
        bool changeInstrument;
    };
    for (const Case c :
         {Case{"released while loading", false}, Case{"instrument changed while loading", true}}) {
        Rig rig(1.0);
        AudioEngine& engine = rig.engine();
        engine.setPlayedInstrument("steinway");
        ASSERT_TRUE(engine.playedNoteOn("kbd:q", 60));
        if (c.changeInstrument) {
            engine.setPlayedInstrument("prophet2");
        } else {
            EXPECT_TRUE(engine.playedNoteOff("kbd:q"));
        }
        engine.finishLoads();
        EXPECT_EQ(engine.playedVoices().held(), 0u) << c.name;
        rig.renderTo(1.0);
        EXPECT_EQ(rms(rig.left), 0.0) << c.name;
    }
}

TEST(PlayedVoices, SynthVoiceRisesHoldsAndReleases) {
    Rig rig(3.0);
    AudioEngine& engine = rig.engine();
    engine.setPlayedInstrument("square");
    rig.renderTo(0.5);
    ASSERT_TRUE(engine.midiNoteOn(57, 1));
    EXPECT_EQ(engine.midiFreqs(), std::vector<double>{220});
    rig.renderTo(1.5);
    EXPECT_TRUE(engine.midiNoteOff(57));
    EXPECT_TRUE(engine.midiFreqs().empty());
    EXPECT_FALSE(engine.midiNoteOff(57));
    rig.renderTo(3.0);
    const Spectrum held(rig.between(0.6, 1.5), rig.rate());
    EXPECT_NEAR(held.peakHz(100, 400), 220, 0.5);
    // A square has no even harmonics.
    EXPECT_LT(held.at(440, 2), held.at(660, 2) * 0.1);
    // τ 0.16 s: 0.8 s after release the voice is below 1 % of its held level; the oscillators
    // stop 1.28 s after release.
    EXPECT_LT(rms(rig.between(2.3, 2.4)), rms(rig.between(1.3, 1.4)) * 0.01);
    EXPECT_EQ(rms(rig.between(2.8, 3.0)), 0.0);
}

TEST(PlayedVoices, ACachedNoteSoundsWithinOneRenderQuantum) {
    for (const char* instrument : {"sine", "steinway"}) {
        Rig rig(3.5);
        AudioEngine& engine = rig.engine();
        engine.setPlayedInstrument(instrument);
        // The first note caches the anchor; the second is the one measured.
        engine.playedNoteOn("warm", 60);
        engine.finishLoads();
        engine.playedNoteOff("warm");
        rig.renderTo(3.0);  // the warm-up note is gone by then (stopped 2.8 s after release)
        // The tap was active from frame 0, so its samples are indexed by context frame.
        const auto pressed = static_cast<std::size_t>(rig.frame());
        ASSERT_EQ(
            std::count_if(rig.left.end() - 4800, rig.left.end(), [](float v) { return v != 0; }),
            0);
        engine.playedNoteOn("kbd:q", 60);
        EXPECT_EQ(engine.playedVoices().voices().at(0).kind == PlayedVoiceKind::Pending, false)
            << instrument;
        rig.renderTo(3.5);
        const auto onset = std::find_if(rig.left.begin() + static_cast<std::ptrdiff_t>(pressed),
                                        rig.left.end(), [](float v) { return v != 0; });
        ASSERT_NE(onset, rig.left.end()) << instrument;
        EXPECT_LE(onset - rig.left.begin() - static_cast<std::ptrdiff_t>(pressed), 128)
            << instrument;
    }
}

TEST(PlayedVoices, ChordsModeThroughTheControllerAndTheCeiling) {
    Rig rig(2.0);
    AudioEngine& engine = rig.engine();
    PlayController play(&engine, {.chordOffsets = [] { return std::vector<double>{0, 4, 7}; }});
    ASSERT_TRUE(play.setInstrument("sine").ok);
    ASSERT_TRUE(play.setMode("chords").ok);
    // Roots 60 … 67: only the first key sounds MIDI 60.
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(play.noteOn("kbd:" + std::to_string(k), 60 + k).ok);
    EXPECT_EQ(engine.playedVoices().held(), 24u);
    EXPECT_EQ(engine.visualVoices().size(), 2u + 24u);  // A and B, then the played voices
    rig.renderTo(0.8);
    ASSERT_TRUE(play.noteOn("kbd:8", 68).ok);
    EXPECT_EQ(engine.playedVoices().held(), 24u);
    rig.renderTo(2.0);
    const Spectrum before(rig.between(0.2, 0.8), rig.rate());
    const Spectrum after(rig.between(1.5, 2.0), rig.rate());
    EXPECT_GT(before.at(midiHz(60), 1), 0.02);
    EXPECT_LT(after.at(midiHz(60), 1), before.at(midiHz(60), 1) * 0.01);
    // The first key's fifth is nobody else's note either.
    EXPECT_GT(after.at(midiHz(68), 1), 0.02);
}

TEST(PlayedVoices, AnEditionInChordsModeSoundsItsPlayedInstrument) {
    webaudio::OfflineAudioContext ctx(2, 48000 * 2, 48000);
    model::RecipeRig rig(ctx, bankOptions());
    core::Json recipe = engine::defaultRecipeJson();
    recipe["played"] =
        core::Json{{"instrument", "sawtooth"}, {"mode", "chords"}, {"chord", nullptr}};
    rig.apply(recipe);
    EXPECT_EQ(rig.audio.playMode(), PlayMode::Chords);
    EXPECT_EQ(rig.audio.currentPlayed().id, "sawtooth");
    EXPECT_EQ(rig.capture()["played"]["instrument"], "sawtooth");
    rig.audio.engage();
    PlayController play(&rig.audio, {.chordOffsets = [] { return std::vector<double>{0, 7}; }});
    ASSERT_TRUE(play.noteOn("midi:0:57", 57).ok);
    auto out = ctx.startRendering();
    const std::span<const float> left(out->channelData(0), static_cast<std::size_t>(out->length()));
    const Spectrum heard(left.subspan(48000, 48000), 48000);
    // The field is gated out: the bank's 136.1 Hz carrier is gone; the chord's root and fifth
    // sound.
    EXPECT_GT(heard.at(220, 1), 0.01);
    EXPECT_GT(heard.at(midiHz(64), 1), 0.01);
    EXPECT_LT(heard.at(136.1, 1), heard.at(220, 1) * 0.01);
}

TEST(RealPad, SwapsTheBankForTheRecordingAndFollowsTheCarrier) {
    Rig rig(6.0, 48000, true);
    AudioEngine& engine = rig.engine();
    engine.engage();
    rig.renderTo(1.0);
    engine.setProphetReal(true);
    engine.finishLoads();
    EXPECT_TRUE(engine.prophetPadSounding());
    rig.renderTo(3.5);
    VoicePatch patch;
    patch.freq = 150;
    engine.setVoice(0, patch);
    rig.renderTo(6.0);
    const Spectrum bank(rig.between(0.5, 1.0), rig.rate());
    const Spectrum pad(rig.between(2.5, 3.5), rig.rate());
    const Spectrum followed(rig.between(5.0, 6.0), rig.rate());
    // Voice B (204.15 Hz) leaves with the bank: a swap, not a stack.
    EXPECT_LT(pad.at(204.15, 1), bank.at(204.15, 1) * 0.03);
    EXPECT_GT(rms(rig.between(2.5, 3.5)), 0.01);
    // The pad stays on its register (prophet_bas) and follows the carrier by its rate.
    EXPECT_NEAR(pad.peakHz(120, 160), 136.1, 0.5);
    EXPECT_NEAR(followed.peakHz(120, 170), 150, 0.5);

    engine.setProphetReal(false);
    EXPECT_FALSE(engine.prophetPadSounding());
}

TEST(RealPad, AFlagStoredAtStandbyStartsThePadWithTheGraph) {
    webaudio::OfflineAudioContext ctx(2, 4800, 48000);
    AudioEngine engine(ctx, bankOptions());
    engine.applyProphetReal(true);
    EXPECT_TRUE(engine.prophetReal());
    EXPECT_FALSE(engine.built());
    EXPECT_EQ(engine.currentPlayed().id, "prophet1");
    engine.engage();
    engine.finishLoads();
    EXPECT_TRUE(engine.prophetPadSounding());
    engine.applyProphetReal(false);
    EXPECT_FALSE(engine.prophetPadSounding());
}

TEST(Strike, OneStruckNoteIntoTheBank) {
    Rig rig(4.0, 48000, true);
    AudioEngine& engine = rig.engine();
    engine.engage();
    rig.renderTo(1.0);
    engine.strike(98.0, 1.0);
    engine.finishLoads();
    rig.renderTo(4.0);
    // The prophet_strike_med anchor (130.81 Hz) at rate 0.749: the bank's own voices are at
    // 136.1 and 204.15 Hz, so 98 Hz is the strike alone.
    const Spectrum before(rig.between(0.2, 1.0), rig.rate());
    const Spectrum struck(rig.between(1.05, 1.85), rig.rate());
    EXPECT_NEAR(struck.peakHz(80, 115), 98.0, 0.5);
    EXPECT_GT(struck.at(98, 1), 10 * before.at(98, 1));
}

}  // namespace
}  // namespace tovu::engine
