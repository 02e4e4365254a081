#pragma once
// The sound device through RtAudio: the chosen output device (SinkOptions::outputDevice, by
// the name RtAudio lists it under; the system default when none is named or the named one is
// not connected), planar float32, at the device's preferred rate unless one is asked for, with
// optional capture channels from the default input device for the line input.
//
// Construction opens the stream (PulseAudio first, then JACK, then ALSA: the first API whose
// device accepts the stream wins) and throws AudioDeviceError when none does. If the input
// side cannot be opened, the sink opens output only and inputChannels() is 0. Output
// underflows and input overflows reported by RtAudio's status flags are counted.
//
// Every start rises from silence and every stop() first falls to silence, each over
// DEVICE_RAMP_SECONDS, so re-opening the stream on another device never clicks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "webaudio/sinks/audio_sink.h"
#include "webaudio/sinks/output_ramp.h"

class RtAudio;

namespace tovu::webaudio {

// 20 ms: shorter than a listener can hear as a fade, long enough that the step of starting or
// stopping mid-waveform is no click.
inline constexpr double DEVICE_RAMP_SECONDS = 0.02;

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
    // The output device the stream opened on, by its RtAudio name.
    std::string deviceName() const { return deviceName_; }
    // The named output device was not connected: the stream opened on the system default.
    bool fellBack() const { return fellBack_; }

    // Any thread, never blocks: the audio server has ended this stream (its device is gone).
    // From the next period on the callback renders nothing and only paces silence, one
    // period's sleep at a time, until stop(); stop() then skips the fade.
    void abandon() { abandoned_.store(true, std::memory_order_release); }
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  private:
    static int onAudio(void* output, void* input, unsigned int frames, double streamTime,
                       unsigned int status, void* self);
    bool tryOpen(int api, const SinkOptions& options, bool withInput);
    // Control thread: asks for the fall to silence and waits (bounded) until it is rendered.
    void fadeOut();

    std::unique_ptr<RtAudio> audio_;
    std::string apiName_;
    std::string deviceName_;
    bool fellBack_ = false;
    double sampleRate_ = 0.0;
    int outputChannels_ = 0;
    int inputChannels_ = 0;
    int periodFrames_ = 0;
    RenderCallback render_;
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::uint64_t> framesRendered_{0};
    OutputRamp ramp_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace tovu::webaudio
