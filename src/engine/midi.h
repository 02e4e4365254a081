#pragma once
// MIDI input: every connected input plays the played voices. A note-on (status 0x9n with a
// velocity above 0) brings the field up first when it is at standby (a played note is the
// gesture that engages), then sounds; a note-off (0x8n, or 0x9n with velocity 0) releases.
// Other messages are ignored. Inputs are attached when MIDI starts and again whenever the set
// of connected devices changes.
//
// The system service is reached through a MidiBackend: RtMidi on the desktop, an injected one in
// tests (the build machines have no sequencer). A backend may receive on its own thread; its
// messages are queued and handled on the interface thread by poll(), once per frame.
//
// Thread contract: MidiInput is interface-thread only; MidiBackend::take may be called while
// the backend's own thread queues.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tovu::engine {

class AudioEngine;

struct MidiMessage {
    std::vector<std::uint8_t> bytes;
};

class MidiBackend {
  public:
    virtual ~MidiBackend() = default;
    // The names of the connected inputs now.
    virtual std::vector<std::string> inputs() = 0;
    // Listens on every input named (closing the ones it listened on before).
    virtual void attach(const std::vector<std::string>& inputs) = 0;
    // The oldest waiting message; false when none waits.
    virtual bool take(MidiMessage& message) = 0;
};

// The system's MIDI through RtMidi; nullptr when no MIDI service can be opened (no sequencer).
std::unique_ptr<MidiBackend> openRtMidiBackend();

struct MidiHooks {
    std::function<void(int note, double velocity)> onNote{};
    std::function<void(int note, double velocity, int channel)> onNoteOn{};
    std::function<void(int note, int channel)> onNoteOff{};
    std::function<void(int inputs)> onState{};
    std::function<void()> onEngage{};
};

struct MidiInit {
    bool supported = false;
    bool access = false;
};

// What the masthead shows: the count and " IN", "—" for none, "N/A" without MIDI.
std::string midiCountText(bool supported, int inputs);

class MidiInput {
  public:
    MidiInput(AudioEngine& audio, MidiHooks hooks);
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Attaches every input of `backend`; a null backend (no service, or refused) answers
    // {supported false}.
    MidiInit start(std::unique_ptr<MidiBackend> backend);
    // Handles the waiting messages, and every `rescanSeconds` of `dt` looks for a change of
    // the connected devices and re-attaches.
    void poll(double dt = 0);
    // One message as if an input had sent it (also the door for tests and automation).
    void handle(std::span<const std::uint8_t> message);
    bool supported() const { return backend_ != nullptr; }
    int inputs() const { return static_cast<int>(inputs_.size()); }
    std::string countText() const { return midiCountText(supported(), inputs()); }

  private:
    void rescan();

    AudioEngine& audio_;
    MidiHooks hooks_;
    std::unique_ptr<MidiBackend> backend_;
    std::vector<std::string> inputs_;
    double sinceScan_ = 0;
};

}  // namespace tovu::engine
