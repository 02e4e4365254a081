/*
 * Runs the HANDMADE lens: it routes host services to a sensor and protocol, drives them each
 * frame, and turns keys and pointer presses into station entries and overlay toggles. Each render
 * rebuilds the layout from size and overlay height, steps the sensor, and advances tutor, replay
 * and follow. It then builds a scene by reference and draws it. onPointer hit-tests the same
 * cached layout, so drawn controls and presses agree. Escape, the breadcrumb and the HOME mark
 * each undo one layer per press, in the fixed order backStep checks.
 */
#include "lenses/handmade_lens.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "lenses/handmade_draw.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

namespace hs = hand_status;
using engine::hand::Phase;
using engine::hand::STATIONS;

// Shift + 1 … 4 by key position: the digit, or what a US layout's Shift makes of it.
int shortcutStation(const KeyEvent& event) {
    // Shift plus a one-character key is required. "3" maps to station 2, and "@" maps to station
    // 1.
    if (!event.shift || event.key.size() != 1) return -1;
    constexpr std::string_view DIGITS = "1234";
    constexpr std::string_view SHIFTED = "!@#$";
    const auto digit = DIGITS.find(event.key[0]);
    if (digit != std::string_view::npos) return static_cast<int>(digit);
    const auto shifted = SHIFTED.find(event.key[0]);
    return shifted != std::string_view::npos ? static_cast<int>(shifted) : -1;
}

}  // namespace

HandmadeLens::HandmadeLens() : Lens(LENSES[HANDMADE_LENS]), sensor_(protocol_) {}

void HandmadeLens::bind(LensBindings& bindings) {
    services_ = bindings.hands;
    sensor_.setServices(services_);
    // Without services the protocol is never bound to sound or change notification.
    if (services_ == nullptr) return;
    protocol_.bind(services_->sound, [this] {
        // services_ is checked again at call time because a later bind may have set it to null.
        if (services_ != nullptr && services_->onChange) services_->onChange();
    });
}

void HandmadeLens::activate() {
    sensor_.activate();
}

bool HandmadeLens::fullScreen() const {
    // A services object, a fullScreen callback and a true answer from it are all required.
    return services_ != nullptr && services_->fullScreen && services_->fullScreen();
}

std::optional<std::string_view> HandmadeLens::instrumentContext() const {
    const auto* station = protocol_.station();
    if (station == nullptr) return std::nullopt;
    return station->id;
}

bool HandmadeLens::observingPerformance() const {
    return observePerformance_ || (services_ != nullptr && services_->observePerformance);
}

engine::hand::TrackingSnapshot HandmadeLens::trackingPerformance() const {
    return sensor_.clock().snapshot(sensor_.nowMs());
}

// ---- The frame ------------------------------------------------------------------------------

void HandmadeLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    width_ = w;
    height_ = h;
    // h is floored at 1 so a zero-height canvas gives aspect w rather than a division by zero.
    aspect_ = w / std::max(1.0, h);
    overlayTop_ = state.overlayTop;
    layout_ = HandmadeLayout::of(w, h, overlayTop_);
    const double now = sensor_.nowMs();
    sensor_.clock().noteRender(now);
    sensor_.step(aspect_);
    // The scene is built after advance(), so it carries this frame's replay_ and followFrame_.
    advance();
    // In observe mode the metrics line replaces the sensor's own detail text.
    footerDetail_ = observingPerformance() ? metricsLine() : sensor_.detail();
    const auto crumbs = breadcrumb();
    // The scene stores references: crumbs and footerDetail_ must stay alive until drawHandmade
    // returns.
    const HandScene scene{protocol_,        tutor_,           sensor_.presentation().sample(now),
                          replay_,          followFrame_,     layout_,
                          sensor_.status(), footerDetail_,    lampWord(),
                          crumbs,           codexOpen_,       ghostOn_,
                          fullScreen(),     sensor_.failed(), sensor_.calibrating(),
                          state.t};
    drawHandmade(ctx, w, h, scene);
}

void HandmadeLens::advance() {
    const double t = nowSeconds();
    tutor_.update(protocol_, t);
    replay_ = protocol_.driveReplay(t);
    followFrame_ = follow_.update(protocol_, t);
    // A reward is taken once and passed into the recorder, so it is developed a single time.
    if (const auto reward = follow_.takeReward()) protocol_.recorder().develop(*reward);
}

std::string HandmadeLens::metricsLine() const {
    const auto perf = trackingPerformance();
    char line[160];
    const std::string age =
        perf.resultAgeMs ? std::to_string(static_cast<long>(*perf.resultAgeMs)) : "--";
    // snprintf cuts the line at 159 characters rather than overrunning the buffer.
    std::snprintf(line, sizeof line,
                  "OBSERVE · RENDER %.0f FPS · SENSOR %.0f FPS · INFERENCE %.1f MS · AGE %s MS",
                  perf.renderFps, perf.sampleFps, perf.inferenceMs, age.c_str());
    return line;
}

std::string_view HandmadeLens::lampWord() const {
    const std::string& status = sensor_.status();
    // OBSERVING splits on whether the protocol has observed anything. Any unlisted status reads
    // OFF.
    if (status == hs::OBSERVING) return protocol_.observed().empty() ? "SEARCHING" : "TRACKING";
    if (status == hs::CALIBRATING) return "OPENING";
    if (status == hs::UNAVAILABLE) return "NO CAMERA";
    if (status == hs::CAMERA_CLOSED) return "CLOSED";
    return "OFF";
}

// ---- Breadcrumb and the back step -----------------------------------------------------------

std::vector<std::string> HandmadeLens::breadcrumb() const {
    std::vector<std::string> crumbs{"HANDMADE"};
    if (fullScreen()) crumbs.emplace_back("FULL");
    if (ghostOn_) crumbs.emplace_back("GHOST");
    if (tutor_.active()) crumbs.emplace_back("TUTOR");
    if (codexOpen_) crumbs.emplace_back("CODEX");
    // The station crumb comes last. When a finger is gripped, the label of that finger's station
    // is appended after " · ".
    if (const auto* station = protocol_.station()) {
        std::string entry(station->label);
        const int finger = protocol_.grippedFinger();
        if (finger >= 0) {
            entry += " · ";
            entry += STATIONS[static_cast<std::size_t>(engine::hand::stationForFinger(finger))]
                         .fingerLabel;
        }
        crumbs.push_back(std::move(entry));
    }
    return crumbs;
}

// Each call undoes the topmost layer: codex, tutor, replay, follow, ghost, full screen, then
// leaving play. It returns false when nothing is left to undo.
bool HandmadeLens::backStep() {
    if (codexOpen_) {
        codexOpen_ = false;
    } else if (tutor_.active()) {
        tutor_.stop();
    } else if (protocol_.recorder().isReplaying()) {
        protocol_.recorder().stopReplay();
    } else if (follow_.running()) {
        follow_.stop();
    } else if (ghostOn_) {
        ghostOn_ = false;
    } else if (fullScreen()) {
        // fullScreen() returning true means services_ is non-null here.
        services_->toggleFullScreen();
    } else if (protocol_.phase() == Phase::Playing) {
        protocol_.releaseHome();
    } else {
        return false;
    }
    return true;
}

void HandmadeLens::deactivate() {
    sensor_.deactivate();
    codexOpen_ = false;
    ghostOn_ = false;
    tutor_.stop();
    follow_.stop();
    protocol_.recorder().stopReplay();
    // The cached frames are dropped too, so no stale replay or follow frame is kept while
    // inactive.
    replay_.reset();
    followFrame_.reset();
}

// ---- Keys and pointer -----------------------------------------------------------------------

bool HandmadeLens::onKey(const KeyEvent& event) {
    // Escape is consumed only when a back step happened. Otherwise it returns false and goes back
    // to the caller.
    if (event.key == "Escape") return hasWayBack() && backStep();
    const int station = shortcutStation(event);
    if (station < 0) return false;
    enterDirect(station, "SHORTCUT");
    return true;
}

bool HandmadeLens::onPointer(PointerType type, double x, double y, double w, double h) {
    // Only presses act; moves and releases are reported as handled.
    if (type != PointerType::Down) return true;
    // If the size changed since the last render, the layout is rebuilt so hit tests match the new
    // size.
    if (w != width_ || h != height_) {
        width_ = w;
        height_ = h;
        layout_ = HandmadeLayout::of(w, h, overlayTop_);
    }
    // The diagnostic button is live only after a sensor failure and takes priority over every
    // other control.
    if (sensor_.failed() && layout_.copyDiagnostic.contains(x, y)) {
        copyDiagnostic();
        return true;
    }
    if (layout_.breadcrumb.contains(x, y) && hasWayBack()) {
        backStep();
        return true;
    }
    if (protocol_.phase() == Phase::Playing && layout_.nearHome(x, y)) {
        protocol_.releaseHome();
        return true;
    }
    if (pressControls(x, y)) return true;
    if (pressStation(x, y, w, h)) return true;
    // A press that hits nothing starts the sensor.
    activate();
    return true;
}

bool HandmadeLens::pressControls(double x, double y) {
    if (ghostOn_ && pressGhostButtons(x, y)) return true;
    if (pressTabs(x, y)) return true;
    // With the codex open, a press on anything other than a GHOST button or tab closes it and is
    // consumed.
    if (codexOpen_) {
        codexOpen_ = false;
        return true;
    }
    return false;
}

bool HandmadeLens::pressGhostButtons(double x, double y) {
    auto& recorder = protocol_.recorder();
    // Replay and follow need a last phrase, because both toggles dereference it.
    if (recorder.lastPhrase() != nullptr) {
        if (layout_.replay.contains(x, y)) {
            toggleReplay();
            return true;
        }
        if (layout_.follow.contains(x, y)) {
            toggleFollow();
            return true;
        }
    }
    // Clearing is offered only while there is a trace.
    if (!recorder.trace().empty() && layout_.clearTrace.contains(x, y)) {
        clearTrace();
        return true;
    }
    return false;
}

bool HandmadeLens::pressTabs(double x, double y) {
    if (layout_.ghost.contains(x, y)) {
        toggleGhost();
    } else if (layout_.full.contains(x, y)) {
        if (services_ != nullptr && services_->toggleFullScreen) services_->toggleFullScreen();
    } else if (layout_.tutor.contains(x, y)) {
        toggleTutor();
    } else if (layout_.codex.contains(x, y)) {
        codexOpen_ = !codexOpen_;
    } else {
        return false;
    }
    return true;
}

bool HandmadeLens::pressStation(double x, double y, double w, double h) {
    // At HOME the station circles are hit-tested, scaled by w and h. In any other phase the bottom
    // strip is used.
    const int station = protocol_.phase() == Phase::Home ? layout_.stationCircleAt(x, y, w, h)
                                                         : layout_.stripAt(x, y);
    if (station < 0) return false;
    enterDirect(station, "DIRECT");
    return true;
}

void HandmadeLens::enterDirect(int station, std::string_view via) {
    // Entering a station closes the codex and stops tutor, follow and replay, so no earlier
    // activity runs on.
    protocol_.enterStation(station, via);
    codexOpen_ = false;
    tutor_.stop();
    follow_.stop();
    protocol_.recorder().stopReplay();
    activate();
}

void HandmadeLens::toggleReplay() {
    // Replay and follow exclude each other: each toggle stops the other first.
    follow_.stop();
    auto& recorder = protocol_.recorder();
    if (recorder.isReplaying()) {
        recorder.stopReplay();
    } else {
        recorder.startReplay(*recorder.lastPhrase(), nowSeconds());
    }
}

void HandmadeLens::toggleFollow() {
    protocol_.recorder().stopReplay();
    if (follow_.running()) {
        follow_.stop();
        return;
    }
    follow_.start(*protocol_.recorder().lastPhrase(), nowSeconds());
    activate();
}

void HandmadeLens::clearTrace() {
    protocol_.recorder().clearTrace();
    // A segment mark is set at the clear time after the trace is emptied.
    protocol_.recorder().markSegment(nowSeconds());
    protocol_.setStatusLines("TRACE CLEARED", "INSCRIBED PHRASES AND MARKS REMAIN");
}

void HandmadeLens::toggleGhost() {
    ghostOn_ = !ghostOn_;
    if (ghostOn_) {
        codexOpen_ = false;
        activate();
    } else {
        // Turning GHOST off stops a replay; follow is left as it is.
        protocol_.recorder().stopReplay();
    }
}

void HandmadeLens::toggleTutor() {
    tutor_.toggle(nowSeconds());
    // Only starting the tutor closes the codex and activates the sensor.
    if (tutor_.active()) {
        codexOpen_ = false;
        activate();
    }
}

void HandmadeLens::copyDiagnostic() {
    const std::string report = sensor_.report();
    const bool copied =
        services_ != nullptr && services_->copyToClipboard && services_->copyToClipboard(report);
    if (copied) {
        sensor_.setDetail("DIAGNOSTIC COPIED - PASTE IT INTO YOUR REPORT");
        return;
    }
    std::cerr << report;
    sensor_.setDetail("CLIPBOARD REFUSED - THE REPORT IS IN THE CONSOLE");
}

}  // namespace tovu::lenses
