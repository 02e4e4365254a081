#pragma once
// TOPOLOGY: a contour map of pressure. Every sounding voice is a source sending a radial wave
// through a slowly breathing height field, pokes send ripples, and twelve levels are traced by
// marching squares over a faint survey grid.
//
// A frame allocates nothing. The breathing terrain is value noise whose z moves slowly, so
// each octave's two integer z slices are kept as grids and rebuilt only when the slice
// changes; a frame only blends them.
#include <array>
#include <vector>

#include "lenses/lens.h"

namespace tovu::lenses {

class TopologyLens final : public Lens {
  public:
    static constexpr int GX = 96;
    static constexpr int GY = 64;
    static constexpr int LEVELS = 12;
    static constexpr int SOURCES = 3;
    static constexpr int OCTAVES = 3;
    // Cell rows drawn together (see render), and so the bands a frame is drawn in.
    static constexpr int BAND_ROWS = 1;
    static constexpr int BANDS = (GY - 1 + BAND_ROWS - 1) / BAND_ROWS;

    struct Point {
        double x = 0, y = 0;
    };

    TopologyLens();

    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;

    // Contour level i (−1.1 ... 1.1); levels 0, 4 and 8 are major.
    static double level(int i) { return -1.1 + 2.2 * i / (LEVELS - 1); }
    // The height samples of the last frame, row by row.
    const std::vector<float>& heights() const { return heights_; }
    // Source anchors in unit coordinates.
    const std::array<Point, SOURCES>& sources() const { return sources_; }
    // Segments stroked for each level in the last frame.
    const std::array<int, LEVELS>& segmentCounts() const { return segments_; }

  private:
    void terrain(double t, double b);
    void fillSlice(int octave, int slot, int n);
    void contour(canvas::Canvas2D& ctx, int levelIndex, int rowFrom, int rowTo, double w, double h);
    void surveyGrid(canvas::Canvas2D& ctx, double top, double bottom, double w, double h);

    std::vector<float> heights_;
    std::vector<canvas::Segment> lines_;  // one level's segments in one band
    // Per octave, two integer z slices of noise2 over the grid, and which slice each holds.
    std::array<std::array<std::vector<float>, 2>, OCTAVES> slices_;
    std::array<std::array<int, 2>, OCTAVES> sliceOf_{};
    std::array<Point, SOURCES> sources_{};
    std::array<int, LEVELS> segments_{};
};

}  // namespace tovu::lenses
