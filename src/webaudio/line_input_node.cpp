#include "webaudio/line_input_node.h"

#include <cstring>

namespace tovu::webaudio {
namespace {

class LineInputProcessor final : public AudioProcessor {
  public:
    LineInputProcessor() : AudioProcessor(0, 1, ChannelConfig{}) {}
    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = *q.deviceInput;
        AudioBus& out = output(0);
        out.channels = in.channels;
        std::memcpy(out.data, in.data,
                    sizeof(float) * static_cast<size_t>(in.channels) * RENDER_QUANTUM_FRAMES);
    }
};

}  // namespace

LineInputNode::LineInputNode(BaseAudioContext& context)
    : AudioNode(context, 0, 1, ChannelConfig{}) {
    install(std::make_unique<LineInputProcessor>());
}

}  // namespace tovu::webaudio
