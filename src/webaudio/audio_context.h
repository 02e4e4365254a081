#pragma once
// AudioContext: the real-time context. A sink (device, paced null sink, WAV file) drives it
// by calling render() — or the RenderCallback from renderCallback() — on its audio thread.
// Threads: realtime.h.
//
// States: created suspended; resume() → running, suspend() → suspended, close() → closed
// (final). While suspended the clock stands still, the output is silence, and control
// messages are still taken in so nothing piles up.
//
// Either hand the context its sink with attachSink() (it then starts the sink, and stops it in
// close() and in the destructor), or drive render() yourself and stop doing so before the
// context is destroyed.
#include <cstdint>
#include <memory>

#include "webaudio/base_audio_context.h"
#include "webaudio/render_callback.h"
#include "webaudio/sinks/audio_sink.h"

namespace tovu::webaudio {

class AudioContext final : public BaseAudioContext {
  public:
    // NotSupportedError for a rate outside 3000..768000 Hz or more than 8 channels. Use the
    // device's rate (the sink reports it).
    explicit AudioContext(float sampleRate = 48000.0f, int outputChannels = 2);
    ~AudioContext() override;

    // InvalidStateError once closed.
    void resume();
    void suspend();
    // Closes the context and stops an attached sink.
    void close();

    // Starts `sink` with this context's render callback and keeps it until close(). Throws
    // what the sink's start() throws (AudioDeviceError), leaving no sink attached.
    void attachSink(std::unique_ptr<AudioSink> sink);
    AudioSink* sink() const { return sink_.get(); }

    // Render thread. Fills `frames` frames of `out` (outChannels planar channels) and takes
    // the same number of frames of device input (which reaches line-input nodes one render
    // quantum later).
    void render(float* const* out, int outChannels, const float* const* in, int inChannels,
                int frames) noexcept;
    RenderCallback renderCallback();

  private:
    std::unique_ptr<AudioSink> sink_;
    AudioBus outQuantum_;
    AudioBus inQuantum_;
    int position_ = RENDER_QUANTUM_FRAMES;
};

}  // namespace tovu::webaudio
