#pragma once
// The QImage backend of Canvas2D (ARGB32 premultiplied). The marks lenses make every frame are
// drawn on the scanlines directly (raster.h): thin solid strokes, solid and radial-gradient
// rectangles under an axis-aligned transform, and the full-layer fade, which skips the parts
// of the layer it can no longer change. Everything else goes to an antialiased QPainter that
// lives as long as the image. Only Qt Gui is used, so it runs headless (offscreen platform).
//
// Thread contract: one thread draws a canvas; QImage/QPainter need a QGuiApplication for text.
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <memory>
#include <vector>

#include "canvas/canvas2d.h"
#include "canvas/raster.h"

namespace tovu::canvas {

class ImageCanvas final : public Canvas2D {
  public:
    // A transparent backing store of w × h device pixels (each at least 1).
    explicit ImageCanvas(int width = 1, int height = 1);
    ~ImageCanvas() override;
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;

    // Replaces the backing store (transparent) and resets the drawing state, as setting a
    // canvas's width or height does.
    void resize(int width, int height);

    // The live backing store. Read it, or draw it with another painter; copy() it to keep a
    // frame, because later drawing writes into the same memory.
    const QImage& image() const { return image_; }
    // The backing store's rows for writing pixels directly (premultiplied ARGB32), for a
    // canvas used as an image source; the whole canvas counts as changed.
    raster::Pixels writablePixels();

    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }

    void save() override;
    void restore() override;
    void setTransform(const Matrix& m) override;
    Matrix getTransform() const override { return state_.matrix; }
    void setGlobalAlpha(double alpha) override;
    double globalAlpha() const override { return state_.alpha; }
    void setGlobalCompositeOperation(CompositeOp op) override { state_.composite = op; }
    void setFillStyle(const Colour& colour) override;
    void setFillStyle(const Gradient& gradient) override;
    void setStrokeStyle(const Colour& colour) override;
    void setStrokeStyle(const Gradient& gradient) override;
    void setLineWidth(double width) override;
    void setLineCap(LineCap cap) override { state_.cap = cap; }
    void setLineJoin(LineJoin join) override { state_.join = join; }
    void setFont(const Font& font) override { state_.font = font; }
    void setTextAlign(TextAlign align) override { state_.align = align; }
    void setTextBaseline(TextBaseline baseline) override { state_.baseline = baseline; }

    void beginPath() override;
    void moveTo(double x, double y) override;
    void lineTo(double x, double y) override;
    void quadraticCurveTo(double cpx, double cpy, double x, double y) override;
    void bezierCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x,
                       double y) override;
    void arc(double x, double y, double radius, double startAngle, double endAngle,
             bool anticlockwise = false) override;
    void ellipse(double x, double y, double radiusX, double radiusY, double rotation,
                 double startAngle, double endAngle, bool anticlockwise = false) override;
    void rect(double x, double y, double w, double h) override;
    void closePath() override;
    void fill() override;
    void stroke() override;
    // Keeps the path's coverage with it while the transform, line width and layer size stay.
    void stroke(const Path2D& path) override;

    void fillRect(double x, double y, double w, double h) override;
    void strokeRect(double x, double y, double w, double h) override;
    void clearRect(double x, double y, double w, double h) override;
    void fillRects(std::span<const Rect> rects) override;
    // Thin solid source-over segments go straight onto the rows (raster::strokeSegment).
    void strokeSegments(std::span<const Segment> segments) override;
    void fillText(std::string_view utf8, double x, double y) override;
    // A source scaled by an axis-aligned transform is sampled bilinearly on the rows
    // (raster::ScaledImageDrawer); other transforms go to the painter.
    void drawCanvas(const Canvas2D& source, double dx, double dy) override;

  private:
    struct Paint {
        bool isGradient = false;
        Colour colour{0, 0, 0, 1};
        Gradient gradient;
    };
    struct State {
        Matrix matrix;
        double alpha = 1;
        CompositeOp composite = CompositeOp::SourceOver;
        Paint fill;
        Paint stroke;
        double lineWidth = 1;
        LineCap cap = LineCap::Butt;
        LineJoin join = LineJoin::Miter;
        Font font;
        TextAlign align = TextAlign::Start;
        TextBaseline baseline = TextBaseline::Alphabetic;
    };
    // One subpath of the current path: points [start, start + count) of points_.
    struct Subpath {
        std::size_t start = 0;
        std::size_t count = 0;
        bool closed = false;
    };

    void beginPainter();
    void prepare();
    // The painter with the drawing state, for what the scanline paths do not draw; the device
    // rectangle it may touch is marked dirty.
    QPainter& painterFor(const QRectF& deviceBounds);
    QBrush brushFor(const Paint& paint) const;
    QPen strokePen() const;
    raster::Pixels pixels();

    raster::DevicePoint toDevice(double x, double y) const;
    // Marks this far ahead in a batch, and this many of their rows, are fetched ahead.
    static constexpr std::size_t PREFETCH_AHEAD = 12;
    static constexpr int PREFETCH_ROWS = 3;
    void prefetchRect(const raster::Pixels& target, const Rect& r) const;
    void addPoint(raster::DevicePoint p);
    void startSubpath(raster::DevicePoint p);
    bool hasCurrentPoint() const { return !subpaths_.empty() && subpaths_.back().count > 0; }
    raster::DevicePoint currentPoint() const { return points_.back(); }
    // The current path in device space, for the painter.
    QPainterPath devicePath() const;
    QRectF pathBounds(double margin) const;
    // The device size of one user unit (the transform's mean scale).
    double deviceScale() const;
    bool axisAligned() const { return state_.matrix.b == 0 && state_.matrix.c == 0; }

    bool strokeThin();
    bool thinStrokeWidth(double& deviceWidth) const;
    // Runs `draw` with `path` as the current path, then brings the current path back.
    template <typename Draw>
    void withPath(const Path2D& path, Draw&& draw);
    bool fillRectFast(double x, double y, double w, double h);
    bool fillGlow(double x, double y, double w, double h);
    std::uint32_t fillSource() const;
    QRectF deviceRect(double x, double y, double w, double h) const;
    const QFont& qFont();
    // The advance of `text` in the current font (qFont() first), remembered.
    double advanceOf(const QString& text);

    QImage image_;
    const uchar* paintedBits_ = nullptr;
    std::unique_ptr<QPainter> painter_;
    State state_;
    std::vector<State> stack_;

    // The current path, flattened into device pixels as it is built: points are fixed by the
    // transform in force when they are added, as a canvas's are.
    std::vector<raster::DevicePoint> points_;
    std::vector<Subpath> subpaths_;
    std::vector<raster::DevicePoint> savedPoints_;
    std::vector<Subpath> savedSubpaths_;
    std::uint64_t sizeGeneration_ = 0;
    raster::PolygonFiller polygons_;
    std::vector<std::size_t> runLengths_;
    raster::DirtyTiles tiles_;
    raster::GradientTable gradientTable_{};
    std::vector<QRectF> rectBuffer_;
    raster::ScaledImageDrawer scaledImages_;
    struct Shades {
        std::uint32_t src = 0;  // transparent: never asked for
        raster::CoverageShades shades{};
    };
    std::array<Shades, 2> shades_{};

    Font cachedFont_{-1, FontFamily::Monospace, false};
    QFont qFont_;
    std::unique_ptr<QFontMetricsF> metrics_;
    // Advances of the texts measured in the current font; forgotten with the font, or all at
    // once when this many are kept (readings that change every frame).
    static constexpr qsizetype ADVANCES_KEPT = 256;
    QHash<QString, double> advances_;
};

}  // namespace tovu::canvas
