#pragma once
// CaptureNode: a pass-through tap that copies its input, in blocks of `blockFrames` frames
// and `channels` channels, to the control thread (the tape head, input capture). The render
// side fills free blocks of a fixed pool and queues them without locking; the control thread
// takes them with readBlock() or through the onBlock callback that dispatchEvents() calls.
// When the control thread falls more than a second behind, audio is lost until a block is
// free again; each such overrun is counted. Capturing starts only after setActive(true).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

struct CaptureRing;

class CaptureNode final : public AudioNode {
  public:
    using Block = std::vector<std::vector<float>>;  // [channel][frame]

    void setActive(bool active);
    bool active() const { return active_; }
    int blockFrames() const { return blockFrames_; }
    int blockChannels() const { return channels_; }
    // Takes the oldest finished block; false when none is waiting.
    bool readBlock(Block& block);
    // Called from dispatchEvents() with each finished block (then not available to readBlock).
    void setOnBlock(std::function<void(const Block&)> callback) { onBlock_ = std::move(callback); }
    int64_t overruns() const;

  protected:
    void handleNotification(ReturnKind kind) override;

  private:
    friend class BaseAudioContext;
    CaptureNode(BaseAudioContext& context, int channels, int blockFrames);

    int channels_;
    int blockFrames_;
    bool active_ = false;
    std::shared_ptr<CaptureRing> ring_;
    std::function<void(const Block&)> onBlock_;
    Block scratch_;
};

}  // namespace tovu::webaudio
