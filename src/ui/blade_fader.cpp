#include "ui/blade_fader.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/player_style.h"

namespace tovu::ui {
namespace {

// Left column (label over value text), the track, and the word on the right.
constexpr double LABEL_COLUMN = 86;
constexpr double WORD_COLUMN = 74;
constexpr double TRACK_GAP = 12;
constexpr double TRACK_Y = 23;
constexpr double BLADE_WIDTH = 5;
constexpr double BLADE_HEIGHT = 18;
constexpr double TICK_HEIGHT = 5;

double roundTo3(double value) {
    return std::round(value * 1000) / 1000;
}

// The fader as assistive technology sees it: a slider with its limits, its value with three
// decimals, and the spoken text "LEVEL −1.9 dB · vivid".
class BladeFaderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit BladeFaderAccessible(BladeFader* fader)
        : QAccessibleWidget(fader, QAccessible::Slider), fader_(fader) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::fromStdString(fader_->state().accessibleText);
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return roundTo3(fader_->state().value); }
    QVariant maximumValue() const override { return fader_->state().max; }
    QVariant minimumValue() const override { return fader_->state().min; }
    QVariant minimumStepSize() const override {
        return (fader_->state().max - fader_->state().min) / 400;
    }
    void setCurrentValue(const QVariant& value) override {
        if (fader_->onSet) fader_->onSet(value.toDouble());
    }

  private:
    BladeFader* fader_;
};

QAccessibleInterface* bladeFaderAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tovu::ui::BladeFader") && object && object->isWidgetType())
        return new BladeFaderAccessible(static_cast<BladeFader*>(object));
    return nullptr;
}

}  // namespace

QString faderKeyName(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Left:
            return QStringLiteral("ArrowLeft");
        case Qt::Key_Right:
            return QStringLiteral("ArrowRight");
        case Qt::Key_Up:
            return QStringLiteral("ArrowUp");
        case Qt::Key_Down:
            return QStringLiteral("ArrowDown");
        case Qt::Key_Home:
            return QStringLiteral("Home");
        case Qt::Key_End:
            return QStringLiteral("End");
        default:
            return {};
    }
}

BladeFader::BladeFader(QWidget* parent)
    : QWidget(parent),
      labelFont_(PlayerFonts::mono(10, 0.22, true)),
      valueFont_(PlayerFonts::mono(10, 0.04)),
      wordFont_(PlayerFonts::serif(16)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(bladeFaderAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    glide_.setDuration(GLIDE_MS);
    glide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
}

QSize BladeFader::sizeHint() const {
    return {300, HEIGHT};
}
QSize BladeFader::minimumSizeHint() const {
    return {static_cast<int>(LABEL_COLUMN + WORD_COLUMN + 60), HEIGHT};
}

void BladeFader::setState(const model::FaderStateView& state) {
    const bool textChanged = state.valueText != state_.valueText || state.word != state_.word ||
                             state.label != state_.label;
    const bool moved = state.position != state_.position;
    state_ = state;
    if (textChanged) {
        setAccessibleName(QString::fromStdString(state.label));
        setAccessibleDescription(QString::fromStdString(state.accessibleText));
        update();
    }
    if (moved) glideTo(std::clamp(state.position, 0.0, 1.0));
    if (textChanged || moved) announce();
}

void BladeFader::setReducedMotion(bool reduced) {
    reducedMotion_ = reduced;
    if (reduced && glide_.state() == QAbstractAnimation::Running) {
        glide_.stop();
        shown_ = std::clamp(state_.position, 0.0, 1.0);
        update();
    }
}

void BladeFader::setColours(const PlayerStyle& s) {
    colours_ = {s.text.faderLabel, s.text.faderValue, s.text.faderWord, s.hairStrong, s.hairStrong,
                s.accent,          s.vesselAccent82,  s.accentInk80,    s.accentA34};
    update();
}

void BladeFader::glideTo(double position) {
    glide_.stop();
    // The first value stands where it is; only later changes glide.
    if (reducedMotion_ || !isVisible() || !painted_) {
        shown_ = position;
        update();
        return;
    }
    glide_.setStartValue(shown_);
    glide_.setEndValue(position);
    glide_.start();
}

void BladeFader::announce() {
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(this, roundTo3(state_.value));
    QAccessible::updateAccessibility(&event);
}

QRectF BladeFader::trackRect() const {
    const double left = LABEL_COLUMN;
    const double right = std::max(left + 1, width() - WORD_COLUMN - TRACK_GAP);
    return {left, TRACK_Y - BLADE_HEIGHT / 2, right - left, BLADE_HEIGHT};
}

void BladeFader::paintEvent(QPaintEvent*) {
    painted_ = true;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    const double y = track.center().y();

    p.setFont(labelFont_);
    p.setPen(colours_.label);
    p.drawText(QPointF(0, 16), QString::fromStdString(state_.label));
    p.setFont(valueFont_);
    p.setPen(colours_.value);
    p.drawText(QPointF(0, 34), QString::fromStdString(state_.valueText));

    p.setFont(wordFont_);
    p.setPen(colours_.word);
    const QRectF wordBox(width() - WORD_COLUMN, 0, WORD_COLUMN, HEIGHT);
    p.drawText(wordBox.adjusted(0, 0, 0, -6), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromStdString(state_.word));

    p.setPen(QPen(colours_.base, 1));
    p.drawLine(QPointF(track.left(), y), QPointF(track.right(), y));
    p.setPen(QPen(colours_.ticks, 1));
    for (int i = 0; i <= 4; ++i) {
        const double x = track.left() + track.width() * i / 4.0;
        p.drawLine(QPointF(x, y + 4), QPointF(x, y + 4 + TICK_HEIGHT));
    }
    const double x = track.left() + track.width() * shown_;
    p.setPen(QPen(colours_.fill, 2));
    p.drawLine(QPointF(track.left(), y), QPointF(x, y));

    if (hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colours_.focus);
        p.drawEllipse(QPointF(x, y), BLADE_HEIGHT * 0.8, BLADE_HEIGHT * 0.8);
    }
    p.setPen(QPen(colours_.bladeEdge, 1));
    p.setBrush(colours_.bladeFace);
    p.drawRect(QRectF(x - BLADE_WIDTH / 2, y - BLADE_HEIGHT / 2, BLADE_WIDTH, BLADE_HEIGHT));
}

void BladeFader::setAt(double x) {
    const QRectF track = trackRect();
    const double position = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    if (onSet) onSet(state_.min + position * (state_.max - state_.min));
}

void BladeFader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QRectF hit = trackRect().adjusted(-BLADE_WIDTH, -6, BLADE_WIDTH, 6);
    if (!hit.contains(event->position())) return QWidget::mousePressEvent(event);
    dragging_ = true;
    setFocus(Qt::MouseFocusReason);
    setAt(event->position().x());
    event->accept();
}

void BladeFader::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    setAt(event->position().x());
    event->accept();
}

void BladeFader::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    event->accept();
}

void BladeFader::keyPressEvent(QKeyEvent* event) {
    const QString name = faderKeyName(event->key());
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (!name.isEmpty() && onKey && onKey(name, shift)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BladeFader::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void BladeFader::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    dragging_ = false;
    update();
}

}  // namespace tovu::ui
