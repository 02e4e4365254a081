#include "webaudio/constant_source_node.h"

#include <algorithm>

namespace tovu::webaudio {
namespace {

class ConstantSourceProcessor final : public ScheduledSourceProcessor {
  public:
    ConstantSourceProcessor() : ScheduledSourceProcessor(1, ChannelConfig{}) {}

    void process(const RenderQuantum& q) noexcept override {
        AudioBus& out = output(0);
        out.clear(1);
        int from = 0, to = 0;
        if (playingRange(q, from, to)) {
            const float* v = param(0).values();
            std::copy(v + from, v + to, out.channel(0) + from);
        }
        checkEnded(q);
    }
};

}  // namespace

ConstantSourceNode::ConstantSourceNode(BaseAudioContext& context)
    : AudioScheduledSourceNode(context, 0, 1, ChannelConfig{}) {
    auto processor = std::make_unique<ConstantSourceProcessor>();
    offset_ = makeParam(*processor, ParamDescriptor{1.0f, -3.4028235e38f, 3.4028235e38f, true});
    install(std::move(processor));
}

}  // namespace tovu::webaudio
