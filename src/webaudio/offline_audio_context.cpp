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
    deferPlans();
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
    assertControlThread();
    if (startRenderingCalled_) {
        throw InvalidStateError("OfflineAudioContext.startRendering: already started");
    }
    startRenderingCalled_ = true;
    renderUntil(length_);
    return result_;
}

int64_t OfflineAudioContext::renderUntil(int64_t frame) {
    assertControlThread();
    const int64_t target = std::min(frame, length_);
    if (target <= rendered_) return rendered_;
    if (!begun_) begin();
    {
        DenormalGuard denormals;
        while (rendered_ < target) renderQuantum();
    }
    if (finished()) {
        finish();
    } else {
        dispatchEvents();
    }
    return rendered_;
}

void OfflineAudioContext::begin() {
    begun_ = true;
    setState(AudioContextState::Running);
    if (sink_) {
        silence_.assign(RENDER_QUANTUM_FRAMES, 0.0f);
        sinkChannels_.assign(static_cast<std::size_t>(channels_), silence_.data());
    } else {
        result_ = std::make_shared<AudioBuffer>(channels_, length_, sampleRate());
    }
}

void OfflineAudioContext::renderQuantum() {
    publishStalePlan();
    flushOverflow();
    while (overflowPending()) {
        graph().applyMessages();
        flushOverflow();
    }
    fillInput(rendered_);
    graph().renderQuantum(&inQuantum_);
    publishRenderedFrames(graph().frame());
    const AudioBus& out = graph().output();
    const auto n =
        static_cast<size_t>(std::min<int64_t>(RENDER_QUANTUM_FRAMES, length_ - rendered_));
    if (sink_) {
        for (int c = 0; c < channels_; ++c)
            sinkChannels_[static_cast<std::size_t>(c)] =
                c < out.channels ? out.channel(c) : silence_.data();
        sink_(sinkChannels_.data(), n);
    } else {
        for (int c = 0; c < std::min(channels_, out.channels); ++c) {
            std::memcpy(result_->getChannelData(c) + rendered_, out.channel(c), sizeof(float) * n);
        }
    }
    rendered_ += static_cast<int64_t>(n);
    drainReturns();
}

void OfflineAudioContext::finish() {
    setState(AudioContextState::Closed);
    dispatchEvents();
}

}  // namespace tovu::webaudio
