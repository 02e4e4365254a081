#include "webaudio/delay_node.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "webaudio/base_audio_context.h"

namespace tovu::webaudio {
namespace {

constexpr int LINE_CHANNELS = 2;

struct DelayLine {
    DelayLine(double maxFrames) {
        size_t size = 1;
        while (size < static_cast<size_t>(maxFrames) + 2 * RENDER_QUANTUM_FRAMES + 4) size <<= 1;
        mask = size - 1;
        for (auto& c : channels) c.assign(size, 0.0f);
    }
    std::vector<float> channels[LINE_CHANNELS];
    size_t mask;
    int width = 1;  // channels the writer last wrote
};

class DelayWriter final : public AudioProcessor {
  public:
    explicit DelayWriter(std::shared_ptr<DelayLine> line)
        : AudioProcessor(1, 0, ChannelConfig{}), line_(std::move(line)) {}

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        const int width = std::min(in.channels, LINE_CHANNELS);
        line_->width = width;
        for (int c = 0; c < LINE_CHANNELS; ++c) {
            float* dst = line_->channels[c].data();
            const float* src = c < width ? in.channel(c) : nullptr;
            for (int i = 0; i < q.frames; ++i) {
                dst[static_cast<size_t>(q.frame0 + i) & line_->mask] =
                    src != nullptr ? src[i] : 0.0f;
            }
        }
    }

  private:
    std::shared_ptr<DelayLine> line_;
};

class DelayReader final : public AudioProcessor {
  public:
    DelayReader(std::shared_ptr<DelayLine> line, double maxFrames)
        : AudioProcessor(0, 1, ChannelConfig{}), line_(std::move(line)), maxFrames_(maxFrames) {}

    void process(const RenderQuantum& q) noexcept override {
        AudioBus& out = output(0);
        const int width = line_->width;
        out.channels = width;
        const double minFrames = q.inCycle ? RENDER_QUANTUM_FRAMES : 0.0;
        const ParamTimeline& time = param(0);
        const float* seconds = time.values();
        const size_t mask = line_->mask;
        for (int c = 0; c < width; ++c) {
            const float* src = line_->channels[c].data();
            float* y = out.channel(c);
            if (time.isConstant()) {
                const double d = std::clamp(seconds[0] * q.sampleRate, minFrames, maxFrames_);
                const auto whole = static_cast<int64_t>(std::floor(d));
                const auto frac = static_cast<float>(d - static_cast<double>(whole));
                for (int i = 0; i < q.frames; ++i) {
                    const int64_t k = q.frame0 + i - whole;
                    const float a = src[static_cast<size_t>(k) & mask];
                    const float b = src[static_cast<size_t>(k - 1) & mask];
                    y[i] = a + frac * (b - a);
                }
                continue;
            }
            for (int i = 0; i < q.frames; ++i) {
                const double d = std::clamp(seconds[i] * q.sampleRate, minFrames, maxFrames_);
                const double pos = static_cast<double>(q.frame0 + i) - d;
                const double base = std::floor(pos);
                const auto k = static_cast<int64_t>(base);
                const auto frac = static_cast<float>(pos - base);
                const float a = src[static_cast<size_t>(k) & mask];
                const float b = src[static_cast<size_t>(k + 1) & mask];
                y[i] = a + frac * (b - a);
            }
        }
    }

  private:
    std::shared_ptr<DelayLine> line_;
    double maxFrames_;
};

}  // namespace

DelayNode::DelayNode(BaseAudioContext& context, double maxDelayTime)
    : AudioNode(context, 1, 1, ChannelConfig{}), maxDelayTime_(maxDelayTime) {
    const double maxFrames = maxDelayTime * context.sampleRate();
    auto line = std::make_shared<DelayLine>(maxFrames);
    install(std::make_unique<DelayWriter>(line));
    auto reader = std::make_unique<DelayReader>(line, maxFrames);
    DelayReader& readerRef = *reader;
    const int32_t readerSlot = installOutputSide(std::move(reader));
    delayTime_ = makeParam(readerRef, readerSlot,
                           ParamDescriptor{0.0f, 0.0f, static_cast<float>(maxDelayTime), true});
}

}  // namespace tovu::webaudio
