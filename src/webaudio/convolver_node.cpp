#include "webaudio/convolver_node.h"

#include <vector>

#include "webaudio/base_audio_context.h"
#include "webaudio/dsp/convolver_kernel.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr int32_t COMMAND_KERNEL = 1;
constexpr ChannelConfig CONVOLVER_CONFIG{2, ChannelCountMode::ClampedMax,
                                         ChannelInterpretation::Speakers};

class ConvolverProcessor final : public AudioProcessor {
  public:
    ConvolverProcessor() : AudioProcessor(1, 1, CONVOLVER_CONFIG) {}

    void handleCommand(const RenderMessage& m, RenderServices& services) noexcept override {
        if (m.op != COMMAND_KERNEL) {
            AudioProcessor::handleCommand(m, services);
            return;
        }
        switch_.install(std::unique_ptr<dsp::ConvolverKernel>(
            static_cast<dsp::ConvolverKernel*>(m.payload.object)));
        retire(services);
    }

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        if (switch_.current() == nullptr && !switch_.ringing()) {
            out.clear(1);
            return;
        }
        const float* inputs[2] = {in.channel(0), in.channel(in.channels > 1 ? 1 : 0)};
        float* outputs[2] = {out.channel(0), out.channel(1)};
        switch_.process(inputs, std::min(in.channels, 2), outputs, q.frames);
        const dsp::ConvolverKernel* k = switch_.current();
        out.channels = k != nullptr ? k->outputChannels(in.channels) : 2;
        retire(*q.services);
    }

  private:
    void retire(RenderServices& services) {
        while (auto old = switch_.takeRetired()) services.dispose(makeDisposable(old.release()));
    }
    dsp::ConvolverSwitch switch_;
};

}  // namespace

ConvolverNode::ConvolverNode(BaseAudioContext& context)
    : AudioNode(context, 1, 1, CONVOLVER_CONFIG) {
    install(std::make_unique<ConvolverProcessor>());
}

void ConvolverNode::setBuffer(const std::shared_ptr<AudioBuffer>& buffer) {
    dsp::ConvolverKernel* kernel = nullptr;
    if (buffer) {
        const int channels = buffer->numberOfChannels();
        if (channels != 1 && channels != 2 && channels != 4) {
            throw NotSupportedError("ConvolverNode.buffer: needs 1, 2 or 4 channels");
        }
        if (buffer->sampleRate() != context().sampleRate()) {
            throw NotSupportedError(
                "ConvolverNode.buffer: its sample rate differs from the context's");
        }
        std::vector<const float*> data;
        for (int c = 0; c < channels; ++c) data.push_back(buffer->channelData(c));
        kernel = new dsp::ConvolverKernel(data, static_cast<size_t>(buffer->length()),
                                          buffer->sampleRate(), normalize_);
    }
    buffer_ = buffer;
    sendCommand(COMMAND_KERNEL, {}, kernel != nullptr ? makeDisposable(kernel) : Disposable{});
}

void ConvolverNode::checkChannelCount(int count) const {
    if (count < 1 || count > 2)
        throw NotSupportedError("ConvolverNode: channelCount must be 1 or 2");
}

void ConvolverNode::checkChannelCountMode(ChannelCountMode mode) const {
    if (mode == ChannelCountMode::Max) {
        throw NotSupportedError("ConvolverNode: channelCountMode cannot be max");
    }
}

}  // namespace tovu::webaudio
