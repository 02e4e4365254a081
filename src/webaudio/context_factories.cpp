// The node factories of BaseAudioContext, kept apart so the context's core does not depend on
// every node type.
#include "webaudio/base_audio_context.h"
#include "webaudio/gain_node.h"

namespace tovu::webaudio {

std::shared_ptr<GainNode> BaseAudioContext::createGain() {
    return make<GainNode>();
}

std::shared_ptr<AudioBuffer> BaseAudioContext::createBuffer(int numberOfChannels, int64_t length,
                                                            float sampleRate) {
    return std::make_shared<AudioBuffer>(numberOfChannels, length, sampleRate);
}

}  // namespace tovu::webaudio
