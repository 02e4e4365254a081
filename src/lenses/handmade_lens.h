#pragma once
// HANDMADE: the hands play the field. The lens owns the on-device hand sensor (through the
// services the instrument hands it), feeds the hand grammar, and draws the grammar's state:
// stations, the selected object, the hands as skeletons, marks, the relation bridge, the
// readouts, the codex, the tutor's ghost hand, the trace, replay and follow. It never draws
// the camera image. Every pointer press on the aperture is its own.
//
// Thread contract: interface thread only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hand/hand_follow.h"
#include "engine/hand/hand_protocol.h"
#include "engine/hand/hand_tutor.h"
#include "lenses/handmade_layout.h"
#include "lenses/handmade_sensor.h"
#include "lenses/handmade_services.h"
#include "lenses/lens.h"

namespace tovu::lenses {

class HandmadeLens final : public Lens {
  public:
    HandmadeLens();

    void bind(LensBindings& bindings) override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;
    void deactivate() override;
    bool onKey(const KeyEvent& event) override;
    bool onPointer(PointerType type, double x, double y, double w, double h) override;

    // Starts the sensor.
    void activate();
    // The selected station's id, none at HOME.
    std::optional<std::string_view> instrumentContext() const;
    engine::hand::TrackingSnapshot trackingPerformance() const;
    // The footer shows the sensing rates instead of the detail (also when the services ask).
    void setObservePerformance(bool on) { observePerformance_ = on; }
    bool observingPerformance() const;

    // The breadcrumb's entries; it has a way back with more than one.
    std::vector<std::string> breadcrumb() const;
    bool hasWayBack() const { return breadcrumb().size() > 1; }
    // Undoes the innermost thing that is on; false when nothing was.
    bool backStep();

    engine::hand::HandProtocol& protocol() { return protocol_; }
    const engine::hand::HandProtocol& protocol() const { return protocol_; }
    HandSensor& sensor() { return sensor_; }
    const HandSensor& sensor() const { return sensor_; }
    engine::hand::HandTutor& tutor() { return tutor_; }
    engine::hand::HandFollow& follow() { return follow_; }
    bool codexOpen() const { return codexOpen_; }
    bool ghostOn() const { return ghostOn_; }
    // The footer's second line as drawn last.
    const std::string& footerDetail() const { return footerDetail_; }

  private:
    double nowSeconds() const { return sensor_.nowMs() / 1000; }
    bool fullScreen() const;
    void advance();
    bool pressControls(double x, double y);
    bool pressGhostButtons(double x, double y);
    bool pressTabs(double x, double y);
    bool pressStation(double x, double y, double w, double h);
    void copyDiagnostic();
    void enterDirect(int station, std::string_view via);
    void toggleGhost();
    void toggleTutor();
    void toggleReplay();
    void toggleFollow();
    void clearTrace();
    std::string metricsLine() const;
    std::string_view lampWord() const;

    engine::hand::HandProtocol protocol_;
    HandSensor sensor_;
    engine::hand::HandTutor tutor_;
    engine::hand::HandFollow follow_;
    HandServices* services_ = nullptr;
    HandmadeLayout layout_;
    double width_ = 1, height_ = 1;
    double overlayTop_ = 0;
    double aspect_ = 1;
    bool observePerformance_ = false;
    bool codexOpen_ = false;
    bool ghostOn_ = false;
    std::optional<engine::hand::ReplayFrame> replay_;
    std::optional<engine::hand::FollowFrame> followFrame_;
    std::string footerDetail_;
};

}  // namespace tovu::lenses
