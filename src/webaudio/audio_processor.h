#pragma once
// The render-side half of a node. A processor is created on the control thread, handed to the
// render thread in an AddProcessor message, runs there once per quantum in graph order, and is
// handed back to be deleted on the control thread. Threads: realtime.h.
#include <cstdint>
#include <memory>
#include <vector>

#include "webaudio/audio_bus.h"
#include "webaudio/param_timeline.h"
#include "webaudio/render_messages.h"

namespace tovu::webaudio {

struct RenderQuantum {
    int64_t frame0 = 0;  // context frame of the quantum's first sample
    int frames = RENDER_QUANTUM_FRAMES;
    double sampleRate = 48000;
    RenderServices* services = nullptr;
    const AudioBus* deviceInput = nullptr;  // the device's captured input (or silence)
    bool inCycle = false;                   // this node closes a cycle (delay reader)
};

// Node commands below 0 are handled by AudioProcessor itself.
inline constexpr int32_t COMMAND_CHANNEL_CONFIG = -1;

class AudioProcessor {
  public:
    AudioProcessor(int numInputs, int numOutputs, const ChannelConfig& config);
    virtual ~AudioProcessor() = default;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    virtual void process(const RenderQuantum& q) noexcept = 0;
    // A NodeCommand with op >= 0. The default disposes of an unused payload.
    virtual void handleCommand(const RenderMessage& message, RenderServices& services) noexcept;
    // Produces silence (a node inside a cycle without a delay).
    virtual void silence() noexcept;

    void applyCommand(const RenderMessage& message, RenderServices& services) noexcept;

    int numInputs() const { return static_cast<int>(inputs_.size()); }
    int numOutputs() const { return static_cast<int>(outputs_.size()); }
    const AudioBus& input(int i) const { return *inputs_[static_cast<size_t>(i)]; }
    AudioBus& output(int i) { return outputs_[static_cast<size_t>(i)]; }
    AudioBus& mixBus(int i) { return mixBuses_[static_cast<size_t>(i)]; }
    void setInput(int i, const AudioBus* bus) { inputs_[static_cast<size_t>(i)] = bus; }
    const ChannelConfig& channelConfig() const { return config_; }

    int addParam(const ParamDescriptor& descriptor, std::shared_ptr<ParamMirror> mirror);
    int numParams() const { return static_cast<int>(params_.size()); }
    ParamTimeline& param(int i) { return *params_[static_cast<size_t>(i)]; }

    int32_t slot() const { return slot_; }
    uint32_t generation() const { return generation_; }
    void setIdentity(int32_t slot, uint32_t generation) {
        slot_ = slot;
        generation_ = generation;
    }

  protected:
    ChannelConfig config_;

  private:
    std::vector<const AudioBus*> inputs_;
    std::vector<AudioBus> outputs_;
    std::vector<AudioBus> mixBuses_;
    std::vector<std::unique_ptr<ParamTimeline>> params_;
    int32_t slot_ = -1;
    uint32_t generation_ = 0;
};

}  // namespace tovu::webaudio
