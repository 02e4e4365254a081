#include "canvas/canvas2d.h"

#include <cmath>

namespace tovu::canvas {

Gradient Gradient::linear(double x0, double y0, double x1, double y1) {
    Gradient g;
    g.kind_ = Kind::Linear;
    g.geometry_ = {x0, y0, x1, y1, 0, 0};
    return g;
}

Gradient Gradient::radial(double x0, double y0, double r0, double x1, double y1, double r1) {
    Gradient g;
    g.kind_ = Kind::Radial;
    g.geometry_ = {x0, y0, r0, x1, y1, r1};
    return g;
}

Gradient& Gradient::addColorStop(double offset, Colour colour) {
    if (!std::isfinite(offset) || offset < 0 || offset > 1 || count_ == MAX_STOPS) return *this;
    stops_[count_++] = Stop{offset, colour};
    return *this;
}

Path2D& Path2D::operator=(const Path2D& other) {
    if (this != &other) {
        commands_ = other.commands_;
        cache_.reset();
    }
    return *this;
}

void Path2D::addTo(Canvas2D& ctx) const {
    for (const Command& c : commands_) {
        const auto& v = c.v;
        switch (c.op) {
            case Op::MoveTo:
                ctx.moveTo(v[0], v[1]);
                break;
            case Op::LineTo:
                ctx.lineTo(v[0], v[1]);
                break;
            case Op::QuadraticCurveTo:
                ctx.quadraticCurveTo(v[0], v[1], v[2], v[3]);
                break;
            case Op::BezierCurveTo:
                ctx.bezierCurveTo(v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            case Op::Ellipse:
                ctx.ellipse(v[0], v[1], v[2], v[3], v[4], v[5], v[6], c.anticlockwise);
                break;
            case Op::Rect:
                ctx.rect(v[0], v[1], v[2], v[3]);
                break;
            case Op::ClosePath:
                ctx.closePath();
                break;
        }
    }
}

void Canvas2D::stroke(const Path2D& path) {
    beginPath();
    path.addTo(*this);
    stroke();
}

void Canvas2D::strokeSegments(std::span<const Segment> segments) {
    beginPath();
    for (const Segment& s : segments) {
        moveTo(s.x0, s.y0);
        lineTo(s.x1, s.y1);
    }
    stroke();
    beginPath();
}

Matrix multiply(const Matrix& m1, const Matrix& m2) {
    return Matrix{m1.a * m2.a + m1.c * m2.b,        m1.b * m2.a + m1.d * m2.b,
                  m1.a * m2.c + m1.c * m2.d,        m1.b * m2.c + m1.d * m2.d,
                  m1.a * m2.e + m1.c * m2.f + m1.e, m1.b * m2.e + m1.d * m2.f + m1.f};
}

void Canvas2D::transform(const Matrix& m) {
    setTransform(multiply(getTransform(), m));
}

void Canvas2D::scale(double sx, double sy) {
    transform(Matrix{sx, 0, 0, sy, 0, 0});
}

void Canvas2D::translate(double tx, double ty) {
    transform(Matrix{1, 0, 0, 1, tx, ty});
}

void Canvas2D::rotate(double radians) {
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    transform(Matrix{c, s, -s, c, 0, 0});
}

}  // namespace tovu::canvas
