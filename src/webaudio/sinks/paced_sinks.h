#pragma once
// Sinks without a sound card, paced in real time by a thread of their own: every period the
// thread renders `periodFrames` frames and sleeps until the period's wall-clock deadline. A
// wakeup later than one whole period behind its deadline counts as an underrun, and the clock
// resynchronises instead of rendering a burst to catch up (as a device would drop audio).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "webaudio/sinks/audio_sink.h"

namespace tovu::webaudio {

class PacedSink : public AudioSink {
  public:
    ~PacedSink() override;

    void start(RenderCallback render) override;
    void stop() override;
    bool running() const override { return running_.load(std::memory_order_acquire); }
    double sampleRate() const override { return sampleRate_; }
    int outputChannels() const override { return outputChannels_; }
    int inputChannels() const override { return inputChannels_; }
    std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }
    std::uint64_t framesRendered() const override {
        return framesRendered_.load(std::memory_order_relaxed);
    }

  protected:
    explicit PacedSink(const SinkOptions& options);
    // Audio thread, after each period is rendered. Must not block.
    virtual void deliver(const float* const* out, int channels, int frames) = 0;
    // Control thread, before the audio thread starts / after it has stopped.
    virtual void beforeStart() {}
    virtual void afterStop() {}

  private:
    void run();

    double sampleRate_;
    int outputChannels_;
    int inputChannels_;
    int periodFrames_;
    RenderCallback render_;
    std::vector<std::vector<float>> outputs_;
    std::vector<std::vector<float>> inputs_;  // silence
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> framesRendered_{0};
};

// Renders and discards.
class NullSink final : public PacedSink {
  public:
    explicit NullSink(const SinkOptions& options = {});
    ~NullSink() override;

  protected:
    void deliver(const float* const*, int, int) override {}
};

// Renders into a WAV file. The audio thread only copies frames into a lock-free ring; a writer
// thread drains the ring to libsndfile, so no file I/O happens on the audio thread. If the
// writer falls more than two seconds behind, the frames that do not fit are dropped and
// counted (droppedFrames()), never waited for.
class WavFileSink final : public PacedSink {
  public:
    enum class Encoding { Pcm16, Float32 };
    // Creates the file at once; AudioDeviceError when it cannot be created.
    WavFileSink(const std::string& path, Encoding encoding, const SinkOptions& options = {});
    ~WavFileSink() override;

    std::uint64_t framesWritten() const { return framesWritten_.load(std::memory_order_relaxed); }
    std::uint64_t droppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }

  protected:
    void deliver(const float* const* out, int channels, int frames) override;
    void beforeStart() override;
    void afterStop() override;

  private:
    struct File;
    void drain();
    void writeLoop();

    std::unique_ptr<File> file_;
    int channels_;
    std::vector<float> ring_;  // interleaved frames
    std::size_t ringFrames_;
    std::atomic<std::uint64_t> writePosition_{0};  // frames pushed by the audio thread
    std::atomic<std::uint64_t> readPosition_{0};   // frames taken by the writer
    std::vector<float> chunk_;                     // writer-side staging
    std::thread writer_;
    std::atomic<bool> writing_{false};
    std::atomic<std::uint64_t> framesWritten_{0};
    std::atomic<std::uint64_t> droppedFrames_{0};
};

}  // namespace tovu::webaudio
