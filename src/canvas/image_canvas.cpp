#include "canvas/image_canvas.h"

#include <QBrush>
#include <QLinearGradient>
#include <QPen>
#include <QRadialGradient>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tovu::canvas {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
constexpr double DEGREES_PER_RADIAN = 180.0 / std::numbers::pi;
// A canvas's default miter limit; Qt's own default (2) would bevel the figure's sharp joints.
constexpr double CANVAS_MITER_LIMIT = 10;
constexpr std::size_t STATE_STACK_RESERVE = 32;

QTransform toQt(const Matrix& m) {
    return QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
}

QColor toQt(const Colour& c) {
    QColor q = QColor::fromRgb(c.r, c.g, c.b);
    q.setAlphaF(static_cast<float>(std::clamp(c.a, 0.0, 1.0)));
    return q;
}

Qt::PenCapStyle toQt(LineCap cap) {
    switch (cap) {
        case LineCap::Round:
            return Qt::RoundCap;
        case LineCap::Square:
            return Qt::SquareCap;
        case LineCap::Butt:
            break;
    }
    return Qt::FlatCap;
}

Qt::PenJoinStyle toQt(LineJoin join) {
    switch (join) {
        case LineJoin::Round:
            return Qt::RoundJoin;
        case LineJoin::Bevel:
            return Qt::BevelJoin;
        case LineJoin::Miter:
            break;
    }
    return Qt::SvgMiterJoin;
}

QPainter::CompositionMode toQt(CompositeOp op) {
    return op == CompositeOp::Lighter ? QPainter::CompositionMode_Plus
                                      : QPainter::CompositionMode_SourceOver;
}

// The canvas's signed sweep (positive = clockwise on screen) for an arc from start to end.
double arcSweep(double start, double end, bool anticlockwise) {
    if (!anticlockwise) {
        if (end - start >= TAU) return TAU;
        double s = std::fmod(end - start, TAU);
        return s < 0 ? s + TAU : s;
    }
    if (start - end >= TAU) return -TAU;
    double s = std::fmod(start - end, TAU);
    return -(s < 0 ? s + TAU : s);
}

bool finite(double a, double b) {
    return std::isfinite(a) && std::isfinite(b);
}

bool integral(double v) {
    return std::fabs(v - std::round(v)) < 1e-9;
}

// x · a / 255 per 8-bit channel, two channels per multiply (the usual premultiplied trick).
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// dst = src + dst · (255 − srcAlpha) / 255 over one row of premultiplied pixels.
void blendRow(std::uint32_t* row, int count, std::uint32_t src, std::uint32_t inverseAlpha) {
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i ia = _mm_set1_epi16(static_cast<short>(inverseAlpha));
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i s = _mm_set1_epi32(static_cast<int>(src));
    auto mul = [&](__m128i v) {
        v = _mm_mullo_epi16(v, ia);
        v = _mm_add_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), half);
        return _mm_srli_epi16(v, 8);
    };
    for (; i + 4 <= count; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(row + i);
        const __m128i d = _mm_loadu_si128(p);
        const __m128i lo = mul(_mm_unpacklo_epi8(d, zero));
        const __m128i hi = mul(_mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(p, _mm_add_epi8(_mm_packus_epi16(lo, hi), s));
    }
#endif
    for (; i < count; ++i) row[i] = src + byteMul(row[i], inverseAlpha);
}

}  // namespace

ImageCanvas::ImageCanvas(int width, int height) {
    stack_.reserve(STATE_STACK_RESERVE);
    resize(width, height);
}

ImageCanvas::~ImageCanvas() {
    if (painter_) painter_->end();
}

void ImageCanvas::resize(int width, int height) {
    if (painter_) painter_->end();
    painter_.reset();
    image_ = QImage(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image_.fill(Qt::transparent);
    state_ = State{};
    stack_.clear();
    beginPath();
    beginPainter();
}

void ImageCanvas::beginPainter() {
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                             QPainter::TextAntialiasing);
}

void ImageCanvas::save() {
    stack_.push_back(state_);
}

void ImageCanvas::restore() {
    if (stack_.empty()) return;
    const Matrix m = stack_.back().matrix;
    state_ = stack_.back();
    state_.matrix = pathMatrix_;
    stack_.pop_back();
    changeMatrix(m);
}

void ImageCanvas::setTransform(const Matrix& m) {
    if (!finite(m.a, m.b) || !finite(m.c, m.d) || !finite(m.e, m.f)) return;
    changeMatrix(m);
}

// Path points are fixed by the transform in force when they were added: a path built under
// one matrix and drawn under another is carried over into the new user space.
void ImageCanvas::changeMatrix(const Matrix& m) {
    const bool pathEmpty = polylineOnly_ ? polyline_.empty() : path_.isEmpty();
    if (!pathEmpty && m != pathMatrix_) {
        bool invertible = false;
        const QTransform inverse = toQt(m).inverted(&invertible);
        if (invertible) {
            const QTransform carry = toQt(pathMatrix_) * inverse;
            for (auto& p : polyline_) p = carry.map(p);
            if (!polylineOnly_) path_ = carry.map(path_);
        }
    }
    pathMatrix_ = m;
    state_.matrix = m;
}

void ImageCanvas::setGlobalAlpha(double alpha) {
    if (std::isfinite(alpha) && alpha >= 0 && alpha <= 1) state_.alpha = alpha;
}

void ImageCanvas::setFillStyle(const Colour& colour) {
    state_.fill.isGradient = false;
    state_.fill.colour = colour;
}

void ImageCanvas::setFillStyle(const Gradient& gradient) {
    state_.fill.isGradient = true;
    state_.fill.gradient = gradient;
}

void ImageCanvas::setStrokeStyle(const Colour& colour) {
    state_.stroke.isGradient = false;
    state_.stroke.colour = colour;
}

void ImageCanvas::setStrokeStyle(const Gradient& gradient) {
    state_.stroke.isGradient = true;
    state_.stroke.gradient = gradient;
}

void ImageCanvas::setLineWidth(double width) {
    if (std::isfinite(width) && width > 0) state_.lineWidth = width;
}

void ImageCanvas::beginPath() {
    path_.clear();
    path_.setFillRule(Qt::WindingFill);
    polyline_.clear();
    polylineOnly_ = true;
    hasCurrentPoint_ = false;
}

void ImageCanvas::foldPolyline() {
    if (!polylineOnly_) return;
    if (!polyline_.empty()) {
        path_.moveTo(polyline_.front());
        for (std::size_t i = 1; i < polyline_.size(); ++i) path_.lineTo(polyline_[i]);
    }
    polyline_.clear();
    polylineOnly_ = false;
}

void ImageCanvas::moveTo(double x, double y) {
    if (!finite(x, y)) return;
    if (polylineOnly_ && polyline_.size() <= 1) {
        polyline_.clear();
        polyline_.emplace_back(x, y);
    } else {
        foldPolyline();
        path_.moveTo(x, y);
    }
    hasCurrentPoint_ = true;
}

void ImageCanvas::ensureSubpath(double x, double y) {
    if (!hasCurrentPoint_) moveTo(x, y);
}

void ImageCanvas::lineTo(double x, double y) {
    if (!finite(x, y)) return;
    if (!hasCurrentPoint_) {
        moveTo(x, y);
        return;
    }
    if (polylineOnly_) {
        polyline_.emplace_back(x, y);
    } else {
        path_.lineTo(x, y);
    }
}

void ImageCanvas::quadraticCurveTo(double cpx, double cpy, double x, double y) {
    if (!finite(cpx, cpy) || !finite(x, y)) return;
    ensureSubpath(cpx, cpy);
    foldPolyline();
    path_.quadTo(cpx, cpy, x, y);
}

void ImageCanvas::bezierCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x,
                                double y) {
    if (!finite(cp1x, cp1y) || !finite(cp2x, cp2y) || !finite(x, y)) return;
    ensureSubpath(cp1x, cp1y);
    foldPolyline();
    path_.cubicTo(cp1x, cp1y, cp2x, cp2y, x, y);
}

void ImageCanvas::arc(double x, double y, double radius, double startAngle, double endAngle,
                      bool anticlockwise) {
    ellipse(x, y, radius, radius, 0, startAngle, endAngle, anticlockwise);
}

void ImageCanvas::ellipse(double x, double y, double radiusX, double radiusY, double rotation,
                          double startAngle, double endAngle, bool anticlockwise) {
    if (!finite(x, y) || !finite(radiusX, radiusY) || !finite(rotation, startAngle) ||
        !std::isfinite(endAngle) || radiusX < 0 || radiusY < 0) {
        return;
    }
    foldPolyline();
    const double sweep = arcSweep(startAngle, endAngle, anticlockwise);
    const QRectF box(-radiusX, -radiusY, 2 * radiusX, 2 * radiusY);
    // Qt measures angles counter-clockwise on screen, the canvas clockwise.
    QPainterPath piece;
    piece.arcMoveTo(box, -startAngle * DEGREES_PER_RADIAN);
    piece.arcTo(box, -startAngle * DEGREES_PER_RADIAN, -sweep * DEGREES_PER_RADIAN);
    QTransform place;
    place.translate(x, y);
    place.rotateRadians(rotation);
    piece = place.map(piece);
    if (hasCurrentPoint_) {
        path_.connectPath(piece);
    } else {
        path_.addPath(piece);
    }
    hasCurrentPoint_ = true;
}

void ImageCanvas::rect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h)) return;
    foldPolyline();
    path_.moveTo(x, y);
    path_.lineTo(x + w, y);
    path_.lineTo(x + w, y + h);
    path_.lineTo(x, y + h);
    path_.closeSubpath();
    hasCurrentPoint_ = true;
}

void ImageCanvas::closePath() {
    if (!hasCurrentPoint_) return;
    foldPolyline();
    path_.closeSubpath();
}

void ImageCanvas::prepare() {
    painter_->setTransform(toQt(state_.matrix));
    painter_->setOpacity(state_.alpha);
    painter_->setCompositionMode(toQt(state_.composite));
}

QBrush ImageCanvas::brushFor(const Paint& paint) const {
    if (!paint.isGradient) return QBrush(toQt(paint.colour));
    const auto stops = paint.gradient.stops();
    if (stops.empty()) return QBrush(Qt::transparent);
    const auto& g = paint.gradient.geometry();
    auto fillStops = [&](QGradient& q) {
        for (const auto& stop : stops) q.setColorAt(stop.offset, toQt(stop.colour));
        q.setSpread(QGradient::PadSpread);
    };
    if (paint.gradient.kind() == Gradient::Kind::Linear) {
        QLinearGradient q(g[0], g[1], g[2], g[3]);
        fillStops(q);
        return QBrush(q);
    }
    QRadialGradient q(QPointF(g[3], g[4]), g[5], QPointF(g[0], g[1]), g[2]);
    fillStops(q);
    return QBrush(q);
}

QPen ImageCanvas::strokePen() const {
    QPen pen(brushFor(state_.stroke), state_.lineWidth, Qt::SolidLine, toQt(state_.cap),
             toQt(state_.join));
    pen.setMiterLimit(CANVAS_MITER_LIMIT);
    return pen;
}

void ImageCanvas::fill() {
    prepare();
    painter_->setPen(Qt::NoPen);
    painter_->setBrush(brushFor(state_.fill));
    if (polylineOnly_) {
        if (polyline_.size() >= 3) {
            painter_->drawPolygon(polyline_.data(), static_cast<int>(polyline_.size()),
                                  Qt::WindingFill);
        }
    } else {
        painter_->drawPath(path_);
    }
}

void ImageCanvas::stroke() {
    prepare();
    painter_->setPen(strokePen());
    painter_->setBrush(Qt::NoBrush);
    if (polylineOnly_) {
        if (polyline_.size() >= 2) {
            painter_->drawPolyline(polyline_.data(), static_cast<int>(polyline_.size()));
        }
    } else {
        painter_->drawPath(path_);
    }
}

void ImageCanvas::fillRect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h) || w == 0 || h == 0) return;
    if (blendSolidRect(x, y, w, h)) return;
    prepare();
    painter_->fillRect(QRectF(x, y, w, h).normalized(), brushFor(state_.fill));
}

// The lenses' dissolve covers the whole layer every frame. A solid source-over fill of a
// pixel-aligned rectangle is blended here on the calling thread: the painter would split so
// large a fill over the global thread pool, which costs more than it saves on a busy machine
// and breaks the one-core frame budget.
bool ImageCanvas::blendSolidRect(double x, double y, double w, double h) {
    const Matrix& m = state_.matrix;
    if (state_.fill.isGradient || state_.composite != CompositeOp::SourceOver || m.b != 0 ||
        m.c != 0) {
        return false;
    }
    double x0 = m.a * x + m.e;
    double x1 = m.a * (x + w) + m.e;
    double y0 = m.d * y + m.f;
    double y1 = m.d * (y + h) + m.f;
    if (!integral(x0) || !integral(x1) || !integral(y0) || !integral(y1)) return false;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    const int left = std::clamp(static_cast<int>(std::lround(x0)), 0, image_.width());
    const int right = std::clamp(static_cast<int>(std::lround(x1)), 0, image_.width());
    const int top = std::clamp(static_cast<int>(std::lround(y0)), 0, image_.height());
    const int bottom = std::clamp(static_cast<int>(std::lround(y1)), 0, image_.height());
    const Colour& c = state_.fill.colour;
    const auto alpha =
        static_cast<std::uint32_t>(std::lround(std::clamp(c.a * state_.alpha, 0.0, 1.0) * 255));
    if (alpha == 0) return true;
    const std::uint32_t straight =
        0xff000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.b};
    const std::uint32_t src = (byteMul(straight & 0x00ffffffu, alpha)) | (alpha << 24);
    for (int row = top; row < bottom; ++row) {
        auto* line = reinterpret_cast<std::uint32_t*>(image_.scanLine(row));
        blendRow(line + left, right - left, src, 255 - alpha);
    }
    return true;
}

void ImageCanvas::strokeRect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h)) return;
    prepare();
    painter_->setPen(strokePen());
    painter_->setBrush(Qt::NoBrush);
    painter_->drawRect(QRectF(x, y, w, h).normalized());
}

void ImageCanvas::clearRect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h)) return;
    prepare();
    painter_->setOpacity(1);
    painter_->setCompositionMode(QPainter::CompositionMode_Source);
    painter_->fillRect(QRectF(x, y, w, h).normalized(), Qt::transparent);
}

void ImageCanvas::fillRects(std::span<const Rect> rects) {
    if (rects.empty()) return;
    prepare();
    painter_->setPen(Qt::NoPen);
    painter_->setBrush(brushFor(state_.fill));
    rectBuffer_.resize(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        rectBuffer_[i] = QRectF(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    }
    painter_->drawRects(rectBuffer_.data(), static_cast<int>(rectBuffer_.size()));
}

const QFont& ImageCanvas::qFont() {
    if (metrics_ && state_.font == cachedFont_) return qFont_;
    cachedFont_ = state_.font;
    qFont_ = QFont();
    if (cachedFont_.family == FontFamily::Monospace) {
        qFont_.setFamilies({"JetBrains Mono", "DejaVu Sans Mono", "Liberation Mono", "monospace"});
        qFont_.setStyleHint(QFont::Monospace);
        qFont_.setFixedPitch(true);
    } else {
        qFont_.setFamilies({"EB Garamond", "DejaVu Serif", "serif"});
        qFont_.setStyleHint(QFont::Serif);
    }
    qFont_.setItalic(cachedFont_.italic);
    qFont_.setPixelSize(std::max(1, static_cast<int>(std::lround(cachedFont_.pixelSize))));
    metrics_ = std::make_unique<QFontMetricsF>(qFont_);
    return qFont_;
}

void ImageCanvas::fillText(std::string_view utf8, double x, double y) {
    if (!finite(x, y) || utf8.empty()) return;
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    painter_->setFont(qFont());
    double dx = 0;
    switch (state_.align) {
        case TextAlign::Right:
        case TextAlign::End:
            dx = -metrics_->horizontalAdvance(text);
            break;
        case TextAlign::Center:
            dx = -metrics_->horizontalAdvance(text) / 2;
            break;
        case TextAlign::Left:
        case TextAlign::Start:
            break;
    }
    double dy = 0;
    switch (state_.baseline) {
        case TextBaseline::Top:
            dy = metrics_->ascent();
            break;
        case TextBaseline::Middle:
            dy = (metrics_->ascent() - metrics_->descent()) / 2;
            break;
        case TextBaseline::Bottom:
            dy = -metrics_->descent();
            break;
        case TextBaseline::Alphabetic:
            break;
    }
    prepare();
    painter_->setPen(QPen(brushFor(state_.fill), 1));
    painter_->drawText(QPointF(x + dx, y + dy), text);
}

void ImageCanvas::drawCanvas(const Canvas2D& source, double dx, double dy) {
    const auto* image = dynamic_cast<const ImageCanvas*>(&source);
    if (image == nullptr || image == this || !finite(dx, dy)) return;
    prepare();
    painter_->drawImage(QPointF(dx, dy), image->image_);
}

}  // namespace tovu::canvas
