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

// Layers, the composite and the wash are all 32-bit 0xAARRGGBB images (premultiplied or
// opaque), which is what the look's pass reads.
canvas::raster::Pixels pixelsOf(const QImage& image) {
    auto* bits = reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(image.constBits()));
    return {bits, image.width(), image.height(),
            static_cast<std::ptrdiff_t>(image.bytesPerLine() / 4)};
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
    tintDirty_ = true;
    if (onResized) onResized();
    update();
}

void ApertureView::setLook(ApertureLook look) {
    look_ = std::move(look);
    tintDirty_ = true;
    update();
}

bool ApertureView::plainLook() const {
    return look_.saturation == 1 && look_.contrast == 1 && !look_.paintTint &&
           look_.grainAlpha <= 0;
}

void ApertureView::refreshTint() {
    tintDirty_ = false;
    lookMemory_.forget();
    const auto& g = aperture_.geometry();
    if (!look_.paintTint) {
        tint_ = QImage();
        return;
    }
    tint_ = QImage(g.backingWidth(), g.backingHeight(), QImage::Format_ARGB32_Premultiplied);
    tint_.fill(Qt::transparent);
    QPainter painter(&tint_);
    painter.scale(g.dpr, g.dpr);
    look_.paintTint(painter, QRectF(0, 0, g.width, g.height));
}

const QImage& ApertureView::dressedFrame() {
    const auto& g = aperture_.geometry();
    const QSize backing(g.backingWidth(), g.backingHeight());
    if (composite_.size() != backing) {
        composite_ = QImage(backing, QImage::Format_ARGB32_Premultiplied);
        lookMemory_.forget();
    }
    if (tintDirty_ || (!tint_.isNull() && tint_.size() != backing)) refreshTint();

    const int count = static_cast<int>(aperture_.size());
    auto valid = [count](int i) { return i >= 0 && i < count; };
    const bool fading = fade_ < 1 && valid(previous_) && previous_ != active_;
    canvas::raster::Pixels source = pixelsOf(composite_);
    if (!fading && fade_ >= 1 && valid(active_) &&
        aperture_.layer(active_).image().size() == backing) {
        // Steady: the layer is opaque (it starts from the void), so it is the composite.
        source = pixelsOf(aperture_.layer(active_).image());
    } else {
        QPainter painter(&composite_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(composite_.rect(), voidColour());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (fading) {
            painter.setOpacity(1 - fade_);
            const QImage& layer = aperture_.layer(previous_).image();
            painter.drawImage(QRectF(composite_.rect()), layer, QRectF(layer.rect()));
        }
        if (valid(active_)) {
            painter.setOpacity(fade_);
            const QImage& layer = aperture_.layer(active_).image();
            painter.drawImage(QRectF(composite_.rect()), layer, QRectF(layer.rect()));
        }
    }
    canvas::LensLook look;
    look.saturation = look_.saturation;
    look.contrast = look_.contrast;
    if (!tint_.isNull()) look.tint = pixelsOf(tint_);
    look.grainAlpha = look_.grainAlpha;
    look.devicePixelRatio = g.dpr;
    canvas::applyLensLook(look, source, pixelsOf(composite_), &lookMemory_);
    return composite_;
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

// The layers cover the widget but for a rounding at the right and bottom edges; only that
// margin takes the void, and an opaque layer shown alone is copied rather than blended.
void ApertureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& g = aperture_.geometry();
    const QRectF target(0, 0, g.width, g.height);
    const QRegion margin = QRegion(rect()) - QRegion(target.toAlignedRect());
    for (const QRect& r : margin) painter.fillRect(r, voidColour());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int count = static_cast<int>(aperture_.size());
    auto valid = [count](int i) { return i >= 0 && i < count; };
    const bool fading = fade_ < 1 && valid(previous_) && previous_ != active_;
    if (!plainLook()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(target, dressedFrame());
        return;
    }
    if (!fading && fade_ >= 1 && valid(active_)) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(target, aperture_.layer(active_).image());
        return;
    }
    painter.fillRect(target, voidColour());
    if (fading) {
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
