// A render thread runs a busy graph while the control thread hammers it: automation on every
// parameter kind, nodes created, connected, started, stopped, disconnected and dropped,
// buffers and curves swapped, analyser and capture reads. Run under ThreadSanitizer
// (-DTOVU_SANITIZE=thread) to check the thread boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "busy_graph.h"
#include "webaudio/audio_context.h"

namespace tovu::webaudio {
namespace {

TEST(ThreadBoundary, RenderingSurvivesAControlThreadHammeringTheGraph) {
    AudioContext ctx(48000, 2);
    test::BusyGraph graph(ctx);
    ctx.resume();
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<long> periods{0};
    std::thread render([&] {
        std::vector<float> left(192), right(192), inL(192, 0.1f), inR(192, -0.1f);
        float* out[2] = {left.data(), right.data()};
        const float* in[2] = {inL.data(), inR.data()};
        while (!stop.load(std::memory_order_acquire)) {
            ctx.render(out, 2, in, 2, 192);  // not a multiple of the quantum on purpose
            for (float v : left) {
                if (!std::isfinite(v)) finite = false;
            }
            periods.fetch_add(1, std::memory_order_relaxed);
        }
    });
    struct JoinOnExit {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~JoinOnExit() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joiner{stop, render};

    auto impulse = ctx.createBuffer(2, 4800, 48000);
    for (int c = 0; c < 2; ++c) impulse->getChannelData(c)[c * 10] = 1.0f;
    std::vector<std::shared_ptr<AudioNode>> held;
    std::vector<float> wave(2048);
    std::vector<uint8_t> spectrum(1024);
    CaptureNode::Block block;
    // At least 1.5 s and 100 device periods, however slow the machine (a sanitizer build on a
    // busy machine renders a few periods a second); two minutes at most.
    const auto start = std::chrono::steady_clock::now();
    const auto busy = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::minutes(2)) return false;
        return elapsed < std::chrono::milliseconds(1500) || periods.load() <= 100;
    };
    for (int round = 0; busy(); ++round) {
        const double now = ctx.currentTime();
        for (auto& osc : graph.oscillators) {
            osc->frequency().cancelScheduledValues(now);
            osc->frequency().setTargetAtTime(100.0f + static_cast<float>(round % 300), now, 0.08);
        }
        graph.panner->pan().setValueAtTime(static_cast<float>(round % 3) - 1.0f, now + 0.01);
        graph.filter->Q().cancelAndHoldAtTime(now + 0.005);
        graph.filter->Q().exponentialRampToValueAtTime(1.0f + static_cast<float>(round % 5),
                                                       now + 0.05);
        const std::vector<float> curve{0.0f, 0.5f, 1.0f, 0.5f};
        graph.master->gain().cancelScheduledValues(now);
        graph.master->gain().setValueCurveAtTime(curve, now + 0.01, 0.1);
        if (round % 7 == 0) graph.shaper->setCurve(curve);
        if (round % 50 == 0) graph.room->setBuffer(impulse);

        auto note = ctx.createOscillator();
        auto env = ctx.createGain();
        auto pan = ctx.createStereoPanner();
        note->connect(*env).connect(*pan).connect(*graph.master);
        graph.oscillators[0]->connect(pan->pan());
        env->gain().setValueAtTime(0, now);
        env->gain().linearRampToValueAtTime(0.05f, now + 0.01);
        note->start(now);
        note->stop(now + 0.02 + 0.001 * (round % 20));
        if (round % 3 == 0) {
            auto source = ctx.createBufferSource();
            source->setBuffer(impulse);
            source->setLoop(round % 2 == 0);
            source->connect(*graph.filter);
            source->start(now, 0, 0.05);
            held.push_back(source);
        }
        if (held.size() > 20) {
            held.front()->disconnect();
            held.erase(held.begin());
        }
        graph.analyser->getFloatTimeDomainData(wave);
        graph.analyser->getByteFrequencyData(spectrum);
        while (graph.tap->readBlock(block)) {
        }
        (void)graph.filter->frequency().value();
        ctx.dispatchEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    render.join();
    ctx.dispatchEvents();
    EXPECT_TRUE(finite.load());
    EXPECT_GT(periods.load(), 100);
    // Every fire-and-forget note was released again: the graph did not grow.
    EXPECT_LT(ctx.liveNodeCount(), 200);
}

}  // namespace
}  // namespace tovu::webaudio
