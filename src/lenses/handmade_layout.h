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

    // How far the top controls moved down to clear a host's overlays (0 without any).
    double shift = 0;

    // `overlayTop`: where a host's own controls over the aperture end (0 when none). The tabs,
    // the GHOST buttons and the breadcrumb move below them; the breadcrumb then also steps
    // right of the HOME mark, which stays where the hand finds it.
    static HandmadeLayout of(double w, double h, double overlayTop = 0);
    // The station whose circle (at HOME) holds the point, −1 for none.
    int stationCircleAt(double x, double y, double w, double h) const;
    // The strip box (while playing) holding the point, −1 for none.
    int stripAt(double x, double y) const;
    bool nearHome(double x, double y) const;
};

}  // namespace tovu::lenses
