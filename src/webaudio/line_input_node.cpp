#include "webaudio/line_input_node.h"

#include <cstring>

#include "webaudio/input_feed.h"

namespace tovu::webaudio {
namespace {

constexpr int32_t COMMAND_FEED = 1;
using FeedHolder = std::shared_ptr<InputFeed>;

class LineInputProcessor final : public AudioProcessor {
  public:
    LineInputProcessor() : AudioProcessor(0, 1, ChannelConfig{}) {}
    ~LineInputProcessor() override { delete holder_; }

    void handleCommand(const RenderMessage& m, RenderServices& services) noexcept override {
        if (m.op == COMMAND_FEED) {
            if (holder_ != nullptr) services.dispose(makeDisposable(holder_));
            holder_ = static_cast<FeedHolder*>(m.payload.object);
            return;
        }
        AudioProcessor::handleCommand(m, services);
    }

    void process(const RenderQuantum& q) noexcept override {
        AudioBus& out = output(0);
        if (holder_ != nullptr && *holder_) {
            out.channels = 2;
            float* channels[2] = {out.channel(0), out.channel(1)};
            (*holder_)->read(channels, 2, RENDER_QUANTUM_FRAMES);
            return;
        }
        const AudioBus& in = *q.deviceInput;
        out.channels = in.channels;
        std::memcpy(out.data, in.data,
                    sizeof(float) * static_cast<size_t>(in.channels) * RENDER_QUANTUM_FRAMES);
    }

  private:
    FeedHolder* holder_ = nullptr;
};

}  // namespace

LineInputNode::LineInputNode(BaseAudioContext& context)
    : AudioNode(context, 0, 1, ChannelConfig{}) {
    install(std::make_unique<LineInputProcessor>());
}

void LineInputNode::setFeed(std::shared_ptr<InputFeed> feed) {
    sendCommand(COMMAND_FEED, {}, makeDisposable(new FeedHolder(std::move(feed))));
}

}  // namespace tovu::webaudio
