#include "webaudio/true_peak_limiter_node.h"

#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr ChannelConfig LIMITER_CONFIG{2, ChannelCountMode::Explicit,
                                       ChannelInterpretation::Speakers};

class TruePeakLimiterProcessor final : public AudioProcessor {
  public:
    explicit TruePeakLimiterProcessor(std::shared_ptr<dsp::TruePeakLimiterKernel> kernel)
        : AudioProcessor(1, 1, LIMITER_CONFIG), kernel_(std::move(kernel)) {}

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        out.channels = 2;
        // Unconnected, the input is one silent channel; it feeds both sides.
        const float* inputs[2] = {in.channel(0), in.channel(in.channels > 1 ? 1 : 0)};
        float* outputs[2] = {out.channel(0), out.channel(1)};
        kernel_->process(inputs, outputs, q.frames);
    }

  private:
    std::shared_ptr<dsp::TruePeakLimiterKernel> kernel_;
};

}  // namespace

TruePeakLimiterNode::TruePeakLimiterNode(BaseAudioContext& context,
                                         const dsp::TruePeakLimiterSettings& settings)
    : AudioNode(context, 1, 1, LIMITER_CONFIG),
      kernel_(std::make_shared<dsp::TruePeakLimiterKernel>(context.sampleRate(),
                                                           RENDER_QUANTUM_FRAMES, settings)) {
    install(std::make_unique<TruePeakLimiterProcessor>(kernel_));
}

TruePeakLimiterNode::~TruePeakLimiterNode() = default;

int TruePeakLimiterNode::latencyFrames() const {
    return kernel_->latencyFrames();
}

float TruePeakLimiterNode::reduction() const {
    return kernel_->reduction();
}

void TruePeakLimiterNode::checkChannelCount(int count) const {
    if (count != 2) throw NotSupportedError("TruePeakLimiterNode: channelCount must be 2");
}

void TruePeakLimiterNode::checkChannelCountMode(ChannelCountMode mode) const {
    if (mode != ChannelCountMode::Explicit) {
        throw NotSupportedError("TruePeakLimiterNode: channelCountMode must be explicit");
    }
}

}  // namespace tovu::webaudio
