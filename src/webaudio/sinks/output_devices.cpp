#include "webaudio/sinks/output_devices.h"

#include <RtAudio.h>

#include <algorithm>

namespace tovu::webaudio {

namespace {

std::vector<OutputDevice> outputsOf(RtAudio::Api api) {
    std::vector<OutputDevice> devices;
    try {
        RtAudio audio(api);
        audio.showWarnings(false);
        const unsigned int count = audio.getDeviceCount();
        for (unsigned int id = 0; id < count; ++id) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
            if (!info.probed || info.outputChannels == 0) continue;
            devices.push_back(OutputDevice{info.name, info.isDefaultOutput});
        }
    } catch (const RtAudioError&) {
        devices.clear();
    }
    return devices;
}

}  // namespace

std::vector<OutputDevice> listOutputDevices() {
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::UNIX_JACK, RtAudio::LINUX_ALSA}) {
        if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
        std::vector<OutputDevice> devices = outputsOf(api);
        if (!devices.empty()) return defaultFirst(std::move(devices));
    }
    return {};
}

std::vector<OutputDevice> defaultFirst(std::vector<OutputDevice> devices) {
    std::stable_partition(devices.begin(), devices.end(),
                          [](const OutputDevice& device) { return device.isDefault; });
    return devices;
}

OutputChoice resolveOutputDevice(const std::vector<OutputDevice>& devices,
                                 const std::string& wanted) {
    if (wanted.empty()) return OutputChoice{};
    const bool present =
        std::any_of(devices.begin(), devices.end(),
                    [&](const OutputDevice& device) { return device.name == wanted; });
    if (present) return OutputChoice{wanted, false};
    return OutputChoice{{}, true};
}

}  // namespace tovu::webaudio
