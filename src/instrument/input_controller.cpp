/*
 * Drives the line input through an engine: arming opens it at level zero, monitoring raises it to
 * the remembered monitor level, recording runs the engine's tape head and the take is encoded as
 * 16-bit PCM WAV and handed to the deliver callback. All state lives in one InputSnapshot that
 * every public action edits and then sends whole to the listener through emit(). A watched device
 * change enters through deviceChanged and refreshDevices, which may disarm. arm must succeed
 * before toggleMonitor, record or disarm, and stop must follow record before disarm is allowed.
 */
#include "instrument/input_controller.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "engine/audio_engine.h"
#include "engine/render/wav.h"

namespace tovu::instrument {
namespace {

constexpr const char* IDLE = "INPUT IDLE";
constexpr const char* REQUESTING = "REQUESTING INPUT…";
constexpr const char* ARMED_FIRST = "ARMED · MONITOR OFF · HEADPHONES BEFORE MONITOR";
constexpr const char* ARMED = "ARMED · MONITOR OFF";
constexpr const char* MONITOR_ON = "MONITOR ON · USE HEADPHONES — FEEDBACK RISK";
constexpr const char* RECORDING = "RECORDING · PROCESSED TOVU OUTPUT · LOSSLESS PCM";
constexpr const char* ENCODING = "ENCODING LOSSLESS WAV…";
constexpr const char* DISARMED = "INPUT DISARMED · TRACKS RELEASED";

// A what() that is an empty string yields the fallback code, so the snapshot's error field is
// never left blank on a failure.
std::string messageOr(const std::exception& e, const char* fallback) {
    const std::string message = e.what();
    return message.empty() ? fallback : message;
}

}  // namespace

AudioInputController::AudioInputController(engine::AudioEngine& audio,
                                           InputControllerOptions options)
    : audio_(audio), options_(std::move(options)) {
    // Without an injected clock the real system clock names the recordings; tests can pass a fixed
    // one.
    if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
    if (options_.storage != nullptr) {
        if (auto chosen = options_.storage->getItem(INPUT_DEVICE_KEY))
            state_.selectedDeviceId = *chosen;
    }
    state_.status = IDLE;
    // The monitor level is the engine's current level raised to at least MIN_MONITOR_LEVEL: 0.2
    // gives 0.45, 0.8 stays 0.8.
    monitorLevel_ = std::max(MIN_MONITOR_LEVEL, audio_.inputLevel());
    // The subscription starts only after state_ is ready, because the handler may fire at once and
    // emit.
    if (options_.watchDevices) unwatch_ = options_.watchDevices([this] { deviceChanged(); });
}

AudioInputController::~AudioInputController() {
    // teardown clears unwatch_, so the unsubscription runs only once.
    if (unwatch_) unwatch_();
}

void AudioInputController::setListener(std::function<void(const InputSnapshot&)> listener) {
    listener_ = std::move(listener);
}

void AudioInputController::emit() {
    if (listener_) listener_(state_);
}

void AudioInputController::status(std::string text, std::string error) {
    state_.status = std::move(text);
    state_.error = std::move(error);
}

void AudioInputController::disarmState() {
    state_.armed = false;
    state_.monitoring = false;
    state_.devices.clear();
}

void AudioInputController::forgetChoice() {
    state_.selectedDeviceId.clear();
    if (options_.storage != nullptr) options_.storage->removeItem(INPUT_DEVICE_KEY);
}

// Runs as the device watcher's callback, so a failing device listing is turned into a status
// instead of escaping into the watcher.
void AudioInputController::deviceChanged() {
    try {
        refreshDevices(true);
    } catch (const std::exception& e) {
        status("INPUT DEVICE REFRESH FAILED", messageOr(e, "device-refresh-failed"));
        emit();
    }
}

std::vector<webaudio::InputDevice> AudioInputController::refreshDevices(bool fromChange) {
    if (!state_.armed) return state_.devices;
    // Only a change event can reveal that the engine closed the line itself; a manual refresh goes
    // straight to listing.
    if (fromChange && !audio_.inputOpen()) {
        // The line closed itself: its device went away.
        disarmState();
        status("ACTIVE INPUT REMOVED", "input-device-removed");
        emit();
        return state_.devices;
    }
    std::vector<webaudio::InputDevice> devices = audio_.listInputDevices();
    // The chosen device counts as gone only after a change and only when one was chosen; the
    // default device (empty id) can't vanish this way.
    const bool chosenGone =
        fromChange && !state_.selectedDeviceId.empty() &&
        std::none_of(devices.begin(), devices.end(), [&](const webaudio::InputDevice& d) {
            return d.deviceId == state_.selectedDeviceId;
        });
    if (chosenGone) {
        audio_.closeInput();
        disarmState();
        status("SELECTED INPUT REMOVED", "selected-device-removed");
    } else {
        state_.devices = std::move(devices);
    }
    emit();
    return state_.devices;
}

void AudioInputController::arm() {
    // A second arm while armed or mid-request is ignored, not an error.
    if (state_.armed || state_.busy) return;
    state_.busy = true;
    status(REQUESTING);
    emit();
    // The line opens silent: monitoring is a separate, deliberate step.
    audio_.setInputLevel(0);
    try {
        // The inner try retries once with the default device when the chosen one fails; with no
        // choice made, the failure goes straight to the outer handler.
        try {
            audio_.openInput(state_.selectedDeviceId);
        } catch (const std::exception&) {
            if (state_.selectedDeviceId.empty()) throw;
            // The failed choice is dropped from storage as well, so the next run does not try it
            // again.
            forgetChoice();
            audio_.openInput();
        }
        state_.armed = true;
        state_.monitoring = false;
        // The line stays at level zero while the stored level returns to monitorLevel_, the same
        // level the failure path and monitor-off restore.
        audio_.storeInputLevel(monitorLevel_);
        state_.devices = audio_.listInputDevices();
        state_.busy = false;
        status(ARMED_FIRST);
        emit();
    } catch (const std::exception& e) {
        audio_.closeInput();
        // The stored level is the monitor's again, so a captured recipe keeps it.
        audio_.storeInputLevel(monitorLevel_);
        disarmState();
        state_.busy = false;
        // The permission case is recognised by the typed error's class name; an untyped exception
        // leaves the name empty and reports the generic code.
        const auto* typed = dynamic_cast<const core::TypedError*>(&e);
        const std::string name = typed != nullptr ? typed->errorClass() : "";
        status(name == "NotAllowedError" ? "MICROPHONE PERMISSION DENIED" : "INPUT COULD NOT OPEN",
               name.empty() ? "input-open-failed" : name);
        emit();
        throw;
    }
}

void AudioInputController::selectDevice(const std::string& deviceId) {
    state_.selectedDeviceId = deviceId;
    if (options_.storage != nullptr) {
        // A store that refuses only loses the choice for the next run.
        if (deviceId.empty())
            options_.storage->removeItem(INPUT_DEVICE_KEY);
        else
            options_.storage->setItem(INPUT_DEVICE_KEY, deviceId);
    }
    if (!state_.armed) {
        emit();
        return;
    }
    // Changing device while armed reopens the line from scratch; the new arm may throw, leaving
    // the controller disarmed.
    audio_.closeInput();
    disarmState();
    arm();
}

void AudioInputController::toggleMonitor() {
    if (!state_.armed) throw InputControllerError("Arm an input before monitoring.");
    state_.monitoring = !state_.monitoring;
    if (state_.monitoring) {
        audio_.setInputLevel(monitorLevel_);
        status(MONITOR_ON);
    } else {
        audio_.silenceInput();
        // Turning the monitor off mutes the line and restores the stored level to monitorLevel_.
        audio_.storeInputLevel(monitorLevel_);
        status(ARMED);
    }
    emit();
}

void AudioInputController::record() {
    if (!state_.armed) throw InputControllerError("Arm an input before recording.");
    // The guards run in order: not armed, tape head busy, then a start the engine refuses; only
    // after all three does recording begin.
    if (audio_.taping()) throw InputControllerError("The tape head is already in use.");
    if (!audio_.startTape()) throw InputControllerError("The processed recorder could not start.");
    state_.recording = true;
    status(RECORDING);
    emit();
}

std::string AudioInputController::recordingName(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Milliseconds are cut to whole seconds and formatted as UTC in the YYYY-MM-DDTHH-MM-SS shape,
    // which is 19 characters for a four-digit year.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &utc);
    return "tovutone-input-" + std::string(text).substr(0, 19) + ".wav";
}

bool AudioInputController::stop(std::function<void(const Filing&)> done) {
    if (!state_.recording) return false;
    // The ENCODING status is emitted before the tape stops so the listener shows it while the take
    // is encoded.
    state_.busy = true;
    status(ENCODING);
    emit();
    std::vector<std::uint8_t> bytes;
    std::string name;
    try {
        const engine::HeldBuffer take = audio_.stopTape();
        state_.recording = false;
        // The tape is already stopped here, so an empty take or missing deliver ends recording and
        // reports through the catch below.
        if (!take) throw InputControllerError("The recorder captured no audio.");
        bytes = engine::encodeWav(*take, engine::WavSampleFormat::Pcm16);
        name = recordingName(options_.now());
        if (!options_.deliver) throw InputControllerError("recording-failed");
    } catch (const std::exception& e) {
        state_.recording = false;
        state_.busy = false;
        status("RECORDING DELIVERY FAILED", messageOr(e, "recording-failed"));
        emit();
        throw;
    }
    // Filing may finish later; busy stays set until the callback runs, and the status tells
    // whether the take kept its requested name or was filed under another.
    options_.deliver(name, std::move(bytes), [this, name, done](Filing filing) {
        state_.busy = false;
        if (filing.filedName) {
            status(*filing.filedName != name ? "FILED AS " + *filing.filedName : "FILED · " + name);
        } else {
            status("RECORDING DELIVERY FAILED",
                   filing.error.empty() ? "recording-failed" : filing.error);
        }
        emit();
        if (done) done(filing);
    });
    return true;
}

void AudioInputController::disarm() {
    // Disarming mid-take is refused so the tape is never left running on a closed line.
    if (state_.recording) throw InputControllerError("Stop the recording before disarming.");
    audio_.silenceInput();
    audio_.closeInput();
    audio_.storeInputLevel(monitorLevel_);
    disarmState();
    status(DISARMED);
    emit();
}

void AudioInputController::teardown() {
    // Stops the tape even when the controller didn't start it, then drops the watcher and listener
    // so no later change is emitted.
    if (state_.recording || audio_.taping()) audio_.stopTape();
    state_.recording = false;
    audio_.closeInput();
    if (unwatch_) unwatch_();
    unwatch_ = nullptr;
    listener_ = nullptr;
}

}  // namespace tovu::instrument
