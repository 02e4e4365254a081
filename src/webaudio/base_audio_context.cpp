/*
 * Keeps the control thread's picture of the audio graph and feeds the render thread from it. Nodes
 * get slot numbers with per-slot generation counts, and adopt and release announce their
 * processors to the render thread. Each change to the nodes or edges marks the render plan stale
 * and, unless plans are deferred, republishes it. Messages that do not fit the inbox wait in an
 * overflow queue. Each frame, dispatchEvents drains the render thread's returns and collects
 * finished nodes nobody holds.
 */
#include "webaudio/base_audio_context.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "webaudio/audio_destination_node.h"
#include "webaudio/audio_node.h"
#include "webaudio/errors.h"
#include "webaudio/graph_topology.h"

namespace tovu::webaudio {
namespace {

// Control → render: a busy frame of the engine sends a few hundred messages; a graph build
// a few thousand. More wait in the control side's overflow list.
constexpr size_t INBOX_CAPACITY = 16384;
constexpr size_t OUTBOX_CAPACITY = 8192;

}  // namespace

BaseAudioContext::BaseAudioContext(double sampleRate, int channels)
    : sampleRate_(sampleRate),
      graph_(std::make_unique<RenderGraph>(sampleRate, INBOX_CAPACITY, OUTBOX_CAPACITY)),
      nodes_(RenderGraph::MAX_SLOTS),
      ownerOfSlot_(RenderGraph::MAX_SLOTS, nullptr),
      generations_(RenderGraph::MAX_SLOTS, 0),
      inDegree_(RenderGraph::MAX_SLOTS, 0),
      outDegree_(RenderGraph::MAX_SLOTS, 0) {
    // Written as a negation so that a NaN rate, which fails both comparisons, is rejected too.
    if (!(sampleRate >= 3000 && sampleRate <= 768000)) {
        throw NotSupportedError("AudioContext: sampleRate is outside 3000..768000");
    }
    if (channels < 1 || channels > MAX_CHANNELS) {
        throw NotSupportedError("AudioContext: the channel count is outside 1..8");
    }
    // Pushed in descending order so that back() hands out slot 0 first, then 1, and so on;
    // released slots go back on top and are reused first.
    for (int32_t s = RenderGraph::MAX_SLOTS - 1; s >= 0; --s) freeSlots_.push_back(s);
    destination_ = make<AudioDestinationNode>(channels);
}

BaseAudioContext::~BaseAudioContext() {
    for (AudioNode* n : ownerOfSlot_) {
        if (n != nullptr) n->context_ = nullptr;
    }
    destination_.reset();
    nodes_.clear();
    for (RenderMessage& m : overflow_) {
        m.payload.release();
        m.event.curveOwner.release();
    }
    graph_.reset();
}

double BaseAudioContext::currentTime() const {
    // Frames over rate: 96000 rendered frames at 48000 Hz give 2.0 s. The acquire load pairs with
    // the release store in publishRenderedFrames.
    return static_cast<double>(renderedFrames_.load(std::memory_order_acquire)) / sampleRate_;
}

int32_t BaseAudioContext::allocateSlot(uint32_t& generation) {
    if (freeSlots_.empty()) {
        throw NotSupportedError("AudioContext: too many nodes (at most 4096 at once)");
    }
    const int32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    // The generation is bumped on every allocation, so render messages and returns tagged with a
    // previous occupant's generation no longer match this slot.
    generation = ++generations_[static_cast<size_t>(slot)];
    return slot;
}

void BaseAudioContext::adopt(const std::shared_ptr<AudioNode>& node) {
    nodes_[static_cast<size_t>(node->slot_)] = node;
    ownerOfSlot_[static_cast<size_t>(node->slot_)] = node.get();
    ownerOfSlot_[static_cast<size_t>(node->outputSlot_)] = node.get();
    // Each processor the node created is announced before its early commands are sent, so the
    // render thread has a processor before any command for it arrives.
    for (size_t i = 0; i < node->pending_.size(); ++i) {
        RenderMessage m;
        m.kind = MessageKind::AddProcessor;
        m.slot = node->pendingSlots_[i];
        m.generation = node->slotGeneration(m.slot);
        m.payload = makeDisposable(node->pending_[i].release());
        send(m);
    }
    node->pending_.clear();
    for (const RenderMessage& m : node->early_) send(m);
    node->early_.clear();
    node->adopted_ = true;
    rebuildPlan();
}

void BaseAudioContext::send(const RenderMessage& message) {
    assertControlThread();
    flushOverflow();
    // Once anything waits in overflow, new messages queue behind it even if the inbox has room, so
    // the render thread sees messages in the order they were sent.
    if (!overflow_.empty() || !graph_->inbox().push(message)) overflow_.push_back(message);
}

void BaseAudioContext::flushOverflow() {
    while (!overflow_.empty() && graph_->inbox().push(overflow_.front())) overflow_.pop_front();
}

void BaseAudioContext::addEdge(const Edge& edge) {
    assertControlThread();
    // An identical connection is ignored, leaving the plan untouched.
    for (const Edge& e : edges_) {
        if (e.from == edge.from && e.output == edge.output && e.to == edge.to &&
            e.input == edge.input && e.param == edge.param) {
            return;
        }
    }
    edges_.push_back(edge);
    rebuildPlan();
}

void BaseAudioContext::rebuildPlan() {
    planStale_ = true;
    if (!deferPlans_) publishStalePlan();
}

void BaseAudioContext::publishStalePlan() {
    if (!planStale_) return;
    planStale_ = false;
    std::vector<TopologyVertex> vertices;
    for (const auto& node : nodes_) {
        if (!node) continue;
        // A node whose output slot differs from its primary slot becomes two vertices: the
        // primary, holding the inputs and naming the output slot, and an output vertex with none.
        const bool split = node->outputSlot_ != node->slot_;
        vertices.push_back(
            {node->slot_, node->generation_, node->inputs_, split ? node->outputSlot_ : -1});
        if (split) vertices.push_back({node->outputSlot_, node->outputGeneration_, 0, -1});
    }
    std::vector<TopologyEdge> edges;
    edges.reserve(edges_.size());
    for (const Edge& e : edges_) {
        // Audio edges leave from the source's output slot; an edge into a parameter targets the
        // parameter's slot with its index, and an audio edge carries index 0.
        const int32_t to = e.param != nullptr ? e.param->slot() : e.to->slot_;
        edges.push_back({e.from->outputSlot_, e.output, to, e.input,
                         e.param != nullptr ? e.param->index() : 0});
    }
    graph_->publishPlan(buildRenderPlan(vertices, edges).release());
}

void BaseAudioContext::release(AudioNode& node) {
    AudioNode* target = &node;
    std::erase_if(edges_, [target](const Edge& e) { return e.from == target || e.to == target; });
    rebuildPlan();
    std::vector<int32_t> slots{node.slot_};
    if (node.outputSlot_ != node.slot_) slots.push_back(node.outputSlot_);
    for (int32_t slot : slots) {
        RenderMessage m;
        m.kind = MessageKind::RemoveProcessor;
        m.slot = slot;
        m.generation = node.slotGeneration(slot);
        send(m);
        ownerOfSlot_[static_cast<size_t>(slot)] = nullptr;
        freeSlots_.push_back(slot);
    }
    nodes_[static_cast<size_t>(node.slot_)].reset();
}

bool BaseAudioContext::collectOne() {
    // Runs every frame: the counts live in members so that a quiet frame allocates nothing.
    std::vector<int>& in = inDegree_;
    std::vector<int>& out = outDegree_;
    std::fill(in.begin(), in.end(), 0);
    std::fill(out.begin(), out.end(), 0);
    for (const Edge& e : edges_) {
        ++out[static_cast<size_t>(e.from->slot_)];
        // Only audio inputs keep a node sounding: a node fed by nothing but parameter
        // modulation outputs silence.
        if (e.input >= 0) ++in[static_cast<size_t>(e.to->slot_)];
    }
    bool any = false;
    for (auto& node : nodes_) {
        // A use count of 1 means only nodes_ holds the node, so nobody outside can still connect
        // or start it; the destination is never collected.
        if (!node || node.get() == destination_.get() || node.use_count() != 1) continue;
        const auto s = static_cast<size_t>(node->slot_);
        // A node with no outgoing edge, or with no audio input that is not a playing source, is
        // released. With an ended source feeding a dropped gain, this pass releases the source,
        // but the gain's count of 1 predates that, so the gain goes next pass.
        if (out[s] == 0 || (in[s] == 0 && !node->isPlayingSource())) {
            release(*node);
            any = true;
        }
    }
    // True after any release, since removed edges can leave further nodes collectable;
    // dispatchEvents repeats until a pass releases nothing.
    return any;
}

void BaseAudioContext::handleReturn(ReturnItem& item) {
    if (item.kind == ReturnKind::Dispose) {
        item.garbage.release();
        return;
    }
    AudioNode* owner = ownerOfSlot_[static_cast<size_t>(item.slot)];
    // Only the node still holding the slot under the same generation gets the notification; one
    // for a slot released and reused since is dropped.
    if (owner != nullptr && owner->slotGeneration(item.slot) == item.generation) {
        owner->handleNotification(item.kind);
    }
}

void BaseAudioContext::drainReturns() {
    ReturnItem item;
    while (graph_->outbox().pop(item)) handleReturn(item);
}

void BaseAudioContext::dispatchEvents() {
    assertControlThread();
    flushOverflow();
    drainReturns();
    while (collectOne()) {
    }
    reportCounters();
}

// One line per kind of loss, the first time it happens: the render thread cannot report, and
// a line per occurrence would flood the log of a graph that keeps overrunning.
void BaseAudioContext::reportCounters() {
    const RealtimeCounters now = realtimeCounters();
    if (now.droppedParamEvents > 0 && reported_.droppedParamEvents == 0) {
        std::fprintf(stderr,
                     "TOVU: audio: %" PRIu64
                     " automation event(s) dropped: a parameter already had %d events "
                     "pending\n",
                     now.droppedParamEvents, ParamTimeline::CAPACITY);
    }
    if (now.delayedReturns > 0 && reported_.delayedReturns == 0) {
        std::fprintf(stderr,
                     "TOVU: audio: the render thread's return queue was full; %" PRIu64
                     " item(s) waited in its backlog\n",
                     now.delayedReturns);
    }
    if (now.leakedReturns > 0 && reported_.leakedReturns == 0) {
        std::fprintf(stderr,
                     "TOVU: audio: the render thread's return queue and backlog were full; "
                     "%" PRIu64 " object(s) leaked\n",
                     now.leakedReturns);
    }
    reported_ = now;
}

int BaseAudioContext::liveNodeCount() const {
    // nodes_ is indexed by primary slot only, so a node holding two slots counts once.
    return static_cast<int>(
        std::count_if(nodes_.begin(), nodes_.end(), [](const auto& n) { return n != nullptr; }));
}

}  // namespace tovu::webaudio
