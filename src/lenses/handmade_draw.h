#pragma once
// HANDMADE's drawing, in its fixed order, from one frame's scene.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas2d.h"
#include "engine/hand/hand_follow.h"
#include "engine/hand/hand_protocol.h"
#include "engine/hand/hand_tutor.h"
#include "lenses/handmade_layout.h"

namespace tovu::lenses {

struct HandScene {
    const engine::hand::HandProtocol& protocol;
    const engine::hand::HandTutor& tutor;
    const std::vector<engine::hand::HandLandmarks>& hands;  // presentation hands, image space
    const std::optional<engine::hand::ReplayFrame>& replay;
    const std::optional<engine::hand::FollowFrame>& follow;
    const HandmadeLayout& layout;
    std::string_view status;
    std::string_view detail;
    std::string_view lamp;
    const std::vector<std::string>& breadcrumb;
    bool codexOpen;
    bool ghostOn;
    bool fullOn;
    bool failed;
    bool calibrating;
    double t;  // seconds, for slow visual motion
};

// The station's colour: APERTURE amber, SPACE copper, SPECTRUM sage, NODES ivory.
canvas::Colour stationColour(int station);

void drawHandmade(canvas::Canvas2D& ctx, double w, double h, const HandScene& scene);

}  // namespace tovu::lenses
