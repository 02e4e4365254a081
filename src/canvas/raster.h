#pragma once
// Scanline drawing straight into premultiplied ARGB32 rows, for the marks a lens makes many
// times every frame: thin strokes, small rectangles, round glows and the translucent fill that
// fades a persistent layer. Each is antialiased with a box filter (the covered share of each
// pixel), which is what the painter's own antialiasing computes for these shapes. Working on
// the rows directly avoids the painter's per-call set-up, its path stroker, and its habit of
// splitting large span batches over a thread pool.
//
// Thread contract: the objects here belong to the canvas that owns them (one drawing thread).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tovu::canvas::raster {

// A view of premultiplied ARGB32 pixels.
struct Pixels {
    std::uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // pixels from one row to the next
    std::uint32_t* row(int y) const { return bits + y * stride; }
};

struct DevicePoint {
    double x = 0;
    double y = 0;
};

// A straight colour at opacity `alpha` (0 ... 1) as one premultiplied pixel value.
std::uint32_t premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, double alpha);

// Which square tiles of a layer are known to be unchanged by its fading fill: a tile is clean
// when the last fill of the same colour left every pixel in it as it was (every pixel sits at
// a fixed point of that fill). A clean tile can skip the next identical fill with an identical
// result. Everything that draws marks what it touches dirty.
class DirtyTiles {
  public:
    static constexpr int TILE = 32;

    void reset(int width, int height);
    void markAll();
    // Pixels x0 ... x1 (inclusive) of row y.
    void markRow(int y, int x0, int x1);
    // The pixels [x0, x1) × [y0, y1), clipped to the layer.
    void mark(int x0, int y0, int x1, int y1);

    // Fills [left, right) × [top, bottom) with `src` source-over, skipping clean tiles.
    void blendSolid(const Pixels& pixels, int left, int top, int right, int bottom,
                    std::uint32_t src);

  private:
    std::uint8_t& clean(int tx, int ty) {
        return clean_[static_cast<std::size_t>(ty * columns_ + tx)];
    }
    void setAll(bool value);

    std::vector<std::uint8_t> clean_;
    int columns_ = 0;
    int rows_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::uint32_t fillColour_ = 0;
    bool hasFillColour_ = false;
};

// The coverage of one stroke kept for drawing again: runs of coverage bytes, one per span.
struct KeptCoverage {
    struct Run {
        int y = 0;
        int x0 = 0;
        int x1 = 0;  // inclusive
        std::size_t offset = 0;
    };
    std::vector<Run> runs;
    std::vector<std::uint8_t> bytes;
    void composite(const Pixels& pixels, std::uint32_t src, DirtyTiles& tiles) const;
};

// Coverage of thin strokes, gathered for a whole path (overlapping segments and joints take
// the larger coverage, never blend twice) and then blended once. Between strokes every
// coverage byte is zero again, so one rasterizer serves every canvas a thread draws.
class StrokeRasterizer {
  public:
    // The rasterizer of the calling thread, laid out for a layer of width × height pixels.
    static StrokeRasterizer& forThread(int width, int height);
    void resize(int width, int height);
    // One open or closed polyline of width 2·halfWidth device pixels with butt caps.
    void addPolyline(std::span<const DevicePoint> points, bool closed, double halfWidth);
    // Blends the gathered coverage in colour `src` and forgets it.
    void composite(const Pixels& pixels, std::uint32_t src, DirtyTiles& tiles);
    // Moves the gathered coverage into `kept` instead of blending it.
    void keep(KeptCoverage& kept);

  private:
    // Pixels x0 ... x1 of row y hold coverage. Spans of different segments may overlap: the
    // first visit blends and clears, later visits find nothing.
    struct Span {
        int y;
        int x0;
        int x1;
    };
    static constexpr std::size_t SPAN_RESERVE = 1 << 16;

    void addSegment(DevicePoint a, DevicePoint b, double halfWidth, bool capA, bool capB);

    std::vector<std::uint8_t> coverage_;
    std::vector<Span> spans_;
    int width_ = 0;
    int height_ = 0;
};

// Solid fills of closed polygons under the non-zero rule: four sub-rows per pixel row, each
// covering its spans exactly along the row.
class PolygonFiller {
  public:
    // Polygons are given as runs of points; each is closed back to its first point.
    void fill(const Pixels& pixels, std::span<const DevicePoint> points,
              std::span<const std::size_t> runLengths, std::uint32_t src, DirtyTiles& tiles);

  private:
    struct Edge {
        double x0, y0, x1, y1;
        int winding;
    };
    struct Crossing {
        double x;
        int winding;
    };
    void addSpan(double a, double b, int left, int right);

    std::vector<Edge> edges_;
    std::vector<Crossing> crossings_;
    std::vector<float> accumulated_;
};

// The rectangle [x0, x1) × [y0, y1) in device pixels (fractional edges cover partially),
// filled with `src` source-over.
void fillRect(const Pixels& pixels, double x0, double y0, double x1, double y1, std::uint32_t src,
              DirtyTiles& tiles);

// A gradient lookup: 256 premultiplied colours from t = 0 to t = 1.
using GradientTable = std::array<std::uint32_t, 256>;

// A radial gradient whose two circles share their centre, over an axis-aligned device
// rectangle. The centre is in device pixels; a device offset (dx, dy) lies at the user
// distance √((dx·invScaleX)² + (dy·invScaleY)²); t = (distance − r0) / (r1 − r0), padded.
struct RadialFill {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // device rectangle
    double centreX = 0, centreY = 0;        // device pixels
    double invScaleX = 1, invScaleY = 1;
    double r0 = 0, r1 = 1;  // user units
};
void fillRadial(const Pixels& pixels, const RadialFill& fill, const GradientTable& table,
                DirtyTiles& tiles);

// A thin straight segment (device width 2·halfWidth, up to a few pixels) with butt ends, blended
// straight into the rows: walked one pixel at a time along its major axis, each step covering
// the pixels across by the band's extent through the middle of the step. Cheaper than the exact
// band coverage of StrokeRasterizer by an order, for the many short marks of a contour map;
// segments meeting end to end share the pixel at the joint by the part of it each covers. The
// ends are cut square to the major axis rather than to the line, which shows only on wide lines.
// `shades[c]` is the colour at coverage c (0 ... 255), premultiplied.
using CoverageShades = std::array<std::uint32_t, 256>;
void coverageShades(std::uint32_t src, CoverageShades& shades);
void strokeSegment(const Pixels& pixels, DevicePoint a, DevicePoint b, double halfWidth,
                   const CoverageShades& shades, DirtyTiles& tiles);

// An image scaled onto an axis-aligned device rectangle, sampled bilinearly (pixel centres map
// to pixel centres, outside the image is transparent) and blended source-over at `alpha`
// (0 ... 256). The source rows are scaled across once each and kept in `rows` (two rows of
// the destination's width), so most destination pixels cost one blend of two kept rows.
struct ScaledDraw {
    double x0 = 0, y0 = 0;  // the device position of the image's top-left corner
    double scaleX = 1, scaleY = 1;
    std::uint32_t alpha = 256;
};
// Read-only premultiplied ARGB32 pixels.
struct SourcePixels {
    const std::uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    const std::uint32_t* row(int y) const { return bits + y * stride; }
};
class ScaledImageDrawer {
  public:
    void draw(const Pixels& target, const SourcePixels& source, const ScaledDraw& how,
              DirtyTiles& tiles);

  private:
    // Source row `sy` scaled across into `out`, for the destination columns laid out last;
    // returns the first and one past the last column holding anything.
    std::pair<int, int> scaleRow(const SourcePixels& source, int sy, std::uint32_t* out) const;

    std::vector<std::uint32_t> rows_;
    std::vector<std::int32_t> columnIndex_;    // left source column of each destination column
    std::vector<std::uint16_t> columnWeight_;  // weight of the right one, 0 ... alpha
    std::uint32_t alpha_ = 256;
    int x0_ = 0, x1_ = 0;
};

}  // namespace tovu::canvas::raster
