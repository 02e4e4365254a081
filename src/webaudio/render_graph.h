#pragma once
// The render thread's view of the graph: processor slots, the current plan (the order in
// which to run them and who feeds whom), and the two queues to the control thread.
//
// Thread contract: the control thread pushes into inbox() and publishes plans with
// publishPlan(); it pops outbox(). Everything else runs on the render thread, one quantum at a
// time, without allocating, freeing, locking or throwing.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "webaudio/audio_bus.h"
#include "webaudio/audio_processor.h"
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

    // Render thread.
    void applyMessages();
    void renderQuantum(const AudioBus* deviceInput);
    // The destination's mixed input of the last quantum.
    const AudioBus& output() const { return *output_; }
    int64_t frame() const { return frame_; }
    int leakedItems() const { return leaked_; }

    void dispose(Disposable garbage) override;
    void notify(ReturnKind kind, int32_t slot, uint32_t generation) override;

  private:
    void post(const ReturnItem& item);
    void flushBacklog();
    void apply(RenderMessage& message);
    AudioProcessor* live(int32_t slot, uint32_t generation) const;
    const AudioBus* gatherInput(AudioProcessor& processor, int index,
                                const RenderPlan::Input& input);
    const float* gatherParamInput(const RenderPlan::ParamInput& input);
    void runNode(const RenderPlan::Node& node, RenderQuantum& q);

    double sampleRate_;
    SpscQueue<RenderMessage> inbox_;
    SpscQueue<ReturnItem> outbox_;
    std::atomic<RenderPlan*> mailbox_{nullptr};
    RenderPlan* plan_ = nullptr;
    std::vector<AudioProcessor*> slots_;
    std::array<ReturnItem, 1024> backlog_{};
    int backlogCount_ = 0;
    int leaked_ = 0;
    int64_t frame_ = 0;
    AudioBus silent_;
    AudioBus paramBus_;
    const AudioBus* output_ = &silent_;
};

}  // namespace tovu::webaudio
