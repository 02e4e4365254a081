// The true-peak ceiling at the end of the signal path, on offline renders of the engine: the
// loudest fields it can make pass full scale through the safety limiter alone and stay under
// −1 dBTP with the ceiling; a quiet field comes out exactly as without it, only later by the
// stage's latency; and a render with the ceiling at work still repeats bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "../webaudio/true_peak_measure.h"
#include "audio_measure.h"
#include "engine/audio_engine.h"
#include "engine/suite_engine.h"
#include "webaudio/dsp/true_peak_limiter.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

using webaudio::test::truePeakDb;

constexpr float RATE = 44100;
constexpr double SECONDS = 6;

using Stereo = testing::StereoRender;

Stereo render(bool ceiling, const std::function<void(AudioEngine&)>& setup) {
    AudioEngineOptions options;
    options.noiseSeed = 1;
    options.trueCeiling = ceiling;
    return testing::renderEngine(RATE, SECONDS, options, setup);
}

double truePeakOf(const Stereo& s) {
    return std::max(truePeakDb(s.left), truePeakDb(s.right));
}

float samplePeak(const Stereo& s) {
    float peak = 0;
    for (const auto* channel : {&s.left, &s.right})
        for (float v : *channel) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Every voice of the bank up on a bright wave, breath fully in, drive and shimmer at their
// tops, the echo at its most, the aperture wide open.
void allUp(AudioEngine& e, std::string_view wave) {
    for (int i = 0; i < 3; ++i) {
        VoicePatch p;
        p.on = true;
        p.level = 1;
        p.wave = wave;
        e.setVoice(i, p);
    }
    e.setDrive(2.5);
    e.setShimmer(1);
    e.setEcho(0.6);
    e.setCutoff(8000);
    e.setBreath(1);
    for (Stem s : {Stem::Pedal, Stem::Field, Stem::Bass, Stem::Air}) e.setStemVolume(s, 1);
}

struct Field {
    const char* name;
    std::function<void(AudioEngine&)> setup;
};

const std::vector<Field>& loudestFields() {
    static const std::vector<Field> fields{
        {"bank up on sawtooth, dense suite, bass",
         [](AudioEngine& e) {
             allUp(e, "sawtooth");
             e.setSuiteWave("harmonic");
             e.setSuiteActive(true);
             const std::vector<double> chord{68.05, 136.1, 161.8, 204.15, 242.5};
             e.setSuiteChord(chord, 0.1, false);
             e.setBassNote(68.05);
         }},
        {"square bank through a ringing aperture",
         [](AudioEngine& e) {
             allUp(e, "square");
             e.setCutoff(900);
             e.setResonance(10);
         }},
        {"suite noct-1 on prophet, all wet",
         [](AudioEngine& e) {
             allUp(e, "prophet");
             e.setSuiteWave("prophet");
             SuiteEngine suite(e);
             suite.select("noct-1");
             e.setBassNote(68.05);
             e.setChamber(1);
         }},
    };
    return fields;
}

TEST(OutputCeiling, TheLoudestFieldsStayUnderMinusOneDecibelTruePeak) {
    for (const Field& field : loudestFields()) {
        const Stereo limiterOnly = render(false, field.setup);
        const Stereo ceiled = render(true, field.setup);
        // The field is loud enough to matter: the safety limiter alone lets it past −1 dBTP.
        EXPECT_GT(truePeakOf(limiterOnly), -1.0) << field.name;
        const double peak = truePeakOf(ceiled);
        EXPECT_LE(peak, -1.0) << field.name << std::setprecision(9) << ": " << peak << " dBTP";
        // Held at the ceiling, not far under it.
        EXPECT_GT(peak, -1.2) << field.name;
        std::cout << "  " << field.name << ": limiter alone " << samplePeak(limiterOnly)
                  << " sample peak, " << truePeakOf(limiterOnly) << " dBTP; with the ceiling "
                  << samplePeak(ceiled) << ", " << peak << " dBTP\n";
    }
}

TEST(OutputCeiling, ARenderWithTheCeilingAtWorkRepeatsBitForBit) {
    const Field& field = loudestFields().front();
    const Stereo a = render(true, field.setup);
    const Stereo b = render(true, field.setup);
    EXPECT_TRUE(a.left == b.left && a.right == b.right);
}

// The default field, quiet: the ceiling is a pure delay of its latency, sample for sample.
TEST(OutputCeiling, AQuietFieldComesOutUnchangedOnlyLater) {
    auto quiet = [](AudioEngine& e) { e.setMasterLevel(0.5); };
    const Stereo limiterOnly = render(false, quiet);
    const Stereo ceiled = render(true, quiet);
    ASSERT_LT(truePeakOf(limiterOnly), -1.0);
    ASSERT_GT(samplePeak(limiterOnly), 0.05);
    const auto latency =
        static_cast<std::size_t>(webaudio::dsp::TruePeakLimiterKernel(RATE, 128).latencyFrames());
    std::size_t differing = 0;
    for (std::size_t i = 0; i + latency < ceiled.left.size(); ++i) {
        differing += ceiled.left[i + latency] != limiterOnly.left[i];
        differing += ceiled.right[i + latency] != limiterOnly.right[i];
    }
    EXPECT_EQ(differing, 0u);
    for (std::size_t i = 0; i < latency; ++i) ASSERT_EQ(ceiled.left[i], 0.0f);
}

}  // namespace
}  // namespace tovu::engine
