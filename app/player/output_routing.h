#pragma once
// Where the Player's sound goes: the sink the start options name (--audio=device,
// device:NAME, null, wav:FILE), and for the sound device the listener's output device. A new
// choice re-opens the stream there without a click (the device sink ramps every stop and
// start). On PulseAudio a watcher follows the stream: when its device goes away the stream is
// ended at once rather than moved to another device, the context's clock stands (nothing
// renders), and when the same device returns the stream re-opens on it.
//
// Qt-free, so the shell's adapter and its tests need no window.
//
// Thread contract: interface thread only; the watcher's own thread only marks the device sink
// abandoned.
#include <memory>
#include <string>
#include <vector>

#include "webaudio/audio_context.h"
#include "webaudio/sinks/output_devices.h"

namespace tovu::webaudio {
class DeviceSink;
class PulseSinkWatcher;
}  // namespace tovu::webaudio

namespace tovu::app {

class MeteringSink;

struct OutputStatus {
    bool lost = false;      // the device went away; nothing plays until it answers again
    bool fellBack = false;  // the chosen device is not connected; the default plays
};

class OutputRouting {
  public:
    explicit OutputRouting(std::string spec);
    ~OutputRouting();
    OutputRouting(const OutputRouting&) = delete;
    OutputRouting& operator=(const OutputRouting&) = delete;

    // The device named in the spec ("device:Phones" → "Phones"), else empty.
    const std::string& namedDevice() const { return named_; }

    // The real-time context, opened on first use through the sink (at the device's own rate)
    // behind a meter of what leaves the signal path. Throws webaudio::AudioDeviceError.
    webaudio::AudioContext& context();
    webaudio::AudioContext* openedContext() const { return context_.get(); }
    MeteringSink* meter() const { return meter_; }

    // The output devices to pick from (RtAudio's names, the default first); empty when the sound
    // does not go to a device.
    std::vector<webaudio::OutputDevice> devices() const;
    // The listener's device ("" = the system default): remembered until the context opens, the
    // open stream re-opened there afterwards. Throws webaudio::AudioDeviceError when it cannot
    // open there (the old stream plays on). When the sound goes to a file or the null sink the
    // choice is only kept, for the shell to show.
    void choose(const std::string& device);
    // Every frame: a stream whose device went away is stopped, and one whose device came back
    // is re-opened on it. Cheap when nothing changed (two atomic reads).
    OutputStatus follow();
    // Before play: a stream lost with its device opens again on the choice when it is back,
    // else on the system default. Throws webaudio::AudioDeviceError.
    void reopenIfLost();

  private:
    bool toDevice() const { return kind_ == "device"; }
    // Opens the sink for `device` (not started) at the context's rate.
    std::unique_ptr<MeteringSink> openSink(const std::string& device, double sampleRate);
    void switchTo(const std::string& device);
    void watch();

    std::string spec_;
    std::string kind_;
    std::string named_;
    std::string choice_;
    std::unique_ptr<webaudio::AudioContext> context_;
    MeteringSink* meter_ = nullptr;           // owned by the context's sink slot
    webaudio::DeviceSink* device_ = nullptr;  // inside the meter, when the sink is the device
    bool lost_ = false;
    bool fellBack_ = false;
    // Declared last: gone before the sink it marks.
    std::unique_ptr<webaudio::PulseSinkWatcher> watcher_;
};

}  // namespace tovu::app
