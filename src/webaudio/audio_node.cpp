#include "webaudio/audio_node.h"

#include <string>

#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {

AudioNode::AudioNode(BaseAudioContext& context, int inputs, int outputs,
                     const ChannelConfig& config)
    : context_(&context), inputs_(inputs), outputs_(outputs), config_(config) {
    slot_ = context.allocateSlot(generation_);
    outputSlot_ = slot_;
    outputGeneration_ = generation_;
}

AudioNode::~AudioNode() {
    for (RenderMessage& m : early_) m.payload.release();
    if (adopted_ || context_ == nullptr) return;
    // Construction failed before the context took the node: give the slots back.
    context_->freeSlots_.push_back(slot_);
    if (outputSlot_ != slot_) context_->freeSlots_.push_back(outputSlot_);
}

BaseAudioContext& AudioNode::context() const {
    if (context_ == nullptr) throw InvalidStateError("AudioNode: its context is gone");
    return *context_;
}

uint32_t AudioNode::slotGeneration(int32_t slot) const {
    return slot == outputSlot_ ? outputGeneration_ : generation_;
}

void AudioNode::install(std::unique_ptr<AudioProcessor> processor) {
    processor->setIdentity(slot_, generation_);
    pending_.push_back(std::move(processor));
    pendingSlots_.push_back(slot_);
}

int32_t AudioNode::installOutputSide(std::unique_ptr<AudioProcessor> processor) {
    outputSlot_ = context().allocateSlot(outputGeneration_);
    processor->setIdentity(outputSlot_, outputGeneration_);
    pending_.push_back(std::move(processor));
    pendingSlots_.push_back(outputSlot_);
    return outputSlot_;
}

std::unique_ptr<AudioParam> AudioNode::makeParam(AudioProcessor& processor, int32_t slot,
                                                 const ParamDescriptor& descriptor,
                                                 bool rateFixed) {
    auto mirror = std::make_shared<ParamMirror>();
    const int index = processor.addParam(descriptor, mirror);
    return std::make_unique<AudioParam>(*this, slot, slotGeneration(slot), index, descriptor,
                                        std::move(mirror), rateFixed);
}

void AudioNode::sendCommand(int32_t op, std::initializer_list<double> args, Disposable payload,
                            int32_t slot) {
    RenderMessage m;
    m.kind = MessageKind::NodeCommand;
    m.slot = slot < 0 ? slot_ : slot;
    m.generation = slotGeneration(m.slot);
    m.op = op;
    int i = 0;
    for (double a : args) {
        if (i < 4) m.args[i++] = a;
    }
    m.payload = payload;
    if (!adopted_) {
        // Sent from a constructor: the processor is not on the render side yet.
        early_.push_back(m);
        return;
    }
    context().send(m);
}

void AudioNode::checkChannelCount(int count) const {
    if (count < 1 || count > MAX_CHANNELS) {
        throw NotSupportedError("AudioNode: channelCount " + std::to_string(count) +
                                " is outside 1.." + std::to_string(MAX_CHANNELS));
    }
}

void AudioNode::checkChannelCountMode(ChannelCountMode) const {}

void AudioNode::sendChannelConfig() {
    sendCommand(COMMAND_CHANNEL_CONFIG,
                {static_cast<double>(config_.count), static_cast<double>(config_.mode),
                 static_cast<double>(config_.interpretation)});
}

void AudioNode::setChannelCount(int count) {
    checkChannelCount(count);
    config_.count = count;
    sendChannelConfig();
}

void AudioNode::setChannelCountMode(ChannelCountMode mode) {
    checkChannelCountMode(mode);
    config_.mode = mode;
    sendChannelConfig();
}

void AudioNode::setChannelInterpretation(ChannelInterpretation interpretation) {
    checkChannelInterpretation(interpretation);
    config_.interpretation = interpretation;
    sendChannelConfig();
}

AudioNode& AudioNode::connect(AudioNode& destination, int output, int input) {
    BaseAudioContext& ctx = context();
    if (destination.context_ != &ctx) {
        throw InvalidAccessError("AudioNode.connect: the destination belongs to another context");
    }
    if (output < 0 || output >= outputs_) throw IndexSizeError("AudioNode.connect: no such output");
    if (input < 0 || input >= destination.inputs_) {
        throw IndexSizeError("AudioNode.connect: no such input");
    }
    ctx.addEdge({this, output, &destination, input, nullptr});
    return destination;
}

void AudioNode::connect(AudioParam& destination, int output) {
    BaseAudioContext& ctx = context();
    if (destination.owner().context_ != &ctx) {
        throw InvalidAccessError("AudioNode.connect: the parameter belongs to another context");
    }
    if (output < 0 || output >= outputs_) throw IndexSizeError("AudioNode.connect: no such output");
    ctx.addEdge({this, output, &destination.owner(), -1, &destination});
}

void AudioNode::disconnect() {
    context().removeEdges([this](const BaseAudioContext::Edge& e) { return e.from == this; });
}

void AudioNode::disconnect(int output) {
    if (output < 0 || output >= outputs_) {
        throw IndexSizeError("AudioNode.disconnect: no such output");
    }
    context().removeEdges(
        [&](const BaseAudioContext::Edge& e) { return e.from == this && e.output == output; });
}

namespace {
void requireRemoved(int removed) {
    if (removed == 0) throw InvalidAccessError("AudioNode.disconnect: no such connection");
}
}  // namespace

void AudioNode::disconnect(AudioNode& destination) {
    requireRemoved(context().removeEdges([&](const BaseAudioContext::Edge& e) {
        return e.from == this && e.to == &destination && e.input >= 0;
    }));
}

void AudioNode::disconnect(AudioNode& destination, int output) {
    if (output < 0 || output >= outputs_) {
        throw IndexSizeError("AudioNode.disconnect: no such output");
    }
    requireRemoved(context().removeEdges([&](const BaseAudioContext::Edge& e) {
        return e.from == this && e.to == &destination && e.input >= 0 && e.output == output;
    }));
}

void AudioNode::disconnect(AudioNode& destination, int output, int input) {
    if (output < 0 || output >= outputs_) {
        throw IndexSizeError("AudioNode.disconnect: no such output");
    }
    if (input < 0 || input >= destination.inputs_) {
        throw IndexSizeError("AudioNode.disconnect: no such input");
    }
    requireRemoved(context().removeEdges([&](const BaseAudioContext::Edge& e) {
        return e.from == this && e.to == &destination && e.output == output && e.input == input;
    }));
}

void AudioNode::disconnect(AudioParam& destination) {
    requireRemoved(context().removeEdges([&](const BaseAudioContext::Edge& e) {
        return e.from == this && e.param == &destination;
    }));
}

void AudioNode::disconnect(AudioParam& destination, int output) {
    if (output < 0 || output >= outputs_) {
        throw IndexSizeError("AudioNode.disconnect: no such output");
    }
    requireRemoved(context().removeEdges([&](const BaseAudioContext::Edge& e) {
        return e.from == this && e.param == &destination && e.output == output;
    }));
}

}  // namespace tovu::webaudio
