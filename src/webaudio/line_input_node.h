#pragma once
// LineInputNode: a line input as a source (the media-stream source of the standard). Without a
// feed it carries the context's device input: the real-time context feeds it from the sink's
// input channels, one render quantum late; an offline context from its input buffer, or
// silence. With a feed (setFeed) it carries what the feed delivers: a capture stream opened on
// a chosen device, or a test signal.
#include <memory>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

class InputFeed;

class LineInputNode final : public AudioNode {
  public:
    // Replaces the node's feed (null: the context's device input again). The previous feed is
    // released on the control thread once the render thread let go of it.
    void setFeed(std::shared_ptr<InputFeed> feed);

  protected:
    bool isPlayingSource() const override { return true; }

  private:
    friend class BaseAudioContext;
    explicit LineInputNode(BaseAudioContext& context);
};

}  // namespace tovu::webaudio
