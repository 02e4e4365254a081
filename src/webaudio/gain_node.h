#pragma once
// GainNode: output = input × gain (a-rate, unbounded).
#include "webaudio/audio_node.h"

namespace tovu::webaudio {

class GainNode final : public AudioNode {
  public:
    AudioParam& gain() { return *gain_; }

  private:
    friend class BaseAudioContext;
    explicit GainNode(BaseAudioContext& context);
    std::unique_ptr<AudioParam> gain_;
};

}  // namespace tovu::webaudio
