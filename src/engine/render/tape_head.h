#pragma once
// The tape head: records a node's output (the live limiter's, for TAPE) in blocks of 4096
// frames at the context's rate, both channels, and joins them into one buffer when it stops.
// A stop with nothing recorded gives no buffer. The head is one machine: a second start while
// it runs is refused.
//
// Thread contract: control thread. The blocks arrive through the context's dispatchEvents(),
// as every frame tick delivers them; the render thread only copies into a preallocated ring.
#include <memory>
#include <vector>

namespace tovu::webaudio {
class AudioBuffer;
class AudioNode;
class BaseAudioContext;
class CaptureNode;
class GainNode;
}  // namespace tovu::webaudio

namespace tovu::engine {

inline constexpr int TAPE_BLOCK_FRAMES = 4096;
inline constexpr int TAPE_CHANNELS = 2;
inline constexpr const char* TAPE_BUSY_MESSAGE = "THE TAPE HEAD IS ALREADY IN USE";
inline constexpr const char* TAPE_EMPTY_MESSAGE = "NO TAPE WAS CAPTURED";

class TapeHead {
  public:
    explicit TapeHead(webaudio::BaseAudioContext& context);
    ~TapeHead();
    TapeHead(const TapeHead&) = delete;
    TapeHead& operator=(const TapeHead&) = delete;

    // Starts recording `source`; false when the head is already recording.
    bool start(webaudio::AudioNode& source);
    // Stops and returns the take, or nullptr when no whole block was recorded (or it was not
    // recording).
    std::shared_ptr<webaudio::AudioBuffer> stop();
    bool recording() const { return source_ != nullptr; }

  private:
    void takeWaitingBlocks();

    webaudio::BaseAudioContext& context_;
    webaudio::AudioNode* source_ = nullptr;
    std::shared_ptr<webaudio::CaptureNode> capture_;
    std::shared_ptr<webaudio::GainNode> silence_;
    std::vector<std::vector<float>> channels_;
};

}  // namespace tovu::engine
