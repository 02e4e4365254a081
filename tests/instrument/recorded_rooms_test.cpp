// The four recorded rooms as shipped: made of the bank's own recordings, and as loud in a
// Threshold render as the synthesized room, so choosing a room changes its colour, not its level.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "instrument/offline_session.h"
#include "model/edition.h"
#include "webaudio/decode.h"

namespace tovu::instrument {
namespace {

namespace fs = std::filesystem;
const fs::path ASSETS = TOVU_ASSETS_DIR;
constexpr float RATE = 24000;

core::Json thresholdRecipe() {
    std::ifstream in(ASSETS / "editions/Threshold.tovu", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return model::openEdition(model::parseEdition(text, "Threshold.tovu")).recipe;
}

// RMS of both channels over the last `seconds` of a Threshold render in the given room.
double thresholdLevelIn(const std::string& room, double seconds = 8) {
    OfflineSessionOptions options;
    options.sampleRate = RATE;
    options.seconds = 14;
    options.chambersDir = ASSETS / "chambers";
    core::Json recipe = thresholdRecipe();
    recipe["chamberIR"] = room;
    recipe["chamber"] = 0.6;  // well into the wet side, where a room's level shows
    OfflineSession session(options, [&](Instrument& i) { i.applyRecipe(recipe); });
    const auto out = session.finish();
    EXPECT_EQ(session.instrument().audio().chamberIR(), room);
    double sum = 0;
    const auto first = static_cast<std::size_t>(out->length() - seconds * RATE);
    for (int c = 0; c < 2; ++c) {
        const float* x = out->channelData(c);
        for (auto i = first; i < static_cast<std::size_t>(out->length()); ++i) sum += x[i] * x[i];
    }
    return std::sqrt(sum / (2 * seconds * RATE));
}

TEST(RecordedRooms, EachSoundsThresholdWithinOneAndAHalfDecibelsOfTheSynthesizedRoom) {
    const double synth = thresholdLevelIn("synth");
    ASSERT_GT(synth, 1e-3);
    for (const char* room : {"glass", "deep", "grain", "shimmer"}) {
        const double db = 20 * std::log10(thresholdLevelIn(room) / synth);
        EXPECT_LT(std::fabs(db), 1.5) << room << ": " << db << " dB";
    }
}

std::vector<float> decodedMono(const fs::path& path, double from, double seconds) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    const auto audio = webaudio::decodeAudioData(bytes, 48000);
    const auto first = static_cast<std::size_t>(from * 48000);
    const auto last = std::min(audio.channels[0].size(), first + std::size_t(seconds * 48000));
    std::vector<float> out;
    for (auto i = first; i < last; ++i)
        out.push_back(0.5f * (audio.channels[0][i] + audio.channels.back()[i]));
    return out;
}

// Energy at `hz` relative to the mean energy of the band around it (Goertzel over a Hann
// window): a pad's partial stands thousands of times above its neighbourhood, noise about once.
double prominence(const std::vector<float>& x, double hz) {
    auto power = [&](double f) {
        const double w = 2 * M_PI * f / 48000;
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (x.size() - 1));
            const double s0 = x[i] * hann + 2 * std::cos(w) * s1 - s2;
            s2 = s1, s1 = s0;
        }
        return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    };
    double around = 0;
    for (double k : {0.80, 0.85, 0.90, 1.10, 1.15, 1.20}) around += power(hz * k) / 6;
    return power(hz) / around;
}

TEST(RecordedRooms, AreMadeOfTheBanksPads) {
    // Each pad-made room carries its pad's fundamental well above the noise bed around it.
    struct Case {
        const char* room;
        double hz;  // the pad's fundamental (the bank's anchor)
    };
    for (const Case& c : {Case{"glass", 523.88}, Case{"deep", 65.4}, Case{"shimmer", 523.6}}) {
        const auto room =
            decodedMono(ASSETS / "chambers" / (std::string(c.room) + ".mp3"), 0.3, 1.5);
        ASSERT_GT(room.size(), 48000u) << c.room;
        EXPECT_GT(prominence(room, c.hz), 100) << c.room;
    }
}

}  // namespace
}  // namespace tovu::instrument
