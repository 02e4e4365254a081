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

// Drives the frame loop from a timer paced at the display's refresh rate. The timer keeps
// running while the window is hidden or minimised (the clocks must advance, a listener still
// hears the breath and the chords move); only the drawing is skipped then.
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

  private:
    void tick();

    instrument::FrameLoop& loop_;
    MainWindow& window_;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace tovu::ui
