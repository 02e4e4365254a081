#include "webaudio/audio_destination_node.h"

#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

class DestinationProcessor final : public AudioProcessor {
  public:
    explicit DestinationProcessor(const ChannelConfig& config) : AudioProcessor(1, 0, config) {}
    void process(const RenderQuantum&) noexcept override {}
};

}  // namespace

AudioDestinationNode::AudioDestinationNode(BaseAudioContext& context, int channels)
    : AudioNode(
          context, 1, 0,
          ChannelConfig{channels, ChannelCountMode::Explicit, ChannelInterpretation::Speakers}),
      maxChannels_(channels) {
    install(std::make_unique<DestinationProcessor>(
        ChannelConfig{channels, ChannelCountMode::Explicit, ChannelInterpretation::Speakers}));
}

void AudioDestinationNode::checkChannelCount(int count) const {
    if (count < 1 || count > maxChannels_) {
        throw IndexSizeError("AudioDestinationNode: channelCount exceeds maxChannelCount");
    }
}

void AudioDestinationNode::checkChannelCountMode(ChannelCountMode mode) const {
    if (mode != ChannelCountMode::Explicit) {
        throw NotSupportedError("AudioDestinationNode: channelCountMode must stay explicit");
    }
}

}  // namespace tovu::webaudio
