#pragma once
// InputFeed: where a line-input node takes its frames when it does not read the context's own
// device input: a capture stream opened on a chosen device (RingInputFeed, written by that
// stream's thread) or a test signal.
//
// Thread contract: read() runs on the render thread and never allocates, locks, logs or
// throws; a feed is handed to the render thread by LineInputNode::setFeed and released on the
// control thread.
#include <atomic>
#include <cstdint>
#include <vector>

namespace tovu::webaudio {

class InputFeed {
  public:
    virtual ~InputFeed() = default;
    // Fills `frames` frames of `channels` planar channels (at most 2 are asked for).
    virtual void read(float* const* out, int channels, int frames) noexcept = 0;
};

// A single-producer/single-consumer ring of two-channel frames: the capture stream's thread
// writes what the device delivered, the render thread reads it. A reader that finds too
// little reads silence for the rest; a writer that finds the ring full drops what does not
// fit (both counted), so neither side ever waits for the other.
class RingInputFeed final : public InputFeed {
  public:
    explicit RingInputFeed(int capacityFrames);

    // The stream's thread: `channels` interleaved channels (1 is copied to both sides).
    void write(const float* interleaved, int channels, int frames) noexcept;
    void read(float* const* out, int channels, int frames) noexcept override;

    std::uint64_t shortReads() const { return short_.load(std::memory_order_relaxed); }
    std::uint64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::vector<float> frames_;  // interleaved stereo
    std::uint64_t capacity_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> short_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tovu::webaudio
