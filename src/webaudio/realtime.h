#pragma once
// The real-time contract of the audio graph, stated once. Headers that follow it say so in
// one line ("Threads: realtime.h") and name only what differs.
//
// Two threads:
// - The control thread: the thread that creates a context (the interface thread in the
//   Player). It builds and changes the graph: node factories, connect/disconnect, AudioParam
//   automation, node setters, the context's resume/suspend/close, dispatchEvents(). It may
//   allocate, throw (the standard's exceptions) and block.
// - The render thread: a sink's audio thread calling AudioContext::render(), or the caller of
//   OfflineAudioContext::startRendering()/renderUntil(). It runs RenderGraph::renderQuantum()
//   and, through it, every processor's process() and every parameter timeline. Both contexts
//   run exactly this code.
//
// What the render thread may not do: allocate or free memory, take a lock, wait, log, or
// throw. Everything it touches was sized on the control thread beforehand; where a fixed
// capacity runs out, it drops the item and counts it (RealtimeCounters) instead of growing.
// Its functions are noexcept, so a throw would end the program instead of unwinding through
// a device callback. It runs with denormals flushed to zero (DenormalGuard), so decaying
// tails cost no more than loud audio.
//
// What crosses between them, and only this:
// - Control → render: RenderMessage on one lock-free single-producer/single-consumer queue
//   (RenderGraph::inbox()); a render plan by pointer exchange (RenderGraph::publishPlan()).
//   When the queue is full the control side keeps messages in its own overflow list and
//   sends them later, in order.
// - Render → control: ReturnItem on a second queue (RenderGraph::outbox()): objects the
//   render thread no longer needs (replaced processors, plans, curves, kernels, buffers) and
//   notifications (`ended`, capture blocks). When that queue is full, items wait in a fixed
//   backlog; when the backlog is full too, the item is lost (its object leaks) and counted.
// - Atomics: the clock (frames rendered), parameter values mirrored for AudioParam::value(),
//   analyser and capture rings, meter peaks and the counters below.
//
// Who frees what: everything is allocated and freed on the control thread. The render
// thread hands what it lets go of back through the return queue, and
// BaseAudioContext::dispatchEvents() frees it; whoever owns a context must call
// dispatchEvents() regularly (the engine does it every frame).
//
// Thread affinity is asserted in debug builds: control-side entry points call
// ThreadOwner::check(), which aborts when called from a thread other than the one that owns
// the context. Release builds (NDEBUG) compile the check out.
#include <atomic>
#include <cassert>
#include <cstdint>
#include <thread>

namespace tovu::webaudio {

// What the render thread had to give up because a fixed capacity ran out. Written by the
// render thread, read on the control thread; each is a running total.
struct RealtimeCounters {
    // Automation events dropped because the parameter's timeline was full.
    std::uint64_t droppedParamEvents = 0;
    // Return items that waited in the backlog because the return queue was full.
    std::uint64_t delayedReturns = 0;
    // Return items lost because the backlog was full as well; their objects leak.
    std::uint64_t leakedReturns = 0;

    bool any() const { return droppedParamEvents + delayedReturns + leakedReturns > 0; }
};

// The thread that owns a control-side object. Debug builds record it and check every
// control-side call against it; release builds keep nothing and check nothing.
class ThreadOwner {
  public:
#ifndef NDEBUG
    ThreadOwner() noexcept : owner_(std::this_thread::get_id()) {}
    // Hands the object to the calling thread (before anyone else uses it there).
    void bindToThisThread() noexcept {
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool isOwner() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void check() const noexcept {
        assert(isOwner() && "a control-thread function was called from another thread");
    }

  private:
    std::atomic<std::thread::id> owner_;
#else
    void bindToThisThread() noexcept {}
    bool isOwner() const noexcept {
        return true;
    }
    void check() const noexcept {}
#endif
};

}  // namespace tovu::webaudio
