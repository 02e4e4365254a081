#pragma once
// Watches where this process's playback stream plays on a PulseAudio server, because the
// server itself never lets a stream lose its device: when a sink goes away (headphones
// unplugged) it moves every stream on it to another sink, speakers most often, and the stream
// never hears of it (nor does RtAudio, which plays through it). A listener who took the
// headphones off does not want the field in the room.
//
// The watcher finds the stream (the newest sink input of this process under `streamName`, the
// name the device sink gives RtAudio) and its sink, the home. It follows the server's events:
// - the listener moving the stream elsewhere (a mixer) makes the new sink the home;
// - the home sink going away is a loss: the watcher calls `onLost` and at once asks the
//   server to end the stream (the few hundred milliseconds it had queued, now on another
//   sink, are dropped with it), so nothing plays on the other sink;
// - a sink of the same name appearing again after a loss is a return.
//
// Threading: the watcher runs on a PulseAudio thread of its own and never touches the audio
// thread; `onLost` runs on that thread and must not block (the device sink's abandon() is what
// it is for). output() and the names are safe to read from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tovu::webaudio {

class PulseSinkWatcher {
  public:
    enum class Output {
        Searching,  // the stream is not found (yet)
        Playing,    // on its home sink
        Lost,       // the home sink went away; the stream is ended
        Returned,   // a sink of the home's name is back
    };

    struct Options {
        std::string streamName = "TOVU";
        std::function<void()> onLost;
    };

    // Connects to the server the way the stream did (the default server of this session) and
    // looks for the stream; answers once the first search is done. Throws AudioDeviceError
    // when no server answers.
    explicit PulseSinkWatcher(Options options);
    ~PulseSinkWatcher();
    PulseSinkWatcher(const PulseSinkWatcher&) = delete;
    PulseSinkWatcher& operator=(const PulseSinkWatcher&) = delete;

    Output output() const;
    // The home sink's server name ("alsa_output.usb-…") and its description, the name RtAudio
    // lists the device under; empty until the stream is found.
    std::string sinkName() const;
    std::string deviceName() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovu::webaudio
