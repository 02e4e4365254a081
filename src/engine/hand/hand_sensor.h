#pragma once
// What the hand grammar, the HANDMADE lens and the on-device hand sensor agree on: the landmark
// form, the camera and the detector. The grammar only ever sees landmarks; the lens runs the
// activation and the sensing loop against these interfaces, so tests drive it with a fake
// camera and a fake detector, and the program with the real camera and our own model runner.
//
// Thread contract: every callback of a HandCamera arrives on the interface thread (the
// implementation marshals frames there or hands them to a worker it owns). A HandDetector is
// used by one thread at a time.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovu::engine::hand {

// Normalised image coordinates: x, y in 0..1 with y downwards, z relative depth. The image is
// not mirrored.
struct HandPoint {
    double x = 0;
    double y = 0;
    double z = 0;
};

// The standard order: 0 wrist; 1–4 thumb (tip 4); 5–8 index; 9–12 middle; 13–16 ring; 17–20
// pinky.
inline constexpr int HAND_LANDMARK_COUNT = 21;
using HandLandmarks = std::array<HandPoint, HAND_LANDMARK_COUNT>;

// One camera image, RGB888 with rows tightly packed (width × 3 bytes per row).
struct VideoFrame {
    int width = 0;
    int height = 0;
    double timeMs = 0;  // the stream's media time of this frame
    std::vector<std::uint8_t> rgb;
};

// A failure with the name the diagnostics report ("NotAllowedError", "NotReadableError",
// "ModelLoadError", …) and a message for people.
struct SensorError {
    std::string name;
    std::string message;
};

// ---- The camera ---------------------------------------------------------------------------

struct CameraRequest {
    int idealWidth = 640;
    int idealHeight = 480;
    int idealFps = 30;
    bool userFacing = true;
};

class HandCamera {
  public:
    virtual ~HandCamera() = default;
    // Whether this machine offers any camera service at all (else the lens is UNAVAILABLE).
    virtual bool available() const = 0;
    // Opens the stream; `done` arrives once, on the interface thread: no error when the stream
    // is open. A refused permission is named "NotAllowedError".
    virtual void open(const CameraRequest& request,
                      std::function<void(std::optional<SensorError>)> done) = 0;
    // The stream's video track is live (opened and not ended).
    virtual bool live() const = 0;
    // Called when the track ends while open (the device was taken away).
    std::function<void()> onEnded;
    // The newest frame not yet taken, if any; frames that were not taken in time are dropped.
    virtual std::optional<VideoFrame> takeFrame() = 0;
    // Stops the stream; idempotent.
    virtual void close() = 0;
};

// ---- The detector -------------------------------------------------------------------------

struct HandDetectorOptions {
    int numHands = 2;
    double minHandDetectionConfidence = 0.60;
    double minHandPresenceConfidence = 0.55;
    double minTrackingConfidence = 0.50;
};

// Detect, then track from the previous landmarks (video mode): calls come with increasing
// timestamps for one stream.
class HandDetector {
  public:
    virtual ~HandDetector() = default;
    // At most options.numHands hands, each in the standard order. Throws std::runtime_error
    // when the frame cannot be processed (the lens counts consecutive failures).
    virtual std::vector<HandLandmarks> detectForVideo(const VideoFrame& frame,
                                                      double timestampMs) = 0;
};

// Making a detector can fail at a stage the lens reports: "module" (the runner is not
// available), "wasm" (its runtime did not start), "model" (a model file missing, unreadable or
// empty), "engine" (the models could not be prepared to run).
struct DetectorFailure {
    std::string stage;
    SensorError error;
};
using DetectorOrFailure = std::variant<std::unique_ptr<HandDetector>, DetectorFailure>;
using HandDetectorFactory = std::function<DetectorOrFailure(const HandDetectorOptions&)>;

}  // namespace tovu::engine::hand
