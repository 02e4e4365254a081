#pragma once
// AudioDestinationNode: where the graph ends; its input, mixed to the context's channel
// count, is what the context renders.
#include "webaudio/audio_node.h"

namespace tovu::webaudio {

class AudioDestinationNode final : public AudioNode {
  public:
    int maxChannelCount() const { return maxChannels_; }

  protected:
    void checkChannelCount(int count) const override;
    void checkChannelCountMode(ChannelCountMode mode) const override;

  private:
    friend class BaseAudioContext;
    AudioDestinationNode(BaseAudioContext& context, int channels);
    int maxChannels_;
};

}  // namespace tovu::webaudio
