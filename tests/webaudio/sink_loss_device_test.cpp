// The output device through a real PulseAudio server (CI: scripts/audio-device.sh), with sinks
// of the test's own: a stream opens on the device named for it, falls back from one that is
// not there, never clicks when it starts or stops, and when its device goes away it is ended
// rather than moved to the default sink, whose monitor stays silent. Skipped without a server.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "support/pulse_server.h"
#include "webaudio/sinks/device_sink.h"
#include "webaudio/sinks/output_devices.h"
#include "webaudio/sinks/pulse_sink_watcher.h"

namespace tovu::webaudio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::pulseServerAnswers;
using testing::shellOutput;
using testing::TestSink;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testing::waitUntil(done, limit, 10ms);
}

// The server's indices of the streams this process has under the device sink's name.
std::vector<std::string> ourStreams() {
    std::vector<std::string> indices;
    for (const testing::ServerStream& stream : testing::streamsOf(::getpid()))
        indices.push_back(stream.index);
    return indices;
}

// Records a source (a sink's monitor) as mono float32 at 48 kHz on a thread of its own.
class Recorder {
  public:
    explicit Recorder(const std::string& source) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
        int error = 0;
        stream_ = pa_simple_new(nullptr, "tovu-test-recorder", PA_STREAM_RECORD, source.c_str(),
                                "monitor", &spec, nullptr, nullptr, &error);
        if (stream_ == nullptr) return;
        thread_ = std::thread([this] {
            std::vector<float> block(480);
            int readError = 0;
            while (running_) {
                if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float),
                                   &readError) < 0)
                    break;
                const std::lock_guard lock(mutex_);
                samples_.insert(samples_.end(), block.begin(), block.end());
            }
        });
    }
    ~Recorder() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (stream_ != nullptr) pa_simple_free(stream_);
    }
    bool ok() const { return stream_ != nullptr; }
    std::size_t size() {
        const std::lock_guard lock(mutex_);
        return samples_.size();
    }
    std::vector<float> from(std::size_t start) {
        const std::lock_guard lock(mutex_);
        return {samples_.begin() + std::ptrdiff_t(std::min(start, samples_.size())),
                samples_.end()};
    }

  private:
    pa_simple* stream_ = nullptr;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<float> samples_;
    std::thread thread_;
};

float largestStep(const std::vector<float>& samples) {
    float largest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        largest = std::max(largest, std::fabs(samples[i] - samples[i - 1]));
    return largest;
}

float peak(const std::vector<float>& samples) {
    float loudest = 0;
    for (float s : samples) loudest = std::max(loudest, std::fabs(s));
    return loudest;
}

constexpr double TONE_HZ = 440;
// The most the server can play of a moved stream: what it had queued of ours, twelve periods
// of 256 frames (device_sink.cpp), 64 ms at 48 kHz.
constexpr std::size_t MOVED_FRAGMENT_FRAMES = 12 * 256;
constexpr float TONE_LEVEL = 0.3f;

// A cosine, so that the stream would start on a step of the full level without its ramp.
void startTone(DeviceSink& sink) {
    const double rate = sink.sampleRate();
    auto frame = std::make_shared<std::uint64_t>(0);
    sink.start([frame, rate](float* const* out, int channels, const float* const*, int, int n) {
        for (int i = 0; i < n; ++i) {
            const float s =
                TONE_LEVEL *
                float(std::cos(2 * std::numbers::pi * TONE_HZ * double(*frame + i) / rate));
            for (int c = 0; c < channels; ++c) out[c][i] = s;
        }
        *frame += std::uint64_t(n);
    });
}

class OutputDeviceOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pulseServerAnswers()) GTEST_SKIP() << "no PulseAudio server";
        phones_ = std::make_unique<TestSink>("phones");
        ASSERT_TRUE(phones_->loaded());
    }
    // The stream on the test's sink; skips when the device sink is not on PulseAudio.
    std::unique_ptr<DeviceSink> openOnPhones() {
        SinkOptions options;
        options.outputDevice = phones_->description();
        auto sink = std::make_unique<DeviceSink>(options);
        if (sink->apiName() != "pulse") return nullptr;
        return sink;
    }
    std::unique_ptr<TestSink> phones_;
};

TEST_F(OutputDeviceOnServer, ANamedDeviceOpensThereAndAnAbsentOneFallsBackToTheDefault) {
    const std::vector<OutputDevice> devices = listOutputDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_TRUE(devices.front().isDefault);
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(),
                            [](const OutputDevice& d) { return d.isDefault; }),
              1);
    EXPECT_NE(std::find_if(devices.begin(), devices.end(),
                           [&](const OutputDevice& d) { return d.name == phones_->description(); }),
              devices.end());

    auto sink = openOnPhones();
    if (!sink) GTEST_SKIP() << "the device sink is not on PulseAudio";
    EXPECT_EQ(sink->deviceName(), phones_->description());
    EXPECT_FALSE(sink->fellBack());

    SinkOptions absent;
    absent.outputDevice = "Unplugged" + std::to_string(::getpid());
    DeviceSink fallback(absent);
    EXPECT_TRUE(fallback.fellBack());
    EXPECT_EQ(fallback.deviceName(), devices.front().name);
}

TEST_F(OutputDeviceOnServer, StartAndStopRampWithoutAStep) {
    auto sink = openOnPhones();
    if (!sink) GTEST_SKIP() << "the device sink is not on PulseAudio";
    Recorder monitor(phones_->name() + ".monitor");
    ASSERT_TRUE(monitor.ok());
    startTone(*sink);
    ASSERT_TRUE(waitFor([&] { return sink->framesRendered() >= 48000; }, 10s));
    sink->stop();
    const std::size_t stoppedAt = monitor.size();
    ASSERT_TRUE(waitFor([&] { return monitor.size() >= stoppedAt + 9600; }, 5s));
    const std::vector<float> heard = monitor.from(0);
    ASSERT_GT(peak(heard), 0.9f * TONE_LEVEL) << "the tone never reached the monitor";
    // The monitor hears only while the sink plays: the tone is all of the recording from its first
    // sample to its last. The ramps are in the first and the last 100 ms of it (a busy machine
    // may drop a period in between, which is no business of the ramps).
    std::size_t first = heard.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) <= 1e-4f) continue;
        first = std::min(first, i);
        last = i;
    }
    constexpr std::size_t EDGE = 4800;
    ASSERT_GT(last, first + 2 * EDGE);
    const std::vector<float> start(heard.begin() + std::ptrdiff_t(first > 0 ? first - 1 : 0),
                                   heard.begin() + std::ptrdiff_t(first + EDGE));
    const std::vector<float> end(heard.begin() + std::ptrdiff_t(last - EDGE),
                                 heard.begin() + std::ptrdiff_t(std::min(heard.size(), last + 2)));
    // The tone's own largest step between samples, and room for the 16-bit sink's rounding: a
    // start or stop mid-waveform would step by up to the whole level.
    const float toneStep = TONE_LEVEL * float(2 * std::numbers::pi * TONE_HZ / 48000);
    EXPECT_LT(largestStep(start), 1.5f * toneStep) << "the start clicks";
    EXPECT_LT(largestStep(end), 1.5f * toneStep) << "the stop clicks";
    EXPECT_LT(peak(monitor.from(monitor.size() - 4800)), 1e-4f) << "still sounding after stop";
}

TEST_F(OutputDeviceOnServer, ALostDeviceEndsTheStreamInsteadOfMovingItAndItsReturnIsSeen) {
    auto sink = openOnPhones();
    if (!sink) GTEST_SKIP() << "the device sink is not on PulseAudio";
    startTone(*sink);
    PulseSinkWatcher::Options options;
    DeviceSink* abandoned = sink.get();
    options.onLost = [abandoned] { abandoned->abandon(); };
    PulseSinkWatcher watcher(options);
    ASSERT_EQ(watcher.output(), PulseSinkWatcher::Output::Playing);
    EXPECT_EQ(watcher.sinkName(), phones_->name());
    EXPECT_EQ(watcher.deviceName(), phones_->description());

    Recorder elsewhere("@DEFAULT_MONITOR@");
    ASSERT_TRUE(elsewhere.ok());
    ASSERT_TRUE(waitFor([&] { return sink->framesRendered() >= 48000; }, 10s));
    EXPECT_EQ(ourStreams().size(), 1u);

    const std::size_t unpluggedAt = elsewhere.size();
    phones_->unload();
    ASSERT_TRUE(waitFor([&] { return watcher.output() == PulseSinkWatcher::Output::Lost; }, 3s));
    EXPECT_TRUE(sink->abandoned());
    EXPECT_TRUE(waitFor([] { return ourStreams().empty(); }, 2s)) << "the stream was not ended";
    // Nothing more is rendered: the graph's clock stands while the device is gone.
    const std::uint64_t framesAtLoss = sink->framesRendered();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink->framesRendered(), framesAtLoss);
    // A second of the default sink from the unplugging on.
    ASSERT_TRUE(waitFor([&] { return elsewhere.size() >= unpluggedAt + 48000; }, 5s));
    // What the server had queued of the stream when it moved it may play on the other sink before
    // the watcher hears of the move and ends it: one fragment, no longer than that queue (measured
    // on a quiet machine: nothing, or a few milliseconds; on a busy one up to about 22 ms).
    // Everything after it is silence.
    const std::vector<float> heard = elsewhere.from(unpluggedAt);
    std::vector<std::size_t> loud;
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (std::fabs(heard[i]) > 1e-3f) loud.push_back(i);
    if (!loud.empty()) {
        EXPECT_LT(loud.back() - loud.front(), MOVED_FRAGMENT_FRAMES)
            << "the field went on playing on the default sink";
    }
    EXPECT_LT(loud.size(), MOVED_FRAGMENT_FRAMES);

    phones_->load();
    EXPECT_TRUE(
        waitFor([&] { return watcher.output() == PulseSinkWatcher::Output::Returned; }, 3s));
    const auto stopping = Clock::now();
    sink->stop();
    EXPECT_LT(Clock::now() - stopping, 1s);
}

TEST_F(OutputDeviceOnServer, AStreamMovedByTheListenerIsNoLoss) {
    auto sink = openOnPhones();
    if (!sink) GTEST_SKIP() << "the device sink is not on PulseAudio";
    TestSink other("speakers");
    startTone(*sink);
    PulseSinkWatcher watcher(PulseSinkWatcher::Options{});
    ASSERT_EQ(watcher.output(), PulseSinkWatcher::Output::Playing);
    const std::vector<std::string> streams = ourStreams();
    ASSERT_EQ(streams.size(), 1u);
    shellOutput("pactl move-sink-input " + streams.front() + " " + other.name());
    EXPECT_TRUE(waitFor([&] { return watcher.sinkName() == other.name(); }, 3s));
    EXPECT_EQ(watcher.output(), PulseSinkWatcher::Output::Playing);
    // Its old home can go now without the stream noticing.
    phones_->unload();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watcher.output(), PulseSinkWatcher::Output::Playing);
    EXPECT_EQ(ourStreams().size(), 1u);
}

}  // namespace
}  // namespace tovu::webaudio
