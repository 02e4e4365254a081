#pragma once
// The media-capture service: which audio inputs the system has, and a capture stream opened on
// one of them that feeds a line-input node (InputFeed). The device implementation is RtAudio's
// input-only stream; tests hand the engine their own service.
//
// Thread contract: every function on the control thread. A stream's feed is read on the
// render thread; its device writes it from the stream's own thread.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "webaudio/input_feed.h"

namespace tovu::webaudio {

struct InputDevice {
    std::string deviceId;  // stable while the device is plugged in
    std::string label;
    bool operator==(const InputDevice&) const = default;
};

// A capture stream that could not be opened. `name` says why, as the media-capture standard
// names it: "NotAllowedError" (permission refused), "NotFoundError" (no such device),
// "NotReadableError" (the device would not start).
class InputOpenError : public core::TypedError {
  public:
    InputOpenError(std::string name, const std::string& message)
        : core::TypedError(message), name_(std::move(name)) {}
    std::string errorClass() const override { return name_; }

  private:
    std::string name_;
};

class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    virtual std::shared_ptr<InputFeed> feed() const = 0;
    // The device actually opened, as its track reports it (empty when unknown).
    virtual std::string deviceId() const = 0;
    // The device went away (unplugged, the sound server dropped it): the track ended.
    virtual bool ended() const = 0;
    // Stops every track; the feed then carries silence.
    virtual void stop() = 0;
};

class MediaCapture {
  public:
    virtual ~MediaCapture() = default;
    // The system's audio inputs. Throws InputOpenError when they cannot be read.
    virtual std::vector<InputDevice> devices() = 0;
    // Two channels at `sampleRate` with no echo cancellation, noise suppression or automatic
    // gain (a music signal, not a call), on `deviceId` exactly, or on the default input when
    // it is empty. Throws InputOpenError.
    virtual std::unique_ptr<CaptureStream> open(std::string_view deviceId, double sampleRate) = 0;
};

// The system's inputs through RtAudio (the sound server first, then JACK, then ALSA). A device
// id is the device's name, which stays the same while it is plugged in (RtAudio's indices do
// not). RtAudio applies no call processing, so the line is raw.
std::unique_ptr<MediaCapture> makeDeviceCapture();

}  // namespace tovu::webaudio
