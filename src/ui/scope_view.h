#pragma once
#include <QWidget>
#include <functional>
#include <span>

namespace tovu::ui {

// The signal trace under the aperture. Until the engine has an audio graph it draws the idle
// breathing line; afterwards the analyser's waveform.
class ScopeView : public QWidget {
    Q_OBJECT
public:
    explicit ScopeView(QWidget* parent = nullptr);

    // Page-clock milliseconds of the last frame.
    std::function<double()> lastMs;
    // The breath clock's value, 0 exhaled ... 1 inhaled.
    std::function<double()> breathValue;
    // The analyser's time-domain samples, empty while the engine has no graph.
    std::function<std::span<const float>()> waveform;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovu::ui
