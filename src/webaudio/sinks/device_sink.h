#pragma once
// The sound device through RtAudio: the default output device, planar float32, at the
// device's preferred rate unless one is asked for, with optional capture channels from the
// default input device for the line input.
//
// Construction opens the stream (PulseAudio first, then JACK, then ALSA: the first API whose
// default device accepts the stream wins) and throws AudioDeviceError when none does. If the
// input side cannot be opened, the sink opens output only and inputChannels() is 0. Output
// underflows and input overflows reported by RtAudio's status flags are counted.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "webaudio/sinks/audio_sink.h"

class RtAudio;

namespace tovu::webaudio {

class DeviceSink final : public AudioSink {
  public:
    explicit DeviceSink(const SinkOptions& options = {});
    ~DeviceSink() override;

    void start(RenderCallback render) override;
    void stop() override;
    bool running() const override;
    double sampleRate() const override { return sampleRate_; }
    int outputChannels() const override { return outputChannels_; }
    int inputChannels() const override { return inputChannels_; }
    std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }
    std::uint64_t framesRendered() const override {
        return framesRendered_.load(std::memory_order_relaxed);
    }
    std::uint64_t inputOverruns() const { return overruns_.load(std::memory_order_relaxed); }
    // The RtAudio API in use ("pulse", "jack", "alsa").
    std::string apiName() const { return apiName_; }
    int periodFrames() const { return periodFrames_; }

  private:
    static int onAudio(void* output, void* input, unsigned int frames, double streamTime,
                       unsigned int status, void* self);
    bool tryOpen(int api, const SinkOptions& options, bool withInput);

    std::unique_ptr<RtAudio> audio_;
    std::string apiName_;
    double sampleRate_ = 0.0;
    int outputChannels_ = 0;
    int inputChannels_ = 0;
    int periodFrames_ = 0;
    RenderCallback render_;
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::uint64_t> framesRendered_{0};
};

}  // namespace tovu::webaudio
