#include "canvas/image_canvas.h"

#include <QBrush>
#include <QLinearGradient>
#include <QPen>
#include <QRadialGradient>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

namespace tovu::canvas {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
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

// A curve is flattened until no chord strays more than this from it (device pixels).
constexpr double FLATNESS = 0.1;
constexpr int MAX_CURVE_STEPS = 256;
// Strokes up to this width (device pixels) are drawn on the scanlines; wider ones by the
// painter, whose joins and caps matter at that size.
constexpr double MAX_THIN_STROKE = 4;

QRectF boundsOf(std::span<const raster::DevicePoint> points, double margin) {
    double x0 = points.front().x, x1 = x0, y0 = points.front().y, y1 = y0;
    for (const auto& p : points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return QRectF(x0 - margin, y0 - margin, x1 - x0 + 2 * margin, y1 - y0 + 2 * margin);
}

std::uint32_t premultipliedOf(const Colour& c, double alpha) {
    return raster::premultiplied(c.r, c.g, c.b, std::clamp(c.a * alpha, 0.0, 1.0));
}

// The gradient's colour at t (stops in offset order, padded at both ends), premultiplied and
// multiplied by the global alpha.
std::uint32_t gradientAt(std::span<const Gradient::Stop> stops, double t, double alpha) {
    const Gradient::Stop* below = &stops.front();
    const Gradient::Stop* above = &stops.back();
    if (t <= below->offset) {
        above = below;
    } else if (t >= above->offset) {
        below = above;
    } else {
        for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
            if (stops[i].offset <= t && t < stops[i + 1].offset) {
                below = &stops[i];
                above = &stops[i + 1];
                break;
            }
        }
    }
    const double span = above->offset - below->offset;
    const double u = span > 0 ? (t - below->offset) / span : 0;
    // Interpolated premultiplied, so a colour fading to transparent keeps its hue.
    const double a0 = below->colour.a;
    const double a1 = above->colour.a;
    const double a = a0 + (a1 - a0) * u;
    if (a <= 0) return 0;
    auto channel = [&](std::uint8_t c0, std::uint8_t c1) {
        return static_cast<std::uint8_t>(
            std::clamp((c0 * a0 + (c1 * a1 - c0 * a0) * u) / a, 0.0, 255.0) + 0.5);
    };
    return raster::premultiplied(channel(below->colour.r, above->colour.r),
                                 channel(below->colour.g, above->colour.g),
                                 channel(below->colour.b, above->colour.b), a * alpha);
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
    tiles_.reset(image_.width(), image_.height());
    // Unique across canvases, so coverage kept for one layer is never drawn into another.
    static std::atomic<std::uint64_t> generations{0};
    sizeGeneration_ = ++generations;
    beginPainter();
}

void ImageCanvas::beginPainter() {
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                             QPainter::TextAntialiasing);
    paintedBits_ = image_.constBits();
}

// Writing the rows detaches the image from any copy someone still holds; the painter must
// then follow the image to its new memory.
raster::Pixels ImageCanvas::pixels() {
    auto* bits = reinterpret_cast<std::uint32_t*>(image_.bits());
    if (reinterpret_cast<const uchar*>(bits) != paintedBits_) {
        painter_->end();
        beginPainter();
    }
    return raster::Pixels{bits, image_.width(), image_.height(),
                          static_cast<std::ptrdiff_t>(image_.bytesPerLine() / 4)};
}

raster::Pixels ImageCanvas::writablePixels() {
    tiles_.mark(0, 0, image_.width(), image_.height());
    return pixels();
}

void ImageCanvas::save() {
    stack_.push_back(state_);
}

void ImageCanvas::restore() {
    if (stack_.empty()) return;
    state_ = stack_.back();
    stack_.pop_back();
}

void ImageCanvas::setTransform(const Matrix& m) {
    if (!finite(m.a, m.b) || !finite(m.c, m.d) || !finite(m.e, m.f)) return;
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

raster::DevicePoint ImageCanvas::toDevice(double x, double y) const {
    const Matrix& m = state_.matrix;
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

double ImageCanvas::deviceScale() const {
    const Matrix& m = state_.matrix;
    return std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
}

void ImageCanvas::beginPath() {
    points_.clear();
    subpaths_.clear();
}

void ImageCanvas::startSubpath(raster::DevicePoint p) {
    subpaths_.push_back(Subpath{points_.size(), 1, false});
    points_.push_back(p);
}

void ImageCanvas::addPoint(raster::DevicePoint p) {
    points_.push_back(p);
    ++subpaths_.back().count;
}

void ImageCanvas::moveTo(double x, double y) {
    if (!finite(x, y)) return;
    startSubpath(toDevice(x, y));
}

void ImageCanvas::lineTo(double x, double y) {
    if (!finite(x, y)) return;
    if (!hasCurrentPoint()) {
        moveTo(x, y);
        return;
    }
    addPoint(toDevice(x, y));
}

// Curves are flattened in device space: an affine map carries control points exactly, and the
// number of chords follows the curve's size on the layer.
void ImageCanvas::quadraticCurveTo(double cpx, double cpy, double x, double y) {
    if (!finite(cpx, cpy) || !finite(x, y)) return;
    if (!hasCurrentPoint()) moveTo(cpx, cpy);
    const raster::DevicePoint p0 = currentPoint();
    const raster::DevicePoint p1 = toDevice(cpx, cpy);
    const raster::DevicePoint p2 = toDevice(x, y);
    // A quadratic strays at most |p0 − 2p1 + p2| / (8n²) from n equal chords.
    const double bend = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    const int steps = std::clamp(static_cast<int>(std::ceil(std::sqrt(bend / (8 * FLATNESS)))), 1,
                                 MAX_CURVE_STEPS);
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double u = 1 - t;
        addPoint({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                  u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
    }
}

void ImageCanvas::bezierCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x,
                                double y) {
    if (!finite(cp1x, cp1y) || !finite(cp2x, cp2y) || !finite(x, y)) return;
    if (!hasCurrentPoint()) moveTo(cp1x, cp1y);
    const raster::DevicePoint p0 = currentPoint();
    const raster::DevicePoint p1 = toDevice(cp1x, cp1y);
    const raster::DevicePoint p2 = toDevice(cp2x, cp2y);
    const raster::DevicePoint p3 = toDevice(x, y);
    // A cubic strays at most ¾·max|second difference| / n² from n equal chords.
    const double bend = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                 std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
    const int steps = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * bend / FLATNESS))), 1,
                                 MAX_CURVE_STEPS);
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double u = 1 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        addPoint({b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x,
                  b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
    }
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
    const double sweep = arcSweep(startAngle, endAngle, anticlockwise);
    const Matrix& m = state_.matrix;
    const double stretch = std::sqrt(std::max(m.a * m.a + m.b * m.b, m.c * m.c + m.d * m.d));
    const double deviceRadius = std::max(radiusX, radiusY) * stretch;
    // Chords of angle 2·acos(1 − flatness / r) stay within the flatness of the curve.
    const double step = deviceRadius > FLATNESS ? 2 * std::acos(1 - FLATNESS / deviceRadius) : TAU;
    const int steps = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / step)), 1, 4096);
    const double cr = std::cos(rotation);
    const double sr = std::sin(rotation);
    auto at = [&](double angle) {
        const double ex = radiusX * std::cos(angle);
        const double ey = radiusY * std::sin(angle);
        return toDevice(x + ex * cr - ey * sr, y + ex * sr + ey * cr);
    };
    const raster::DevicePoint first = at(startAngle);
    if (hasCurrentPoint()) {
        addPoint(first);
    } else {
        startSubpath(first);
    }
    for (int i = 1; i <= steps; ++i) addPoint(at(startAngle + sweep * i / steps));
}

void ImageCanvas::rect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h)) return;
    startSubpath(toDevice(x, y));
    addPoint(toDevice(x + w, y));
    addPoint(toDevice(x + w, y + h));
    addPoint(toDevice(x, y + h));
    subpaths_.back().closed = true;
    startSubpath(toDevice(x, y));
}

void ImageCanvas::closePath() {
    if (!hasCurrentPoint()) return;
    subpaths_.back().closed = true;
    startSubpath(points_[subpaths_.back().start]);
}

QPainterPath ImageCanvas::devicePath() const {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const Subpath& sub : subpaths_) {
        if (sub.count < 2) continue;
        path.moveTo(points_[sub.start].x, points_[sub.start].y);
        for (std::size_t i = 1; i < sub.count; ++i) {
            path.lineTo(points_[sub.start + i].x, points_[sub.start + i].y);
        }
        if (sub.closed) path.closeSubpath();
    }
    return path;
}

QRectF ImageCanvas::pathBounds(double margin) const {
    if (points_.empty()) return {};
    return boundsOf(points_, margin);
}

QRectF ImageCanvas::deviceRect(double x, double y, double w, double h) const {
    const raster::DevicePoint corners[] = {toDevice(x, y), toDevice(x + w, y), toDevice(x, y + h),
                                           toDevice(x + w, y + h)};
    return boundsOf(corners, 0);
}

void ImageCanvas::prepare() {
    painter_->setTransform(toQt(state_.matrix));
    painter_->setOpacity(state_.alpha);
    painter_->setCompositionMode(toQt(state_.composite));
}

QPainter& ImageCanvas::painterFor(const QRectF& deviceBounds) {
    pixels();
    const QRect r = deviceBounds.toAlignedRect().adjusted(-2, -2, 2, 2);
    tiles_.mark(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
    prepare();
    return *painter_;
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
    if (points_.empty()) return;
    if (!state_.fill.isGradient && state_.composite == CompositeOp::SourceOver) {
        const std::uint32_t src = fillSource();
        if ((src >> 24) == 0) return;
        // Subpaths are contiguous in points_, so each one's length describes them all.
        runLengths_.clear();
        for (const Subpath& sub : subpaths_) runLengths_.push_back(sub.count);
        polygons_.fill(pixels(), points_, runLengths_, src, tiles_);
        return;
    }
    QPainter& painter = painterFor(pathBounds(1));
    painter.setPen(Qt::NoPen);
    // Gradient geometry is in user space: keep the transform, carry the path back to it.
    bool invertible = false;
    const QTransform inverse = toQt(state_.matrix).inverted(&invertible);
    if (!invertible) return;
    painter.setBrush(brushFor(state_.fill));
    painter.drawPath(inverse.map(devicePath()));
}

void ImageCanvas::stroke() {
    if (points_.empty() || strokeThin()) return;
    const double width = state_.lineWidth * deviceScale();
    QPainter& painter = painterFor(pathBounds(width + 1));
    painter.resetTransform();
    QPen pen = strokePen();
    pen.setWidthF(width);
    if (state_.stroke.isGradient) {
        // Gradient geometry is in user space: map the brush into device space.
        QBrush brush = pen.brush();
        brush.setTransform(toQt(state_.matrix));
        pen.setBrush(brush);
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(devicePath());
}

bool ImageCanvas::thinStrokeWidth(double& deviceWidth) const {
    deviceWidth = state_.lineWidth * deviceScale();
    return !state_.stroke.isGradient && state_.composite == CompositeOp::SourceOver &&
           deviceWidth <= MAX_THIN_STROKE;
}

// Thin solid source-over strokes, the lenses' every line: on the scanlines.
bool ImageCanvas::strokeThin() {
    double width = 0;
    if (!thinStrokeWidth(width)) return false;
    const std::uint32_t src = premultipliedOf(state_.stroke.colour, state_.alpha);
    if ((src >> 24) == 0) return true;
    auto& strokes = raster::StrokeRasterizer::forThread(image_.width(), image_.height());
    for (const Subpath& sub : subpaths_) {
        strokes.addPolyline({points_.data() + sub.start, sub.count}, sub.closed, width / 2);
    }
    strokes.composite(pixels(), src, tiles_);
    return true;
}

namespace {

// A kept path's coverage and what it was computed for.
struct KeptStroke final : Path2D::Cache {
    std::uint64_t sizeGeneration = 0;
    Matrix matrix;
    double width = 0;
    raster::KeptCoverage coverage;
};

}  // namespace

template <typename Draw>
void ImageCanvas::withPath(const Path2D& path, Draw&& draw) {
    points_.swap(savedPoints_);
    subpaths_.swap(savedSubpaths_);
    beginPath();
    path.addTo(*this);
    draw();
    points_.swap(savedPoints_);
    subpaths_.swap(savedSubpaths_);
}

void ImageCanvas::stroke(const Path2D& path) {
    double width = 0;
    if (!thinStrokeWidth(width)) {
        withPath(path, [&] { stroke(); });
        return;
    }
    auto* kept = dynamic_cast<KeptStroke*>(path.cache());
    if (kept == nullptr || kept->sizeGeneration != sizeGeneration_ ||
        kept->matrix != state_.matrix || kept->width != width) {
        auto fresh = std::make_unique<KeptStroke>();
        fresh->sizeGeneration = sizeGeneration_;
        fresh->matrix = state_.matrix;
        fresh->width = width;
        auto& strokes = raster::StrokeRasterizer::forThread(image_.width(), image_.height());
        withPath(path, [&] {
            for (const Subpath& sub : subpaths_) {
                strokes.addPolyline({points_.data() + sub.start, sub.count}, sub.closed, width / 2);
            }
        });
        strokes.keep(fresh->coverage);
        kept = fresh.get();
        path.keep(std::move(fresh));
    }
    const std::uint32_t src = premultipliedOf(state_.stroke.colour, state_.alpha);
    if ((src >> 24) != 0) kept->coverage.composite(pixels(), src, tiles_);
}

std::uint32_t ImageCanvas::fillSource() const {
    return premultipliedOf(state_.fill.colour, state_.alpha);
}

void ImageCanvas::fillRect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h) || w == 0 || h == 0) return;
    if (fillRectFast(x, y, w, h) || fillGlow(x, y, w, h)) return;
    painterFor(deviceRect(x, y, w, h))
        .fillRect(QRectF(x, y, w, h).normalized(), brushFor(state_.fill));
}

// A solid source-over rectangle under an axis-aligned transform. A pixel-aligned one (a lens's
// fade covers the whole layer every frame) skips the tiles the fade can no longer change.
bool ImageCanvas::fillRectFast(double x, double y, double w, double h) {
    if (state_.fill.isGradient || state_.composite != CompositeOp::SourceOver || !axisAligned()) {
        return false;
    }
    const std::uint32_t src = fillSource();
    if ((src >> 24) == 0) return true;
    const raster::DevicePoint p0 = toDevice(x, y);
    const raster::DevicePoint p1 = toDevice(x + w, y + h);
    if (integral(p0.x) && integral(p0.y) && integral(p1.x) && integral(p1.y)) {
        const auto left = static_cast<int>(std::lround(std::min(p0.x, p1.x)));
        const auto right = static_cast<int>(std::lround(std::max(p0.x, p1.x)));
        const auto top = static_cast<int>(std::lround(std::min(p0.y, p1.y)));
        const auto bottom = static_cast<int>(std::lround(std::max(p0.y, p1.y)));
        tiles_.blendSolid(pixels(), left, top, right, bottom, src);
        return true;
    }
    raster::fillRect(pixels(), p0.x, p0.y, p1.x, p1.y, src, tiles_);
    return true;
}

// A radial gradient whose circles share their centre (a star's glow) under an axis-aligned
// transform, evaluated per pixel from a table of the gradient.
bool ImageCanvas::fillGlow(double x, double y, double w, double h) {
    if (!state_.fill.isGradient || state_.composite != CompositeOp::SourceOver || !axisAligned()) {
        return false;
    }
    const Gradient& g = state_.fill.gradient;
    const auto& geo = g.geometry();
    if (g.kind() != Gradient::Kind::Radial || geo[0] != geo[3] || geo[1] != geo[4] ||
        !(geo[5] > geo[2]) || g.stops().empty() || state_.matrix.a == 0 || state_.matrix.d == 0) {
        return false;
    }
    std::array<Gradient::Stop, Gradient::MAX_STOPS> sorted{};
    const auto stops = g.stops();
    std::copy(stops.begin(), stops.end(), sorted.begin());
    // In offset order, equal offsets in the order they were added (an insertion sort: a few
    // stops, and no temporary buffer as a stable sort would take).
    for (std::size_t i = 1; i < stops.size(); ++i) {
        for (std::size_t j = i; j > 0 && sorted[j].offset < sorted[j - 1].offset; --j) {
            std::swap(sorted[j], sorted[j - 1]);
        }
    }
    const std::span<const Gradient::Stop> ordered{sorted.data(), stops.size()};
    for (std::size_t i = 0; i < gradientTable_.size(); ++i) {
        gradientTable_[i] = gradientAt(ordered, static_cast<double>(i) / 255, state_.alpha);
    }
    const raster::DevicePoint p0 = toDevice(x, y);
    const raster::DevicePoint p1 = toDevice(x + w, y + h);
    const raster::DevicePoint centre = toDevice(geo[0], geo[1]);
    raster::RadialFill fill;
    fill.x0 = p0.x;
    fill.y0 = p0.y;
    fill.x1 = p1.x;
    fill.y1 = p1.y;
    fill.centreX = centre.x;
    fill.centreY = centre.y;
    fill.invScaleX = 1 / std::fabs(state_.matrix.a);
    fill.invScaleY = 1 / std::fabs(state_.matrix.d);
    fill.r0 = geo[2];
    fill.r1 = geo[5];
    raster::fillRadial(pixels(), fill, gradientTable_, tiles_);
    return true;
}

void ImageCanvas::strokeRect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h)) return;
    const Matrix saved = state_.matrix;
    beginPath();
    rect(x, y, w, h);
    stroke();
    beginPath();
    state_.matrix = saved;
}

void ImageCanvas::clearRect(double x, double y, double w, double h) {
    if (!finite(x, y) || !finite(w, h)) return;
    QPainter& painter = painterFor(deviceRect(x, y, w, h));
    painter.setOpacity(1);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRectF(x, y, w, h).normalized(), Qt::transparent);
}

// Many small marks scattered over a layer (sand grains) each wait on memory: the rows of a
// mark a few marks ahead are asked for while the current one is blended.
void ImageCanvas::prefetchRect(const raster::Pixels& target, const Rect& r) const {
    const raster::DevicePoint p = toDevice(r.x, r.y);
    if (!(p.x >= 0 && p.y >= 0 && p.x < target.width && p.y < target.height)) return;
    const int x = static_cast<int>(p.x);
    const int y = static_cast<int>(p.y);
    for (int row = y; row < std::min(target.height, y + PREFETCH_ROWS); ++row)
        __builtin_prefetch(target.row(row) + x, 1);
}

void ImageCanvas::fillRects(std::span<const Rect> rects) {
    if (rects.empty()) return;
    if (!state_.fill.isGradient && state_.composite == CompositeOp::SourceOver && axisAligned()) {
        const std::uint32_t src = fillSource();
        if ((src >> 24) == 0) return;
        const raster::Pixels target = pixels();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (i + PREFETCH_AHEAD < rects.size()) prefetchRect(target, rects[i + PREFETCH_AHEAD]);
            const Rect& r = rects[i];
            const raster::DevicePoint p0 = toDevice(r.x, r.y);
            const raster::DevicePoint p1 = toDevice(r.x + r.w, r.y + r.h);
            raster::fillRect(target, p0.x, p0.y, p1.x, p1.y, src, tiles_);
        }
        return;
    }
    rectBuffer_.resize(rects.size());
    QRectF bounds;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        rectBuffer_[i] = QRectF(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
        bounds |= rectBuffer_[i].normalized();
    }
    QPainter& painter =
        painterFor(deviceRect(bounds.x(), bounds.y(), bounds.width(), bounds.height()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(brushFor(state_.fill));
    painter.drawRects(rectBuffer_.data(), static_cast<int>(rectBuffer_.size()));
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
    advances_.clear();
    return qFont_;
}

// A lens writes the same few readings frame after frame, and measuring a text shapes it anew.
double ImageCanvas::advanceOf(const QString& text) {
    if (const auto known = advances_.constFind(text); known != advances_.constEnd()) return *known;
    if (advances_.size() >= ADVANCES_KEPT) advances_.clear();
    const double advance = metrics_->horizontalAdvance(text);
    advances_.insert(text, advance);
    return advance;
}

void ImageCanvas::fillText(std::string_view utf8, double x, double y) {
    if (!finite(x, y) || utf8.empty()) return;
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const QFont& font = qFont();
    const double advance = advanceOf(text);
    double dx = 0;
    switch (state_.align) {
        case TextAlign::Right:
        case TextAlign::End:
            dx = -advance;
            break;
        case TextAlign::Center:
            dx = -advance / 2;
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
    const QRectF box(x + dx, y + dy - metrics_->ascent(), advance,
                     metrics_->ascent() + metrics_->descent());
    QPainter& painter = painterFor(deviceRect(box.x(), box.y(), box.width(), box.height()));
    painter.setFont(font);
    painter.setPen(QPen(brushFor(state_.fill), 1));
    painter.drawText(QPointF(x + dx, y + dy), text);
}

void ImageCanvas::strokeSegments(std::span<const Segment> segments) {
    double width = 0;
    if (!thinStrokeWidth(width)) {
        Canvas2D::strokeSegments(segments);
        return;
    }
    beginPath();
    const std::uint32_t src = premultipliedOf(state_.stroke.colour, state_.alpha);
    if ((src >> 24) == 0 || segments.empty()) return;
    // The colour at every coverage, kept for the last two colours (a contour map alternates two).
    if (shades_[0].src != src) std::swap(shades_[0], shades_[1]);
    if (shades_[0].src != src) {
        shades_[0].src = src;
        raster::coverageShades(src, shades_[0].shades);
    }
    const raster::Pixels target = pixels();
    for (const Segment& s : segments) {
        if (!finite(s.x0, s.y0) || !finite(s.x1, s.y1)) continue;
        raster::strokeSegment(target, toDevice(s.x0, s.y0), toDevice(s.x1, s.y1), width / 2,
                              shades_[0].shades, tiles_);
    }
}

void ImageCanvas::drawCanvas(const Canvas2D& source, double dx, double dy) {
    const auto* image = dynamic_cast<const ImageCanvas*>(&source);
    if (image == nullptr || image == this || !finite(dx, dy)) return;
    const Matrix& m = state_.matrix;
    if (axisAligned() && m.a > 0 && m.d > 0 && (m.a != 1 || m.d != 1) &&
        state_.composite == CompositeOp::SourceOver) {
        const QImage& from = image->image_;
        const raster::SourcePixels rows{reinterpret_cast<const std::uint32_t*>(from.constBits()),
                                        from.width(), from.height(),
                                        static_cast<std::ptrdiff_t>(from.bytesPerLine() / 4)};
        const raster::DevicePoint corner = toDevice(dx, dy);
        const auto alpha = static_cast<std::uint32_t>(std::lround(state_.alpha * 256));
        scaledImages_.draw(pixels(), rows, {corner.x, corner.y, m.a, m.d, alpha}, tiles_);
        return;
    }
    painterFor(deviceRect(dx, dy, image->width(), image->height()))
        .drawImage(QPointF(dx, dy), image->image_);
}

}  // namespace tovu::canvas
