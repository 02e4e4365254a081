#pragma once
// DelayNode: a-rate `delayTime` (seconds, 0..maxDelayTime) with linear interpolation between
// frames. Inside the graph it is two processors, a writer (its input) and a reader (its
// output), so a feedback loop through a delay has a defined order; inside such a loop the
// delay is at least one render quantum, as the W3C Web Audio API requires. Carries up to two
// channels.
#include <memory>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

class DelayNode final : public AudioNode {
  public:
    AudioParam& delayTime() { return *delayTime_; }
    double maxDelayTime() const { return maxDelayTime_; }

  private:
    friend class BaseAudioContext;
    DelayNode(BaseAudioContext& context, double maxDelayTime);
    std::unique_ptr<AudioParam> delayTime_;
    double maxDelayTime_;
};

}  // namespace tovu::webaudio
