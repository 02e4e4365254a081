/*
 * Draws the stage's visual area in layers: the visual widget at the bottom, then a veil of corner
 * marks and darkening, then the overlay labels and buttons on top. PlayerVisual owns the overlays
 * and passes the style, reduced motion and the shell's view on to them. render() updates the
 * texts, the lens states and the projection visibility, then place() positions everything and
 * tells an ApertureView how far down the overlays reach. PlayerVeil caches its marks and darkening
 * in pixmaps rebuilt on a style or size change, and eases the darkening between the climate's
 * standby bloom and clear. Button presses go to the shell, and the shell's updated view comes back
 * through render().
 */
#include "ui/player_visual.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "ui/aperture_view.h"

namespace tovu::ui {
namespace {

// Left inset of the portal label, and the leftmost point the lens row may reach; setNarrow swaps
// in the narrow inset and lens spacing.
constexpr int OVERLAY_LEFT = 24;
constexpr int OVERLAY_LEFT_NARROW = 16;
constexpr int LENS_GAP_NARROW = 14;
// Top of the portal label.
constexpr int PORTAL_TOP = 20;
// The lens row stands under the corner button on the right: on the left it would sit on the
// caption FIELD writes over its canon rule (7.5 % of the height down, left of the figure), and
// at the foot of the visual a tall page would carry it below the fold.
constexpr int LENS_ROW_TOP = 52;
constexpr int LENS_GAP = 22;
// The corner button sits this far from the top and right edges, and the lens row is right-aligned
// to the same right margin.
constexpr int CORNER_BUTTON_TOP = 16;
constexpr int CORNER_BUTTON_RIGHT = 18;
// The credit keeps this margin from the left, right and bottom edges.
constexpr int CREDIT_INSET = 24;
// Between the overlays' lowest edge and the first text a lens draws under them.
constexpr int OVERLAY_CLEARANCE = 10;
constexpr double CORNER_MARK = 13;
// Close to the edges, so the marks frame the overlay labels instead of striking through them.
constexpr double CORNER_INSET = 8;

// The stylesheet "ease-out" timing curve, cubic-bezier(0, 0, 0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // First control point (0, 0), second (0.58, 1), ending at (1, 1); the curve starts at (0, 0)
    // implicitly.
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// The part of `pixmap` (at its own device pixel ratio) under the logical rectangle `r`.
QRectF pixmapRect(const QPixmap& pixmap, const QRect& r) {
    const qreal ratio = pixmap.devicePixelRatio();
    // With ratio 2, the logical rectangle (10, 0, 22, 22) maps to (20, 0, 44, 44) in the pixmap.
    return {r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio};
}

QPixmap blankPixmap(const QWidget& widget) {
    const qreal ratio = widget.devicePixelRatioF();
    QPixmap pixmap((QSizeF(widget.size()) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    // Transparent, so unpainted areas leave what is below showing.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void paintTint(QPainter& p, const QRectF& r, const PlayerStyle& s) {
    p.save();
    // The whole tint is scaled by the climate's lens tint; lookFor leaves it out when that is 0.
    p.setOpacity(s.lensTint);
    // A vertical wash from the lighter field shade at the top to the heavier one at the foot.
    QLinearGradient wash(r.topLeft(), r.bottomLeft());
    wash.setColorAt(0, s.fieldA08);
    wash.setColorAt(1, s.fieldA22);
    p.fillRect(r, wash);
    // The glow sits low on the right, 84 % across and 88 % down, with a radius of 62 % of the
    // longer side, so it reaches past the edges.
    const QPointF low(r.left() + r.width() * 0.84, r.top() + r.height() * 0.88);
    QRadialGradient glow(low, std::max(r.width(), r.height()) * 0.62);
    glow.setColorAt(0, s.accentA34);
    glow.setColorAt(0.5, s.accentA22);
    // The gradient ends in the accent at zero alpha rather than a plain transparent colour, so the
    // fade keeps the accent's hue to its edge.
    QColor clear = s.accent;
    clear.setAlpha(0);
    glow.setColorAt(1, clear);
    p.fillRect(r, glow);
    p.restore();
}

// White dots at this opacity (times the climate's grain opacity), so the grain reads as a
// texture rather than a pattern.
constexpr double GRAIN_DOT_ALPHA = 0.32;

// The climate on the lens composite: the canvas filters, the colour-blend wash and the
// soft-light grain, all under the veil.
ApertureLook lookFor(const PlayerStyle& style) {
    ApertureLook look;
    look.saturation = style.saturation;
    look.contrast = style.contrast;
    if (style.lensTint > 0)
        look.paintTint = [style](QPainter& p, const QRectF& r) { paintTint(p, r, style); };
    // A grain opacity of 0.5 gives dots at 0.16.
    look.grainAlpha = GRAIN_DOT_ALPHA * style.grainOpacity;
    return look;
}

void paintCornerMarks(QPainter& p, const QRectF& r, const QColor& ink) {
    p.setPen(QPen(ink, 1));
    // Each corner gets an L of two 13 px arms that meet 8 px in from both edges.
    const double l = r.left() + CORNER_INSET, t = r.top() + CORNER_INSET;
    const double rr = r.right() - CORNER_INSET, b = r.bottom() - CORNER_INSET;
    const double m = CORNER_MARK;
    p.drawPolyline(QPolygonF({{l, t + m}, {l, t}, {l + m, t}}));
    p.drawPolyline(QPolygonF({{rr - m, t}, {rr, t}, {rr, t + m}}));
    p.drawPolyline(QPolygonF({{l, b - m}, {l, b}, {l + m, b}}));
    p.drawPolyline(QPolygonF({{rr - m, b}, {rr, b}, {rr, b - m}}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PlayerVeil::PlayerVeil(QWidget* parent) : QWidget(parent) {
    // The veil never takes the pointer, so presses reach the visual beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    fade_.setEasingCurve(easeOut());
    // Each animation step stores the opacity and repaints; paintEvent reads opacity_.
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toDouble();
        update();
    });
}

double PlayerVeil::targetOpacity() const {
    // Lifted means clear; otherwise the climate's standby bloom.
    return lifted_ ? 0.0 : style_.bloomStandby;
}

void PlayerVeil::setPlayerStyle(const PlayerStyle& style) {
    // At rest means lowered and not fading; a running fade or a lifted veil keeps its course.
    const bool wasAtRest = !lifted_ && fade_.state() != QAbstractAnimation::Running;
    style_ = style;
    dirty_ = true;
    // A new climate changes the resting bloom: stand at it rather than fade between climates.
    if (wasAtRest) opacity_ = targetOpacity();
    update();
}

void PlayerVeil::setLifted(bool lifted) {
    // A repeated value does not restart the fade.
    if (lifted == lifted_) return;
    lifted_ = lifted;
    settle();
}

void PlayerVeil::setReducedMotion(bool reduced) {
    reducedMotion_ = reduced;
    // Turning reduced motion on ends a running fade at once; turning it off waits for the next
    // change.
    if (reduced) settle();
}

void PlayerVeil::settle() {
    fade_.stop();
    const double target = targetOpacity();
    // When hidden or under reduced motion, the veil jumps to its target without animating.
    if (reducedMotion_ || !isVisible()) {
        opacity_ = target;
        update();
        return;
    }
    // Lifting takes the arrival time and lowering the dissolve time: 1.7 s gives 1700 ms, and the
    // duration is never under 1 ms.
    const double seconds = lifted_ ? style_.arrival : style_.dissolve;
    fade_.setDuration(std::max(1, static_cast<int>(std::lround(seconds * 1000))));
    // Starting from the current opacity lets a reversed fade carry on from where it stopped
    // instead of jumping.
    fade_.setStartValue(opacity_);
    fade_.setEndValue(target);
    fade_.start();
}

void PlayerVeil::rebuild() {
    const QRectF r(QPointF(0, 0), QSizeF(size()));
    surface_ = blankPixmap(*this);
    {
        QPainter p(&surface_);
        // Without antialiasing, the 1 px marks stay single crisp pixels.
        p.setRenderHint(QPainter::Antialiasing, false);
        paintCornerMarks(p, r, style_.portalA44);
    }
    veil_ = blankPixmap(*this);
    {
        QPainter p(&veil_);
        // The radius is half the diagonal, so the last stop lands on the corners: light at the
        // centre, heavier past the middle, darkest at the corners.
        QRadialGradient darkening(r.center(), std::hypot(r.width(), r.height()) / 2);
        darkening.setColorAt(0, style_.fieldA22);
        darkening.setColorAt(0.55, style_.fieldA72);
        darkening.setColorAt(1, style_.fieldBlack88);
        p.fillRect(r, darkening);
    }
    dirty_ = false;
}

void PlayerVeil::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    if (dirty_) rebuild();
    QPainter p(this);
    // The marks stand in the corners; the rest of their surface is clear and costs a blend of
    // the whole visual per frame if drawn.
    const int reach = static_cast<int>(std::ceil(CORNER_INSET + CORNER_MARK)) + 1;
    // The region merges the squares, so on a widget narrower than 44 px the overlapping corners
    // are drawn once.
    QRegion corners;
    for (const QRect& corner : {QRect(0, 0, reach, reach), QRect(width() - reach, 0, reach, reach),
                                QRect(0, height() - reach, reach, reach),
                                QRect(width() - reach, height() - reach, reach, reach)})
        corners += corner;
    for (const QRect& corner : corners)
        p.drawPixmap(corner, surface_, pixmapRect(surface_, corner));
    // Below this the veil cannot be seen, so the full-size blend is skipped.
    if (opacity_ > 0.002) {
        p.setOpacity(opacity_);
        p.drawPixmap(0, 0, veil_);
    }
}

void PlayerVeil::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The pixmaps are sized to the widget and must be rebuilt.
    dirty_ = true;
}

// ---------------------------------------------------------------------------------------------

PlayerVisual::PlayerVisual(model::PlayerShell& shell, QWidget* visual, QWidget* parent)
    : QWidget(parent),
      shell_(shell),
      visual_(visual),
      veil_(new PlayerVeil(this)),
      portal_(new QLabel(this)),
      fullscreen_(new QPushButton(QString::fromUtf8(model::FULLSCREEN_TEXT), this)),
      exit_(new QPushButton(QString::fromUtf8(model::EXIT_FULLSCREEN_TEXT), this)),
      credit_(new QLabel(this)),
      lensRow_(new QWidget(this)),
      overlayLeft_(OVERLAY_LEFT) {
    setObjectName("plVisual");
    // Without a visual, a centred diamond label takes its place, so the stack still has a bottom
    // widget.
    if (!visual_) {
        auto* placeholder = new QLabel(QStringLiteral("◇"), this);
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setTextFormat(Qt::PlainText);
        placeholder->setObjectName("plPlaceholder");
        visual_ = placeholder;
    }
    // Under everything else: the veil, then the labels and buttons, stack over it.
    visual_->setParent(this);
    // The veil and overlays were made as children before the visual was reparented here, so
    // lower() puts it back beneath them.
    visual_->lower();
    visual_->show();

    // Ten-pixel monospace with 0.34 em tracking, in upper case.
    const QFont label = PlayerFonts::mono(10, 0.34, true);
    portal_->setObjectName("plPortal");
    portal_->setFont(label);
    portal_->setTextFormat(Qt::PlainText);
    portal_->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto* button : {fullscreen_, exit_}) {
        button->setFont(PlayerFonts::mono(10, 0.22));
        button->setCursor(Qt::PointingHandCursor);
    }
    fullscreen_->setObjectName("plFullscreen");
    fullscreen_->setAccessibleName(QStringLiteral("Full screen"));
    exit_->setObjectName("plExit");
    exit_->setAccessibleName(QStringLiteral("Exit full screen"));
    // Only one corner button shows at a time; render() switches between them with projection.
    exit_->hide();
    connect(fullscreen_, &QPushButton::clicked, this, [this] { shell_.setFullscreen(true); });
    connect(exit_, &QPushButton::clicked, this, [this] { shell_.setFullscreen(false); });

    credit_->setObjectName("plCredit");
    credit_->setFont(PlayerFonts::serif(17));
    // The title and author come from the document: shown as written, never read as markup.
    credit_->setTextFormat(Qt::PlainText);
    credit_->setAttribute(Qt::WA_TransparentForMouseEvents);
    credit_->hide();

    lensRow_->setObjectName("plLensRow");
    auto* row = new QHBoxLayout(lensRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(LENS_GAP);
    // One button per watchable lens, its index kept as a property so renderLenses can match it to
    // the view's entries.
    for (const auto& lens : model::WATCHABLE_LENSES) {
        auto* button = new QPushButton(QString::fromUtf8(lens.fallbackLabel), lensRow_);
        button->setObjectName("plLens");
        button->setFont(PlayerFonts::mono(10, 0.22));
        button->setCursor(Qt::PointingHandCursor);
        const int index = lens.index;
        button->setProperty("lensIndex", index);
        connect(button, &QPushButton::clicked, this, [this, index] { shell_.pressLens(index); });
        row->addWidget(button);
        lensButtons_.push_back(button);
    }
}

void PlayerVisual::setPlayerStyle(const PlayerStyle& style) {
    // Only an ApertureView takes the look; other visuals get just the veil and the field colour.
    if (auto* aperture = qobject_cast<ApertureView*>(visual_)) aperture->setLook(lookFor(style));
    veil_->setPlayerStyle(style);
    // paintEvent fills the widget with this under the visual.
    field_ = style.field;
    update();
}

void PlayerVisual::setReducedMotion(bool reduced) {
    veil_->setReducedMotion(reduced);
}

void PlayerVisual::focusCornerButton() {
    (projection_ ? exit_ : fullscreen_)->setFocus(Qt::OtherFocusReason);
}

void PlayerVisual::setNarrow(bool narrow) {
    overlayLeft_ = narrow ? OVERLAY_LEFT_NARROW : OVERLAY_LEFT;
    static_cast<QHBoxLayout*>(lensRow_->layout())->setSpacing(narrow ? LENS_GAP_NARROW : LENS_GAP);
    // Resizing the row first lets place() right-align it at its new width.
    lensRow_->adjustSize();
    place();
}

void PlayerVisual::render(const model::PlayerShellView& view) {
    portal_->setText(QString::fromStdString(view.portalLabel));
    // Sized to its text before place() moves it, since the overlays are not in a layout.
    portal_->adjustSize();
    credit_->setText(QString::fromStdString(view.credit));
    renderLenses(view.lenses, view.projection);
    // Visibility changes only when projection flips.
    if (view.projection != projection_) {
        projection_ = view.projection;
        fullscreen_->setVisible(!projection_);
        exit_->setVisible(projection_);
        credit_->setVisible(projection_);
    }
    veil_->setLifted(view.veilLifted);
    // Placed last, so the new label and row sizes are used.
    place();
}

void PlayerVisual::renderLenses(const std::vector<model::LensButtonView>& lenses, bool projection) {
    lensRow_->setVisible(!projection);
    for (auto* button : lensButtons_) {
        const int index = button->property("lensIndex").toInt();
        const auto it = std::find_if(lenses.begin(), lenses.end(),
                                     [index](const auto& lens) { return lens.index == index; });
        // A button with no entry in the view keeps its last label and state.
        if (it == lenses.end()) continue;
        const QString label = QString::fromStdString(it->label);
        button->setText(label);
        button->setAccessibleName(QStringLiteral("Lens ") + label);
        // The stylesheet selects on the lit property; setStyleState re-polishes the button when
        // the value changes.
        setStyleState(button, "lit", it->lit);
    }
    lensRow_->adjustSize();
}

void PlayerVisual::place() {
    // The visual and the veil cover the whole widget.
    visual_->setGeometry(rect());
    veil_->setGeometry(rect());
    portal_->move(overlayLeft_, PORTAL_TOP);
    // Right-aligned to the corner button's margin but never left of the overlay inset: width 600
    // and a row of 300 put it at 282.
    lensRow_->move(std::max(overlayLeft_, width() - CORNER_BUTTON_RIGHT - lensRow_->width()),
                   LENS_ROW_TOP);
    for (auto* button : {fullscreen_, exit_}) {
        button->adjustSize();
        button->move(width() - CORNER_BUTTON_RIGHT - button->width(), CORNER_BUTTON_TOP);
    }
    // Capped at the width less both insets, never negative.
    credit_->setMaximumWidth(std::max(0, width() - 2 * CREDIT_INSET));
    credit_->adjustSize();
    // Its bottom edge sits on the bottom inset.
    credit_->move(CREDIT_INSET, height() - CREDIT_INSET - credit_->height());
    // Comes last because it reads the geometry just set.
    tellOverlayTop();
}

// The lenses keep their top texts below the portal label, the corner button and the lens row.
void PlayerVisual::tellOverlayTop() {
    auto* aperture = qobject_cast<ApertureView*>(visual_);
    // Only an ApertureView with a listener set is told.
    if (aperture == nullptr || !aperture->onOverlayTop) return;
    int bottom = 0;
    for (QWidget* overlay : {static_cast<QWidget*>(portal_), static_cast<QWidget*>(fullscreen_),
                             static_cast<QWidget*>(exit_), lensRow_})
        if (overlay->isVisibleTo(this)) bottom = std::max(bottom, overlay->geometry().bottom() + 1);
    // A lens row at 52 with height 20 reaches 72, so lens text starts at 82; with no overlay shown
    // the value is 0.
    aperture->onOverlayTop(bottom > 0 ? bottom + OVERLAY_CLEARANCE : 0);
}

void PlayerVisual::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
    // The shell hears of the resize after the overlays are placed.
    shell_.visualResized();
}

void PlayerVisual::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The field colour shows wherever the visual leaves the widget unpainted.
    p.fillRect(rect(), field_);
}

}  // namespace tovu::ui
