/*
 * Turns an audio spec string into a sink. parseSinkSpec splits and checks the string, and makeSink
 * builds the device, null or WAV sink it names, passing the options along.
 */
#include "webaudio/sinks/audio_sink.h"

#include "webaudio/sinks/device_sink.h"
#include "webaudio/sinks/paced_sinks.h"

namespace tovu::webaudio {

SinkSpec parseSinkSpec(const std::string& spec) {
    // Bare "device" and "null" take no argument; "null:x" is rejected below.
    if (spec == "device" || spec == "null") return SinkSpec{spec, {}};
    const std::size_t colon = spec.find(':');
    // A colon must have at least one character after it, so "wav:" throws.
    if (colon != std::string::npos && colon + 1 < spec.size()) {
        SinkSpec parsed{spec.substr(0, colon), spec.substr(colon + 1)};
        if (parsed.kind == "device" || parsed.kind == "wav" || parsed.kind == "wav32")
            return parsed;
    }
    throw core::TypeError("Unknown audio sink \"" + spec +
                          "\" (expected device, device:NAME, null or wav:FILE)");
}

std::unique_ptr<AudioSink> makeSink(const std::string& spec, const SinkOptions& options) {
    const SinkSpec parsed = parseSinkSpec(spec);
    if (parsed.kind == "device") {
        SinkOptions named = options;
        if (!parsed.argument.empty()) named.outputDevice = parsed.argument;
        return std::make_unique<DeviceSink>(named);
    }
    if (parsed.kind == "null") return std::make_unique<NullSink>(options);
    // Only wav and wav32 reach here: wav writes 16-bit PCM, wav32 writes float.
    const auto encoding =
        parsed.kind == "wav" ? WavFileSink::Encoding::Pcm16 : WavFileSink::Encoding::Float32;
    return std::make_unique<WavFileSink>(parsed.argument, encoding, options);
}

}  // namespace tovu::webaudio
