#pragma once
// The 2D drawing contract the lenses draw through: the subset of the HTML Canvas 2D context
// they use, with the same semantics (a current path whose points are fixed by the transform in
// force when they are added, styles with opacity, save/restore of the whole drawing state).
// Units are those of the current transform; a lens layer starts scaled by the device pixel
// ratio so lenses draw in CSS pixels.
//
// Thread contract: a canvas belongs to the thread that draws it (the interface thread).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "canvas/colour.h"

namespace tovu::canvas {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class TextAlign { Start, End, Left, Right, Center };
enum class TextBaseline { Alphabetic, Top, Middle, Bottom };
enum class CompositeOp { SourceOver, Lighter };
enum class FontFamily { Monospace, Serif };

struct Font {
    double pixelSize = 10;
    FontFamily family = FontFamily::Monospace;
    bool italic = false;
    friend bool operator==(const Font&, const Font&) = default;
};

// The canvas matrix (a, b, c, d, e, f): x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    friend bool operator==(const Matrix&, const Matrix&) = default;
};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// A straight line from (x0, y0) to (x1, y1).
struct Segment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A linear or radial gradient with up to MAX_STOPS colour stops (a fixed array, so building
// one in a frame allocates nothing). Stops beyond the limit are ignored.
class Gradient {
  public:
    static constexpr std::size_t MAX_STOPS = 8;
    enum class Kind { Linear, Radial };
    struct Stop {
        double offset = 0;
        Colour colour;
    };

    static Gradient linear(double x0, double y0, double x1, double y1);
    // The canvas's two-circle radial gradient: from circle (x0, y0, r0) to circle (x1, y1, r1).
    static Gradient radial(double x0, double y0, double r0, double x1, double y1, double r1);

    // Offsets outside 0 ... 1 or non-finite are ignored, as a canvas would reject them.
    Gradient& addColorStop(double offset, Colour colour);

    Kind kind() const { return kind_; }
    // Linear: x0 y0 x1 y1; radial: x0 y0 r0 x1 y1 r1.
    const std::array<double, 6>& geometry() const { return geometry_; }
    std::span<const Stop> stops() const { return {stops_.data(), count_}; }

  private:
    Kind kind_ = Kind::Linear;
    std::array<double, 6> geometry_{};
    std::array<Stop, MAX_STOPS> stops_{};
    std::size_t count_ = 0;
};

class Canvas2D;

// A path built once and drawn many times (the canvas's Path2D). Its points take the transform
// in force when it is drawn. A backend may keep what it computed from the path (its coverage
// for one transform and line width) with the path, until the path changes.
class Path2D {
  public:
    enum class Op : std::uint8_t {
        MoveTo,
        LineTo,
        QuadraticCurveTo,
        BezierCurveTo,
        Ellipse,
        Rect,
        ClosePath
    };
    struct Command {
        Op op = Op::MoveTo;
        bool anticlockwise = false;
        std::array<double, 7> v{};
    };
    // What a backend keeps with the path.
    class Cache {
      public:
        virtual ~Cache() = default;
    };

    Path2D() = default;
    Path2D(const Path2D& other) : commands_(other.commands_) {}
    Path2D& operator=(const Path2D& other);
    Path2D(Path2D&&) noexcept = default;
    Path2D& operator=(Path2D&&) noexcept = default;

    void moveTo(double x, double y) { add({Op::MoveTo, false, {x, y}}); }
    void lineTo(double x, double y) { add({Op::LineTo, false, {x, y}}); }
    void quadraticCurveTo(double cpx, double cpy, double x, double y) {
        add({Op::QuadraticCurveTo, false, {cpx, cpy, x, y}});
    }
    void bezierCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y) {
        add({Op::BezierCurveTo, false, {cp1x, cp1y, cp2x, cp2y, x, y}});
    }
    void arc(double x, double y, double radius, double startAngle, double endAngle,
             bool anticlockwise = false) {
        ellipse(x, y, radius, radius, 0, startAngle, endAngle, anticlockwise);
    }
    void ellipse(double x, double y, double radiusX, double radiusY, double rotation,
                 double startAngle, double endAngle, bool anticlockwise = false) {
        add({Op::Ellipse, anticlockwise, {x, y, radiusX, radiusY, rotation, startAngle, endAngle}});
    }
    void rect(double x, double y, double w, double h) { add({Op::Rect, false, {x, y, w, h}}); }
    void closePath() { add({Op::ClosePath, false, {}}); }

    std::span<const Command> commands() const { return commands_; }
    // Adds the path's subpaths to the canvas's current path.
    void addTo(Canvas2D& ctx) const;

    Cache* cache() const { return cache_.get(); }
    void keep(std::unique_ptr<Cache> cache) const { cache_ = std::move(cache); }

  private:
    void add(const Command& command) {
        commands_.push_back(command);
        cache_.reset();
    }

    std::vector<Command> commands_;
    mutable std::unique_ptr<Cache> cache_;
};

class Canvas2D {
  public:
    virtual ~Canvas2D() = default;

    // Size of the backing store in device pixels.
    virtual int width() const = 0;
    virtual int height() const = 0;

    // State: transform, styles, opacity, compositing, line and text settings.
    virtual void save() = 0;
    virtual void restore() = 0;

    virtual void setTransform(const Matrix& m) = 0;
    virtual Matrix getTransform() const = 0;
    void resetTransform() { setTransform(Matrix{}); }
    void scale(double sx, double sy);
    void translate(double tx, double ty);
    void rotate(double radians);
    void transform(const Matrix& m);

    virtual void setGlobalAlpha(double alpha) = 0;  // ignored outside 0 ... 1
    virtual double globalAlpha() const = 0;
    virtual void setGlobalCompositeOperation(CompositeOp op) = 0;

    virtual void setFillStyle(const Colour& colour) = 0;
    virtual void setFillStyle(const Gradient& gradient) = 0;
    virtual void setStrokeStyle(const Colour& colour) = 0;
    virtual void setStrokeStyle(const Gradient& gradient) = 0;
    virtual void setLineWidth(double width) = 0;  // ignored unless finite and > 0
    virtual void setLineCap(LineCap cap) = 0;
    virtual void setLineJoin(LineJoin join) = 0;

    virtual void setFont(const Font& font) = 0;
    virtual void setTextAlign(TextAlign align) = 0;
    virtual void setTextBaseline(TextBaseline baseline) = 0;

    // The current path.
    virtual void beginPath() = 0;
    virtual void moveTo(double x, double y) = 0;
    virtual void lineTo(double x, double y) = 0;
    virtual void quadraticCurveTo(double cpx, double cpy, double x, double y) = 0;
    virtual void bezierCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x,
                               double y) = 0;
    // Angles in radians, measured clockwise on screen from the positive x axis.
    virtual void arc(double x, double y, double radius, double startAngle, double endAngle,
                     bool anticlockwise = false) = 0;
    virtual void ellipse(double x, double y, double radiusX, double radiusY, double rotation,
                         double startAngle, double endAngle, bool anticlockwise = false) = 0;
    virtual void rect(double x, double y, double w, double h) = 0;
    virtual void closePath() = 0;
    virtual void fill() = 0;  // non-zero winding
    virtual void stroke() = 0;
    // Strokes a kept path with the current state. This default replaces the current path with
    // it; a backend that keeps the current path apart overrides it.
    virtual void stroke(const Path2D& path);

    virtual void fillRect(double x, double y, double w, double h) = 0;
    virtual void strokeRect(double x, double y, double w, double h) = 0;
    // Sets the pixels of the rectangle to transparent black, ignoring alpha and compositing.
    virtual void clearRect(double x, double y, double w, double h) = 0;
    // fillRect for each rectangle with the current state: one call for many small marks.
    virtual void fillRects(std::span<const Rect> rects) = 0;
    // Strokes each segment as an open path of its own (butt ends) with the current state: one
    // call for many short lines. The current path is empty afterwards. A backend may draw thin
    // solid segments with a cheaper coverage than stroke() (see ImageCanvas).
    virtual void strokeSegments(std::span<const Segment> segments);

    virtual void fillText(std::string_view utf8, double x, double y) = 0;

    // drawImage(source, dx, dy): the source's backing store placed at (dx, dy) under the
    // current transform, with the global alpha and composite operation.
    virtual void drawCanvas(const Canvas2D& source, double dx, double dy) = 0;
};

// m1 · m2 in the canvas's sense: transform(m2) applied after m1 is in force.
Matrix multiply(const Matrix& m1, const Matrix& m2);

}  // namespace tovu::canvas
