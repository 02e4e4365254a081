/*
 * Computes where each HANDMADE control sits for one aperture size and answers hit tests against
 * those boxes. `of` places the top tabs right to left from the right edge, stacks the GHOST
 * buttons under them, and lays the four strip boxes across the bottom. The hit tests read the
 * fields `of` filled in.
 */
#include "lenses/handmade_layout.h"

#include <algorithm>
#include <cmath>

#include "engine/hand/hand_grammar.h"

namespace tovu::lenses {

HandmadeLayout HandmadeLayout::of(double w, double h, double overlayTop) {
    HandmadeLayout l;
    const double tabsTop = 12;
    // Controls move down only as far as needed to clear the overlay. With overlayTop 40 the shift
    // is 28, so the tabs sit at y 40. With overlayTop 0 the shift is 0 and the tabs sit at y 12.
    l.shift = std::max(0.0, overlayTop - tabsTop);
    const double top = tabsTop + l.shift;
    // Each tab is placed 8 px left of its right neighbour. At w 800 the x values are codex 690,
    // tutor 596, full 514 and ghost 426.
    l.codex = {w - 110, top, 96, 22};
    l.tutor = {l.codex.x - 8 - 86, top, 86, 22};
    l.full = {l.tutor.x - 8 - 74, top, 74, 22};
    l.ghost = {l.full.x - 8 - 80, top, 80, 22};
    // The GHOST buttons stack 30 px apart below the tabs, starting 44 px left of the GHOST tab.
    l.replay = {l.ghost.x - 44, 42 + l.shift, 124, 22};
    l.follow = {l.replay.x, l.replay.y + 30, 124, 22};
    l.clearTrace = {l.replay.x, l.follow.y + 30, 124, 22};
    l.copyDiagnostic = {w / 2 - 75, 0.44 * h + 0.13 * std::min(w, h) + 84, 150, 22};
    l.homeX = 0.085 * w;
    l.homeY = 0.105 * h;
    // Once shifted, the breadcrumb starts right of the HOME mark's reach. It is kept at x 14 or
    // more.
    const double crumbX = l.shift > 0 ? std::max(14.0, l.homeX + HOME_REACH + 8) : 14;
    l.breadcrumb = {crumbX, 38 + l.shift, 280, 16};
    const bool narrow = w < 650;
    l.stationRadius = narrow ? 44 : 50;
    const double margin = narrow ? 12 : 24;
    const double gap = narrow ? 3 : 6;
    // Four boxes with three gaps share the width between the margins. At w 800 this gives (800 -
    // 48 - 18) / 4 = 183.5.
    const double boxW = (w - 2 * margin - 3 * gap) / 4;
    for (std::size_t i = 0; i < l.strip.size(); ++i)
        l.strip[i] = {margin + static_cast<double>(i) * (boxW + gap), h - 146, boxW, 24};
    return l;
}

int HandmadeLayout::stationCircleAt(double x, double y, double w, double h) const {
    for (std::size_t i = 0; i < engine::hand::STATIONS.size(); ++i) {
        const auto& s = engine::hand::STATIONS[i];
        // Station centres are fractions of w and h, so the caller's size matters. If circles
        // overlap, the lowest index wins.
        if (std::hypot(x - w * s.x, y - h * s.y) <= stationRadius) return static_cast<int>(i);
    }
    return -1;
}

int HandmadeLayout::stripAt(double x, double y) const {
    for (std::size_t i = 0; i < strip.size(); ++i) {
        if (strip[i].contains(x, y)) return static_cast<int>(i);
    }
    return -1;
}

bool HandmadeLayout::nearHome(double x, double y) const {
    return std::hypot(x - homeX, y - homeY) <= HOME_REACH;
}

}  // namespace tovu::lenses
