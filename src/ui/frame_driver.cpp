#include "ui/frame_driver.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "instrument/frame_loop.h"
#include "ui/main_window.h"

namespace tovu::ui {

FrameDriver::FrameDriver(instrument::FrameLoop& loop, MainWindow& window, QObject* parent)
    : QObject(parent), loop_(loop), window_(window) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameDriver::tick);
}

void FrameDriver::start() {
    const QScreen* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
    const double hz = screen && screen->refreshRate() >= 24 ? screen->refreshRate() : 60.0;
    timer_.setInterval(static_cast<int>(std::floor(1000.0 / hz)));
    clock_.start();
    timer_.start();
}

double FrameDriver::nowMs() const {
    return clock_.isValid() ? clock_.nsecsElapsed() / 1e6 : 0.0;
}

void FrameDriver::tick() {
    const double now = nowMs();
    loop_.frame(now, window_.drawable());
    if (afterFrame) afterFrame(now);
}

}  // namespace tovu::ui
