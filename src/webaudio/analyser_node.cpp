#include "webaudio/analyser_node.h"

#include <cstring>

#include "webaudio/dsp/analyser_kernel.h"

namespace tovu::webaudio {
namespace {

class AnalyserProcessor final : public AudioProcessor {
  public:
    explicit AnalyserProcessor(std::shared_ptr<dsp::AnalyserKernel> kernel)
        : AudioProcessor(1, 1, ChannelConfig{}), kernel_(std::move(kernel)) {}

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        out.channels = in.channels;
        std::memcpy(out.data, in.data,
                    sizeof(float) * static_cast<size_t>(in.channels) * RENDER_QUANTUM_FRAMES);
        const float* channels[MAX_CHANNELS];
        for (int c = 0; c < in.channels; ++c) channels[c] = in.channel(c);
        kernel_->write(channels, in.channels, q.frames);
    }

  private:
    std::shared_ptr<dsp::AnalyserKernel> kernel_;
};

}  // namespace

AnalyserNode::AnalyserNode(BaseAudioContext& context)
    : AudioNode(context, 1, 1, ChannelConfig{}), kernel_(std::make_shared<dsp::AnalyserKernel>()) {
    install(std::make_unique<AnalyserProcessor>(kernel_));
}

AnalyserNode::~AnalyserNode() = default;

void AnalyserNode::setFftSize(int fftSize) {
    kernel_->setFftSize(fftSize);
}
int AnalyserNode::fftSize() const {
    return kernel_->fftSize();
}
int AnalyserNode::frequencyBinCount() const {
    return kernel_->frequencyBinCount();
}
void AnalyserNode::setMinDecibels(double value) {
    kernel_->setDecibelRange(value, kernel_->maxDecibels());
}
void AnalyserNode::setMaxDecibels(double value) {
    kernel_->setDecibelRange(kernel_->minDecibels(), value);
}
double AnalyserNode::minDecibels() const {
    return kernel_->minDecibels();
}
double AnalyserNode::maxDecibels() const {
    return kernel_->maxDecibels();
}
void AnalyserNode::setSmoothingTimeConstant(double value) {
    kernel_->setSmoothingTimeConstant(value);
}
double AnalyserNode::smoothingTimeConstant() const {
    return kernel_->smoothingTimeConstant();
}

void AnalyserNode::getFloatTimeDomainData(std::span<float> destination) {
    kernel_->getFloatTimeDomainData(destination);
}
void AnalyserNode::getByteTimeDomainData(std::span<std::uint8_t> destination) {
    kernel_->getByteTimeDomainData(destination);
}
void AnalyserNode::getFloatFrequencyData(std::span<float> destination) {
    kernel_->getFloatFrequencyData(destination);
}
void AnalyserNode::getByteFrequencyData(std::span<std::uint8_t> destination) {
    kernel_->getByteFrequencyData(destination);
}

}  // namespace tovu::webaudio
