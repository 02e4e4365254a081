#pragma once
// The render thread's view of the graph: processor slots, the current plan (the order in
// which to run them and who feeds whom), and the two queues to the control thread.
//
// Threads: realtime.h. The control thread pushes into inbox(), publishes plans with
// publishPlan(), pops outbox() and reads counters(); everything else is the render thread's.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "webaudio/audio_bus.h"
#include "webaudio/audio_processor.h"
#include "webaudio/realtime.h"
#include "webaudio/render_messages.h"
#include "webaudio/spsc_queue.h"

namespace tovu::webaudio {

// An immutable snapshot of the topology, built on the control thread. Nodes are listed in
// render order; a node's inputs and parameter inputs point at earlier nodes (or, across a
// delay, at later ones, whose previous quantum is read).
struct RenderPlan {
    struct Node {
        int32_t slot;
        uint32_t generation;
        bool muted;    // inside a cycle without a delay
        bool inCycle;  // a delay reader that closes a cycle
        int32_t inputBegin, inputCount;
        int32_t paramBegin, paramCount;
    };
    struct Input {
        int32_t connectionBegin, connectionCount;
    };
    struct ParamInput {
        int32_t paramIndex;
        int32_t connectionBegin, connectionCount;
    };
    struct Connection {
        int32_t slot;
        uint32_t generation;
        int32_t output;
    };
    std::vector<Node> nodes;
    std::vector<Input> inputs;
    std::vector<ParamInput> params;
    std::vector<Connection> connections;
};

class RenderGraph final : public RenderServices {
  public:
    static constexpr int MAX_SLOTS = 4096;
    static constexpr int DESTINATION_SLOT = 0;

    RenderGraph(double sampleRate, size_t inboxCapacity, size_t outboxCapacity);
    ~RenderGraph() override;
    RenderGraph(const RenderGraph&) = delete;
    RenderGraph& operator=(const RenderGraph&) = delete;

    SpscQueue<RenderMessage>& inbox() { return inbox_; }
    SpscQueue<ReturnItem>& outbox() { return outbox_; }
    // Control thread: replaces the pending plan; a plan the render thread never took is freed.
    void publishPlan(RenderPlan* plan);

    // Any thread: what the render thread had to drop so far.
    RealtimeCounters counters() const noexcept;

    // Render thread.
    void applyMessages() noexcept;
    void renderQuantum(const AudioBus* deviceInput) noexcept;
    // The destination's mixed input of the last quantum.
    const AudioBus& output() const noexcept { return *output_; }
    int64_t frame() const noexcept { return frame_; }

    void dispose(Disposable garbage) noexcept override;
    void notify(ReturnKind kind, int32_t slot, uint32_t generation) noexcept override;

  private:
    void post(const ReturnItem& item) noexcept;
    void flushBacklog() noexcept;
    void apply(RenderMessage& message) noexcept;
    AudioProcessor* live(int32_t slot, uint32_t generation) const noexcept;
    const AudioBus* gatherInput(AudioProcessor& processor, int index,
                                const RenderPlan::Input& input) noexcept;
    const float* gatherParamInput(const RenderPlan::ParamInput& input) noexcept;
    void runNode(const RenderPlan::Node& node, RenderQuantum& q) noexcept;
    // The render thread is the only writer, so a counter needs no read-modify-write.
    static void count(std::atomic<std::uint64_t>& counter) noexcept {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    double sampleRate_;
    SpscQueue<RenderMessage> inbox_;
    SpscQueue<ReturnItem> outbox_;
    std::atomic<RenderPlan*> mailbox_{nullptr};
    RenderPlan* plan_ = nullptr;
    std::vector<AudioProcessor*> slots_;
    std::array<ReturnItem, 1024> backlog_{};
    int backlogCount_ = 0;
    std::atomic<std::uint64_t> droppedParamEvents_{0};
    std::atomic<std::uint64_t> delayedReturns_{0};
    std::atomic<std::uint64_t> leakedReturns_{0};
    int64_t frame_ = 0;
    AudioBus silent_;
    AudioBus paramBus_;
    const AudioBus* output_ = &silent_;
};

}  // namespace tovu::webaudio
