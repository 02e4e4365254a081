// A second of audio through the real sound device (a PulseAudio null sink in CI). Skipped
// when this machine has no usable output device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "webaudio/sinks/device_sink.h"

namespace tovu::webaudio {
namespace {

class DeviceSinkPlays : public ::testing::TestWithParam<int> {};

// Output only, and with line-input channels (the null sink's monitor is the default input; a
// device without input falls back to output only and reports 0 input channels).
TEST_P(DeviceSinkPlays, ForASecondAndFramesFlow) {
    const int requestedInputs = GetParam();
    std::unique_ptr<DeviceSink> sink;
    try {
        sink = std::make_unique<DeviceSink>(SinkOptions{.inputChannels = requestedInputs});
    } catch (const AudioDeviceError& e) {
        GTEST_SKIP() << "no audio device: " << e.what();
    }
    ASSERT_GT(sink->sampleRate(), 0.0);
    EXPECT_EQ(sink->outputChannels(), 2);
    EXPECT_TRUE(sink->inputChannels() == 0 || sink->inputChannels() == requestedInputs);
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> badInput{false};
    const int inputs = sink->inputChannels();
    const double rate = sink->sampleRate();
    sink->start([&](float* const* out, int outChannels, const float* const* in, int inChannels,
                    int n) {
        if (inChannels != inputs || (inChannels > 0 && (!in || !in[0]))) badInput = true;
        const std::uint64_t start = frames.fetch_add(std::uint64_t(n));
        for (int i = 0; i < n; ++i) {
            const float s =
                float(0.1 * std::sin(2.0 * std::numbers::pi * 440.0 * double(start + i) / rate));
            for (int c = 0; c < outChannels; ++c) out[c][i] = s;
        }
    });
    EXPECT_TRUE(sink->running());
    // Play until a second of audio has gone out. A PulseAudio null sink holds the first
    // periods for a second or more before it starts consuming, so the wait is bounded
    // generously rather than fixed at one second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (double(frames.load()) < rate && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sink->stop();
    EXPECT_FALSE(sink->running());
    EXPECT_GE(double(sink->framesRendered()), rate) << "API " << sink->apiName();
    EXPECT_EQ(sink->framesRendered(), frames.load());
    const auto atStop = sink->framesRendered();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink->framesRendered(), atStop);
    EXPECT_FALSE(badInput);
}

INSTANTIATE_TEST_SUITE_P(InputChannels, DeviceSinkPlays, ::testing::Values(0, 2));

}  // namespace
}  // namespace tovu::webaudio
