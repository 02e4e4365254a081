#include "webaudio/audio_buffer_source_node.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr int32_t COMMAND_BUFFER = 1;
constexpr int32_t COMMAND_LOOP = 2;  // args: loop, loopStart, loopEnd

using BufferHolder = std::shared_ptr<const AudioBufferData>;

class BufferSourceProcessor final : public ScheduledSourceProcessor {
  public:
    explicit BufferSourceProcessor(double sampleRate)
        : ScheduledSourceProcessor(1, ChannelConfig{}), sampleRate_(sampleRate) {}
    ~BufferSourceProcessor() override { delete holder_; }

    void handleCommand(const RenderMessage& m, RenderServices& services) noexcept override {
        if (m.op == COMMAND_BUFFER) {
            if (holder_ != nullptr) services.dispose(makeDisposable(holder_));
            holder_ = static_cast<BufferHolder*>(m.payload.object);
            return;
        }
        if (m.op == COMMAND_LOOP) {
            loop_ = m.args[0] != 0;
            loopStart_ = m.args[1];
            loopEnd_ = m.args[2];
        }
        ScheduledSourceProcessor::handleCommand(m, services);
    }

    void onStart(double offset, double duration) noexcept override {
        offset_ = offset;
        remaining_ = duration;
        positioned_ = false;
    }

    void process(const RenderQuantum& q) noexcept override {
        AudioBus& out = output(0);
        const AudioBufferData* data = holder_ != nullptr ? holder_->get() : nullptr;
        const int channels =
            data != nullptr ? std::min<int>(static_cast<int>(data->channels.size()), MAX_CHANNELS)
                            : 1;
        out.clear(channels);
        int from = 0, to = 0;
        if (data != nullptr && playingRange(q, from, to)) render(*data, out, from, to, q);
        checkEnded(q);
    }

  private:
    void render(const AudioBufferData& data, AudioBus& out, int from, int to,
                const RenderQuantum& q) {
        const double length = static_cast<double>(data.length);
        const double bufferRate = data.sampleRate;
        if (!positioned_) {
            position_ = std::clamp(offset_ * bufferRate, 0.0, length);
            if (remaining_ >= 0) remaining_ *= bufferRate;  // seconds of buffer → frames
            positioned_ = true;
        }
        double loopStart = 0, loopEnd = length;
        if (loop_ && loopStart_ >= 0 && loopEnd_ > 0 && loopStart_ < loopEnd_) {
            loopStart = std::min(loopStart_ * bufferRate, length);
            loopEnd = std::min(loopEnd_ * bufferRate, length);
        }
        const double span = loopEnd - loopStart;
        const double rate = param(0).firstValue() * std::exp2(param(1).firstValue() / 1200.0) *
                            bufferRate / sampleRate_;
        const int channels = out.channels;
        const auto last = static_cast<int64_t>(data.length) - 1;
        for (int i = from; i < to; ++i) {
            if (loop_ && span > 0) {
                if (position_ >= loopEnd)
                    position_ = loopStart + std::fmod(position_ - loopStart, span);
                if (rate < 0 && position_ < loopStart) {
                    position_ = loopEnd - std::fmod(loopStart - position_, span);
                }
            } else if (position_ >= length || position_ < 0) {
                endNow(q);
                return;
            }
            if (remaining_ == 0 || (remaining_ > 0 && remaining_ < 1e-9)) {
                endNow(q);
                return;
            }
            const auto k = static_cast<int64_t>(position_);
            const auto frac = static_cast<float>(position_ - static_cast<double>(k));
            int64_t next = k + 1;
            if (loop_ && span > 0 && static_cast<double>(next) >= loopEnd) {
                next = static_cast<int64_t>(loopStart + (static_cast<double>(next) - loopEnd));
            }
            for (int c = 0; c < channels; ++c) {
                const float* s = data.channels[static_cast<size_t>(c)].data();
                const float a = s[k];
                const float b = next <= last ? s[next] : 0.0f;
                out.channel(c)[i] = a + frac * (b - a);
            }
            position_ += rate;
            if (remaining_ > 0) remaining_ = std::max(0.0, remaining_ - std::fabs(rate));
        }
    }

    double sampleRate_;
    BufferHolder* holder_ = nullptr;
    bool loop_ = false;
    double loopStart_ = 0, loopEnd_ = 0;
    double offset_ = 0;
    double remaining_ = -1;  // buffer frames left to play; negative: no duration
    double position_ = 0;
    bool positioned_ = false;
};

}  // namespace

AudioBufferSourceNode::AudioBufferSourceNode(BaseAudioContext& context)
    : AudioScheduledSourceNode(context, 0, 1, ChannelConfig{}) {
    constexpr float BIG = 3.4028235e38f;
    auto processor = std::make_unique<BufferSourceProcessor>(context.sampleRate());
    playbackRate_ = makeParam(*processor, ParamDescriptor{1.0f, -BIG, BIG, false}, true);
    detune_ = makeParam(*processor, ParamDescriptor{0.0f, -BIG, BIG, false}, true);
    install(std::move(processor));
}

void AudioBufferSourceNode::setBuffer(const std::shared_ptr<AudioBuffer>& buffer) {
    if (buffer_ && buffer) throw InvalidStateError("AudioBufferSourceNode.buffer: already set");
    buffer_ = buffer;
    if (buffer) {
        sendCommand(COMMAND_BUFFER, {},
                    makeDisposable(new BufferHolder(buffer->acquireContents())));
    }
}

void AudioBufferSourceNode::sendLoop() {
    sendCommand(COMMAND_LOOP, {loop_ ? 1.0 : 0.0, loopStart_, loopEnd_});
}

void AudioBufferSourceNode::setLoop(bool loop) {
    loop_ = loop;
    sendLoop();
}

void AudioBufferSourceNode::setLoopStart(double seconds) {
    if (!std::isfinite(seconds))
        throw core::TypeError("AudioBufferSourceNode.loopStart: not finite");
    loopStart_ = seconds;
    sendLoop();
}

void AudioBufferSourceNode::setLoopEnd(double seconds) {
    if (!std::isfinite(seconds)) throw core::TypeError("AudioBufferSourceNode.loopEnd: not finite");
    loopEnd_ = seconds;
    sendLoop();
}

void AudioBufferSourceNode::start(double when, double offset) {
    if (!(offset >= 0)) throw core::RangeError("AudioBufferSourceNode.start: negative offset");
    startWith(when, offset, -1);
}

void AudioBufferSourceNode::start(double when, double offset, double duration) {
    if (!(offset >= 0)) throw core::RangeError("AudioBufferSourceNode.start: negative offset");
    if (!(duration >= 0)) throw core::RangeError("AudioBufferSourceNode.start: negative duration");
    startWith(when, offset, duration);
}

}  // namespace tovu::webaudio
