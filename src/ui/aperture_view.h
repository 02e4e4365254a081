#pragma once
// The aperture: the widget that shows the composited lens layers and feeds the pointer back
// to the instrument. It owns no lens; the instrument module owns the Aperture (lenses and
// layers) and tells the view which layers to show after each frame.
//
// Thread contract: interface thread only.
#include <QImage>
#include <QWidget>
#include <functional>

#include "canvas/climate_look.h"
#include "lenses/aperture.h"

class QPainter;

namespace tovu::ui {

// How a climate dresses the composited lenses: the lens canvas's saturation and contrast
// filters, a wash laid on in the `color` blend and a dot grain in `soft-light`. The default
// look changes nothing and costs nothing.
struct ApertureLook {
    double saturation = 1;
    double contrast = 1;
    // Paints the wash over the aperture's CSS rectangle (the painter already scaled to the
    // backing store), its opacity included. Empty: no wash.
    std::function<void(QPainter& painter, const QRectF& rect)> paintTint;
    // The opacity of the white grain dots. 0: no grain.
    double grainAlpha = 0;
};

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
    // The height the host's overlays cover at the top, as the widget that places them says.
    std::function<void(int pixels)> onOverlayTop;

    // Fits the layers to the widget's current size and device pixel ratio, clearing them.
    void fitLayers();

    // Replaces the look; the wash is repainted at the next frame.
    void setLook(ApertureLook look);
    const ApertureLook& look() const { return look_; }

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
    bool plainLook() const;
    // The frame as shown: the composite dressed in the look, in composite_.
    const QImage& dressedFrame();
    void refreshTint();

    lenses::Aperture& aperture_;
    int active_ = 0;
    int previous_ = -1;
    double fade_ = 1;
    ApertureLook look_;
    QImage composite_;  // backing-store size
    QImage tint_;       // backing-store size, premultiplied; null when the look has no wash
    bool tintDirty_ = true;
    // What the look's pass saw last frame, so it redresses only what the lens changed.
    canvas::LookMemory lookMemory_;
};

}  // namespace tovu::ui
