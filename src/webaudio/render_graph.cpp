#include "webaudio/render_graph.h"

#include <algorithm>

namespace tovu::webaudio {

RenderGraph::RenderGraph(double sampleRate, size_t inboxCapacity, size_t outboxCapacity)
    : sampleRate_(sampleRate),
      inbox_(inboxCapacity),
      outbox_(outboxCapacity),
      slots_(MAX_SLOTS, nullptr) {
    silent_.clear(1);
}

// Runs on the control thread once rendering has stopped for good.
RenderGraph::~RenderGraph() {
    RenderMessage message;
    while (inbox_.pop(message)) {
        message.payload.release();
        message.event.curveOwner.release();
    }
    ReturnItem item;
    while (outbox_.pop(item)) item.garbage.release();
    for (int i = 0; i < backlogCount_; ++i) backlog_[static_cast<size_t>(i)].garbage.release();
    for (AudioProcessor* p : slots_) delete p;
    delete plan_;
    delete mailbox_.exchange(nullptr);
}

void RenderGraph::publishPlan(RenderPlan* plan) {
    delete mailbox_.exchange(plan, std::memory_order_acq_rel);
}

RealtimeCounters RenderGraph::counters() const noexcept {
    RealtimeCounters c;
    c.droppedParamEvents = droppedParamEvents_.load(std::memory_order_relaxed);
    c.delayedReturns = delayedReturns_.load(std::memory_order_relaxed);
    c.leakedReturns = leakedReturns_.load(std::memory_order_relaxed);
    return c;
}

void RenderGraph::post(const ReturnItem& item) noexcept {
    flushBacklog();
    if (backlogCount_ == 0 && outbox_.push(item)) return;
    if (backlogCount_ < static_cast<int>(backlog_.size())) {
        backlog_[static_cast<size_t>(backlogCount_++)] = item;
        count(delayedReturns_);
    } else {
        count(leakedReturns_);
    }
}

void RenderGraph::flushBacklog() noexcept {
    int sent = 0;
    while (sent < backlogCount_ && outbox_.push(backlog_[static_cast<size_t>(sent)])) ++sent;
    if (sent == 0) return;
    std::move(backlog_.begin() + sent, backlog_.begin() + backlogCount_, backlog_.begin());
    backlogCount_ -= sent;
}

void RenderGraph::dispose(Disposable garbage) noexcept {
    if (!garbage) return;
    ReturnItem item;
    item.kind = ReturnKind::Dispose;
    item.garbage = garbage;
    post(item);
}

void RenderGraph::notify(ReturnKind kind, int32_t slot, uint32_t generation) noexcept {
    ReturnItem item;
    item.kind = kind;
    item.slot = slot;
    item.generation = generation;
    post(item);
}

AudioProcessor* RenderGraph::live(int32_t slot, uint32_t generation) const noexcept {
    AudioProcessor* p = slots_[static_cast<size_t>(slot)];
    return p != nullptr && p->generation() == generation ? p : nullptr;
}

void RenderGraph::apply(RenderMessage& m) noexcept {
    AudioProcessor* target = nullptr;
    if (m.kind != MessageKind::AddProcessor) {
        target = live(m.slot, m.generation);
        if (target == nullptr) {
            dispose(m.payload);
            dispose(m.event.curveOwner);
            return;
        }
    }
    const double now = static_cast<double>(frame_);
    switch (m.kind) {
        case MessageKind::AddProcessor: {
            auto* p = static_cast<AudioProcessor*>(m.payload.object);
            AudioProcessor*& slot = slots_[static_cast<size_t>(m.slot)];
            if (slot != nullptr) dispose(makeDisposable(slot));
            slot = p;
            break;
        }
        case MessageKind::RemoveProcessor:
            slots_[static_cast<size_t>(m.slot)] = nullptr;
            dispose(makeDisposable(target));
            break;
        case MessageKind::ParamEvent:
            if (!target->param(m.index).insert(m.event, now, *this)) count(droppedParamEvents_);
            break;
        case MessageKind::ParamCancel:
            target->param(m.index).cancelScheduledValues(m.args[0], *this);
            break;
        case MessageKind::ParamCancelAndHold:
            if (!target->param(m.index).cancelAndHold(m.args[0], *this)) {
                count(droppedParamEvents_);
            }
            break;
        case MessageKind::ParamRate:
            target->param(m.index).setARate(m.op != 0);
            break;
        case MessageKind::NodeCommand:
            target->applyCommand(m, *this);
            break;
    }
}

void RenderGraph::applyMessages() noexcept {
    flushBacklog();
    RenderMessage message;
    while (inbox_.pop(message)) apply(message);
    if (RenderPlan* next = mailbox_.exchange(nullptr, std::memory_order_acq_rel)) {
        if (plan_ != nullptr) dispose(makeDisposable(plan_));
        plan_ = next;
    }
}

const AudioBus* RenderGraph::gatherInput(AudioProcessor& processor, int index,
                                         const RenderPlan::Input& input) noexcept {
    const RenderPlan::Connection* c = plan_->connections.data() + input.connectionBegin;
    const AudioBus* only = nullptr;
    int maxChannels = 0;
    int live = 0;
    for (int i = 0; i < input.connectionCount; ++i) {
        AudioProcessor* source = this->live(c[i].slot, c[i].generation);
        if (source == nullptr) continue;
        only = &source->output(c[i].output);
        maxChannels = std::max(maxChannels, only->channels);
        ++live;
    }
    if (live == 0) return &silent_;
    const ChannelConfig& config = processor.channelConfig();
    const int channels = computedChannelCount(config, maxChannels);
    if (live == 1 && only->channels == channels) return only;
    AudioBus& mix = processor.mixBus(index);
    mix.channels = channels;
    bool first = true;
    for (int i = 0; i < input.connectionCount; ++i) {
        AudioProcessor* source = this->live(c[i].slot, c[i].generation);
        if (source == nullptr) continue;
        // The first connection is copied (up- or down-mixed) rather than added to silence.
        if (first) {
            copyMixed(mix, source->output(c[i].output), config.interpretation);
            first = false;
        } else {
            mixInto(mix, source->output(c[i].output), config.interpretation);
        }
    }
    return &mix;
}

const float* RenderGraph::gatherParamInput(const RenderPlan::ParamInput& input) noexcept {
    const RenderPlan::Connection* c = plan_->connections.data() + input.connectionBegin;
    const AudioBus* only = nullptr;
    int live = 0;
    for (int i = 0; i < input.connectionCount; ++i) {
        AudioProcessor* source = this->live(c[i].slot, c[i].generation);
        if (source == nullptr) continue;
        only = &source->output(c[i].output);
        ++live;
    }
    if (live == 0) return nullptr;
    // One mono source (an LFO through its depth gain) is read in place.
    if (live == 1 && only->channels == 1) return only->channel(0);
    paramBus_.channels = 1;
    bool first = true;
    for (int i = 0; i < input.connectionCount; ++i) {
        AudioProcessor* source = this->live(c[i].slot, c[i].generation);
        if (source == nullptr) continue;
        if (first) {
            copyMixed(paramBus_, source->output(c[i].output), ChannelInterpretation::Speakers);
            first = false;
        } else {
            mixInto(paramBus_, source->output(c[i].output), ChannelInterpretation::Speakers);
        }
    }
    return paramBus_.channel(0);
}

void RenderGraph::runNode(const RenderPlan::Node& node, RenderQuantum& q) noexcept {
    AudioProcessor* p = live(node.slot, node.generation);
    if (p == nullptr) return;
    const int inputs = std::min(node.inputCount, p->numInputs());
    for (int i = 0; i < inputs; ++i) {
        p->setInput(i, gatherInput(*p, i, plan_->inputs[static_cast<size_t>(node.inputBegin + i)]));
    }
    const RenderPlan::ParamInput* pi = plan_->params.data() + node.paramBegin;
    int next = 0;
    for (int k = 0; k < p->numParams(); ++k) {
        const float* modulation = nullptr;
        if (next < node.paramCount && pi[next].paramIndex == k) {
            modulation = gatherParamInput(pi[next]);
            ++next;
        }
        p->param(k).process(q.frame0, q.frames, modulation, *this);
    }
    q.inCycle = node.inCycle;
    if (node.muted) {
        p->silence();
    } else {
        p->process(q);
    }
}

void RenderGraph::renderQuantum(const AudioBus* deviceInput) noexcept {
    applyMessages();
    RenderQuantum q;
    q.frame0 = frame_;
    q.sampleRate = sampleRate_;
    q.services = this;
    q.deviceInput = deviceInput != nullptr ? deviceInput : &silent_;
    if (plan_ != nullptr) {
        for (const RenderPlan::Node& node : plan_->nodes) runNode(node, q);
    }
    AudioProcessor* destination = slots_[DESTINATION_SLOT];
    output_ =
        destination != nullptr && destination->numInputs() > 0 ? &destination->input(0) : &silent_;
    frame_ += RENDER_QUANTUM_FRAMES;
}

}  // namespace tovu::webaudio
