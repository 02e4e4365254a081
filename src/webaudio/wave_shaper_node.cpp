#include "webaudio/wave_shaper_node.h"

#include <algorithm>
#include <array>

#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"
#include "webaudio/oversampler.h"

namespace tovu::webaudio {
namespace {

constexpr int32_t COMMAND_CURVE = 1;
constexpr int32_t COMMAND_OVERSAMPLE = 2;
constexpr int N = RENDER_QUANTUM_FRAMES;
// The first stage carries the full audio band: 63 taps, Kaiser β 8 (about −80 dB stop band).
// The second stage of 4x only has to clear images above the base Nyquist from a band that
// is already empty there, so 31 taps serve.
constexpr int OUTER_TAPS = 63;
constexpr int INNER_TAPS = 31;
constexpr double KAISER_BETA = 8.0;

// The curve as the render thread holds it: the points, then the last point once more, so
// that an input at or beyond +1 interpolates from the last point with weight 0 and every
// frame takes the same branch-free path.
using Curve = std::vector<float>;

void shape(const Curve& curve, float* x, int n) {
    const float* c = curve.data();
    const auto last = static_cast<float>(curve.size() - 2);
    const float half = 0.5f * last;
    for (int i = 0; i < n; ++i) {
        float v = half * (x[i] + 1.0f);
        v = v > 0.0f ? v : 0.0f;  // also a NaN input: the first point
        v = v < last ? v : last;
        const int k = static_cast<int>(v);
        const float f = v - static_cast<float>(k);
        x[i] = c[k] + f * (c[k + 1] - c[k]);
    }
}

class WaveShaperProcessor final : public AudioProcessor {
  public:
    WaveShaperProcessor() : AudioProcessor(1, 1, ChannelConfig{}) {
        const auto outer = halfRateLowpass(OUTER_TAPS, KAISER_BETA);
        const auto inner = halfRateLowpass(INNER_TAPS, KAISER_BETA);
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            up1_.emplace_back(outer, N);
            up2_.emplace_back(inner, 2 * N);
            down2_.emplace_back(inner, 4 * N);
            down1_.emplace_back(outer, 2 * N);
        }
    }
    ~WaveShaperProcessor() override { delete curve_; }

    void handleCommand(const RenderMessage& m, RenderServices& services) noexcept override {
        if (m.op == COMMAND_CURVE) {
            if (curve_ != nullptr) services.dispose(makeDisposable(curve_));
            curve_ = static_cast<Curve*>(m.payload.object);
            return;
        }
        if (m.op == COMMAND_OVERSAMPLE) {
            factor_ = static_cast<int>(m.args[0]);
            resetFrom(0);
        }
        AudioProcessor::handleCommand(m, services);
    }

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        const int channels = in.channels;
        if (channels > activeChannels_) resetFrom(activeChannels_);
        activeChannels_ = channels;
        out.channels = channels;
        for (int c = 0; c < channels; ++c) {
            float* y = out.channel(c);
            std::copy(in.channel(c), in.channel(c) + q.frames, y);
            if (curve_ == nullptr) continue;
            const auto ch = static_cast<size_t>(c);
            if (factor_ == 1) {
                shape(*curve_, y, q.frames);
            } else if (factor_ == 2) {
                up1_[ch].process(y, q.frames, work2_.data());
                shape(*curve_, work2_.data(), 2 * q.frames);
                down1_[ch].process(work2_.data(), 2 * q.frames, y);
            } else {
                up1_[ch].process(y, q.frames, work2_.data());
                up2_[ch].process(work2_.data(), 2 * q.frames, work4_.data());
                shape(*curve_, work4_.data(), 4 * q.frames);
                down2_[ch].process(work4_.data(), 4 * q.frames, work2_.data());
                down1_[ch].process(work2_.data(), 2 * q.frames, y);
            }
        }
    }

  private:
    void resetFrom(int first) {
        for (size_t c = static_cast<size_t>(first); c < up1_.size(); ++c) {
            up1_[c].reset();
            up2_[c].reset();
            down2_[c].reset();
            down1_[c].reset();
        }
    }

    Curve* curve_ = nullptr;
    int factor_ = 1;
    int activeChannels_ = 0;
    std::vector<Interpolator2x> up1_, up2_;
    std::vector<Decimator2x> down2_, down1_;
    std::array<float, 2 * N> work2_{};
    std::array<float, 4 * N> work4_{};
};

}  // namespace

WaveShaperNode::WaveShaperNode(BaseAudioContext& context)
    : AudioNode(context, 1, 1, ChannelConfig{}) {
    install(std::make_unique<WaveShaperProcessor>());
}

void WaveShaperNode::setCurve(std::span<const float> curve) {
    if (curve.size() == 1) throw InvalidStateError("WaveShaperNode.curve: needs at least 2 points");
    curve_.assign(curve.begin(), curve.end());
    Curve* copy = nullptr;
    if (!curve.empty()) {
        copy = new Curve(curve_);
        copy->push_back(curve_.back());
    }
    sendCommand(COMMAND_CURVE, {}, copy != nullptr ? makeDisposable(copy) : Disposable{});
}

void WaveShaperNode::setOversample(OverSampleType type) {
    oversample_ = type;
    const int factor = type == OverSampleType::None ? 1 : type == OverSampleType::X2 ? 2 : 4;
    sendCommand(COMMAND_OVERSAMPLE, {static_cast<double>(factor)});
}

}  // namespace tovu::webaudio
