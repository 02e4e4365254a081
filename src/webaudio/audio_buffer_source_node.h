#pragma once
// AudioBufferSourceNode: plays an AudioBuffer once or looping (loopStart/loopEnd in seconds,
// the whole buffer when they do not make a valid range), at playbackRate · 2^(detune/1200)
// (both k-rate), reading between frames with linear interpolation that wraps across the loop
// point. start(when, offset, duration) as the W3C Web Audio API defines it; `ended` when the
// buffer runs out, the duration is spent or the stop time comes.
#include <memory>

#include "webaudio/audio_buffer.h"
#include "webaudio/scheduled_source.h"

namespace tovu::webaudio {

class AudioBufferSourceNode final : public AudioScheduledSourceNode {
  public:
    // InvalidStateError when a buffer was already set.
    void setBuffer(const std::shared_ptr<AudioBuffer>& buffer);
    const std::shared_ptr<AudioBuffer>& buffer() const { return buffer_; }
    AudioParam& playbackRate() { return *playbackRate_; }
    AudioParam& detune() { return *detune_; }
    bool loop() const { return loop_; }
    void setLoop(bool loop);
    double loopStart() const { return loopStart_; }
    double loopEnd() const { return loopEnd_; }
    void setLoopStart(double seconds);
    void setLoopEnd(double seconds);
    // RangeError for a negative offset or duration.
    void start(double when = 0, double offset = 0);
    void start(double when, double offset, double duration);

  private:
    friend class BaseAudioContext;
    explicit AudioBufferSourceNode(BaseAudioContext& context);
    void sendLoop();

    std::shared_ptr<AudioBuffer> buffer_;
    std::unique_ptr<AudioParam> playbackRate_;
    std::unique_ptr<AudioParam> detune_;
    bool loop_ = false;
    double loopStart_ = 0, loopEnd_ = 0;
};

}  // namespace tovu::webaudio
