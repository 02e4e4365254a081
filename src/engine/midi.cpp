/*
 * Connects the RtMidi library to MidiInput and turns raw MIDI bytes into engine notes. start lists
 * and attaches the backend's inputs. poll, called each frame with the elapsed time, rescans for
 * device changes about once a second and then drains every queued message into handle. handle
 * decodes note-on and note-off, engaging the field on a played note, and sends each note to the
 * caller's hooks when set or straight to the AudioEngine otherwise.
 */
#include "engine/midi.h"

#include <rtmidi/RtMidi.h>

#include <exception>
#include <iostream>

#include "engine/audio_engine.h"

namespace tovu::engine {
namespace {

// Device changes are looked for once a second: often enough that a keyboard plugged in plays
// at once, rarely enough that the port scan costs nothing.
constexpr double RESCAN_SECONDS = 1.0;
// RtMidi's own queue per input, drained every frame.
constexpr unsigned QUEUE_LIMIT = 1024;

// Each input is an RtMidiIn with its own queue, drained by take() on the interface thread
// (RtMidi queues from its own thread and guards the queue itself).
class RtMidiBackend final : public MidiBackend {
  public:
    // probe_ only counts and names ports and never opens one. A failure here is caught by
    // openRtMidiBackend, which then answers nullptr.
    RtMidiBackend() : probe_(RtMidi::UNSPECIFIED, "TOVU", QUEUE_LIMIT) {}

    std::vector<std::string> inputs() override {
        std::vector<std::string> names;
        const unsigned n = probe_.getPortCount();
        for (unsigned i = 0; i < n; ++i) names.push_back(probe_.getPortName(i));
        return names;
    }

    void attach(const std::vector<std::string>& names) override {
        // Ports are reopened by index, so the names serve only the error message. A port that
        // fails to open is skipped and the rest still attach.
        ports_.clear();
        const unsigned n = probe_.getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            try {
                auto port = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, "TOVU", QUEUE_LIMIT);
                port->openPort(i, "TOVU in " + std::to_string(i));
                ports_.push_back(std::move(port));
            } catch (const std::exception& e) {
                std::cerr << "TOVU: MIDI input " << (i < names.size() ? names[i] : "?")
                          << " could not open: " << e.what() << "\n";
            }
        }
    }

    bool take(MidiMessage& message) override {
        // next_ advances past a port only once it comes back empty, so repeated calls drain one
        // port fully before the next. An empty pass resets it to 0 for the next frame.
        for (; next_ < ports_.size(); ++next_) {
            ports_[next_]->getMessage(&message.bytes);
            if (!message.bytes.empty()) return true;
        }
        next_ = 0;
        return false;
    }

  private:
    RtMidiIn probe_;
    std::vector<std::unique_ptr<RtMidiIn>> ports_;
    std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<MidiBackend> openRtMidiBackend() {
    try {
        return std::make_unique<RtMidiBackend>();
    } catch (const std::exception& e) {
        std::cerr << "TOVU: no MIDI service: " << e.what() << "\n";
        return nullptr;
    }
}

std::string midiCountText(bool supported, int inputs) {
    if (!supported) return "N/A";
    if (inputs <= 0) return "—";
    return std::to_string(inputs) + " IN";
}

MidiInput::MidiInput(AudioEngine& audio, MidiHooks hooks)
    : audio_(audio), hooks_(std::move(hooks)) {}

MidiInput::~MidiInput() = default;

MidiInit MidiInput::start(std::unique_ptr<MidiBackend> backend) {
    backend_ = std::move(backend);
    // A null backend answers {false, false}. A failed attach also drops the backend, so
    // supported() turns false and poll does nothing afterwards.
    if (!backend_) return {};
    try {
        inputs_ = backend_->inputs();
        backend_->attach(inputs_);
    } catch (const std::exception& e) {
        std::cerr << "TOVU: MIDI access failed: " << e.what() << "\n";
        backend_.reset();
        inputs_.clear();
        return {};
    }
    if (hooks_.onState) hooks_.onState(inputs());
    return {true, true};
}

void MidiInput::rescan() {
    std::vector<std::string> now;
    try {
        now = backend_->inputs();
        // An unchanged list leaves the open ports alone. If attach throws, inputs_ keeps the old
        // list, so the next scan sees a difference and tries again.
        if (now == inputs_) return;
        backend_->attach(now);
    } catch (const std::exception& e) {
        std::cerr << "TOVU: MIDI rescan failed: " << e.what() << "\n";
        return;
    }
    inputs_ = std::move(now);
    if (hooks_.onState) hooks_.onState(inputs());
}

void MidiInput::poll(double dt) {
    if (!backend_) return;
    sinceScan_ += dt;
    if (sinceScan_ >= RESCAN_SECONDS) {
        // Reset rather than reduced, so time past the second is dropped.
        sinceScan_ = 0;
        rescan();
    }
    MidiMessage message;
    while (backend_->take(message)) handle(message.bytes);
}

void MidiInput::handle(std::span<const std::uint8_t> message) {
    // Messages under three bytes are ignored, as is any status other than 0x8n and 0x9n.
    if (message.size() < 3) return;
    const int status = message[0] & 0xF0;
    const int channel = message[0] & 0x0F;
    const int note = message[1] & 0x7F;
    const int velocity = message[2] & 0x7F;
    if (status == 0x90 && velocity > 0) {
        // A played note is the gesture that brings the field up.
        if (!audio_.engaged() && hooks_.onEngage) hooks_.onEngage();
        // When engaging left the signal path unbuilt, the note is dropped, not queued.
        if (!audio_.built()) return;
        const double v = velocity / 127.0;
        if (hooks_.onNoteOn) {
            hooks_.onNoteOn(note, v, channel);
        } else {
            audio_.midiNoteOn(note, v);
        }
        if (hooks_.onNote) hooks_.onNote(note, v);
    } else if (status == 0x80 || status == 0x90) {
        if (hooks_.onNoteOff) {
            hooks_.onNoteOff(note, channel);
        } else {
            audio_.midiNoteOff(note);
        }
    }
}

}  // namespace tovu::engine
