#pragma once
// OfflineAudioContext: renders `length` frames as fast as possible on the calling thread,
// through the same render graph code as the real-time context.
//
// Rendering can run in one go (startRendering) or in steps (renderUntil), so a caller can
// play the control thread's part between steps: a frame loop that schedules automation at the
// context's current time, exactly as it would against the device clock. Rendering in steps
// gives the same samples as rendering at once when nothing is changed between the steps.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

    // Receives each rendered quantum: one pointer per context channel to `frames` samples,
    // valid for the call only.
    using QuantumSink = std::function<void(const float* const* channels, std::size_t frames)>;
    // Hands the rendering to `sink` quantum by quantum instead of keeping it, so memory does
    // not grow with the length; result() then stays null. Call before the first render.
    void streamTo(QuantumSink sink) { sink_ = std::move(sink); }

    // Renders the rest of the length and returns the whole buffer. `ended` events and capture
    // blocks are delivered between render quanta, as they would be on a frame tick.
    // InvalidStateError when called twice.
    std::shared_ptr<AudioBuffer> startRendering();

    // Renders whole quanta until at least `frame` frames (at most the length) are rendered,
    // then delivers the control thread's events (as a frame tick would) and returns the
    // number of frames rendered. A frame at or below what is already rendered renders nothing.
    int64_t renderUntil(int64_t frame);
    // Frames rendered so far (a multiple of the render quantum until the last, partial one).
    int64_t renderedFrames() const { return rendered_; }
    bool finished() const { return rendered_ >= length_; }
    // The buffer being rendered: null before the first render, complete once finished().
    std::shared_ptr<AudioBuffer> result() const { return result_; }

  private:
    void begin();
    void renderQuantum();
    void finish();
    void fillInput(int64_t position);

    int channels_;
    int64_t length_;
    int64_t rendered_ = 0;
    bool startRenderingCalled_ = false;
    bool begun_ = false;
    std::shared_ptr<AudioBuffer> result_;
    QuantumSink sink_;
    std::vector<float> silence_;  // a channel the graph's output does not have
    std::vector<const float*> sinkChannels_;
    std::shared_ptr<const AudioBuffer> input_;
    AudioBus inQuantum_;
};

}  // namespace tovu::webaudio
