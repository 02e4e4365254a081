#pragma once
// ConvolverNode: zero-latency partitioned convolution (dsp::ConvolverKernel) with the W3C Web
// Audio API's normalisation. Setting a buffer prepares a kernel on the control thread and
// hands it over by pointer; a running room is replaced with a short input cross-fade while
// the old room's tail rings out (dsp::ConvolverSwitch), so the signal is never interrupted.
// Retired kernels are freed on the control thread.
#include <memory>

#include "webaudio/audio_buffer.h"
#include "webaudio/audio_node.h"

namespace tovu::webaudio {

class ConvolverNode final : public AudioNode {
  public:
    // NotSupportedError for a buffer of other than 1, 2 or 4 channels or of another sample
    // rate; null removes the room (its tail still rings out).
    void setBuffer(const std::shared_ptr<AudioBuffer>& buffer);
    const std::shared_ptr<AudioBuffer>& buffer() const { return buffer_; }
    // Applies to the next setBuffer, as in the standard.
    void setNormalize(bool normalize) { normalize_ = normalize; }
    bool normalize() const { return normalize_; }

  protected:
    void checkChannelCount(int count) const override;
    void checkChannelCountMode(ChannelCountMode mode) const override;

  private:
    friend class BaseAudioContext;
    explicit ConvolverNode(BaseAudioContext& context);
    std::shared_ptr<AudioBuffer> buffer_;
    bool normalize_ = true;
};

}  // namespace tovu::webaudio
