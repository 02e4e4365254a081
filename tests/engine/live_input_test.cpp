// The line input, its capture and the tape head, measured in offline renders: a test capture
// service stands in for the system's inputs and feeds each opened stream a sine of its own
// pitch, so what the input gain, the meter, a capture and the tape carry can be told apart.
#include "engine/live_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "engine/audio_engine.h"
#include "test_capture.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/capture_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

namespace wa = webaudio;
using testing::RATE;
using testing::TestCapture;

double rmsOf(std::span<const float> x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

// Zero crossings per second / 2: the pitch of a clean sine.
double pitchOf(std::span<const float> x) {
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
    return crossings / 2.0 / (double(x.size()) / RATE);
}

// An engine on an offline context with the test service and a tap on the input bus; the
// frame loop (update) runs between render steps as the instrument's would.
class Rig {
  public:
    explicit Rig(double seconds)
        : capture_(std::make_shared<TestCapture>()),
          ctx_(2, static_cast<int64_t>(seconds * RATE), RATE),
          engine_(ctx_, options(capture_)) {}

    AudioEngine& engine() { return engine_; }
    TestCapture& capture() { return *capture_; }
    wa::OfflineAudioContext& context() { return ctx_; }

    void tapInput() {
        engine_.build();
        tap_ = testing::tapBus(ctx_, *engine_.inputBus());
    }

    // Renders on to `seconds` in frame-sized steps; returns what the input bus carried.
    std::vector<float> renderTo(double seconds) {
        std::vector<float> out;
        const auto end = static_cast<int64_t>(seconds * RATE);
        wa::CaptureNode::Block block;
        while (ctx_.renderedFrames() < end) {
            ctx_.renderUntil(std::min(end, ctx_.renderedFrames() + 800));
            engine_.update();
            while (tap_ && tap_->readBlock(block))
                out.insert(out.end(), block[0].begin(), block[0].end());
        }
        return out;
    }

  private:
    static AudioEngineOptions options(std::shared_ptr<TestCapture> capture) {
        AudioEngineOptions o;
        o.noiseSeed = 1;
        o.mediaCapture = std::move(capture);
        return o;
    }
    std::shared_ptr<TestCapture> capture_;
    wa::OfflineAudioContext ctx_;
    AudioEngine engine_;
    std::shared_ptr<wa::CaptureNode> tap_;
};

TEST(LineInput, DevicesAreListedOnlyOnceTheLineIsOpen) {
    Rig rig(1);
    try {
        rig.engine().listInputDevices();
        FAIL() << "listed while closed";
    } catch (const core::TypeError& e) {
        EXPECT_STREQ(e.what(), "Input permission is required before listing devices.");
    }
    rig.engine().openInput();
    EXPECT_TRUE(rig.engine().inputOpen());
    EXPECT_EQ(rig.engine().inputDeviceId(), "mic");
    EXPECT_EQ(rig.engine().listInputDevices(), rig.capture().list);
}

// The line reaches the input gain at the stored level (τ 0.3 to open, 0.1 to move); the
// meter reads the raw line whatever the level; closing fades the gain out and the meter
// reads 0.
TEST(LineInput, TheLineSoundsAtItsLevelTheMeterReadsItRawAndClosingSilencesIt) {
    Rig rig(7);
    rig.tapInput();
    EXPECT_EQ(rig.engine().inputLevel(), 0.7);
    EXPECT_EQ(rig.engine().inputMeter(), 0.0);
    rig.engine().openInput("line");
    auto heard = rig.renderTo(2);
    const double sine = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rmsOf(std::span<const float>(heard).last(24000)) / sine, 0.7, 0.7 * 0.01);
    EXPECT_NEAR(pitchOf(std::span<const float>(heard).last(24000)), 440, 2);
    EXPECT_NEAR(rig.engine().inputMeter(), sine, sine * 0.03);

    EXPECT_EQ(rig.engine().setInputLevel(9), 1.5);
    heard = rig.renderTo(3);
    EXPECT_NEAR(rmsOf(std::span<const float>(heard).last(24000)) / sine, 1.5, 1.5 * 0.01);
    EXPECT_NEAR(rig.engine().inputMeter(), sine, sine * 0.03);

    rig.engine().closeInput();
    EXPECT_FALSE(rig.engine().inputOpen());
    EXPECT_TRUE(rig.capture().streams.back()->stopped);
    EXPECT_EQ(rig.engine().inputMeter(), 0.0);
    heard = rig.renderTo(5);
    EXPECT_EQ(rmsOf(std::span<const float>(heard).last(24000)), 0.0);
    // A level set while closed is stored and used by the next open.
    rig.engine().setInputLevel(0.2);
    rig.engine().openInput("mic");
    // τ 0.3 s: settled 1.75 s later.
    heard = rig.renderTo(7);
    EXPECT_NEAR(rmsOf(std::span<const float>(heard).last(12000)) / sine, 0.2, 0.2 * 0.02);
    EXPECT_NEAR(pitchOf(std::span<const float>(heard).last(12000)), 220, 2);
}

TEST(LineInput, OpeningTheOpenDeviceAgainDoesNothingAnotherDeviceReplacesIt) {
    Rig rig(1);
    rig.engine().openInput("mic");
    rig.engine().openInput();
    rig.engine().openInput("mic");
    EXPECT_EQ(rig.capture().opened, std::vector<std::string>{"mic"});
    rig.engine().openInput("line");
    EXPECT_EQ(rig.capture().opened, (std::vector<std::string>{"mic", "line"}));
    EXPECT_TRUE(rig.capture().streams[0]->stopped);
    EXPECT_EQ(rig.engine().inputDeviceId(), "line");
    rig.capture().refuse = "NotAllowedError";
    try {
        rig.engine().openInput("mic");
        FAIL() << "opened";
    } catch (const wa::InputOpenError& e) {
        EXPECT_EQ(e.errorClass(), "NotAllowedError");
    }
    // The previous line was closed before the new one was asked for.
    EXPECT_FALSE(rig.engine().inputOpen());
}

TEST(LineInput, AVanishedDeviceClosesTheLine) {
    Rig rig(3);
    rig.tapInput();
    rig.engine().openInput("line");
    auto heard = rig.renderTo(1);
    EXPECT_GT(rmsOf(std::span<const float>(heard).last(4800)), 0.2);
    rig.capture().ended = true;
    heard = rig.renderTo(3);
    EXPECT_FALSE(rig.engine().inputOpen());
    EXPECT_TRUE(rig.capture().streams.back()->stopped);
    EXPECT_EQ(rmsOf(std::span<const float>(heard).last(24000)), 0.0);
}

// captureInput(3) at 48 kHz holds at least 144000 frames in two channels, at most one block
// more, of the raw line (the level does not touch it); it opens the default input itself.
TEST(LineInput, ACaptureOfThreeSecondsHoldsTheRawLine) {
    Rig rig(4);
    rig.engine().setInputLevel(0.1);
    wa::AudioBuffer* got = nullptr;
    HeldBuffer held;
    rig.engine().captureInput(3, [&](HeldBuffer b) {
        held = b;
        got = b.get();
    });
    EXPECT_TRUE(rig.engine().inputOpen());
    rig.renderTo(3.5);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(rig.engine().lastCapture().get(), got);
    EXPECT_EQ(held->numberOfChannels(), 2);
    EXPECT_GE(held->length(), 144000);
    EXPECT_LT(held->length(), 144000 + 4096);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> x(static_cast<std::size_t>(held->length()));
        held->copyFromChannel(x.data(), held->length(), c);
        // The line opens at once on the raw source: even the first block is the full sine.
        EXPECT_NEAR(rmsOf(std::span<const float>(x).last(96000)), 0.5 / std::sqrt(2.0), 0.005);
        EXPECT_NEAR(pitchOf(x), 220, 1);
    }
    // Played back once into the master; a missing buffer is refused.
    EXPECT_TRUE(rig.engine().previewCapture(held, 3));
    EXPECT_TRUE(rig.engine().previewing());
    EXPECT_FALSE(rig.engine().previewCapture(nullptr));
    rig.engine().stopPreview();
    EXPECT_FALSE(rig.engine().previewing());
}

TEST(TapeHead, StoppedBeforeAnyBlockItHoldsNothing) {
    Rig rig(1);
    EXPECT_FALSE(rig.engine().taping());
    EXPECT_EQ(rig.engine().stopTape(), nullptr);
    EXPECT_TRUE(rig.engine().startTape());
    EXPECT_FALSE(rig.engine().startTape());
    EXPECT_TRUE(rig.engine().taping());
    EXPECT_EQ(rig.engine().stopTape(), nullptr);
    EXPECT_FALSE(rig.engine().taping());
}

// The tape holds exactly what leaves the instrument: the context's own output, sample for
// sample, from the block the tape started on.
TEST(TapeHead, TheTakeIsWhatLeavesTheInstrument) {
    Rig rig(4);
    rig.engine().engage();
    rig.engine().openInput("line");
    rig.engine().setInputLevel(1);
    rig.renderTo(1);
    const int64_t from = rig.context().renderedFrames();
    ASSERT_TRUE(rig.engine().startTape());
    rig.renderTo(3);
    const HeldBuffer take = rig.engine().stopTape();
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->numberOfChannels(), 2);
    EXPECT_EQ(take->length() % 4096, 0);
    EXPECT_GE(take->length(), 8 * 4096);
    const auto out = rig.context().result();
    for (int c = 0; c < 2; ++c) {
        std::vector<float> tape(static_cast<std::size_t>(take->length()));
        std::vector<float> heard(tape.size());
        take->copyFromChannel(tape.data(), take->length(), c);
        out->copyFromChannel(heard.data(), take->length(), c, from);
        EXPECT_EQ(tape, heard) << "channel " << c;
        EXPECT_GT(rmsOf(tape), 0.01);
    }
}

}  // namespace
}  // namespace tovu::engine
