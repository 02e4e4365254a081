// The engine measured on rendered audio: beat deliveries by FFT per ear, the isochronic gate's
// envelope, the aperture settling, the shimmer register, a suite's chord in the spectrum,
// engage and standby, play routing, and the stored-before-built rules.
#include "engine/audio_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "audio_measure.h"
#include "engine/suite_engine.h"
#include "webaudio/audio_context.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

using testing::envelope;
using testing::rms;
using testing::Spectrum;
using testing::SteppedContext;

constexpr float RATE = 48000;

struct Render : testing::StereoRender {
    std::span<const float> tail(const std::vector<float>& ch, double seconds) const {
        return std::span<const float>(ch).last(static_cast<std::size_t>(seconds * RATE));
    }
};

// Builds an engine on an offline context, lets `setup` shape it, engages and renders.
template <typename Setup>
Render renderEngine(double seconds, Setup setup) {
    AudioEngineOptions options;
    options.noiseSeed = 1;
    return {testing::renderEngine(RATE, seconds, options, setup)};
}

// Only the carrier sounds, dry, so each ear's content is the beat delivery alone.
void carrierOnly(AudioEngine& e) {
    VoicePatch off;
    off.on = false;
    e.setVoice(1, off);
    e.setChamber(0);
    e.setEcho(0);
}

// The carrier without its unison spread, whose slow beating would blur an envelope.
void pureCarrier(AudioEngine& e) {
    carrierOnly(e);
    e.setDetune(0);
}

TEST(BeatDelivery, BinauralPutsOneToneInEachEar) {
    const Render r = renderEngine(3, [](AudioEngine& e) {
        carrierOnly(e);
        e.setBeat(6);
    });
    const Spectrum left(r.tail(r.left, 2), RATE);
    const Spectrum right(r.tail(r.right, 2), RATE);
    // The left ear's main tone is the carrier; the right ear's is carrier + beat. The centred
    // unison pair also sits at the carrier in both ears, so only 142.1 Hz separates the ears.
    EXPECT_NEAR(left.peakHz(100, 200), 136.10, 0.3);
    EXPECT_GT(right.at(142.10), 0.05);
    EXPECT_GT(right.at(142.10), 30 * left.at(142.10));  // ≥ 30 dB apart
    EXPECT_GT(left.at(136.10), 0.05);
}

TEST(BeatDelivery, MonauralPutsBothTonesInBothEars) {
    const Render r = renderEngine(3, [](AudioEngine& e) {
        carrierOnly(e);
        e.setBeatMode(BeatMode::Monaural);
        e.setBeat(6);
    });
    const Spectrum left(r.tail(r.left, 2), RATE);
    const Spectrum right(r.tail(r.right, 2), RATE);
    for (double hz : {136.10, 142.10}) {
        EXPECT_GT(left.at(hz), 0.03) << hz;
        EXPECT_NEAR(left.at(hz) / right.at(hz), 1, 0.05) << hz;  // centred: equal in both ears
    }
}

// Counts the rises of an envelope through the midpoint of its range.
int gateOpenings(const std::vector<double>& env) {
    const auto [lo, hi] = std::minmax_element(env.begin(), env.end());
    const double mid = (*lo + *hi) / 2;
    int openings = 0;
    for (std::size_t i = 1; i < env.size(); ++i) {
        if (env[i - 1] < mid && env[i] >= mid) ++openings;
    }
    return openings;
}

TEST(BeatDelivery, IsochronicGatesOneToneAtTheBeatRate) {
    const Render r = renderEngine(4, [](AudioEngine& e) {
        pureCarrier(e);
        e.setBeatMode(BeatMode::Isochronic);
        e.setBeat(6);
    });
    const auto tail = r.tail(r.left, 3);
    const Spectrum left(tail, RATE);
    // One tone: the right oscillator joins the carrier's pitch and falls silent. Gating puts
    // sidebands at ±6 Hz, equal on both sides; a second tone at 142.1 Hz would tip them.
    EXPECT_NEAR(left.peakHz(100, 200), 136.10, 0.3);
    EXPECT_NEAR(left.at(142.10, 0.5) / left.at(130.10, 0.5), 1, 0.1);
    // 5 ms windows: the gate opens six times a second and swings close to silence.
    const auto env = envelope(tail, 240);
    EXPECT_EQ(gateOpenings(env), 18);
    const auto [lo, hi] = std::minmax_element(env.begin(), env.end());
    EXPECT_LT(*lo, 0.1 * *hi);
    // Both ears hear the same gated tone.
    EXPECT_NEAR(rms(tail), rms(r.tail(r.right, 3)), 0.02 * rms(tail));
}

TEST(BeatDelivery, IsochronicGateEdgeCases) {
    // Below 0.5 Hz the gate runs at 0.5 Hz: three openings in six seconds.
    const Render slow = renderEngine(7, [](AudioEngine& e) {
        pureCarrier(e);
        e.setBeatMode(BeatMode::Isochronic);
        e.setBeat(0.2);
    });
    EXPECT_EQ(gateOpenings(envelope(slow.tail(slow.left, 6), 480)), 3);

    // Beat 0 leaves the gate open: a steady tone.
    const Render steady = renderEngine(3, [](AudioEngine& e) {
        pureCarrier(e);
        e.setBeatMode(BeatMode::Isochronic);
        e.setBeat(0);
    });
    const auto env = envelope(steady.tail(steady.left, 1.5), 480);
    const auto [lo, hi] = std::minmax_element(env.begin(), env.end());
    // 10 ms windows hold a fractional number of carrier cycles: a few percent of ripple.
    EXPECT_GT(*lo, 0.9 * *hi);
}

TEST(BeatDelivery, ValuesClampAndUnknownModesChangeNothing) {
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    engine.setBeat(55);
    EXPECT_EQ(engine.beat(), 40);
    engine.setBeat(std::nan(""));
    EXPECT_EQ(engine.beat(), 0);
    engine.setBeat(-3);
    EXPECT_EQ(engine.beat(), 0);
    engine.setBeatMode(BeatMode::Monaural);
    // A delivery outside the three has no enumerator, so no caller can hand it on.
    EXPECT_FALSE(parseBeatMode("stereo"));
    EXPECT_EQ(engine.beatMode(), BeatMode::Monaural);
}

// Every name of the three vocabularies parses to the enumerator whose name it is; anything else
// is refused the way each vocabulary states (nothing, or a named error).
TEST(Vocabulary, NamesRoundTripAndStrangersAreRefused) {
    for (std::string_view name : BEAT_MODES) EXPECT_EQ(beatModeName(*parseBeatMode(name)), name);
    for (std::string_view name : PLAY_MODES) EXPECT_EQ(playModeName(parsePlayMode(name)), name);
    for (std::string_view name : STEM_KEYS) EXPECT_EQ(stemName(parseStem(name)), name);
    EXPECT_EQ(parseBeatMode("isochronic"), BeatMode::Isochronic);
    EXPECT_EQ(parsePlayMode("chords"), PlayMode::Chords);
    EXPECT_EQ(parseStem("air"), Stem::Air);
    for (std::string_view stranger : {"", "Binaural", "stereo", "binaural "}) {
        EXPECT_FALSE(parseBeatMode(stranger)) << stranger;
    }
    try {
        (void)parseStem("drums");
        FAIL() << "an unknown stem must throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown stem: drums");
    }
    StemVolumes volumes;
    volumes[Stem::Figure] = 0.25;
    EXPECT_EQ(volumes.figure, 0.25);
    EXPECT_EQ(std::as_const(volumes)[Stem::Bass], 0.85);
}

TEST(BeatDelivery, RightEarFollowsACarrierChange) {
    SteppedContext stepped;
    AudioEngine engine(stepped.ctx);
    carrierOnly(engine);
    engine.setBeat(6);
    engine.engage();
    stepped.render(0.5);
    VoicePatch patch;
    patch.freq = 140;
    engine.setVoice(0, patch);
    stepped.render(2.5);
    const Spectrum left(stepped.tail(stepped.left, 2), RATE);
    const Spectrum right(stepped.tail(stepped.right, 2), RATE);
    EXPECT_NEAR(left.peakHz(100, 200), 140, 0.3);
    EXPECT_GT(right.at(146), 30 * left.at(146));
}

TEST(Aperture, SettlesOnTheBreathOpenedCutoff) {
    struct Case {
        double breath;
        double hz;
    };
    for (const Case c : {Case{0, 1872}, Case{1, 3432}}) {
        SteppedContext stepped;
        AudioEngine engine(stepped.ctx);
        engine.engage();
        engine.setCutoff(2600);
        engine.setBreath(c.breath);
        stepped.render(3);  // 12τ of the 0.25 s approach
        EXPECT_NEAR(engine.chainReading()->lowpassHz, c.hz, 0.5) << c.breath;
    }
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    EXPECT_EQ(engine.setAdaptiveAperture(0.2), 0.45);
    engine.setCutoff(100);
    engine.setBreath(0);
    engine.setAdaptiveAperture(1);
    EXPECT_EQ(engine.apertureTarget().hz, 80);
}

TEST(Chamber, EqualPowerGainsReachTheirTargets) {
    for (const auto& [chamber, dry, wet] :
         {std::tuple{0.0, 1.0, 0.0}, std::tuple{0.5, 0.707, 0.707}, std::tuple{1.0, 0.0, 1.0}}) {
        SteppedContext stepped;
        AudioEngine engine(stepped.ctx);
        engine.engage();
        engine.setChamber(chamber);
        stepped.render(1.5);
        const ChainReading chain = *engine.chainReading();
        EXPECT_NEAR(chain.dry, dry, 0.001) << chamber;
        EXPECT_NEAR(chain.wet, wet, 0.001) << chamber;
    }
}

TEST(Shimmer, VoicesSoundOctavesAndFifthsOfTheCarrier) {
    auto render = [](double shimmer) {
        return renderEngine(3, [shimmer](AudioEngine& e) {
            carrierOnly(e);
            e.setShimmer(shimmer);
        });
    };
    const Render on = render(1);
    const Render off = render(0);
    const Spectrum withShimmer(on.tail(on.left, 2), RATE);
    const Spectrum without(off.tail(off.left, 2), RATE);
    // The outer voices are panned hard to one side, so measure both ears together.
    const Spectrum withRight(on.tail(on.right, 2), RATE);
    for (double hz : {2177.6, 3266.4, 4355.2, 6532.8}) {
        const double level = withShimmer.at(hz) + withRight.at(hz);
        EXPECT_GT(level, 1e-3) << hz;
        EXPECT_GT(level, 10 * without.at(hz)) << hz;
    }
}

TEST(Suite, ASoundingSuitePutsItsChordInTheSpectrum) {
    std::vector<double> chord;
    const Render r = renderEngine(5, [&chord](AudioEngine& e) {
        VoicePatch off;
        off.on = false;
        for (int i = 0; i < 3; ++i) e.setVoice(i, off);
        e.setChamber(0);
        e.setEcho(0);
        e.setSuiteWave("sine");
        SuiteEngine suite(e);
        suite.select("noct-1");
        chord.assign(e.suiteFreqs().begin(), e.suiteFreqs().end());
    });
    ASSERT_GE(chord.size(), 3u);
    const Spectrum spectrum(r.tail(r.left, 2), RATE);
    double loudest = 0;
    for (double f : chord) loudest = std::max(loudest, spectrum.at(f));
    for (double f : chord) {
        EXPECT_GT(spectrum.at(f), 0.2 * loudest) << f;
        // A quarter tone away there is nothing: the note is in tune.
        EXPECT_LT(spectrum.at(f * std::pow(2, 0.5 / 12), 0.5), 0.1 * spectrum.at(f)) << f;
    }
}

TEST(Suite, PoolSoundsAtMostFiveNotesAndFadesTheRest) {
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    const std::vector<double> seven{110, 165, 220, 275, 330, 385, 440};
    engine.setSuiteChord(seven);
    EXPECT_EQ(std::vector<double>(engine.suiteFreqs().begin(), engine.suiteFreqs().end()),
              (std::vector<double>{110, 165, 220, 275, 330}));

    const Render two = renderEngine(4, [](AudioEngine& e) {
        VoicePatch off;
        off.on = false;
        for (int i = 0; i < 3; ++i) e.setVoice(i, off);
        e.setChamber(0);
        e.setEcho(0);
        e.setSuiteWave("sine");
        e.setSuiteActive(true);
        const std::vector<double> first{200, 300, 400, 500, 600};
        e.setSuiteChord(first, 0.1, false);
        const std::vector<double> second{200, 300};
        e.setSuiteChord(second, 0.1, false);
    });
    const Spectrum s(two.tail(two.left, 1.5), RATE);
    EXPECT_GT(s.at(200), 0.01);
    EXPECT_GT(s.at(300), 0.01);
    for (double hz : {400.0, 500.0}) EXPECT_LT(s.at(hz), 0.01 * s.at(200)) << hz;
}

TEST(Lifecycle, SettersBeforeTheFirstEngageOnlyStore) {
    webaudio::OfflineAudioContext ctx(2, static_cast<int64_t>(3 * RATE), RATE);
    AudioEngine engine(ctx);
    const int nodesBefore = ctx.liveNodeCount();
    VoicePatch patch;
    patch.freq = 150;
    engine.setVoice(0, patch);
    engine.setBeat(6);
    engine.setChamber(0.0);
    engine.setEcho(0);
    engine.setSuiteActive(true);
    const std::vector<double> chord{220, 330};
    engine.setSuiteChord(chord);
    engine.setBassNote(70.0);
    engine.update();
    engine.setBreath(0.5);
    EXPECT_FALSE(engine.built());
    EXPECT_EQ(ctx.liveNodeCount(), nodesBefore);
    EXPECT_TRUE(engine.getWaveform().empty());
    EXPECT_EQ(engine.voices()[0].freq, 150);

    // The first engage builds a graph that sounds the stored choices, the pending chord and
    // the held bass too.
    engine.engage();
    EXPECT_TRUE(engine.built());
    EXPECT_EQ(engine.getWaveform().size(), 2048u);
    auto out = ctx.startRendering();
    const Spectrum left({out->channelData(0) + out->length() - 96000, 96000}, RATE);
    EXPECT_NEAR(left.peakHz(140, 160), 150, 0.3);
    EXPECT_GT(left.at(220), 0.005);
    EXPECT_GT(left.at(330), 0.005);
    EXPECT_GT(left.at(70), 0.02);
}

// On a device context nobody but the engine runs the context's control-thread work. The
// frame's update() must do it: otherwise every finished click and figuration note stays in
// the graph (the context runs out of node slots after a few thousand) and what the render
// thread hands back piles up until it leaks.
TEST(Lifecycle, TheFrameUpdateReleasesFinishedNotesOnADeviceContext) {
    webaudio::AudioContext ctx(RATE, 2);
    AudioEngine engine(ctx);
    engine.engage();
    std::vector<float> left(800), right(800);
    float* out[2] = {left.data(), right.data()};
    const auto frame = [&] {  // one display frame, then one device period of 1/60 s
        engine.update();
        ctx.render(out, 2, nullptr, 0, 800);
    };
    for (int i = 0; i < 30; ++i) frame();
    const int settled = ctx.liveNodeCount();
    for (int i = 0; i < 600; ++i) {
        if (i % 6 == 0) engine.clickTick(i % 24 == 0);
        if (i % 15 == 0) engine.figureNote(440, 0.1, 1);
        frame();
    }
    for (int i = 0; i < 120; ++i) frame();  // the last notes end and are collected
    EXPECT_EQ(ctx.liveNodeCount(), settled);
    const auto dropped = ctx.realtimeCounters();
    EXPECT_EQ(dropped.delayedReturns, 0u);
    EXPECT_EQ(dropped.leakedReturns, 0u);
}

TEST(Lifecycle, StandbyFallsSilentAndEngageRisesFromWhereverItIs) {
    SteppedContext stepped;
    AudioEngine engine(stepped.ctx);
    engine.engage();
    stepped.render(1.5);
    // The first engage rises from silence with the master's 0.35 s time constant.
    EXPECT_NEAR(engine.chainReading()->master, 0.8 * (1 - std::exp(-1.5 / 0.35)), 0.005);
    const double loud = rms(stepped.tail(stepped.left, 0.5));
    EXPECT_GT(loud, 0.02);

    engine.standby();
    stepped.render(0.1);
    const double midFall = engine.chainReading()->master;
    EXPECT_GT(midFall, 0.3);
    EXPECT_LT(midFall, 0.8);
    engine.engage();
    stepped.render(0.01);
    // No jump: the rise starts where the fall had got to.
    EXPECT_NEAR(engine.chainReading()->master, midFall, 0.05);

    engine.standby();
    stepped.render(3);
    EXPECT_FALSE(engine.engaged());
    EXPECT_LT(rms(stepped.tail(stepped.left, 0.5)), 0.005 * loud);
}

// Renders `seconds` as display frames, running the amplitude follower each frame.
void frames(SteppedContext& stepped, AudioEngine& engine, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
        stepped.render(1.0 / 60);
        engine.update();
    }
}

TEST(Lifecycle, AmplitudeFollowsTheAnalyserAndFallsAtStandby) {
    SteppedContext stepped;
    AudioEngine engine(stepped.ctx);
    engine.update();
    EXPECT_EQ(engine.amp(), 0);
    engine.engage();
    frames(stepped, engine, 2);
    const double sounding = engine.amp();
    EXPECT_GT(sounding, 0.1);
    EXPECT_LE(sounding, 1);
    // The waveform the scope draws is the analyser's, after the master ramp.
    const auto wave = engine.getWaveform();
    ASSERT_EQ(wave.size(), 2048u);
    EXPECT_GT(rms(wave), 0.02);
    EXPECT_EQ(engine.getSpectrum().size(), 1024u);

    // Standby: the oscillators run on, but the analyser sits after the master ramp.
    engine.standby();
    frames(stepped, engine, 3);
    EXPECT_LT(engine.amp(), 0.05 * sounding);
    EXPECT_LT(rms(engine.getWaveform()), 1e-3);
}

TEST(Chamber, TheRoomRingsOnAfterTheSourceStops) {
    SteppedContext stepped;
    AudioEngine engine(stepped.ctx);
    carrierOnly(engine);
    engine.setChamber(1);
    engine.engage(0.01);
    stepped.render(1);
    VoicePatch off;
    off.on = false;
    engine.setVoice(0, off);  // gain falls with τ 0.15 s
    stepped.render(1.2);
    // 1.2 s after the source fell silent the synthesized room's tail is still audible (its
    // decay is e^(−1.85 t)), while a dry path would be silent.
    EXPECT_GT(rms(stepped.tail(stepped.left, 0.2)), 1e-3);
    engine.setChamber(0);
    stepped.render(2);
    EXPECT_LT(rms(stepped.tail(stepped.left, 0.2)), 1e-4);
}

// A mono 16-bit WAV of a decaying tone, as a stand-in for a recorded room file.
void writeRoomFile(const std::filesystem::path& path, double hz) {
    const int rate = 16000;
    std::vector<std::uint8_t> bytes(44 + 2 * rate, 0);
    std::size_t at = 0;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<std::uint8_t>(t[i]);
    };
    tag("RIFF");
    put(36 + 2 * rate, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(2 * rate, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(2 * rate, 4);
    for (int i = 0; i < rate; ++i) {
        const double v =
            0.5 * std::sin(2 * std::numbers::pi * hz * i / rate) * std::exp(-i / 3000.0);
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)), 2);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(Chamber, OnlyTheLastRequestedRoomIsInstalled) {
    const auto dir = std::filesystem::temp_directory_path() / "tovu_engine_rooms";
    std::filesystem::create_directories(dir);
    writeRoomFile(dir / "glass.mp3", 880);
    writeRoomFile(dir / "deep.mp3", 110);
    std::ofstream(dir / "grain.mp3") << "not audio";

    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngineOptions options;
    options.chambersDir = dir;
    AudioEngine engine(ctx, options);
    engine.setChamberIR("glass");  // chosen before the graph: loaded at build
    EXPECT_EQ(engine.installedRoom(), "");
    engine.engage();
    EXPECT_EQ(engine.installedRoom(), "synth");
    engine.setChamberIR("deep");
    engine.finishRoomLoads();
    EXPECT_EQ(engine.installedRoom(), "deep");

    engine.setChamberIR("grain");  // undecodable: the previous room stays
    engine.finishRoomLoads();
    EXPECT_EQ(engine.installedRoom(), "deep");
    EXPECT_EQ(engine.chamberIR(), "grain");

    engine.setChamberIR("attic");  // unknown: the synthesized room, at once
    EXPECT_EQ(engine.installedRoom(), "synth");
    engine.setChamberIR("shimmer");  // no file: the synthesized room under its id
    engine.finishRoomLoads();
    EXPECT_EQ(engine.installedRoom(), "shimmer");

    auto recording = ctx.createBuffer(1, 24000, RATE);
    for (int i = 0; i < 24000; ++i) recording->getChannelData(0)[i] = (i % 100) / 100.0f;
    engine.chamberFromBuffer(*recording);
    EXPECT_EQ(engine.chamberIR(), "custom");
    EXPECT_EQ(engine.installedRoom(), "custom");
    std::filesystem::remove_all(dir);
}

TEST(PlayRouting, SoloAndBalanceSilenceTheField) {
    int index = 0;
    for (const auto& setup : std::vector<std::function<void(AudioEngine&)>>{
             [](AudioEngine& e) { e.setPlayMode(PlayMode::Solo); },
             [](AudioEngine& e) { e.setPlayMode(PlayMode::Chords); },
             [](AudioEngine& e) { e.setBalance(-1); },
         }) {
        const Render r = renderEngine(1.5, [&](AudioEngine& e) {
            e.setShimmer(1);
            setup(e);
        });
        EXPECT_LT(rms(r.tail(r.left, 0.5)), 1e-4) << "case " << index;
        ++index;
    }
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    try {
        (void)parsePlayMode("duet");
        FAIL() << "an unknown play mode must throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown play mode: duet");
    }
    EXPECT_EQ(engine.setBalance(3), 1);
    EXPECT_EQ(engine.setPlayLevel(2), 1.5);
    EXPECT_EQ(engine.setMasterLevel(-1), 0);
    EXPECT_EQ(engine.setAdaptiveGain(0.1), 0.4);
    EXPECT_EQ(engine.setClickLevel(7), 1);
}

TEST(Perf, StutterDipsTheSumAndReleaseRestoresTheBase) {
    SteppedContext stepped;
    AudioEngine engine(stepped.ctx);
    engine.engage();
    stepped.render(0.5);
    PerfStep step;
    step.gateDip = 1;
    step.echoAdd = 0.3;
    engine.applyPerf(step, 0.25);
    stepped.render(0.01);
    EXPECT_NEAR(engine.chainReading()->sum, 0.06, 0.01);
    EXPECT_EQ(engine.apertureTarget().tau, 0.25);
    stepped.render(0.5);
    EXPECT_NEAR(engine.chainReading()->sum, 1, 0.01);
    EXPECT_NEAR(engine.chainReading()->echo, 0.48, 0.01);

    engine.applyPerf(std::nullopt);
    stepped.render(1);
    EXPECT_NEAR(engine.chainReading()->echo, 0.18, 0.01);
    EXPECT_EQ(engine.perfCutoffMul(), 1);
}

TEST(Bank, MasterTuneIsRelativeAndClamped) {
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    engine.setMasterTune(12);
    EXPECT_NEAR(engine.voices()[0].freq, 272.2, 0.01);
    engine.setMasterTune(0);
    EXPECT_NEAR(engine.voices()[0].freq, 136.10, 0.01);
    EXPECT_NEAR(engine.voices()[1].freq, 204.15, 0.01);
    EXPECT_NEAR(engine.voices()[2].freq, 272.20, 0.01);
    EXPECT_EQ(engine.setMasterTune(30), 24);
}

TEST(Bank, CoherenceOfTheFirstTwoActiveVoices) {
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    const auto fifth = engine.coherence();
    ASSERT_TRUE(fifth.has_value());
    EXPECT_EQ(fifth->ratioText(), "3:2");
    EXPECT_NEAR(fifth->coherence, 1, 1e-9);

    VoicePatch off;
    off.on = false;
    engine.setVoice(1, off);
    EXPECT_FALSE(engine.coherence().has_value());

    VoicePatch on;
    on.on = true;
    on.freq = 136.10 * 1.41421356;  // a tritone has no simple ratio within 8
    engine.setVoice(2, on);
    // The tritone's nearest simple ratio is 7:5, 1 % away: coherence 1 − 40 · 0.01005.
    const auto tritone = engine.coherence();
    ASSERT_TRUE(tritone.has_value());
    EXPECT_EQ(tritone->ratioText(), "7:5");
    EXPECT_NEAR(tritone->coherence, 0.598, 0.001);
}

TEST(Bank, VisualVoicesDuckTheBankUnderASuite) {
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    auto voices = engine.visualVoices();
    ASSERT_EQ(voices.size(), 2u);  // C is off
    EXPECT_EQ(voices[0].level, 0.5);
    engine.setSuiteActive(true);
    const std::vector<double> chord{220, 277.18};
    engine.setSuiteChord(chord);
    voices = engine.visualVoices();
    ASSERT_EQ(voices.size(), 4u);
    EXPECT_NEAR(voices[0].level, 0.15, 1e-12);
    EXPECT_EQ(voices[2].freq, 220);
    EXPECT_EQ(voices[2].wave, "harmonic");
    EXPECT_NEAR(voices[3].level, 0.26, 1e-12);
}

TEST(Bank, SculptKeepsSixteenAndNeverSilence) {
    webaudio::OfflineAudioContext ctx(2, 128, RATE);
    AudioEngine engine(ctx);
    engine.setSculpt(std::vector<double>(20, 0.0));
    ASSERT_EQ(engine.sculpt().size(), 16u);
    EXPECT_EQ(engine.sculpt()[0], 0.01);
}

}  // namespace
}  // namespace tovu::engine
