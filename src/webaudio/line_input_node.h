#pragma once
// LineInputNode: the context's device input as a source (the media-stream source of the
// standard). The real-time context feeds it from the sink's input channels, one render
// quantum late; an offline context from its input buffer, or silence.
#include "webaudio/audio_node.h"

namespace tovu::webaudio {

class LineInputNode final : public AudioNode {
  protected:
    bool isPlayingSource() const override { return true; }

  private:
    friend class BaseAudioContext;
    explicit LineInputNode(BaseAudioContext& context);
};

}  // namespace tovu::webaudio
