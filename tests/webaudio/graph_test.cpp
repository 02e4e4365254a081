// The render graph's plumbing: mixing, cycles, connections, node lifetimes, the real-time
// render entry with device-sized buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "webaudio/audio_context.h"
#include "webaudio/constant_source_node.h"
#include "webaudio/errors.h"
#include "webaudio/gain_node.h"
#include "webaudio/graph_topology.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/sinks/audio_sink.h"
#include "webaudio/stereo_panner_node.h"

namespace tovu::webaudio {
namespace {

TEST(OfflineContext, RendersSilenceWithNothingConnected) {
    OfflineAudioContext ctx(2, 1000, 48000);
    auto buffer = ctx.startRendering();
    ASSERT_EQ(buffer->length(), 1000);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(buffer->channelData(c)[i], 0.0f);
    }
    // A thousand frames need eight whole quanta of 128, so the clock ends at 1024 frames and not
    // at 1000.
    EXPECT_NEAR(ctx.currentTime(), 1024.0 / 48000.0, 1e-12);
    // Each offline context renders once; a second call is refused.
    EXPECT_THROW(ctx.startRendering(), InvalidStateError);
}

TEST(ChannelMixing, MonoUpMixesToBothSpeakersAndStereoDownMixesToTheMean) {
    OfflineAudioContext ctx(2, 256, 48000);
    auto one = ctx.createConstantSource();
    one->offset().setValue(0.8f);
    // Left gets 0.8 only from this up-mix, while right also receives the panned path below.
    one->connect(ctx.destination());  // mono → stereo: L = R = M
    auto left = ctx.createConstantSource();
    left->offset().setValue(0.6f);
    auto hardLeft = ctx.createStereoPanner();
    hardLeft->pan().setValue(-1);
    auto mono = ctx.createGain();
    mono->setChannelCount(1);
    mono->setChannelCountMode(ChannelCountMode::Explicit);
    // The hard-left panner yields (0.6, 0), and the explicit one-channel gain down-mixes it to the
    // mean, (0.6 + 0) / 2 = 0.3.
    left->connect(*hardLeft).connect(*mono);  // stereo (0.6, 0) → mono 0.3
    auto toRight = ctx.createStereoPanner();
    toRight->pan().setValue(1);
    mono->connect(*toRight).connect(ctx.destination());
    one->start();
    left->start();
    auto out = ctx.startRendering();
    EXPECT_NEAR(out->channelData(0)[100], 0.8f, 1e-6);
    // Panning the 0.3 mono signal fully right adds it to the right channel only, giving 0.8 + 0.3
    // = 1.1 there.
    EXPECT_NEAR(out->channelData(1)[100], 0.8f + 0.3f, 1e-6);
}

TEST(Cycles, ACycleWithoutADelayIsSilenced) {
    OfflineAudioContext ctx(1, 512, 48000);
    auto source = ctx.createConstantSource();
    auto a = ctx.createGain();
    auto b = ctx.createGain();
    auto after = ctx.createGain();
    // a → b → a forms a cycle with no delay in it, so a, b and everything fed only through them,
    // here after, contribute nothing.
    source->connect(*a).connect(*b).connect(*a);
    b->connect(*after).connect(ctx.destination());
    source->connect(ctx.destination());  // outside the cycle: still heard
    source->start();
    auto out = ctx.startRendering();
    // The constant source's default offset is 1, so every frame equal to 1.0 proves the cycle
    // added exactly zero.
    for (int i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(out->channelData(0)[i], 1.0f) << i;
}

TEST(Topology, OrdersSourcesFirstAndSplitsDelaysOnlyInCycles) {
    // 1 → 2(delay writer, reader 3) → 4 → 2: a cycle through the delay; 5 → 6 → 5: none.
    std::vector<TopologyVertex> vertices{{1, 1, 0, -1}, {2, 1, 1, 3},  {3, 1, 0, -1}, {4, 1, 1, -1},
                                         {5, 1, 1, -1}, {6, 1, 1, -1}, {7, 1, 1, -1}};
    // The last edge has input -1 and shows up as a parameter connection on vertex 7, as the
    // paramCount check below confirms.
    std::vector<TopologyEdge> edges{{1, 0, 2, 0, 0}, {3, 0, 4, 0, 0}, {4, 0, 2, 0, 0},
                                    {5, 0, 6, 0, 0}, {6, 0, 5, 0, 0}, {1, 0, 7, -1, 0}};
    auto plan = buildRenderPlan(vertices, edges);
    // Returns the index of a slot in the plan's processing order, or -1 if it is absent.
    auto position = [&](int slot) {
        for (size_t i = 0; i < plan->nodes.size(); ++i) {
            if (plan->nodes[i].slot == slot) return static_cast<int>(i);
        }
        return -1;
    };
    auto node = [&](int slot) { return plan->nodes[static_cast<size_t>(position(slot))]; };
    EXPECT_LT(position(1), position(2));
    EXPECT_LT(position(3), position(4));
    EXPECT_LT(position(1), position(7));
    // The cycle 2 → 3 → 4 → 2 runs through the delay, so its reader is flagged as in a cycle.
    EXPECT_TRUE(node(3).inCycle);
    // Because the delay breaks the loop, the nodes on it keep sounding.
    EXPECT_FALSE(node(2).muted);
    EXPECT_FALSE(node(4).muted);
    // The cycle 5 ↔ 6 has no delay, so both of its nodes are muted.
    EXPECT_TRUE(node(5).muted);
    EXPECT_TRUE(node(6).muted);
    EXPECT_EQ(node(7).paramCount, 1);
    // Without the cycle the reader follows the writer in the same quantum.
    auto straight =
        buildRenderPlan({{1, 1, 0, -1}, {2, 1, 1, 3}, {3, 1, 0, -1}}, {{1, 0, 2, 0, 0}});
    // With no loop, the reader is placed last, after the writer, and is not flagged.
    EXPECT_FALSE(straight->nodes.back().inCycle);
    EXPECT_EQ(straight->nodes.back().slot, 3);
}

TEST(Connections, DisconnectStopsTheSignalAndMisuseThrows) {
    OfflineAudioContext ctx(1, 256, 48000);
    OfflineAudioContext other(1, 256, 48000);
    auto source = ctx.createConstantSource();
    auto gain = ctx.createGain();
    auto stranger = other.createGain();
    source->connect(*gain).connect(ctx.destination());
    // A node from another context is rejected before any index is checked.
    EXPECT_THROW(source->connect(*stranger), InvalidAccessError);
    // A constant source has output 0 only, and the gain has input 0 only.
    EXPECT_THROW(source->connect(*gain, 1), IndexSizeError);
    EXPECT_THROW(source->connect(*gain, 0, 3), IndexSizeError);
    // The gain has no connection to the source, so this disconnect is invalid.
    EXPECT_THROW(gain->disconnect(*source), InvalidAccessError);
    source->disconnect(*gain);
    source->start();
    auto out = ctx.startRendering();
    // Silence at the destination shows the source → gain link is gone, even though gain →
    // destination remains.
    EXPECT_EQ(out->channelData(0)[100], 0.0f);
}

TEST(Lifetime, FinishedNotesNobodyHoldsAreReleased) {
    OfflineAudioContext ctx(1, 48000, 48000);
    auto bus = ctx.createGain();
    bus->connect(ctx.destination());
    int ended = 0;
    for (int i = 0; i < 20; ++i) {
        auto osc = ctx.createOscillator();
        auto env = ctx.createGain();
        osc->connect(*env).connect(*bus);
        // The counter is captured by reference, so it must outlive the render, which it does here.
        osc->setOnEnded([&] { ++ended; });
        osc->start(i * 0.01);
        osc->stop(i * 0.01 + 0.02);
    }
    auto held = ctx.createGain();  // held but unconnected: kept
    // 1 destination, 1 bus, 20 oscillators, 20 envelopes and the held gain make 43 live nodes; the
    // loop's handles are already out of scope.
    EXPECT_EQ(ctx.liveNodeCount(), 1 + 1 + 40 + 1);
    ctx.startRendering();
    EXPECT_EQ(ended, 20);
    // Once the notes have ended, the 40 nodes that no handle holds are released.
    EXPECT_EQ(ctx.liveNodeCount(), 3);  // destination, bus, held
}

// Debug builds check that the control side is used from the context's own thread: a call from
// another thread aborts at once instead of racing the context's bookkeeping.
TEST(ThreadAffinityDeathTest, ControlCallsFromAnotherThreadAbortInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds compile the check out";
#else
    // The threadsafe style re-runs the test in a child process, which death tests need once
    // threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OfflineAudioContext ctx(1, 256, 48000);
    auto gain = ctx.createGain();
    auto source = ctx.createConstantSource();
    // Runs the call on a fresh thread and waits for it, so any abort happens inside that thread.
    const auto elsewhere = [](auto call) { std::thread(call).join(); };
    EXPECT_DEATH(elsewhere([&] { ctx.createGain(); }), "another thread");
    EXPECT_DEATH(elsewhere([&] { gain->gain().setTargetAtTime(0.5f, 0, 0.1); }), "another thread");
    EXPECT_DEATH(elsewhere([&] { source->connect(*gain); }), "another thread");
    EXPECT_DEATH(elsewhere([&] { ctx.dispatchEvents(); }), "another thread");
    // A context handed to another thread is that thread's to use.
    elsewhere([&] {
        // Rebinding moves control to this thread, so afterwards the original thread aborts until
        // it binds again.
        ctx.bindControlThread();
        source->connect(*gain).connect(ctx.destination());
        ctx.dispatchEvents();
    });
    EXPECT_DEATH(ctx.createGain(), "another thread");
    ctx.bindControlThread();
    EXPECT_NO_FATAL_FAILURE(ctx.createGain());
#endif
}

TEST(RealTimeContext, RendersDeviceSizedBuffersOnlyWhileRunning) {
    AudioContext ctx(48000, 2);
    auto source = ctx.createConstantSource();
    source->offset().setValue(0.25f);
    source->connect(ctx.destination());
    source->start();
    std::vector<float> left(300, -1), right(300, -1);
    float* out[2] = {left.data(), right.data()};
    // With the context still suspended, this call must overwrite the -1 filler with silence and
    // leave the clock at 0.
    ctx.render(out, 2, nullptr, 0, 300);
    EXPECT_EQ(left[10], 0.0f);  // suspended: silence, clock still
    EXPECT_EQ(ctx.currentTime(), 0.0);
    ctx.resume();
    for (int call = 0; call < 5; ++call) {
        ctx.render(out, 2, nullptr, 0, 300);
        // Each 300-frame call spans quantum boundaries, so a constant 0.25 shows that frames carry
        // correctly across device buffers.
        for (int i = 0; i < 300; ++i) ASSERT_EQ(left[static_cast<size_t>(i)], 0.25f);
    }
    // The 1500 frames rendered after resuming round up to 12 quanta of 128, which is 1536 frames.
    EXPECT_NEAR(ctx.currentTime(), 1536 / 48000.0, 1e-12);  // 12 quanta cover 1500 frames
    ctx.close();
    // A closed context cannot be resumed.
    EXPECT_THROW(ctx.resume(), InvalidStateError);
}

TEST(RealTimeContext, AnAttachedSinkDrivesTheClockUntilClose) {
    auto sink = makeSink("null");
    AudioContext ctx(static_cast<float>(sink->sampleRate()), 2);
    ctx.attachSink(std::move(sink));
    ctx.resume();
    // The five-second deadline bounds the wait if the sink never advances the clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ctx.currentTime() < 0.05 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(ctx.currentTime(), 0.05);
    ctx.close();
    // Closing stops the sink's thread, so over the 30 ms sleep the clock must not move.
    EXPECT_FALSE(ctx.sink()->running());
    const double closedAt = ctx.currentTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ctx.currentTime(), closedAt);
}

}  // namespace
}  // namespace tovu::webaudio
