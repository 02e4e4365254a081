#include "webaudio/audio_context.h"

#include <algorithm>
#include <cstring>

#include "webaudio/denormals.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {

AudioContext::AudioContext(float sampleRate, int outputChannels)
    : BaseAudioContext(sampleRate, outputChannels) {
    outQuantum_.clear(outputChannels);
    inQuantum_.clear(1);
}

AudioContext::~AudioContext() {
    close();
}

void AudioContext::resume() {
    assertControlThread();
    if (state() == AudioContextState::Closed) {
        throw InvalidStateError("AudioContext.resume: the context is closed");
    }
    setState(AudioContextState::Running);
}

void AudioContext::suspend() {
    assertControlThread();
    if (state() == AudioContextState::Closed) {
        throw InvalidStateError("AudioContext.suspend: the context is closed");
    }
    setState(AudioContextState::Suspended);
}

void AudioContext::close() {
    assertControlThread();
    setState(AudioContextState::Closed);
    if (sink_) sink_->stop();
}

void AudioContext::attachSink(std::unique_ptr<AudioSink> sink) {
    assertControlThread();
    if (state() == AudioContextState::Closed) {
        throw InvalidStateError("AudioContext.attachSink: the context is closed");
    }
    if (sink_) sink_->stop();
    sink_.reset();
    sink->start(renderCallback());
    sink_ = std::move(sink);
}

void AudioContext::render(float* const* out, int outChannels, const float* const* in,
                          int inChannels, int frames) noexcept {
    DenormalGuard denormals;
    const AudioContextState s = state();
    if (s != AudioContextState::Running) {
        if (s == AudioContextState::Suspended) graph().applyMessages();
        for (int c = 0; c < outChannels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
        return;
    }
    const int captured = in != nullptr ? std::min(inChannels, MAX_CHANNELS) : 0;
    int done = 0;
    while (done < frames) {
        if (position_ == RENDER_QUANTUM_FRAMES) {
            graph().renderQuantum(&inQuantum_);
            publishRenderedFrames(graph().frame());
            const AudioBus& result = graph().output();
            outQuantum_.channels = result.channels;
            std::memcpy(
                outQuantum_.data, result.data,
                sizeof(float) * static_cast<size_t>(result.channels) * RENDER_QUANTUM_FRAMES);
            position_ = 0;
        }
        const int n = std::min(frames - done, RENDER_QUANTUM_FRAMES - position_);
        for (int c = 0; c < outChannels; ++c) {
            if (c < outQuantum_.channels) {
                std::memcpy(out[c] + done, outQuantum_.channel(c) + position_,
                            sizeof(float) * static_cast<size_t>(n));
            } else {
                std::fill(out[c] + done, out[c] + done + n, 0.0f);
            }
        }
        inQuantum_.channels = std::max(1, captured);
        for (int c = 0; c < inQuantum_.channels; ++c) {
            float* dst = inQuantum_.channel(c) + position_;
            if (c < captured) {
                std::memcpy(dst, in[c] + done, sizeof(float) * static_cast<size_t>(n));
            } else {
                std::fill(dst, dst + n, 0.0f);
            }
        }
        position_ += n;
        done += n;
    }
}

RenderCallback AudioContext::renderCallback() {
    return [this](float* const* out, int outChannels, const float* const* in, int inChannels,
                  int frames) { render(out, outChannels, in, inChannels, frames); };
}

}  // namespace tovu::webaudio
