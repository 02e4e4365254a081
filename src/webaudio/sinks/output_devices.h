#pragma once
// The output devices a listener can send the sound to, as RtAudio lists them (on PulseAudio:
// each sink under its description, "Built-in Audio Analog Stereo", "Phones"), and where a
// stream opens for a remembered choice.
//
// Threading: any thread, but listing talks to the audio server and takes milliseconds: not on
// the render thread, and not every frame.
#include <string>
#include <vector>

namespace tovu::webaudio {

struct OutputDevice {
    std::string name;        // as the audio system gives it
    bool isDefault = false;  // the system's default output
};

// The output devices of the first audio system that has any, in the order the device sink
// tries them (PulseAudio, then JACK, then ALSA), the system default first. Empty when there
// is no audio system.
std::vector<OutputDevice> listOutputDevices();

// `devices` with the default moved to the front; the others keep their order.
std::vector<OutputDevice> defaultFirst(std::vector<OutputDevice> devices);

// Where a stream for the listener's `wanted` device opens.
struct OutputChoice {
    std::string device;     // the device's name; empty: the system default
    bool fellBack = false;  // `wanted` named a device that is not there
};
// `wanted` empty follows the system default; a connected name is used as it is (names match
// exactly: two devices may differ only in case); any other name falls back to the default.
OutputChoice resolveOutputDevice(const std::vector<OutputDevice>& devices,
                                 const std::string& wanted);

}  // namespace tovu::webaudio
