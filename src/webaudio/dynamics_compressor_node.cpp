#include "webaudio/dynamics_compressor_node.h"

#include <algorithm>

#include "webaudio/base_audio_context.h"
#include "webaudio/dsp/compressor_kernel.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr ChannelConfig COMPRESSOR_CONFIG{2, ChannelCountMode::ClampedMax,
                                          ChannelInterpretation::Speakers};

class CompressorProcessor final : public AudioProcessor {
  public:
    explicit CompressorProcessor(std::shared_ptr<dsp::CompressorKernel> kernel)
        : AudioProcessor(1, 1, COMPRESSOR_CONFIG), kernel_(std::move(kernel)) {}

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        const int channels = std::min(in.channels, 2);
        out.channels = channels;
        const dsp::CompressorParams params{param(0).firstValue(), param(1).firstValue(),
                                           param(2).firstValue(), param(3).firstValue(),
                                           param(4).firstValue()};
        const float* inputs[2] = {in.channel(0), in.channel(channels - 1)};
        float* outputs[2] = {out.channel(0), out.channel(1)};
        kernel_->process(inputs, outputs, channels, q.frames, params);
    }

  private:
    std::shared_ptr<dsp::CompressorKernel> kernel_;
};

}  // namespace

DynamicsCompressorNode::DynamicsCompressorNode(BaseAudioContext& context)
    : AudioNode(context, 1, 1, COMPRESSOR_CONFIG),
      kernel_(std::make_shared<dsp::CompressorKernel>(context.sampleRate())) {
    auto processor = std::make_unique<CompressorProcessor>(kernel_);
    threshold_ = makeParam(*processor, ParamDescriptor{-24.0f, -100.0f, 0.0f, false}, true);
    knee_ = makeParam(*processor, ParamDescriptor{30.0f, 0.0f, 40.0f, false}, true);
    ratio_ = makeParam(*processor, ParamDescriptor{12.0f, 1.0f, 20.0f, false}, true);
    attack_ = makeParam(*processor, ParamDescriptor{0.003f, 0.0f, 1.0f, false}, true);
    release_ = makeParam(*processor, ParamDescriptor{0.25f, 0.0f, 1.0f, false}, true);
    install(std::move(processor));
}

DynamicsCompressorNode::~DynamicsCompressorNode() = default;

float DynamicsCompressorNode::reduction() const {
    return kernel_->reduction();
}

void DynamicsCompressorNode::checkChannelCount(int count) const {
    if (count < 1 || count > 2) {
        throw NotSupportedError("DynamicsCompressorNode: channelCount must be 1 or 2");
    }
}

void DynamicsCompressorNode::checkChannelCountMode(ChannelCountMode mode) const {
    if (mode == ChannelCountMode::Max) {
        throw NotSupportedError("DynamicsCompressorNode: channelCountMode cannot be max");
    }
}

}  // namespace tovu::webaudio
