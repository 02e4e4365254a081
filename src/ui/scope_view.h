#pragma once
#include <QWidget>
#include <functional>
#include <span>
#include <vector>

#include "instrument/scope.h"

namespace tovu::ui {

// The signal trace under the aperture. Until the engine has an audio graph it draws the idle
// breathing line; afterwards the analyser's waveform.
class ScopeView : public QWidget {
    Q_OBJECT
  public:
    explicit ScopeView(QWidget* parent = nullptr);

    // Called every frame: repaints only when the trace moved, so an idle window stays idle.
    void refresh();

    // Page-clock milliseconds of the last frame.
    std::function<double()> lastMs;
    // The breath clock's value, 0 exhaled ... 1 inhaled.
    std::function<double()> breathValue;
    // The analyser's time-domain samples, empty while the engine has no graph.
    std::function<std::span<const float>()> waveform;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<instrument::ScopePoint> trace() const;

    std::vector<instrument::ScopePoint> painted_;
};

}  // namespace tovu::ui
