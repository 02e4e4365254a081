#pragma once
// Where HANDMADE's controls sit on the aperture (CSS pixels), so drawing and pointer presses
// agree.
#include <array>

namespace tovu::lenses {

struct HandBox {
    double x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const {
        return px >= x && px <= x + w && py >= y && py <= y + h;
    }
};

struct HandmadeLayout {
    HandBox codex, tutor, full, ghost;
    HandBox replay, follow, clearTrace;
    HandBox copyDiagnostic;
    HandBox breadcrumb;
    double stationRadius = 50;
    std::array<HandBox, 4> strip{};  // while playing
    double homeX = 0, homeY = 0;     // the HOME mark
    static constexpr double HOME_REACH = 30;

    static HandmadeLayout of(double w, double h);
    // The station whose circle (at HOME) holds the point, −1 for none.
    int stationCircleAt(double x, double y, double w, double h) const;
    // The strip box (while playing) holding the point, −1 for none.
    int stripAt(double x, double y) const;
    bool nearHome(double x, double y) const;
};

}  // namespace tovu::lenses
