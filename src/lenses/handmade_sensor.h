#pragma once
// The HANDMADE lens's hand sensor: the activation (camera, first image, detector) as a stage
// machine with an honest status for every stage that can fail, and the sensing step that runs
// the detector on the interface thread, paced by the tracking clock, and feeds the grammar.
// Camera frames are never stored beyond the one being processed.
//
// Thread contract: interface thread only (the camera delivers its callbacks there). The one
// exception is making the detector, which runs in the background (the services' runner or a
// thread of the sensor's own) and is collected by a later step.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/hand/hand_diagnostics.h"
#include "engine/hand/hand_interpolator.h"
#include "engine/hand/hand_protocol.h"
#include "engine/hand/hand_tracking_clock.h"
#include "lenses/handmade_services.h"

namespace tovu::lenses {

// The statuses the footer shows.
namespace hand_status {
inline constexpr std::string_view IDLE = "IDLE";
inline constexpr std::string_view UNAVAILABLE = "UNAVAILABLE";
inline constexpr std::string_view CALIBRATING = "CALIBRATING";
inline constexpr std::string_view OBSERVING = "OBSERVING";
inline constexpr std::string_view CAMERA_CLOSED = "CAMERA CLOSED";
inline constexpr std::string_view TRACK_ENDED = "CAMERA TRACK ENDED";
inline constexpr std::string_view METADATA_FAILED = "VIDEO METADATA FAILED";
inline constexpr std::string_view MODULE_FAILED = "HAND MODULE FAILED";
inline constexpr std::string_view RUNTIME_FAILED = "HAND RUNTIME FAILED";
inline constexpr std::string_view MODEL_FAILED = "MODEL LOAD FAILED";
inline constexpr std::string_view ENGINE_FAILED = "HAND ENGINE FAILED";
inline constexpr std::string_view INFERENCE_FAILED = "INFERENCE FAILED";
}  // namespace hand_status

inline constexpr double METADATA_TIMEOUT_MS = 8000;
inline constexpr int MAX_FAILED_DETECTIONS = 30;

// A status other than IDLE, CALIBRATING and OBSERVING naming a failure.
bool isFailedStatus(std::string_view status);

class HandSensor {
  public:
    explicit HandSensor(engine::hand::HandProtocol& protocol);
    ~HandSensor();
    HandSensor(const HandSensor&) = delete;
    HandSensor& operator=(const HandSensor&) = delete;

    // May be null (every service absent).
    void setServices(HandServices* services) { services_ = services; }
    // Starts the sensor (ignored while active or calibrating).
    void activate();
    // Stops everything, releases the camera, abandons a pending activation; IDLE.
    void deactivate();
    // One step of the activation or of sensing, at the services' clock.
    void step(double aspect);

    bool active() const { return active_; }
    bool calibrating() const { return status_ == hand_status::CALIBRATING; }
    const std::string& status() const { return status_; }
    const std::string& detail() const { return detail_; }
    void setDetail(std::string detail) { detail_ = std::move(detail); }
    bool failed() const { return isFailedStatus(status_); }

    double nowMs() const;
    engine::hand::HandTrackingClock& clock() { return clock_; }
    const engine::hand::HandTrackingClock& clock() const { return clock_; }
    engine::hand::HandLandmarkInterpolator& presentation() { return presentation_; }
    const engine::hand::HandDiagnostics& diagnostics() const { return diagnostics_; }
    engine::hand::HandDiagnostics& diagnostics() { return diagnostics_; }
    // The diagnostic report of the current activation.
    std::string report() const;
    // Whether a detector was made (later activations reuse it).
    bool hasDetector() const { return detector_ != nullptr; }
    // Whether a detector is being made in the background.
    bool makingDetector() const { return pending_ != nullptr; }

  private:
    enum class Stage { Idle, OpeningCamera, WaitingImage, MakingDetector, Sensing };
    // What the background making hands back; the making keeps it alive even when the sensor
    // has moved on.
    struct PendingDetector {
        std::mutex lock;
        std::optional<engine::hand::DetectorOrFailure> made;
    };

    void cameraOpened(int request, std::optional<engine::hand::SensorError> error);
    void waitForImage();
    void makeDetector();
    void startMaking();
    void collectDetector();
    void detectorFailed(const engine::hand::DetectorFailure& failure);
    void startSensing();
    void sense(double aspect);
    void detect(const engine::hand::VideoFrame& frame, double aspect);
    void fail(std::string_view stage, const engine::hand::SensorError& error,
              std::string_view status, std::string_view detail);
    void trackEnded(int request);
    void releaseCamera();

    engine::hand::HandProtocol& protocol_;
    HandServices* services_ = nullptr;
    engine::hand::HandCamera* camera_ = nullptr;  // the camera this activation opened
    std::unique_ptr<engine::hand::HandDetector> detector_;
    std::shared_ptr<PendingDetector> pending_;
    std::thread maker_;  // the sensor's own making thread, when the services offer no runner
    engine::hand::HandTrackingClock clock_;
    engine::hand::HandLandmarkInterpolator presentation_;
    engine::hand::HandDiagnostics diagnostics_;
    Stage stage_ = Stage::Idle;
    bool active_ = false;
    int request_ = 0;
    double imageDeadline_ = 0;
    std::optional<engine::hand::VideoFrame> firstImage_;
    int failures_ = 0;
    bool sawInference_ = false, sawHand_ = false;
    std::vector<engine::hand::HandLandmarks> hands_;
    std::string status_;
    std::string detail_;
};

}  // namespace tovu::lenses
