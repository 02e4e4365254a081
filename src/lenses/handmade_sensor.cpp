/*
 * Runs the hand sensor's activation as a stage machine (Idle, OpeningCamera, WaitingImage,
 * MakingDetector, Sensing) that step() moves forward on the interface thread. activate() opens the
 * camera without waiting; cameraOpened checks the track and sets an image deadline. waitForImage
 * takes the first frame and starts making the detector in the background, and collectDetector
 * picks up the result on a later step. sense and detect then run each paced frame through the
 * detector into the protocol and the presentation interpolator. The request counter stamps each
 * activation so that late callbacks from an abandoned one are ignored, and every failure goes
 * through fail().
 */
#include "lenses/handmade_sensor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <exception>

namespace tovu::lenses {
namespace {

namespace hs = hand_status;
using engine::hand::SensorError;

// The detail shown for any camera open error that is not a permission refusal.
constexpr std::string_view RETRY_CAMERA =
    "THE CAMERA DID NOT OPEN - CLOSE OTHER CAMERA APPS AND RETRY";

// Casts each char to unsigned char before toupper, because passing a negative char value to
// toupper is undefined.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// The report's fallback timestamp when the services offer no isoNow: UTC to the second with a Z
// suffix, which fits the 32-byte buffer with room to spare.
std::string isoUtcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// One row per detector failure stage; detectorFailed matches a DetectorFailure's stage against
// `stage` to choose the footer texts.
struct StageTexts {
    std::string_view stage;
    std::string_view status;
    std::string_view detail;
};
// What each stage of making the detector reports when it fails.
constexpr std::array<StageTexts, 4> DETECTOR_STAGES{{
    {"module", hs::MODULE_FAILED, "THE HAND ENGINE MODULE DID NOT LOAD - PRESS TO RETRY"},
    {"wasm", hs::RUNTIME_FAILED, "THE HAND ENGINE RUNTIME DID NOT START - PRESS TO RETRY"},
    {"model", hs::MODEL_FAILED, "THE HAND MODEL DID NOT LOAD - PRESS TO RETRY"},
    {"engine", hs::ENGINE_FAILED, "THE HAND MODELS COULD NOT BE PREPARED TO RUN - PRESS TO RETRY"},
}};

}  // namespace

// The three live statuses are ruled out first, and any other status counts as failed when it
// contains one of the four words. For example, "CAMERA STREAM FAILED · ABORTERROR" and UNAVAILABLE
// are both failed, while a status that contains none of the words is not.
bool isFailedStatus(std::string_view status) {
    if (status == hs::IDLE || status == hs::CALIBRATING || status == hs::OBSERVING) return false;
    for (const std::string_view word : {"FAILED", "CLOSED", "ENDED", "UNAVAILABLE"}) {
        if (status.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// Starts IDLE with the same prompt that deactivate restores.
HandSensor::HandSensor(engine::hand::HandProtocol& protocol)
    : protocol_(protocol),
      status_(hs::IDLE),
      detail_("PRESS INSIDE THE APERTURE TO OPEN THE LOCAL HAND SENSOR") {
    hands_.reserve(2);
}

// Joins the sensor's own making thread, because destroying a joinable std::thread terminates the
// program. Jobs handed to the services' runner are not joined; they hold only their own
// PendingDetector and a copy of the factory.
HandSensor::~HandSensor() {
    releaseCamera();
    if (maker_.joinable()) maker_.join();
}

double HandSensor::nowMs() const {
    if (services_ != nullptr && services_->nowMs) return services_->nowMs();
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Bumps request_ first, so any callback still owed to an earlier activation becomes stale. With no
// camera, the status becomes UNAVAILABLE, which isFailedStatus counts as a failure, and camera_
// stays unset.
void HandSensor::activate() {
    if (active_ || calibrating()) return;
    ++request_;
    diagnostics_.begin(nowMs());
    engine::hand::HandCamera* camera = services_ != nullptr ? services_->camera : nullptr;
    if (camera == nullptr || !camera->available()) {
        diagnostics_.fail(nowMs(), "MEDIA DEVICES AVAILABLE",
                          {"NotSupportedError", "no camera service on this machine"});
        status_ = hs::UNAVAILABLE;
        detail_ = "THIS MACHINE OFFERS NO ON-DEVICE CAMERA";
        return;
    }
    status_ = hs::CALIBRATING;
    detail_ = "LOADING HAND GRAMMAR V2 - CAMERA REMAINS LOCAL";
    stage_ = Stage::OpeningCamera;
    camera_ = camera;
    // The callback compares the captured request with request_ when it runs; if a deactivate or
    // newer activate bumped it meanwhile, the camera that just opened is closed straight away.
    const int request = request_;
    camera->open(engine::hand::CameraRequest{},
                 [this, camera, request](std::optional<SensorError> error) {
                     if (request != request_) {
                         camera->close();  // an abandoned activation keeps nothing open
                         return;
                     }
                     cameraOpened(request, std::move(error));
                 });
}

// Permission refusals map to CAMERA CLOSED. Any other error builds its status from the upper-cased
// name, so "AbortError" becomes "CAMERA STREAM FAILED · ABORTERROR".
void HandSensor::cameraOpened(int request, std::optional<SensorError> error) {
    if (error) {
        if (error->name == "NotAllowedError" || error->name == "PermissionDeniedError") {
            fail("camera", *error, hs::CAMERA_CLOSED,
                 "PERMISSION WAS NOT GIVEN - PRESS TO TRY AGAIN");
        } else {
            fail("camera", *error, "CAMERA STREAM FAILED · " + upper(error->name), RETRY_CAMERA);
        }
        return;
    }
    diagnostics_.ok(nowMs(), "CAMERA STREAM OPEN");
    // The stream can open with its track already ended, so liveness is checked before onEnded is
    // installed.
    if (!camera_->live()) {
        fail("track", {"InvalidStateError", "the video track was not live after opening"},
             hs::TRACK_ENDED, "THE CAMERA STOPPED IMMEDIATELY - PRESS TO RETRY");
        return;
    }
    camera_->onEnded = [this, request] { trackEnded(request); };
    stage_ = Stage::WaitingImage;
    // Opened at 1000 ms, the deadline is 9000 ms; the first step at or after 9000 ms without a
    // usable frame fails.
    imageDeadline_ = nowMs() + METADATA_TIMEOUT_MS;
}

void HandSensor::trackEnded(int request) {
    // Ignored when the request is stale or the sensor is already Idle, for example after fail()
    // has released the camera.
    if (request != request_ || (stage_ == Stage::Idle)) return;
    fail("track", {"TrackEnded", "the video track ended"}, hs::TRACK_ENDED,
         "THE CAMERA WAS TAKEN AWAY - PRESS TO RETRY");
}

// collectDetector runs first, so a making that finished since the last step can switch to Sensing
// and sense in the same step. waitForImage can also reach Sensing directly when it reuses a
// detector.
void HandSensor::step(double aspect) {
    collectDetector();
    if (stage_ == Stage::WaitingImage) waitForImage();
    if (stage_ == Stage::Sensing) sense(aspect);
}

// A frame with a zero width or height counts as not yet arrived; the camera is polled on every
// step until the deadline.
void HandSensor::waitForImage() {
    auto frame = camera_->takeFrame();
    if (frame && frame->width > 0 && frame->height > 0) {
        diagnostics_.ok(
            nowMs(), "VIDEO METADATA",
            {{"width", std::to_string(frame->width)}, {"height", std::to_string(frame->height)}});
        firstImage_ = std::move(frame);
        makeDetector();
        return;
    }
    if (nowMs() >= imageDeadline_) {
        fail("video-metadata", {"TimeoutError", "no camera image within 8000 ms"},
             hs::METADATA_FAILED, "THE CAMERA IMAGE NEVER ARRIVED - PRESS TO RETRY");
    }
}

// A detector kept from an earlier activation goes straight to sensing, without the READY
// diagnostic. The immediate collectDetector lets a runner that does the job at once finish within
// this same step.
void HandSensor::makeDetector() {
    if (detector_ != nullptr) {
        startSensing();
        return;
    }
    if (services_ == nullptr || !services_->detectorFactory) {
        fail("module", {"NotFoundError", "no hand detector is installed in this program"},
             hs::MODULE_FAILED, DETECTOR_STAGES[0].detail);
        return;
    }
    stage_ = Stage::MakingDetector;
    // Once per run: an earlier activation's making that is still under way is waited for.
    if (pending_ == nullptr) startMaking();
    collectDetector();
}

// The job captures the shared PendingDetector and a copy of the factory, not the sensor. A thrown
// exception becomes an "engine" failure, and the result is written under the same lock that
// collectDetector reads under.
void HandSensor::startMaking() {
    auto pending = std::make_shared<PendingDetector>();
    pending_ = pending;
    auto job = [pending, factory = services_->detectorFactory] {
        engine::hand::DetectorOrFailure made;
        try {
            made = factory(engine::hand::HandDetectorOptions{});
        } catch (const std::exception& error) {
            made = engine::hand::DetectorFailure{"engine", {"EngineError", error.what()}};
        }
        const std::lock_guard guard(pending->lock);
        pending->made = std::move(made);
    };
    if (services_->runInBackground) {
        services_->runInBackground(std::move(job));
        return;
    }
    // Assigning a new thread to a joinable std::thread terminates the program, so the previous
    // maker is joined first.
    if (maker_.joinable()) maker_.join();
    maker_ = std::thread(std::move(job));
}

// Takes a finished making. The detector is kept even when its activation was abandoned (the
// next one reuses it); only the current activation starts sensing or fails.
void HandSensor::collectDetector() {
    if (pending_ == nullptr) return;
    std::optional<engine::hand::DetectorOrFailure> made;
    {
        const std::lock_guard guard(pending_->lock);
        made = std::move(pending_->made);
    }
    // No result yet: pending_ stays set and the next step looks again.
    if (!made) return;
    // Cleared before the result is handled, so makingDetector() reports false from here on and a
    // later activation starts a fresh making if it needs one.
    pending_.reset();
    if (maker_.joinable()) maker_.join();
    if (auto* failure = std::get_if<engine::hand::DetectorFailure>(&*made)) {
        // A failure is reported only while the current activation is waiting for it; otherwise it
        // is dropped, and detector_ stays null.
        if (stage_ == Stage::MakingDetector) detectorFailed(*failure);
        return;
    }
    detector_ = std::move(std::get<std::unique_ptr<engine::hand::HandDetector>>(*made));
    if (stage_ != Stage::MakingDetector) return;
    diagnostics_.ok(nowMs(), "HAND DETECTOR READY");
    startSensing();
}

// An unknown stage falls back to the first row ("module"). A factory exception arrives as "engine"
// and shows HAND ENGINE FAILED.
void HandSensor::detectorFailed(const engine::hand::DetectorFailure& failure) {
    const auto* texts = &DETECTOR_STAGES[0];
    for (const auto& t : DETECTOR_STAGES) {
        if (t.stage == failure.stage) texts = &t;
    }
    fail(texts->stage, failure.error, texts->status, texts->detail);
}

// Resets the failure count, the pacing clock and the one-time FIRST INFERENCE and FIRST HAND flags
// for each new sensing run.
void HandSensor::startSensing() {
    active_ = true;
    stage_ = Stage::Sensing;
    failures_ = 0;
    sawInference_ = sawHand_ = false;
    clock_.reset();
    status_ = hs::OBSERVING;
    detail_ = "ONE OBJECT MOVES - PITCH ONLY IN NODES - FIST HOLDS";
    diagnostics_.ok(nowMs(), "SENSING STARTED");
}

// A track that stopped being live is handled as ended for the current request, so it fails and
// releases the camera.
void HandSensor::sense(double aspect) {
    if (!camera_->live()) {
        trackEnded(request_);
        return;
    }
    // The first image waited while the detector was made; a newer frame replaces it.
    std::optional<engine::hand::VideoFrame> frame = camera_->takeFrame();
    // The held first image is used only when no newer frame is waiting, and is dropped either way,
    // so it is used at most once.
    if (!frame) frame = std::move(firstImage_);
    firstImage_.reset();
    if (!frame) return;
    // Frames the tracking clock declines are simply dropped.
    if (!clock_.shouldSample(nowMs(), frame->timeMs)) return;
    detect(*frame, aspect);
}

// failures_ counts consecutive exceptions: 29 throws and then a success brings it back to 0, and
// the 30th throw in a row fails the activation. A throw leaves hands_ and the protocol as they
// were.
void HandSensor::detect(const engine::hand::VideoFrame& frame, double aspect) {
    const double started = nowMs();
    try {
        hands_ = detector_->detectForVideo(frame, frame.timeMs);
        failures_ = 0;
        if (!sawInference_) diagnostics_.ok(nowMs(), "FIRST INFERENCE");
        sawInference_ = true;
        if (!hands_.empty() && !sawHand_) diagnostics_.ok(nowMs(), "FIRST HAND");
        sawHand_ = sawHand_ || !hands_.empty();
        // The protocol takes the raw detector order; hands_ is then rebuilt from
        // protocol_.observed() before going to the interpolator.
        protocol_.ingest(hands_, nowMs(), aspect);
        // The grammar's own order (by mirrored x) so a drawn skeleton keeps its hand.
        hands_.clear();
        for (const auto& hand : protocol_.observed()) hands_.push_back(hand.lm);
        presentation_.push(hands_, nowMs());
    } catch (const std::exception& error) {
        if (++failures_ >= MAX_FAILED_DETECTIONS) {
            fail("inference", {"InferenceError", error.what()}, hs::INFERENCE_FAILED,
                 "THE HAND ENGINE KEEPS REFUSING FRAMES - PRESS TO RETRY");
            return;
        }
    }
    // Inference time is noted even after a tolerated throw, but not after the throw that fails the
    // activation.
    const double finished = nowMs();
    clock_.noteInference(finished - started, finished);
}

// Setting the stage to Idle makes later trackEnded calls and detector results for this activation
// no-ops. request_ is not bumped, so a making still under way is collected later and its detector
// kept.
void HandSensor::fail(std::string_view stage, const SensorError& error, std::string_view status,
                      std::string_view detail) {
    diagnostics_.fail(nowMs(), stage, error);
    active_ = false;
    stage_ = Stage::Idle;
    status_ = std::string(status);
    detail_ = std::string(detail);
    releaseCamera();
}

// Bumping request_ makes a camera open still in flight close when it arrives. The interpolator and
// the protocol's presence are reset so no stale hands remain; a detector being made is not
// cancelled.
void HandSensor::deactivate() {
    ++request_;
    active_ = false;
    stage_ = Stage::Idle;
    status_ = hs::IDLE;
    detail_ = "PRESS INSIDE THE APERTURE TO OPEN THE LOCAL HAND SENSOR";
    releaseCamera();
    presentation_.reset();
    protocol_.resetPresence();
}

// onEnded is cleared before close(), so no end notification reaches trackEnded after release.
void HandSensor::releaseCamera() {
    firstImage_.reset();
    if (camera_ == nullptr) return;
    camera_->onEnded = nullptr;
    camera_->close();
    camera_ = nullptr;
}

// Falls back to the built-in engine name, an empty platform and the system UTC clock when no
// services are set.
std::string HandSensor::report() const {
    engine::hand::ReportContext context;
    context.engine = services_ != nullptr ? services_->engineDescription : "tovu hand sensor";
    context.platform = services_ != nullptr ? services_->platform : "";
    context.takenIso =
        services_ != nullptr && services_->isoNow ? services_->isoNow() : isoUtcNow();
    context.status = status_;
    return diagnostics_.report(context);
}

}  // namespace tovu::lenses
