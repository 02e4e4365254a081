/*
 * Holds the render-side state every processor shares and routes node commands: a negative op is
 * applied here, and any other goes to the virtual handleCommand, whose default only disposes of
 * the payload. Parameters live in a list addressed by the index addParam returns.
 */
#include "webaudio/audio_processor.h"

namespace tovu::webaudio {

AudioProcessor::AudioProcessor(int numInputs, int numOutputs, const ChannelConfig& config)
    : config_(config),
      inputs_(static_cast<size_t>(numInputs), nullptr),
      outputs_(static_cast<size_t>(numOutputs)),
      mixBuses_(static_cast<size_t>(numInputs)) {}

void AudioProcessor::handleCommand(const RenderMessage& message,
                                   RenderServices& services) noexcept {
    if (message.payload) services.dispose(message.payload);
}

void AudioProcessor::silence() noexcept {
    for (auto& out : outputs_) out.clear(1);
}

void AudioProcessor::applyCommand(const RenderMessage& message, RenderServices& services) noexcept {
    if (message.op == COMMAND_CHANNEL_CONFIG) {
        config_.count = static_cast<int>(message.args[0]);
        config_.mode = static_cast<ChannelCountMode>(static_cast<int>(message.args[1]));
        config_.interpretation =
            static_cast<ChannelInterpretation>(static_cast<int>(message.args[2]));
        if (message.payload) services.dispose(message.payload);
        return;
    }
    handleCommand(message, services);
}

int AudioProcessor::addParam(const ParamDescriptor& descriptor,
                             std::shared_ptr<ParamMirror> mirror) {
    params_.push_back(std::make_unique<ParamTimeline>(descriptor, std::move(mirror)));
    // The returned index is the new parameter's position, so the third call returns 2; processors
    // read it back with param(i).
    return static_cast<int>(params_.size()) - 1;
}

}  // namespace tovu::webaudio
