// The paced sinks: real-time pacing, the WAV file's contents, underrun counting, makeSink.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "webaudio/sinks/audio_sink.h"
#include "webaudio/sinks/paced_sinks.h"

namespace tovu::webaudio {
namespace {

using namespace std::chrono_literals;

// The rate every sink here is opened at; SineSource's phase and the WAV header check both rest on
// it.
constexpr double RATE = 48000.0;

// Left: a 441 Hz sine at 0.5; right: the same at 0.25. Continuous phase across calls.
struct SineSource {
    // The next absolute frame. Each call claims its range with fetch_add, so after stop it equals
    // all frames ever rendered, compared with framesRendered and the file's length.
    std::atomic<std::uint64_t> frame{0};
    std::atomic<int> calls{0};
    // Set, never cleared, when a call passes other than two outputs, another input count, a null
    // input array or a non-zero input sample.
    std::atomic<bool> badArguments{false};
    // Zero unless a test opens the sink with input channels.
    int expectedInputs = 0;

    // Depends only on the absolute frame, so any frame of the file can be recomputed whatever the
    // period sizes were: frame 0 is 0, and near frame 27, a quarter of the 108.8-frame cycle, it
    // peaks at 0.5.
    static float left(std::uint64_t i) {
        return float(0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * double(i) / RATE));
    }
    // The lambda captures this, so the source must outlive the running sink; each test declares it
    // before the sink.
    RenderCallback callback() {
        return [this](float* const* out, int outChannels, const float* const* in, int inChannels,
                      int frames) {
            if (outChannels != 2 || inChannels != expectedInputs || (inChannels > 0 && !in)) {
                badArguments = true;
            }
            for (int c = 0; c < inChannels; ++c) {
                for (int i = 0; i < frames; ++i) {
                    if (in[c][i] != 0.0f) badArguments = true;
                }
            }
            // fetch_add returns the old count, so periods of 256 start at 0, 256, 512 and the sine
            // runs on unbroken.
            const std::uint64_t start = frame.fetch_add(std::uint64_t(frames));
            for (int i = 0; i < frames; ++i) {
                out[0][i] = left(start + std::uint64_t(i));
                out[1][i] = 0.5f * out[0][i];
            }
            ++calls;
        };
    }
};

// The process id keeps concurrent runs of the binary off the same file.
std::filesystem::path tempWav(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("tovu_sink_" + name + "_" + std::to_string(::getpid()) + ".wav");
}

TEST(NullSink, RendersInRealTimeAndStopsCalling) {
    SineSource source;
    source.expectedInputs = 1;
    // 256 frames at 48 kHz is a 5.3 ms period, about 56 periods in 300 ms.
    NullSink sink(
        {.outputChannels = 2, .inputChannels = 1, .sampleRate = RATE, .periodFrames = 256});
    EXPECT_EQ(sink.sampleRate(), RATE);
    const auto begin = std::chrono::steady_clock::now();
    sink.start(source.callback());
    std::this_thread::sleep_for(300ms);
    sink.stop();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_FALSE(source.badArguments);
    const double frames = double(sink.framesRendered());
    // Every frame the sink counted passed through the callback exactly once.
    EXPECT_EQ(sink.framesRendered(), source.frame.load());
    // Paced, not free-running: never ahead of the wall clock by more than a period or two, and
    // (on a shared, loaded machine) at least half of real time.
    EXPECT_LE(frames, elapsed * RATE + 2 * 256);
    // Half of 0.3 s at 48 kHz is 7200 frames; the bound above allows 512 frames beyond the elapsed
    // time.
    EXPECT_GE(frames, 0.5 * 0.3 * RATE);
    // Sampled after stop returned; 30 ms, over five periods, later it must not have moved.
    const int callsAtStop = source.calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(source.calls.load(), callsAtStop);
    EXPECT_FALSE(sink.running());
}

// The fifth call sleeps 60 ms, over eleven 256-frame periods, so the next wake-up comes late.
TEST(NullSink, CountsALateWakeupAsAnUnderrun) {
    NullSink sink({.sampleRate = RATE, .periodFrames = 256});
    std::atomic<int> calls{0};
    sink.start([&](float* const*, int, const float* const*, int, int) {
        // One period that takes ten periods' time.
        if (++calls == 5) std::this_thread::sleep_for(60ms);
    });
    // Until the sink has run on past the stall (a busy machine may take longer than 150 ms).
    std::this_thread::sleep_for(150ms);
    // Waits for two calls past the stalled one, bounded by 10 s so a stuck sink fails instead of
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (calls.load() <= 6 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    sink.stop();
    EXPECT_GE(sink.underruns(), 1u);
    EXPECT_GT(calls.load(), 5);
}

// name is both the test-name suffix and part of the temp file name; prefix picks the encoding in
// the makeSink spec.
struct WavCase {
    std::string name;
    std::string prefix;
    double tolerance;  // one 16-bit step, or float exact
};

class WavFileSinkContents : public ::testing::TestWithParam<WavCase> {};

// Every rendered frame ends up in the file, in order, both channels, at the sink's rate.
TEST_P(WavFileSinkContents, HoldsTheRenderedSignal) {
    const WavCase& c = GetParam();
    const auto path = tempWav(c.name);
    SineSource source;
    {
        // The spec is the encoding prefix followed directly by the file path.
        auto sink = makeSink(c.prefix + path.string(), {.sampleRate = RATE, .periodFrames = 128});
        sink->start(source.callback());
        // A quarter of a second, longer on a machine so busy that the pacing falls behind.
        std::this_thread::sleep_for(250ms);
        // At least 4800 frames, 0.1 s, before stopping.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (sink->framesRendered() <= std::uint64_t(0.1 * RATE) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        sink->stop();
        // Only the WAV sink has the writer counters; the assertion also shows both prefixes build
        // a WavFileSink.
        auto* wav = dynamic_cast<WavFileSink*>(sink.get());
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(wav->droppedFrames(), 0u);
        EXPECT_EQ(wav->framesWritten(), sink->framesRendered());
    }
    // Zeroed because libsndfile expects a zero format when opening an ordinary file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, int(RATE));
    // The file holds exactly the frames the source produced.
    EXPECT_EQ(std::uint64_t(info.frames), source.frame.load());
    EXPECT_GT(info.frames, sf_count_t(0.1 * RATE));
    // Frames come back interleaved: frame i is at 2i (left) and 2i + 1 (right).
    std::vector<float> data(std::size_t(info.frames) * 2);
    ASSERT_EQ(sf_readf_float(file, data.data(), info.frames), info.frames);
    sf_close(file);
    // Removed before the sample checks so a failing ASSERT_NEAR leaves no file behind.
    std::filesystem::remove(path);
    for (std::size_t i = 0; i < std::size_t(info.frames); ++i) {
        // File frame i must be source frame i: no leading silence, gap or reordering.
        const float expected = SineSource::left(i);
        ASSERT_NEAR(data[2 * i], expected, c.tolerance) << i;
        ASSERT_NEAR(data[2 * i + 1], 0.5f * expected, c.tolerance) << i;
    }
}

// pcm16 may miss by one 16-bit step, 1/32768; float must match exactly; the lambda turns each name
// into the test suffix.
INSTANTIATE_TEST_SUITE_P(Encodings, WavFileSinkContents,
                         ::testing::Values(WavCase{"pcm16", "wav:", 1.0 / 32768.0},
                                           WavCase{"float", "wav32:", 0.0}),
                         [](const auto& testCase) { return testCase.param.name; });

TEST(MakeSink, NamesAnUnknownSpecAndReportsAnUnwritableFile) {
    EXPECT_NE(dynamic_cast<NullSink*>(makeSink("null").get()), nullptr);
    // Each must throw core::TypeError quoting the spec: an unknown kind, a WAV spec without a
    // path, the empty string, an upper-case prefix.
    for (const std::string spec : {"speakers", "wav:", "", "WAV:x.wav"}) {
        try {
            makeSink(spec);
            ADD_FAILURE() << spec << " accepted";
        } catch (const core::TypeError& e) {
            // For the empty spec the text sought is two adjacent quote marks.
            EXPECT_NE(std::string(e.what()).find("\"" + spec + "\""), std::string::npos)
                << e.what();
        }
    }
    try {
        // The missing folder makes the file unwritable, and makeSink must throw AudioDeviceError
        // rather than return a sink.
        makeSink("wav:/nonexistent-folder-for-tovu/out.wav");
        ADD_FAILURE() << "unwritable file accepted";
    } catch (const AudioDeviceError& e) {
        EXPECT_EQ(e.errorClass(), "AudioDeviceError");
    }
}

}  // namespace
}  // namespace tovu::webaudio
