#pragma once
// OfflineAudioContext: renders `length` frames as fast as possible on the calling thread,
// through the same render graph code as the real-time context.
#include <cstdint>
#include <memory>

#include "webaudio/base_audio_context.h"

namespace tovu::webaudio {

class OfflineAudioContext final : public BaseAudioContext {
  public:
    // NotSupportedError for 0 or more than 8 channels, a length below 1 or a rate outside
    // 3000..768000 Hz.
    OfflineAudioContext(int numberOfChannels, int64_t length, float sampleRate);

    int64_t length() const { return length_; }
    // What line-input nodes hear while rendering (silence without one).
    void setInputBuffer(std::shared_ptr<const AudioBuffer> input) { input_ = std::move(input); }

    // Renders the whole length and returns it. `ended` events and capture blocks are
    // delivered between render quanta, as they would be on a frame tick. InvalidStateError
    // when called twice.
    std::shared_ptr<AudioBuffer> startRendering();

  private:
    void fillInput(int64_t position);

    int channels_;
    int64_t length_;
    bool started_ = false;
    std::shared_ptr<const AudioBuffer> input_;
    AudioBus inQuantum_;
};

}  // namespace tovu::webaudio
