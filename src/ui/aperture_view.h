#pragma once
// The aperture: the widget that shows the composited lens layers and feeds the pointer back
// to the instrument. It owns no lens; the instrument module owns the Aperture (lenses and
// layers) and tells the view which layers to show after each frame.
//
// Thread contract: interface thread only.
#include <QWidget>
#include <functional>

#include "lenses/aperture.h"

namespace tovu::ui {

class ApertureView : public QWidget {
    Q_OBJECT
  public:
    explicit ApertureView(lenses::Aperture& aperture, QWidget* parent = nullptr);

    // After a frame's rendering: show `active` at opacity fade over `previous` at 1 − fade
    // (previous −1 or fade 1: the active layer alone). Schedules a repaint.
    void present(int active, int previous, double fade);

    // Pointer events in aperture CSS pixels: a press forwards `down` and at once `move`,
    // moves with a button held forward `move`, a release forwards `up`.
    std::function<void(lenses::PointerType type, double x, double y)> onPointer;
    // Called after every resize of the layers (the new CSS size is the aperture's geometry).
    std::function<void()> onResized;

    // Fits the layers to the widget's current size and device pixel ratio, clearing them.
    void fitLayers();

    int active() const { return active_; }
    int previous() const { return previous_; }
    double fade() const { return fade_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void forward(lenses::PointerType type, const QPointF& at);

    lenses::Aperture& aperture_;
    int active_ = 0;
    int previous_ = -1;
    double fade_ = 1;
};

}  // namespace tovu::ui
