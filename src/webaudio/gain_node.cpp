#include "webaudio/gain_node.h"

#include <cstring>

namespace tovu::webaudio {
namespace {

class GainProcessor final : public AudioProcessor {
  public:
    GainProcessor() : AudioProcessor(1, 1, ChannelConfig{}) {}

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        const ParamTimeline& gain = param(0);
        const int n = q.frames;
        out.channels = in.channels;
        if (gain.isConstant()) {
            const float g = gain.firstValue();
            if (g == 0.0f) {
                out.clear(in.channels);
                return;
            }
            for (int c = 0; c < in.channels; ++c) {
                const float* x = in.channel(c);
                float* y = out.channel(c);
                for (int i = 0; i < n; ++i) y[i] = x[i] * g;
            }
            return;
        }
        const float* g = gain.values();
        for (int c = 0; c < in.channels; ++c) {
            const float* x = in.channel(c);
            float* y = out.channel(c);
            for (int i = 0; i < n; ++i) y[i] = x[i] * g[i];
        }
    }
};

}  // namespace

GainNode::GainNode(BaseAudioContext& context) : AudioNode(context, 1, 1, ChannelConfig{}) {
    auto processor = std::make_unique<GainProcessor>();
    gain_ = makeParam(*processor, ParamDescriptor{1.0f, -3.4028235e38f, 3.4028235e38f, true});
    install(std::move(processor));
}

}  // namespace tovu::webaudio
