// The render thread never allocates or frees: a counting global operator new/delete around
// render calls of a busy graph whose automation keeps changing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "busy_graph.h"
#include "webaudio/audio_context.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void release(void* p) {
    if (p != nullptr && counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace tovu::webaudio {
namespace {

TEST(RenderThread, ABusyQuantumNeitherAllocatesNorFrees) {
    // The counter itself works.
    counting = true;
    delete new int(1);
    counting = false;
    ASSERT_EQ(allocations.exchange(0), 2);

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

        counting = true;
        ctx.render(out, 2, nullptr, 0, 256);
        counting = false;
        total += allocations.exchange(0);
    }
    EXPECT_EQ(total, 0);
    EXPECT_EQ(graph.tap->overruns(), 0);
}

}  // namespace
}  // namespace tovu::webaudio
