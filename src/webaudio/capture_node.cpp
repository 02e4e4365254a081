#include "webaudio/capture_node.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/spsc_queue.h"

namespace tovu::webaudio {

struct CaptureRing {
    CaptureRing(int channels, int frames, int blocks)
        : channels(channels),
          frames(frames),
          storage(static_cast<size_t>(channels) * static_cast<size_t>(frames) *
                  static_cast<size_t>(blocks)),
          free(static_cast<size_t>(blocks)),
          filled(static_cast<size_t>(blocks)) {
        for (int b = 0; b < blocks; ++b) free.push(b);
    }
    float* block(int index, int channel) {
        return storage.data() + (static_cast<size_t>(index) * static_cast<size_t>(channels) +
                                 static_cast<size_t>(channel)) *
                                    static_cast<size_t>(frames);
    }
    int channels;
    int frames;
    std::vector<float> storage;
    SpscQueue<int32_t> free;    // control → render
    SpscQueue<int32_t> filled;  // render → control
    std::atomic<int64_t> dropped{0};
};

namespace {

constexpr int32_t COMMAND_ACTIVE = 1;

class CaptureProcessor final : public AudioProcessor {
  public:
    CaptureProcessor(std::shared_ptr<CaptureRing> ring, const ChannelConfig& config)
        : AudioProcessor(1, 1, config), ring_(std::move(ring)) {}

    void handleCommand(const RenderMessage& m, RenderServices& services) noexcept override {
        if (m.op == COMMAND_ACTIVE) {
            active_ = m.args[0] != 0;
            if (!active_ && current_ >= 0) {
                // An unfinished block goes back to the pool.
                ring_->free.push(current_);
                current_ = -1;
            }
        }
        AudioProcessor::handleCommand(m, services);
    }

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        out.channels = in.channels;
        std::memcpy(out.data, in.data,
                    sizeof(float) * static_cast<size_t>(in.channels) * RENDER_QUANTUM_FRAMES);
        if (!active_) return;
        int done = 0;
        while (done < q.frames) {
            if (current_ < 0) {
                if (!ring_->free.pop(current_)) {
                    // The control thread is behind: lose this stretch, count it once.
                    current_ = -1;
                    if (!overrun_) ring_->dropped.fetch_add(1, std::memory_order_relaxed);
                    overrun_ = true;
                    return;
                }
                overrun_ = false;
                filled_ = 0;
            }
            const int n = std::min(q.frames - done, ring_->frames - filled_);
            for (int c = 0; c < ring_->channels; ++c) {
                float* dst = ring_->block(current_, c) + filled_;
                if (c < in.channels) {
                    std::memcpy(dst, in.channel(c) + done, sizeof(float) * static_cast<size_t>(n));
                } else {
                    std::fill(dst, dst + n, 0.0f);
                }
            }
            filled_ += n;
            done += n;
            if (filled_ == ring_->frames) {
                ring_->filled.push(current_);
                current_ = -1;
                q.services->notify(ReturnKind::CaptureBlock, slot(), generation());
            }
        }
    }

  private:
    std::shared_ptr<CaptureRing> ring_;
    bool active_ = false;
    int32_t current_ = -1;
    int filled_ = 0;
    bool overrun_ = false;
};

}  // namespace

CaptureNode::CaptureNode(BaseAudioContext& context, int channels, int blockFrames)
    : AudioNode(
          context, 1, 1,
          ChannelConfig{channels, ChannelCountMode::Explicit, ChannelInterpretation::Speakers}),
      channels_(channels),
      blockFrames_(blockFrames) {
    if (channels < 1 || channels > MAX_CHANNELS) {
        throw core::RangeError("createCapture: channels must be 1.." +
                               std::to_string(MAX_CHANNELS));
    }
    if (blockFrames < 1) throw core::RangeError("createCapture: blockFrames must be positive");
    const int blocks = std::max(8, static_cast<int>(context.sampleRate()) / blockFrames + 2);
    ring_ = std::make_shared<CaptureRing>(channels, blockFrames, blocks);
    scratch_.assign(static_cast<size_t>(channels),
                    std::vector<float>(static_cast<size_t>(blockFrames)));
    install(std::make_unique<CaptureProcessor>(
        ring_,
        ChannelConfig{channels, ChannelCountMode::Explicit, ChannelInterpretation::Speakers}));
}

void CaptureNode::setActive(bool active) {
    active_ = active;
    sendCommand(COMMAND_ACTIVE, {active ? 1.0 : 0.0});
}

bool CaptureNode::readBlock(Block& block) {
    int32_t index = -1;
    if (!ring_->filled.pop(index)) return false;
    block.resize(static_cast<size_t>(channels_));
    for (int c = 0; c < channels_; ++c) {
        const float* src = ring_->block(index, c);
        block[static_cast<size_t>(c)].assign(src, src + blockFrames_);
    }
    ring_->free.push(index);
    return true;
}

int64_t CaptureNode::overruns() const {
    return ring_->dropped.load(std::memory_order_relaxed);
}

void CaptureNode::handleNotification(ReturnKind kind) {
    if (kind != ReturnKind::CaptureBlock || !onBlock_) return;
    while (readBlock(scratch_)) onBlock_(scratch_);
}

}  // namespace tovu::webaudio
