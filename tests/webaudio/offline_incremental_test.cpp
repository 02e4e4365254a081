// The offline context rendered in steps: the same samples as one render when nothing changes
// between steps, automation scheduled between steps lands at its own time, and events reach
// the control thread between steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/constant_source_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/stereo_panner_node.h"

namespace tovu::webaudio {
namespace {

constexpr float RATE = 48000;
constexpr int64_t LENGTH = 24000 + 77;  // not a whole number of quanta

// Keeps the nodes of a graph alive for the whole render.
struct BusyGraph {
    std::vector<std::shared_ptr<AudioNode>> nodes;
};

// Moving parameters, a delay cycle, a buffer that ends and a swept filter: everything whose
// state carries from one quantum to the next.
BusyGraph buildBusyGraph(OfflineAudioContext& ctx) {
    BusyGraph g;
    auto osc = ctx.createOscillator();
    osc->setType(OscillatorType::Sawtooth);
    osc->frequency().setValueAtTime(220, 0).exponentialRampToValueAtTime(880, 0.4);
    auto filter = ctx.createBiquadFilter();
    filter->frequency().setValueAtTime(300, 0).linearRampToValueAtTime(4000, 0.5);
    auto level = ctx.createGain();
    level->gain().setTargetAtTime(0.2f, 0.1, 0.05);
    auto pan = ctx.createStereoPanner();
    pan->pan().setValueAtTime(-0.7f, 0).linearRampToValueAtTime(0.7f, 0.45);
    osc->connect(*filter).connect(*level).connect(*pan).connect(ctx.destination());

    auto delay = ctx.createDelay(0.5);
    delay->delayTime().setValue(0.0731f);
    auto feedback = ctx.createGain();
    feedback->gain().setValue(0.6f);
    level->connect(*delay).connect(*feedback).connect(*delay);
    feedback->connect(ctx.destination());

    auto clickBuffer = ctx.createBuffer(1, 300, RATE);
    for (int i = 0; i < 300; ++i) clickBuffer->getChannelData(0)[i] = std::sin(0.3f * i);
    auto click = ctx.createBufferSource();
    click->setBuffer(clickBuffer);
    click->setLoop(true);
    click->connect(ctx.destination());
    click->start(0.013);
    click->stop(0.2117);

    osc->start();
    g.nodes = {osc, filter, level, pan, delay, feedback, click};
    return g;
}

bool sameSamples(const AudioBuffer& a, const AudioBuffer& b) {
    if (a.length() != b.length() || a.numberOfChannels() != b.numberOfChannels()) return false;
    for (int c = 0; c < a.numberOfChannels(); ++c) {
        const auto bytes = sizeof(float) * static_cast<size_t>(a.length());
        if (std::memcmp(a.channelData(c), b.channelData(c), bytes) != 0) return false;
    }
    return true;
}

TEST(OfflineSteps, RenderingInStepsGivesTheSameSamplesAsOneRender) {
    OfflineAudioContext whole(2, LENGTH, RATE);
    auto keepWhole = buildBusyGraph(whole);
    const auto reference = whole.startRendering();
    float loudest = 0;
    for (int64_t i = 0; i < LENGTH; ++i)
        loudest = std::max(loudest, std::fabs(reference->channelData(1)[i]));
    ASSERT_GT(loudest, 0.05f);

    // Steps below, on and across quantum boundaries, and one past the end.
    const std::vector<int64_t> stops{1, 127, 128, 129, 1000, 4095, 8000, 23999, LENGTH + 5000};
    OfflineAudioContext stepped(2, LENGTH, RATE);
    auto keepStepped = buildBusyGraph(stepped);
    for (int64_t stop : stops) {
        const int64_t done = stepped.renderUntil(stop);
        const int64_t expected = std::min(LENGTH, (stop + 127) / 128 * 128);
        ASSERT_EQ(done, expected) << "stop " << stop;
        EXPECT_EQ(stepped.renderedFrames(), done);
        EXPECT_DOUBLE_EQ(stepped.currentTime(), double((done + 127) / 128 * 128) / RATE);
    }
    ASSERT_TRUE(stepped.finished());
    EXPECT_EQ(stepped.state(), AudioContextState::Closed);
    EXPECT_TRUE(sameSamples(*reference, *stepped.result()));
}

// A streamed render hands out exactly the samples a kept render holds, quantum by quantum
// (the last one partial), in steps or at once, and keeps no buffer of its own.
TEST(OfflineSteps, StreamingHandsOutTheSamplesOfAKeptRender) {
    OfflineAudioContext whole(2, LENGTH, RATE);
    auto keepWhole = buildBusyGraph(whole);
    const auto reference = whole.startRendering();

    for (const bool stepped : {false, true}) {
        OfflineAudioContext streamed(2, LENGTH, RATE);
        auto keep = buildBusyGraph(streamed);
        std::vector<std::vector<float>> got(2);
        std::vector<std::size_t> sizes;
        streamed.streamTo([&](const float* const* channels, std::size_t frames) {
            sizes.push_back(frames);
            for (std::size_t c = 0; c < 2; ++c)
                got[c].insert(got[c].end(), channels[c], channels[c] + frames);
        });
        if (stepped) {
            for (const int64_t stop : {1, 129, 8000, 23999}) streamed.renderUntil(stop);
        }
        EXPECT_EQ(streamed.startRendering(), nullptr);
        EXPECT_EQ(streamed.result(), nullptr);
        ASSERT_EQ(sizes.size(), static_cast<std::size_t>((LENGTH + 127) / 128));
        EXPECT_EQ(sizes.back(), static_cast<std::size_t>(LENGTH % 128));
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(got[static_cast<std::size_t>(c)].size(), static_cast<std::size_t>(LENGTH));
            EXPECT_EQ(std::memcmp(got[static_cast<std::size_t>(c)].data(),
                                  reference->channelData(c), sizeof(float) * LENGTH),
                      0)
                << "channel " << c << (stepped ? " in steps" : " at once");
        }
    }
}

TEST(OfflineSteps, StepsAtOrBeforeTheRenderedFrameRenderNothing) {
    OfflineAudioContext ctx(1, 1000, RATE);
    EXPECT_EQ(ctx.result(), nullptr);
    EXPECT_EQ(ctx.renderUntil(0), 0);
    EXPECT_EQ(ctx.state(), AudioContextState::Suspended);
    EXPECT_EQ(ctx.renderUntil(200), 256);
    EXPECT_EQ(ctx.renderUntil(100), 256);
    EXPECT_EQ(ctx.state(), AudioContextState::Running);
    ASSERT_NE(ctx.result(), nullptr);
    EXPECT_EQ(ctx.result()->length(), 1000);
    // startRendering finishes what the steps began and returns the same buffer.
    const auto whole = ctx.startRendering();
    EXPECT_EQ(whole, ctx.result());
    EXPECT_EQ(ctx.renderedFrames(), 1000);
}

TEST(OfflineSteps, AutomationScheduledBetweenStepsLandsAtItsTime) {
    OfflineAudioContext ctx(1, 19200, RATE);
    auto one = ctx.createConstantSource();
    auto gain = ctx.createGain();
    one->connect(*gain).connect(ctx.destination());
    one->start();

    ASSERT_EQ(ctx.renderUntil(4800), 4864);
    // A time already past takes effect at the next quantum; a future time at its own frame.
    gain->gain().setValueAtTime(0.5f, 0.01);
    gain->gain().setValueAtTime(0.25f, 0.2);  // frame 9600, inside a quantum
    gain->gain().linearRampToValueAtTime(0.75f, 0.3);
    const auto out = ctx.startRendering();
    const float* x = out->channelData(0);

    struct Expect {
        int64_t from, to;
        float value;
    };
    for (const auto& [from, to, value] :
         {Expect{0, 4864, 1.0f}, Expect{4864, 9600, 0.5f}, Expect{9600, 9601, 0.25f}}) {
        for (int64_t i = from; i < to; ++i) ASSERT_FLOAT_EQ(x[i], value) << "frame " << i;
    }
    // Halfway through the ramp (0.2 → 0.3 s) and after it.
    EXPECT_NEAR(x[12000], 0.5f, 1e-4);
    EXPECT_FLOAT_EQ(x[19199], 0.75f);
}

TEST(OfflineSteps, EndedEventsArriveBetweenSteps) {
    OfflineAudioContext ctx(1, 48000, RATE);
    auto source = ctx.createConstantSource();
    source->connect(ctx.destination());
    double endedAt = -1;
    source->setOnEnded([&] { endedAt = ctx.currentTime(); });
    source->start();
    source->stop(0.1);

    ctx.renderUntil(4000);
    EXPECT_LT(endedAt, 0);
    ctx.renderUntil(5000);
    ASSERT_GE(endedAt, 0.1);
    EXPECT_LT(endedAt, 0.1 + 2 * 128 / RATE);
    EXPECT_FALSE(ctx.finished());
}

}  // namespace
}  // namespace tovu::webaudio
