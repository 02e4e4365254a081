#pragma once
// StereoPannerNode: the W3C Web Audio API's equal-power panning of a mono or stereo input to
// stereo, `pan` a-rate in −1..1. channelCount is at most 2 and the mode is never "max".
#include <memory>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

class StereoPannerNode final : public AudioNode {
  public:
    AudioParam& pan() { return *pan_; }

  protected:
    void checkChannelCount(int count) const override;
    void checkChannelCountMode(ChannelCountMode mode) const override;

  private:
    friend class BaseAudioContext;
    explicit StereoPannerNode(BaseAudioContext& context);
    std::unique_ptr<AudioParam> pan_;
};

}  // namespace tovu::webaudio
