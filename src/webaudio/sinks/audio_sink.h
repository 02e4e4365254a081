#pragma once
// Where a real-time context's audio goes: the sound device, a null sink paced in real time, or
// a WAV file paced in real time. Chosen at start by a spec string (`--audio=device|
// device:NAME|null|wav:FILE`).
//
// Threading: start(), stop() and the destructor on the control thread. The render callback
// runs on the sink's own audio thread with the contract of render_callback.h and realtime.h.
// stop() returns only when the callback will not be called again; the destructor stops. The
// counters are atomics, readable from any thread.
#include <cstdint>
#include <memory>
#include <string>

#include "core/errors.h"
#include "webaudio/render_callback.h"

namespace tovu::webaudio {

// No usable audio output (no device, the device refused the stream, the WAV file cannot be
// created). The Player shows its audio-device message for it.
class AudioDeviceError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "AudioDeviceError"; }
};

class AudioSink {
  public:
    virtual ~AudioSink() = default;

    // Starts calling `render` on the audio thread. Throws AudioDeviceError if the stream cannot
    // start; calling start() while started replaces nothing and throws core::TypeError.
    virtual void start(RenderCallback render) = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;

    virtual double sampleRate() const = 0;
    virtual int outputChannels() const = 0;
    // Channels of captured input passed to the callback (0 when there is no input).
    virtual int inputChannels() const = 0;
    // Periods the sink could not deliver in time: device output underflows, late wakeups of a
    // paced sink.
    virtual std::uint64_t underruns() const = 0;
    virtual std::uint64_t framesRendered() const = 0;
};

struct SinkOptions {
    int outputChannels = 2;
    // Requested input channels for the line input (device sink: from the default input device,
    // silently 0 when it has none; paced sinks: silence).
    int inputChannels = 0;
    // 0: the device's preferred rate, 48000 Hz for the paced sinks.
    double sampleRate = 0.0;
    // Frames per callback (the device may choose another period).
    int periodFrames = 256;
    // The device sink's output device by the name the audio system gives it (output_devices.h);
    // empty: the system default. A name that is not connected opens the default instead.
    std::string outputDevice{};
};

// A sink spec taken apart: "device:Phones" is kind "device" with argument "Phones".
struct SinkSpec {
    std::string kind;      // "device", "null", "wav" or "wav32"
    std::string argument;  // the device's name, the file; empty when the spec has none
};
// Throws core::TypeError naming an unknown spec (and a "wav:" without a file).
SinkSpec parseSinkSpec(const std::string& spec);

// "device" (the system default), "device:NAME" (that output device, else the default), "null"
// or "wav:FILE" (FILE written as 16-bit PCM; "wav32:FILE" writes 32-bit float). A device named
// in the spec outranks options.outputDevice. Throws core::TypeError naming an unknown spec,
// AudioDeviceError when the sink cannot be opened.
std::unique_ptr<AudioSink> makeSink(const std::string& spec, const SinkOptions& options = {});

}  // namespace tovu::webaudio
