#include "ui/aperture_view.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace tovu::ui {
namespace {

QColor voidColour() {
    return QColor::fromRgb(lenses::VOID_COLOUR.r, lenses::VOID_COLOUR.g, lenses::VOID_COLOUR.b);
}

}  // namespace

ApertureView::ApertureView(lenses::Aperture& aperture, QWidget* parent)
    : QWidget(parent), aperture_(aperture) {
    setObjectName("aperture");
    // Every pixel is painted each frame; the system need not clear behind us.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

void ApertureView::present(int active, int previous, double fade) {
    active_ = active;
    previous_ = previous;
    fade_ = std::clamp(fade, 0.0, 1.0);
    update();
}

void ApertureView::fitLayers() {
    aperture_.resize(width(), height(), devicePixelRatioF());
    if (onResized) onResized();
    update();
}

void ApertureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitLayers();
}

void ApertureView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Moving to a screen of another pixel density changes the backing store.
    if (event->type() == QEvent::ScreenChangeInternal) fitLayers();
}

void ApertureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), voidColour());
    const auto& g = aperture_.geometry();
    const QRectF target(0, 0, g.width, g.height);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int count = static_cast<int>(aperture_.size());
    auto valid = [count](int i) { return i >= 0 && i < count; };
    if (fade_ < 1 && valid(previous_) && previous_ != active_) {
        painter.setOpacity(1 - fade_);
        painter.drawImage(target, aperture_.layer(previous_).image());
    }
    if (valid(active_)) {
        painter.setOpacity(fade_);
        painter.drawImage(target, aperture_.layer(active_).image());
    }
}

void ApertureView::forward(lenses::PointerType type, const QPointF& at) {
    if (onPointer) onPointer(type, at.x(), at.y());
}

void ApertureView::mousePressEvent(QMouseEvent* event) {
    // A press already shapes: down and a first move at the same point.
    forward(lenses::PointerType::Down, event->position());
    forward(lenses::PointerType::Move, event->position());
    event->accept();
}

void ApertureView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton) forward(lenses::PointerType::Move, event->position());
    event->accept();
}

void ApertureView::mouseReleaseEvent(QMouseEvent* event) {
    forward(lenses::PointerType::Up, event->position());
    event->accept();
}

}  // namespace tovu::ui
