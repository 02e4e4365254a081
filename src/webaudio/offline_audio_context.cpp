#include "webaudio/offline_audio_context.h"

#include <algorithm>
#include <cstring>

#include "webaudio/denormals.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {

OfflineAudioContext::OfflineAudioContext(int numberOfChannels, int64_t length, float sampleRate)
    : BaseAudioContext(sampleRate, numberOfChannels), channels_(numberOfChannels), length_(length) {
    if (length < 1) throw NotSupportedError("OfflineAudioContext: length must be at least 1");
    inQuantum_.clear(1);
}

void OfflineAudioContext::fillInput(int64_t position) {
    if (!input_) return;
    const int channels = std::min(input_->numberOfChannels(), MAX_CHANNELS);
    inQuantum_.clear(channels);
    for (int c = 0; c < channels; ++c) {
        input_->copyFromChannel(inQuantum_.channel(c), RENDER_QUANTUM_FRAMES, c, position);
    }
}

std::shared_ptr<AudioBuffer> OfflineAudioContext::startRendering() {
    if (started_) throw InvalidStateError("OfflineAudioContext.startRendering: already started");
    started_ = true;
    setState(AudioContextState::Running);
    auto result = std::make_shared<AudioBuffer>(channels_, length_, sampleRate());
    std::vector<float*> channels;
    for (int c = 0; c < channels_; ++c) channels.push_back(result->getChannelData(c));

    DenormalGuard denormals;
    for (int64_t position = 0; position < length_; position += RENDER_QUANTUM_FRAMES) {
        flushOverflow();
        while (overflowPending()) {
            graph().applyMessages();
            flushOverflow();
        }
        fillInput(position);
        graph().renderQuantum(&inQuantum_);
        publishRenderedFrames(graph().frame());
        const AudioBus& out = graph().output();
        const auto n =
            static_cast<size_t>(std::min<int64_t>(RENDER_QUANTUM_FRAMES, length_ - position));
        for (int c = 0; c < channels_; ++c) {
            if (c < out.channels) {
                std::memcpy(channels[static_cast<size_t>(c)] + position, out.channel(c),
                            sizeof(float) * n);
            }
        }
        drainReturns();
    }
    setState(AudioContextState::Closed);
    dispatchEvents();
    return result;
}

}  // namespace tovu::webaudio
