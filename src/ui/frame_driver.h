#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace tovu::instrument {
class FrameLoop;
}

namespace tovu::ui {

class MainWindow;

// Drives the frame loop at the display's refresh rate: each frame is due a whole refresh period
// after the last one was due, on the display's own rate (60 Hz where it reports none), so the
// frames come at that rate on average however the timer rounds its milliseconds. The timer
// keeps running while the window is hidden or minimised (the clocks must advance, a listener
// still hears the breath and the chords move); only the drawing is skipped then, and the window
// paints nothing.
class FrameDriver : public QObject {
    Q_OBJECT
  public:
    FrameDriver(instrument::FrameLoop& loop, MainWindow& window, QObject* parent = nullptr);
    void start();
    // Milliseconds since the page clock started (monotonic).
    double nowMs() const;

    // Runs after the instrument's frame, every frame, with the same page-clock time (the
    // Player shell's clock and breathing loop follow the instrument's frame).
    std::function<void(double nowMs)> afterFrame;

    // Milliseconds between frames: one refresh period of the window's screen.
    double periodMs() const { return periodMs_; }

  private:
    void tick();
    void followScreen();
    void scheduleNext();

    instrument::FrameLoop& loop_;
    MainWindow& window_;
    QTimer timer_;
    QElapsedTimer clock_;
    double periodMs_ = 1000.0 / 60;
    double dueMs_ = 0;  // when the next frame is due, on the page clock
};

}  // namespace tovu::ui
