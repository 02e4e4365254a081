#pragma once
// The input controller: the single owner of the line input for the studio. It arms the line
// (opening it silent), monitors it, records the processed output of the whole instrument with
// the tape head, and files the take as a lossless WAV. Every change is told to the listener as
// a fresh snapshot whose status is the text shown to the player.
//
// States: idle → requesting (busy) → armed (monitor off) ↔ armed (monitor on); armed →
// recording → encoding (busy) → armed; any armed state → idle by disarm, by a device removal,
// or by a failure.
//
// Thread contract: interface thread only (the frame loop runs the engine beside it).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/kv_store.h"
#include "webaudio/sinks/media_capture.h"

namespace tovu::engine {
class AudioEngine;
}

namespace tovu::instrument {

inline constexpr const char* INPUT_DEVICE_KEY = "tovutone.input.device.v1";
// The monitor never starts quieter than this, whatever level a recipe left.
inline constexpr double MIN_MONITOR_LEVEL = 0.45;

// A misuse of the controller (arming twice is not one: it is ignored).
class InputControllerError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "Error"; }
};

struct InputSnapshot {
    std::vector<webaudio::InputDevice> devices;
    std::string selectedDeviceId;
    bool armed = false;
    bool monitoring = false;
    bool recording = false;
    bool busy = false;
    std::string status;
    std::string error;
};

// Where a finished take goes: filed as `name` ("audio/wav") somewhere the player keeps
// recordings. `filed` hears the name it was filed under (another when that one was taken), or
// a failure's message.
struct Filing {
    std::optional<std::string> filedName{};
    std::string error{};  // when filedName is empty
};
using DeliverRecording = std::function<void(
    const std::string& name, std::vector<std::uint8_t> bytes, std::function<void(Filing)> filed)>;

struct InputControllerOptions {
    core::KeyValueStore* storage = nullptr;
    // Subscribes a device-change handler and returns the unsubscription (none: no changes).
    std::function<std::function<void()>(std::function<void()>)> watchDevices{};
    DeliverRecording deliver{};
    std::function<std::chrono::system_clock::time_point()> now{};
};

class AudioInputController {
  public:
    AudioInputController(engine::AudioEngine& audio, InputControllerOptions options);
    ~AudioInputController();
    AudioInputController(const AudioInputController&) = delete;
    AudioInputController& operator=(const AudioInputController&) = delete;

    InputSnapshot snapshot() const { return state_; }
    void setListener(std::function<void(const InputSnapshot&)> listener);

    // Unarmed: the list unchanged. After a change with the line already closed, or with the
    // chosen device gone, the controller disarms with the matching status. Throws what the
    // device list throws.
    std::vector<webaudio::InputDevice> refreshDevices(bool fromChange);
    // Opens the chosen device (the default when it fails) silent. Rethrows the open failure.
    void arm();
    void selectDevice(const std::string& deviceId);
    void toggleMonitor();
    void record();
    // Not recording: false. Otherwise stops the tape, encodes and delivers the take; `done`
    // hears the filed name or the delivery's failure. Throws when nothing was recorded.
    bool stop(std::function<void(const Filing&)> done = {});
    void disarm();
    void teardown();

    double monitorLevel() const { return monitorLevel_; }
    // "tovutone-input-" + the time in ISO form, colons and full stops as hyphens, cut to 19
    // characters, + ".wav".
    static std::string recordingName(std::chrono::system_clock::time_point when);

  private:
    void emit();
    void status(std::string text, std::string error = {});
    void disarmState();
    void forgetChoice();
    void deviceChanged();

    engine::AudioEngine& audio_;
    InputControllerOptions options_;
    std::function<void()> unwatch_;
    std::function<void(const InputSnapshot&)> listener_;
    InputSnapshot state_;
    double monitorLevel_ = MIN_MONITOR_LEVEL;
};

}  // namespace tovu::instrument
