#include "webaudio/sinks/audio_sink.h"

#include "webaudio/sinks/device_sink.h"
#include "webaudio/sinks/paced_sinks.h"

namespace tovu::webaudio {

std::unique_ptr<AudioSink> makeSink(const std::string& spec, const SinkOptions& options) {
    if (spec == "device") return std::make_unique<DeviceSink>(options);
    if (spec == "null") return std::make_unique<NullSink>(options);
    const std::string wav = "wav:";
    const std::string wavFloat = "wav32:";
    if (spec.rfind(wav, 0) == 0 && spec.size() > wav.size()) {
        return std::make_unique<WavFileSink>(spec.substr(wav.size()), WavFileSink::Encoding::Pcm16,
                                             options);
    }
    if (spec.rfind(wavFloat, 0) == 0 && spec.size() > wavFloat.size()) {
        return std::make_unique<WavFileSink>(spec.substr(wavFloat.size()),
                                             WavFileSink::Encoding::Float32, options);
    }
    throw core::TypeError("Unknown audio sink \"" + spec +
                          "\" (expected device, null or wav:FILE)");
}

}  // namespace tovu::webaudio
