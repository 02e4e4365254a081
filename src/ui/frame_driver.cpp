#include "ui/frame_driver.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "instrument/frame_loop.h"
#include "ui/main_window.h"

namespace tovu::ui {

namespace {
// Below this a reported refresh rate is not a display's (an offscreen or virtual screen).
constexpr double LOWEST_REFRESH_HZ = 24;
constexpr double DEFAULT_REFRESH_HZ = 60;
}  // namespace

FrameDriver::FrameDriver(instrument::FrameLoop& loop, MainWindow& window, QObject* parent)
    : QObject(parent), loop_(loop), window_(window) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &FrameDriver::tick);
}

void FrameDriver::start() {
    followScreen();
    if (QWindow* handle = window_.windowHandle())
        connect(handle, &QWindow::screenChanged, this, &FrameDriver::followScreen);
    clock_.start();
    dueMs_ = 0;
    scheduleNext();
}

void FrameDriver::followScreen() {
    const QScreen* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
    const double hz = screen && screen->refreshRate() >= LOWEST_REFRESH_HZ ? screen->refreshRate()
                                                                           : DEFAULT_REFRESH_HZ;
    periodMs_ = 1000.0 / hz;
}

// The next frame is due one period after this one was; a frame that came late does not make
// the ones after it late (nor crowd them: a frame more than a period late starts afresh).
void FrameDriver::scheduleNext() {
    const double now = nowMs();
    dueMs_ = now - dueMs_ > periodMs_ ? now + periodMs_ : dueMs_ + periodMs_;
    timer_.start(std::max(0, static_cast<int>(std::ceil(dueMs_ - now))));
}

double FrameDriver::nowMs() const {
    return clock_.isValid() ? clock_.nsecsElapsed() / 1e6 : 0.0;
}

void FrameDriver::tick() {
    scheduleNext();
    const double now = nowMs();
    const bool drawable = window_.drawable();
    // Away from the screen nothing is painted at all: neither the lenses nor the shell's
    // breathing and clock, which would otherwise repaint a window nobody sees (minimised
    // without a window manager, a window stays mapped). The window system's own requests to
    // paint still come through, and the whole window is repainted on its return.
    if (window_.updatesEnabled() != drawable) window_.setUpdatesEnabled(drawable);
    loop_.frame(now, drawable);
    if (afterFrame) afterFrame(now);
}

}  // namespace tovu::ui
