#include "ui/player_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace tovu::ui {
namespace {

// Lays `text` out in lines no wider than `width`, one line box of `box` pixels each, the
// glyphs centred in their box as a stylesheet's line height places them.
template <typename Visit>
int layOut(const QString& text, const QFont& font, int width, double box, double top, Visit visit) {
    if (text.isEmpty()) return 0;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const double glyphs = line.ascent() + line.descent();
        line.setPosition(QPointF(0, top + count * box + (box - glyphs) / 2));
        ++count;
    }
    layout.endLayout();
    visit(layout);
    return count;
}

}  // namespace

PlayerText::PlayerText(const QFont& font, double lineHeight, int measure, double floatRoom,
                       QWidget* parent)
    : QWidget(parent),
      font_(font),
      lineHeight_(lineHeight),
      measure_(measure),
      floatRoom_(floatRoom) {
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PlayerText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    dirty_ = true;
    updateGeometry();
    update();
}

void PlayerText::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    dirty_ = true;
    update();
}

void PlayerText::setFloat(double dy) {
    const double clamped = std::clamp(dy, -floatRoom_, floatRoom_);
    if (std::abs(clamped - float_) < 0.05) return;
    float_ = clamped;
    update();
}

double PlayerText::lineBox() const {
    return font_.pixelSize() * lineHeight_;
}

double PlayerText::padding() const {
    const QFontMetricsF metrics(font_);
    const double overhang = std::max(0.0, (metrics.ascent() + metrics.descent() - lineBox()) / 2);
    return std::ceil(overhang + floatRoom_);
}

int PlayerText::lineWidth(int width) const {
    if (measure_ <= 0) return std::max(1, width);
    const double measured = QFontMetricsF(font_).horizontalAdvance(QLatin1Char('0')) * measure_;
    return std::max(1, std::min(width, static_cast<int>(std::ceil(measured))));
}

int PlayerText::lineCount(int width) const {
    return layOut(text_, font_, lineWidth(width), lineBox(), 0, [](QTextLayout&) {});
}

int PlayerText::heightForWidth(int width) const {
    const int lines = lineCount(width);
    if (lines == 0) return 0;
    return static_cast<int>(std::ceil(lines * lineBox() + 2 * padding()));
}

QSize PlayerText::sizeHint() const {
    const int width = measure_ > 0 ? lineWidth(100000) : 320;
    return {width, heightForWidth(width)};
}

QSize PlayerText::minimumSizeHint() const {
    return {40, 0};
}

void PlayerText::rebuild() {
    const qreal ratio = devicePixelRatioF();
    cache_ = QPixmap((QSizeF(size()) * ratio).toSize());
    cache_.setDevicePixelRatio(ratio);
    cache_.fill(Qt::transparent);
    QPainter painter(&cache_);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(colour_);
    layOut(text_, font_, lineWidth(width()), lineBox(), padding(),
           [&painter](QTextLayout& layout) { layout.draw(&painter, QPointF(0, 0)); });
    dirty_ = false;
}

void PlayerText::paintEvent(QPaintEvent*) {
    if (text_.isEmpty() || width() <= 0 || height() <= 0) return;
    if (dirty_) rebuild();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QPointF(0, float_), cache_);
}

void PlayerText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dirty_ = true;
}

void PlayerText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ScreenChangeInternal) dirty_ = true;
}

}  // namespace tovu::ui
