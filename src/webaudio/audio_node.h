#pragma once
// AudioNode, control side: the handle the engine holds (through std::shared_ptr). It owns no
// audio; its processor lives on the render thread. Connections follow the W3C Web Audio API,
// including connections into an AudioParam, whose audio is summed into the parameter.
//
// The context keeps a node alive while it can still sound: a node nobody holds is released
// once it has no outgoing connections, or once no audio reaches its inputs and it is not a
// playing source (so a fire-and-forget note disappears after it ends). A released node's
// reverberation or echo tail is cut.
// Threads: realtime.h (control side).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "webaudio/audio_bus.h"
#include "webaudio/audio_param.h"
#include "webaudio/audio_processor.h"

namespace tovu::webaudio {

class BaseAudioContext;

class AudioNode : public std::enable_shared_from_this<AudioNode> {
  public:
    virtual ~AudioNode();
    AudioNode(const AudioNode&) = delete;
    AudioNode& operator=(const AudioNode&) = delete;

    // InvalidStateError once the context is gone.
    BaseAudioContext& context() const;
    int numberOfInputs() const { return inputs_; }
    int numberOfOutputs() const { return outputs_; }

    int channelCount() const { return config_.count; }
    ChannelCountMode channelCountMode() const { return config_.mode; }
    ChannelInterpretation channelInterpretation() const { return config_.interpretation; }
    // NotSupportedError outside 1..MAX_CHANNELS or where the node type forbids the value.
    void setChannelCount(int count);
    void setChannelCountMode(ChannelCountMode mode);
    void setChannelInterpretation(ChannelInterpretation interpretation);

    // IndexSizeError for a bad output or input index; InvalidAccessError for a node of
    // another context. Returns the destination, so chains read left to right.
    AudioNode& connect(AudioNode& destination, int output = 0, int input = 0);
    void connect(AudioParam& destination, int output = 0);
    void disconnect();
    void disconnect(int output);
    // InvalidAccessError when no such connection exists.
    void disconnect(AudioNode& destination);
    void disconnect(AudioNode& destination, int output);
    void disconnect(AudioNode& destination, int output, int input);
    void disconnect(AudioParam& destination);
    void disconnect(AudioParam& destination, int output);

  protected:
    AudioNode(BaseAudioContext& context, int inputs, int outputs, const ChannelConfig& config);

    // Hands the node's processor to the context; called once by each concrete constructor.
    void install(std::unique_ptr<AudioProcessor> processor);
    // A second processor (a delay's reader); returns its slot. Edges out of the node leave
    // from the last installed processor.
    int32_t installOutputSide(std::unique_ptr<AudioProcessor> processor);
    std::unique_ptr<AudioParam> makeParam(AudioProcessor& processor, int32_t slot,
                                          const ParamDescriptor& descriptor,
                                          bool rateFixed = false);
    std::unique_ptr<AudioParam> makeParam(AudioProcessor& processor, const ParamDescriptor& d,
                                          bool rateFixed = false) {
        return makeParam(processor, slot_, d, rateFixed);
    }
    // Sends a NodeCommand to the processor at `slot` (default: the input side).
    void sendCommand(int32_t op, std::initializer_list<double> args = {}, Disposable payload = {},
                     int32_t slot = -1);

    virtual void checkChannelCount(int count) const;
    virtual void checkChannelCountMode(ChannelCountMode mode) const;
    virtual void checkChannelInterpretation(ChannelInterpretation) const {}
    // A source that will still produce sound without inputs (started and not ended).
    virtual bool isPlayingSource() const { return false; }
    // A render-side notification for this node (ended, capture block ready).
    virtual void handleNotification(ReturnKind) {}

    int32_t inputSlot() const { return slot_; }
    uint32_t slotGeneration(int32_t slot) const;

  private:
    friend class BaseAudioContext;
    void sendChannelConfig();

    BaseAudioContext* context_;
    int inputs_;
    int outputs_;
    ChannelConfig config_;
    int32_t slot_ = -1;
    uint32_t generation_ = 0;
    int32_t outputSlot_ = -1;
    uint32_t outputGeneration_ = 0;
    std::vector<std::unique_ptr<AudioProcessor>> pending_;
    std::vector<int32_t> pendingSlots_;
    std::vector<RenderMessage> early_;
    bool adopted_ = false;
};

}  // namespace tovu::webaudio
