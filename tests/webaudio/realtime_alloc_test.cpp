// The render thread never allocates or frees: a counting global operator new/delete around
// render calls of a busy graph whose automation keeps changing.
#include <gtest/gtest.h>

#include <vector>

#include "busy_graph.h"
#include "support/counting_new.h"
#include "webaudio/audio_context.h"
#include "webaudio/constant_source_node.h"
#include "webaudio/param_timeline.h"

namespace tovu::webaudio {
namespace {

TEST(RenderThread, ABusyQuantumNeitherAllocatesNorFrees) {
    // The counter itself works (called directly: a new-expression paired with its delete may
    // be left out by the optimiser).
    const long start = counting_new::heapCalls();
    ::operator delete(::operator new(16));
    ASSERT_EQ(counting_new::heapCalls() - start, 2);

    AudioContext ctx(48000, 2);
    test::BusyGraph graph(ctx);
    ctx.resume();
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    ctx.render(out, 2, nullptr, 0, 256);  // takes in the graph's construction
    ctx.dispatchEvents();

    long total = 0;
    for (int round = 0; round < 200; ++round) {
        // Control thread work between device periods: automation, a swapped curve, a new
        // fire-and-forget note, reading the capture tap.
        const double now = ctx.currentTime();
        graph.filter->frequency().setTargetAtTime(800.0f + 10.0f * static_cast<float>(round % 50),
                                                  now, 0.06);
        graph.master->gain().setTargetAtTime(round % 2 ? 0.8f : 0.6f, now, 0.35);
        graph.echo->delayTime().linearRampToValueAtTime(
            0.3f + 0.001f * static_cast<float>(round % 10), now + 0.05);
        if (round % 20 == 0) {
            std::vector<float> curve{-1.0f, 0.0f, 1.0f};
            graph.shaper->setCurve(curve);
            auto note = ctx.createOscillator();
            auto env = ctx.createGain();
            note->connect(*env).connect(*graph.master);
            env->gain().setValueAtTime(0, now);
            env->gain().linearRampToValueAtTime(0.1f, now + 0.03);
            note->start(now);
            note->stop(now + 0.1);
        }
        CaptureNode::Block block;
        while (graph.tap->readBlock(block)) {
        }
        ctx.dispatchEvents();

        const long before = counting_new::heapCalls();
        ctx.render(out, 2, nullptr, 0, 256);
        total += counting_new::heapCalls() - before;
    }
    EXPECT_EQ(total, 0);
    EXPECT_EQ(graph.tap->overruns(), 0);
}

// A parameter whose timeline is full drops the extra event on the render thread without
// growing anything: the quantum that takes in the overflow touches the heap no more than any
// other, and the loss is counted.
TEST(RenderThread, AFullParameterTimelineDropsWithoutAllocating) {
    AudioContext ctx(48000, 2);
    auto source = ctx.createConstantSource();
    source->connect(ctx.destination());
    source->start();
    ctx.resume();
    std::vector<float> left(128), right(128);
    float* out[2] = {left.data(), right.data()};
    ctx.render(out, 2, nullptr, 0, 128);
    ctx.dispatchEvents();

    const std::vector<float> curve{0.0f, 1.0f, 0.5f};
    for (int i = 1; i <= ParamTimeline::CAPACITY; ++i) {
        source->offset().setValueAtTime(static_cast<float>(i), i * 0.01);
    }
    source->offset().setValueCurveAtTime(curve, 5.0, 0.5);  // the one too many
    const long before = counting_new::heapCalls();
    ctx.render(out, 2, nullptr, 0, 128);
    EXPECT_EQ(counting_new::heapCalls() - before, 0);
    EXPECT_EQ(ctx.realtimeCounters().droppedParamEvents, 1u);

    // The dropped curve's samples come back to the control thread to be freed there.
    const long freedBefore = counting_new::deallocations.load();
    ctx.dispatchEvents();
    EXPECT_GT(counting_new::deallocations.load() - freedBefore, 0);
}

}  // namespace
}  // namespace tovu::webaudio
