/*
 * Wraps and paints one text at a designed line height and measure, caching the result. fit() picks
 * the font size, line width and wrap mode for a width and caches that Fit for the last width
 * asked. heightForWidth, the fold logic and rebuild all read that Fit, so anything that changes
 * the wrapping must reset fitWidth_. rebuild() lays the text out again with the same helper and
 * paints it into a pixmap at the screen's device pixel ratio, and paintEvent only draws that
 * pixmap, offset by the float. Folding adds a click and an Enter/Space toggle, and the focus
 * policy doubles as the record of whether the text can fold.
 */
#include "ui/player_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tovu::ui {
namespace {

// The shrinking text steps down by this much at a time.
constexpr double SHRINK_STEP_PX = 4;

// Lays `text` out in lines no wider than `width`, one line box of `box` pixels each, the
// glyphs centred in their box as a stylesheet's line height places them. Answers the line
// count and whether a line came out wider than `width` (a word too long for a line).
template <typename Visit>
std::pair<int, bool> layOut(const QString& text, const QFont& font, int width, bool anywhere,
                            double box, double top, Visit visit, int maxLines = 0) {
    // An empty text has no lines, which heightForWidth turns into a zero height.
    if (text.isEmpty()) return {0, false};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(anywhere ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                : QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    int count = 0;
    bool overflow = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const double glyphs = line.ascent() + line.descent();
        // Each line gets a box of `box` pixels with its glyphs centred in it. For box 24 and
        // ascent plus descent 28, the line starts 2 px above its box, and padding() leaves room
        // for that.
        line.setPosition(QPointF(0, top + count * box + (box - glyphs) / 2));
        // Half a pixel of slack, so rounding of fractional advances is not taken for a word too
        // long.
        overflow = overflow || line.naturalTextWidth() > width + 0.5;
        ++count;
        // maxLines 0 never matches here, because count is at least 1, so the default lays out
        // every line; otherwise the layout holds only the lines up to the fold.
        if (count == maxLines) break;  // past the fold nothing more is laid out
    }
    layout.endLayout();
    // The layout lives only inside this call, so any drawing has to happen in the visitor.
    visit(layout);
    return {count, overflow};
}

}  // namespace

PlayerText::PlayerText(const QFont& font, double lineHeight, int measure, double floatRoom,
                       QWidget* parent)
    : QWidget(parent),
      font_(font),
      lineHeight_(lineHeight),
      measure_(measure),
      floatRoom_(floatRoom) {
    // Only the glyphs are painted; whatever stands behind shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts then ask heightForWidth, since the height depends on how many lines a width yields.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PlayerText::setShrink(double minPixels, int maxLines) {
    minPixels_ = minPixels;
    maxLines_ = maxLines;
    // Forgets the cached fit, because the shrink rule changes which size a width gets.
    fitWidth_ = -1;
    dirty_ = true;
    updateGeometry();
}

void PlayerText::setFold(int lines) {
    // Negative counts are treated as 0, never folded.
    fold_ = std::max(0, lines);
    dirty_ = true;
    updateFoldAffordance();
    updateGeometry();
    update();
}

bool PlayerText::folded() const {
    // Judged at the current width, at least 1, so a widget that has not been sized still measures.
    const Fit& f = fit(std::max(1, width()));
    return shownLines(f) < f.lines;
}

int PlayerText::shownLines(const Fit& f) const {
    return fold_ > 0 && !unfolded_ ? std::min(f.lines, fold_) : f.lines;
}

void PlayerText::toggleFold() {
    unfolded_ = !unfolded_;
    // The fit is kept: folding changes only the lines shown, the height and the pixmap.
    dirty_ = true;
    updateFoldAffordance();
    updateGeometry();
    update();
}

// A text that can fold is a control: the pointer, the focus and the accessible words say so.
void PlayerText::updateFoldAffordance() {
    const Fit& f = fit(std::max(1, width()));
    // Foldable only when the text really runs past the fold at this width, so a short text stays a
    // plain label.
    const bool foldable = fold_ > 0 && f.lines > fold_;
    // keyPressEvent reads this policy as the sign that the text can fold.
    setFocusPolicy(foldable ? Qt::StrongFocus : Qt::NoFocus);
    if (foldable) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    setAccessibleDescription(!foldable   ? QString()
                             : unfolded_ ? QStringLiteral("Press to fold the text")
                                         : QStringLiteral("Press to read the whole text"));
}

void PlayerText::mousePressEvent(QMouseEvent* event) {
    // Repeats the test from updateFoldAffordance at the current width, so a press always matches
    // what is shown.
    if (fold_ > 0 && fit(std::max(1, width())).lines > fold_ && event->button() == Qt::LeftButton) {
        toggleFold();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PlayerText::keyPressEvent(QKeyEvent* event) {
    const bool press = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                       event->key() == Qt::Key_Space;
    if (press && focusPolicy() != Qt::NoFocus) {
        toggleFold();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlayerText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // A new text always starts folded.
    unfolded_ = false;
    setAccessibleName(text);
    fitWidth_ = -1;
    dirty_ = true;
    if (fold_ > 0) updateFoldAffordance();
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
    // With floatRoom 3, a float of 5 draws at 3; padding keeps those 3 pixels free above and
    // below.
    const double clamped = std::clamp(dy, -floatRoom_, floatRoom_);
    // Changes under a twentieth of a pixel are skipped, so a continuous float does not repaint for
    // nothing.
    if (std::abs(clamped - float_) < 0.05) return;
    float_ = clamped;
    update();
}

double PlayerText::lineBox(const QFont& font) const {
    // The pixel size times the line height: 20 px at 1.2 gives a 24 px box.
    return font.pixelSize() * lineHeight_;
}

double PlayerText::padding(const QFont& font) const {
    const QFontMetricsF metrics(font);
    // Glyphs taller than the box overhang it by half the difference on each side: ascent plus
    // descent 28 in a 24 box gives 2, and with floatRoom 3 the padding is 5.
    const double overhang =
        std::max(0.0, (metrics.ascent() + metrics.descent() - lineBox(font)) / 2);
    return std::ceil(overhang + floatRoom_);
}

int PlayerText::designedLineWidth(int width) const {
    if (measure_ <= 0) return std::max(1, width);
    // The measure counts advances of the digit zero: an advance of 10 and a measure of 60 give
    // 600, capped at the width offered.
    const double measured = QFontMetricsF(font_).horizontalAdvance(QLatin1Char('0')) * measure_;
    return std::max(1, std::min(width, static_cast<int>(std::ceil(measured))));
}

PlayerText::Fit PlayerText::measure(const QFont& font, int lineWidth, bool anywhere) const {
    Fit fit{font, lineWidth, 0, anywhere};
    const auto [lines, overflow] =
        layOut(text_, font, lineWidth, anywhere, lineBox(font), 0, [](QTextLayout&) {});
    fit.lines = lines;
    // Broken inside a word: only ever the fallback, when a word is wider than a whole line.
    if (overflow && !anywhere) return measure(font, lineWidth, true);
    return fit;
}

const PlayerText::Fit& PlayerText::fit(int width) const {
    // Cached on the width alone: setText and setShrink reset fitWidth_, and font_ is only set at
    // construction.
    if (width == fitWidth_) return fit_;
    fitWidth_ = width;
    fit_ = measure(font_, designedLineWidth(width), false);
    const double base = font_.pixelSize();
    // With no shrink set, or a minimum not below the designed size, the designed fit stands,
    // broken words included.
    if (minPixels_ <= 0 || minPixels_ >= base) return fit_;
    auto fits = [this](const Fit& f) { return !f.anywhere && f.lines <= maxLines_; };
    if (fits(fit_)) return fit_;
    // Steps of 4 px from the designed size down to the minimum, inclusive with a small tolerance:
    // base 40 and minimum 28 try 36, 32 and 28.
    for (double px = base - SHRINK_STEP_PX; px >= minPixels_ - 0.01; px -= SHRINK_STEP_PX) {
        QFont smaller = font_;
        smaller.setPixelSize(static_cast<int>(std::lround(px)));
        // A shrunk size measures against the whole width, not the designed measure.
        fit_ = measure(smaller, std::max(1, width), false);
        if (fits(fit_)) return fit_;
    }
    return fit_;  // the smallest size, as many lines as it takes
}

int PlayerText::pixelSizeFor(int width) const {
    return fit(width).font.pixelSize();
}

bool PlayerText::breaksWordsAt(int width) const {
    return fit(width).anywhere;
}

int PlayerText::oneLineHeight() const {
    return static_cast<int>(std::ceil(lineBox(font_) + 2 * padding(font_)));
}

int PlayerText::heightForWidth(int width) const {
    const Fit& f = fit(width);
    if (f.lines == 0) return 0;
    // Shown lines times the box, plus padding on both sides: 3 lines of 24 with padding 5 give 82.
    return static_cast<int>(std::ceil(shownLines(f) * lineBox(f.font) + 2 * padding(f.font)));
}

QSize PlayerText::sizeHint() const {
    // With a measure, the hint is the full measure, found by offering an effectively unbounded
    // width; without one, a fixed 320.
    const int width = measure_ > 0 ? designedLineWidth(100000) : 320;
    return {width, heightForWidth(width)};
}

QSize PlayerText::minimumSizeHint() const {
    return {40, 0};
}

void PlayerText::rebuild() {
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels so text stays sharp on high-density screens; changeEvent marks the
    // cache dirty when the screen changes.
    cache_ = QPixmap((QSizeF(size()) * ratio).toSize());
    cache_.setDevicePixelRatio(ratio);
    cache_.fill(Qt::transparent);
    QPainter painter(&cache_);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(colour_);
    const Fit& f = fit(width());
    const int shown = shownLines(f);
    // Lays out again with padding as the top offset and stops at the shown lines, so the visitor
    // sees exactly what is drawn.
    layOut(
        text_, f.font, f.lineWidth, f.anywhere, lineBox(f.font), padding(f.font),
        [&](QTextLayout& layout) {
            if (shown == f.lines) {
                layout.draw(&painter, QPointF(0, 0));
                return;
            }
            // Every line above the fold as laid out; the last one shown carries the rest of
            // the text, cut with an ellipsis.
            for (int i = 0; i + 1 < shown; ++i) layout.lineAt(i).draw(&painter, QPointF(0, 0));
            const QTextLine last = layout.lineAt(shown - 1);
            // simplified() folds line breaks and runs of spaces, so the rest of the text fits on
            // one elided line.
            const QString rest = text_.mid(last.textStart()).simplified();
            const QFontMetricsF metrics(f.font);
            painter.setFont(f.font);
            // Drawn at the baseline of the last shown line, where drawing the layout would have
            // put its glyphs.
            painter.drawText(QPointF(0, last.y() + last.ascent()),
                             metrics.elidedText(rest, Qt::ElideRight, f.lineWidth));
        },
        shown);
    dirty_ = false;
}

void PlayerText::paintEvent(QPaintEvent*) {
    if (text_.isEmpty() || width() <= 0 || height() <= 0) return;
    if (dirty_) rebuild();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The float only shifts the cached pixmap, with no relayout.
    painter.drawPixmap(QPointF(0, float_), cache_);
}

void PlayerText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dirty_ = true;
    // The line count depends on the width, so whether the text can fold may change.
    if (fold_ > 0) updateFoldAffordance();
}

void PlayerText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A screen change can change the device pixel ratio the cache was built at.
    if (event->type() == QEvent::ScreenChangeInternal) dirty_ = true;
}

}  // namespace tovu::ui
