// The analyser's time-domain and frequency data against the standard's definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "webaudio/dsp/analyser_kernel.h"
#include "webaudio/errors.h"

namespace tovu::webaudio::dsp {
namespace {

constexpr double RATE = 48000.0;

std::vector<float> sine(std::size_t frames, double hz, double amplitude, std::size_t phase0 = 0) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i + phase0) / RATE));
    }
    return s;
}

void writeMono(AnalyserKernel& analyser, const std::vector<float>& signal) {
    for (std::size_t at = 0; at < signal.size(); at += 128) {
        const float* c[1] = {signal.data() + at};
        analyser.write(c, 1, int(std::min<std::size_t>(128, signal.size() - at)));
    }
}

TEST(AnalyserKernel, FloatTimeDomainDataIsTheMostRecentInput) {
    AnalyserKernel analyser(2048);
    // Longer than the internal ring, so the copy has to come from a wrapped position.
    std::vector<float> signal(100000);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = float(i % 1000) / 1000.0f;
    writeMono(analyser, signal);
    std::vector<float> data(2048);
    analyser.getFloatTimeDomainData(data);
    for (std::size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i], signal[signal.size() - 2048 + i]) << i;
    }
    // A shorter destination receives only its own length, from the start of the frame.
    std::vector<float> head(10, -7.0f);
    analyser.getFloatTimeDomainData(head);
    EXPECT_EQ(head[9], signal[signal.size() - 2048 + 9]);
}

TEST(AnalyserKernel, BeforeEnoughInputTheFrameStartsWithSilence) {
    AnalyserKernel analyser(256);
    std::vector<float> ones(128, 1.0f);
    writeMono(analyser, ones);
    std::vector<float> data(256, -1.0f);
    analyser.getFloatTimeDomainData(data);
    for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(data[i], 0.0f);
    for (std::size_t i = 128; i < 256; ++i) ASSERT_EQ(data[i], 1.0f);
}

TEST(AnalyserKernel, DownMixesWithTheSpeakerRules) {
    struct Case {
        int channels;
        float expected;  // channel c carries c + 1
    } cases[] = {{1, 1.0f},
                 {2, 0.5f * 3.0f},
                 {4, 0.25f * 10.0f},
                 {6, 0.70710678f * 3.0f + 3.0f + 0.5f * 11.0f},
                 {3, 1.0f}};
    for (const Case& c : cases) {
        AnalyserKernel analyser(32);
        std::vector<std::vector<float>> planar;
        std::vector<const float*> ptrs;
        for (int ch = 0; ch < c.channels; ++ch) planar.emplace_back(32, float(ch + 1));
        for (auto& p : planar) ptrs.push_back(p.data());
        analyser.write(ptrs.data(), c.channels, 32);
        std::vector<float> data(32);
        analyser.getFloatTimeDomainData(data);
        EXPECT_NEAR(data[31], c.expected, 1e-5) << c.channels << " channels";
    }
}

TEST(AnalyserKernel, ByteTimeDomainDataMapsMinusOneToOneOntoTheByteRange) {
    AnalyserKernel analyser(32);
    std::vector<float> values = {0.0f, 1.0f, -1.0f, 0.5f, -0.25f, 3.0f, -3.0f};
    values.resize(32, 0.0f);
    const float* c[1] = {values.data()};
    analyser.write(c, 1, 32);
    std::vector<std::uint8_t> bytes(32);
    analyser.getByteTimeDomainData(bytes);
    const std::uint8_t expected[] = {128, 255, 0, 192, 96, 255, 0};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
}

// A sine centred on bin k peaks at k. With smoothing 0 the level is exact: the Blackman window's
// coherent gain is a0 = 0.42 and X[k] carries 1/N, so |X[k]| = 0.42 · A / 2.
TEST(AnalyserKernel, SinePeaksAtItsBinWithTheWindowedLevel) {
    constexpr int N = 2048;
    for (double bin : {40.0, 100.0, 313.0, 100.3}) {
        AnalyserKernel analyser(N);
        analyser.setSmoothingTimeConstant(0.0);
        // −40 dB at the peak bin, inside the default byte range, so neighbours differ.
        const double amplitude = 0.05;
        writeMono(analyser, sine(8192, bin * RATE / N, amplitude));
        std::vector<std::uint8_t> bytes(N / 2);
        analyser.getByteFrequencyData(bytes);
        const auto peakBin = std::max_element(bytes.begin(), bytes.end()) - bytes.begin();
        EXPECT_EQ(peakBin, std::lround(bin)) << bin;
        if (bin == std::floor(bin)) {
            std::vector<float> db(N / 2);
            analyser.getFloatFrequencyData(db);
            EXPECT_NEAR(db[std::size_t(bin)], 20.0 * std::log10(0.42 * amplitude / 2.0), 0.05);
            // Far from the peak the window's sidelobes keep the leakage below −58 dB.
            EXPECT_LT(db[std::size_t(bin) + 20], db[std::size_t(bin)] - 58.0);
        }
    }
}

TEST(AnalyserKernel, SmoothsOnlyWhenNewInputArrived) {
    constexpr int N = 1024;
    AnalyserKernel analyser(N);
    analyser.setSmoothingTimeConstant(0.5);
    const double bin = 64.0;
    const auto tone = sine(N, bin * RATE / N, 1.0);
    writeMono(analyser, tone);
    std::vector<float> first(N / 2), again(N / 2), second(N / 2);
    analyser.getFloatFrequencyData(first);
    analyser.getFloatFrequencyData(again);  // no new input: the same frame, no second step
    EXPECT_EQ(first[64], again[64]);
    writeMono(analyser, sine(N, bin * RATE / N, 1.0, N));  // same periodic frame again
    analyser.getFloatFrequencyData(second);
    // X̂ goes 0 → ½|X| → ¾|X|: the second read is 20·log10(1.5) dB above the first.
    EXPECT_NEAR(second[64] - first[64], 20.0 * std::log10(1.5), 1e-3);
}

TEST(AnalyserKernel, ByteFrequencyDataScalesTheDecibelRangeAndClamps) {
    constexpr int N = 256;
    AnalyserKernel analyser(N);
    analyser.setSmoothingTimeConstant(0.0);
    analyser.setDecibelRange(-60.0, -10.0);
    writeMono(analyser, sine(N, 16.0 * RATE / N, 0.25));
    std::vector<float> db(N / 2);
    std::vector<std::uint8_t> bytes(N / 2);
    analyser.getFloatFrequencyData(db);
    analyser.getByteFrequencyData(bytes);
    for (std::size_t k = 0; k < db.size(); ++k) {
        const double expected = std::clamp(std::floor(255.0 / 50.0 * (db[k] + 60.0)), 0.0, 255.0);
        ASSERT_EQ(bytes[k], std::uint8_t(expected)) << k;
    }
    // The peak (about −25.6 dB) lands inside the range, silence far away clamps to 0.
    EXPECT_GT(bytes[16], 0);
    EXPECT_LT(bytes[16], 255);
    analyser.setDecibelRange(-100.0, -40.0);
    writeMono(analyser, sine(N, 16.0 * RATE / N, 0.25, N));
    analyser.getByteFrequencyData(bytes);
    EXPECT_EQ(bytes[16], 255);
}

TEST(AnalyserKernel, RejectsWhatTheStandardRejects) {
    EXPECT_THROW(AnalyserKernel(1000), IndexSizeError);
    AnalyserKernel analyser;
    EXPECT_THROW(analyser.setFftSize(16), IndexSizeError);
    EXPECT_THROW(analyser.setFftSize(65536), IndexSizeError);
    EXPECT_THROW(analyser.setDecibelRange(-30.0, -30.0), IndexSizeError);
    EXPECT_THROW(analyser.setSmoothingTimeConstant(1.5), IndexSizeError);
    EXPECT_EQ(analyser.fftSize(), 2048);
    EXPECT_EQ(analyser.frequencyBinCount(), 1024);
    analyser.setFftSize(32768);
    EXPECT_EQ(analyser.frequencyBinCount(), 16384);
}

// The render side writes a running counter while the control side reads: every frame the
// reader sees must be a contiguous run of the counter (no torn or mixed blocks).
TEST(AnalyserKernel, ReaderSeesConsistentFramesWhileTheWriterRuns) {
    AnalyserKernel analyser(2048);
    constexpr std::uint32_t WRAP = 1u << 20;  // keeps the counter exact in a float
    std::uint32_t counter = 0;
    std::vector<float> block(128);
    auto writeBlock = [&] {
        for (float& s : block) s = float(counter++ % WRAP);
        const float* c[1] = {block.data()};
        analyser.write(c, 1, 128);
    };
    for (int i = 0; i < 32; ++i) writeBlock();  // a full frame before the reader starts
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load(std::memory_order_relaxed)) writeBlock();
    });
    std::vector<float> data(2048);
    for (int round = 0; round < 300; ++round) {
        analyser.getFloatTimeDomainData(data);
        for (std::size_t i = 1; i < data.size(); ++i) {
            const bool next = data[i] == data[i - 1] + 1.0f;
            const bool wrapped = data[i] == 0.0f && data[i - 1] == float(WRAP - 1);
            ASSERT_TRUE(next || wrapped) << "torn at " << i << " in round " << round;
        }
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace tovu::webaudio::dsp
