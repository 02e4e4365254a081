/*
 * Checks TopologyLens by rendering it into a RecordingCanvas and comparing what it exposes (the
 * height grid from heights(), the source positions, the per-level segment counts) with values
 * recomputed here from the same formulas. Every test calls init() before render() and reads
 * heights() only after a render, so the grid holds that frame's state and time. The tests cover
 * the silent terrain over time, the contour geometry and stroke order, the source labels with a
 * fourth wave that shares a source, and a poke ripple's spread and decay.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "lens_test_support.h"
#include "lenses/common.h"
#include "lenses/noise.h"
#include "lenses/topology_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
// W and H are the pixel size given to every render. The tests below write gx/95.0 and gy/63.0 for
// a node's unit position, which equals gx/(GX−1) and gy/(GY−1) only when GX is 96 and GY is 64.
constexpr double W = 960;
constexpr double H = 600;
constexpr int GX = TopologyLens::GX;
constexpr int GY = TopologyLens::GY;

double terrainAt(int gx, int gy, double t, double b) {
    return fbm3(2.4 * gx / (GX - 1), 2.4 * gy / (GY - 1), 0.02 * t) * (0.55 + 0.25 * b);
}

TEST(TopologyLens, InSilenceOnlyTheBreathingTerrainIsContouredAndNoSourceIsLabelled) {
    TopologyLens lens;
    lens.init();
    RecordingCanvas canvas;
    // No voices are given, so only the terrain shapes the heights; the 0.3 passed here is the b
    // that terrainAt receives below.
    auto state = testing::sounding({}, 0, 0.3);
    // Across several integer steps of every octave's z, so the kept noise slices are renewed.
    for (const double t : {0.0, 3.0, 24.9, 25.1, 49.0, 50.5, 124.0, 311.7}) {
        // The same lens renders every time in turn, so any noise slice kept from an earlier frame
        // has to be replaced, or the sampled heights drift away from terrainAt.
        state.t = t;
        // The canvas is cleared on each pass so that the empty-texts check sees only this frame's
        // drawing.
        canvas.clear();
        lens.render(canvas, W, H, state);
        // The samples include both corner nodes and some interior nodes; heights() is row-major,
        // indexed by gy·GX + gx.
        for (const auto& [gx, gy] : {std::pair{0, 0}, {95, 63}, {17, 40}, {60, 5}, {48, 32}}) {
            EXPECT_NEAR(lens.heights()[static_cast<std::size_t>(gy * GX + gx)],
                        terrainAt(gx, gy, t, 0.3), 2e-5)
                << t << " " << gx << "," << gy;
        }
        EXPECT_TRUE(canvas.texts.empty()) << t;
    }
}

// Every contour segment joins two points on the edges of one cell where the height,
// interpolated along that edge, equals the level.
TEST(TopologyLens, ContoursCrossTheCellEdgesAtTheirLevels) {
    TopologyLens lens;
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding(testing::fifth(), 0.4, 0.6);
    state.t = 7.3;
    lens.render(canvas, W, H, state);
    const auto& z = lens.heights();
    // cw and ch are the pixel size of one cell, because GX nodes span W in GX−1 cells.
    const double cw = W / (GX - 1);
    const double ch = H / (GY - 1);
    // Recovers the height at a point that lies on a cell edge. The cell is found by flooring the
    // fractional grid coordinate; the 1e-9 keeps a point exactly on a grid line from being floored
    // into the previous cell. The clamp to GX−2 and GY−2 makes a point on the last column or row
    // use the final cell, which still has a node to its right and below.
    auto heightOnEdge = [&](double x, double y) {
        const double fx = x / cw;
        const double fy = y / ch;
        const int ix = std::min(GX - 2, static_cast<int>(std::floor(fx + 1e-9)));
        const int iy = std::min(GY - 2, static_cast<int>(std::floor(fy + 1e-9)));
        auto at = [&](int gx, int gy) { return z[static_cast<std::size_t>(gy * GX + gx)]; };
        const double u = fx - ix;
        const double v = fy - iy;
        // A whole u means the point is on a vertical grid line, so the height is interpolated down
        // column col by v; otherwise it is on a horizontal line and is interpolated along row by
        // u. Example: fx = 12.3 and fy = 40.0 give ix = 12 and u = 0.3, so the horizontal branch
        // is taken with row 40. A node corner has u = 0 and v = 0 and returns the node's own
        // height.
        const bool onVertical = std::fabs(u - std::round(u)) < 1e-6;
        if (onVertical) {
            const int col = static_cast<int>(std::round(fx));
            return at(col, iy) + (at(col, iy + 1) - at(col, iy)) * v;
        }
        const int row = static_cast<int>(std::round(fy));
        return at(ix, row) + (at(ix + 1, row) - at(ix, row)) * u;
    };

    // Band after band of cell rows: the levels in order, then the survey grid's part of the band.
    constexpr std::size_t PER_BAND = TopologyLens::LEVELS + 1;
    // The strokes are fixed in count and order, so k % PER_BAND alone tells which level, or the
    // grid, a stroke belongs to.
    ASSERT_EQ(canvas.strokes.size(), TopologyLens::BANDS * PER_BAND);
    std::array<int, TopologyLens::LEVELS> drawn{};
    int checked = 0;
    int gridLines = 0;
    for (std::size_t k = 0; k < canvas.strokes.size(); ++k) {
        const auto& stroke = canvas.strokes[k];
        // The last stroke of each band is the survey grid, faint at alpha 0.07. Its subpaths are
        // counted as grid lines and are not checked against any level.
        if (k % PER_BAND == TopologyLens::LEVELS) {
            EXPECT_NEAR(stroke.colour.a, 0.07, 1e-9);
            gridLines += static_cast<int>(stroke.subpaths.size());
            continue;
        }
        const int level = static_cast<int>(k % PER_BAND);
        // Levels 0, 4 and 8 are major lines drawn at alpha 0.42; every other level is drawn at
        // 0.20.
        const bool major = level == 0 || level == 4 || level == 8;
        EXPECT_NEAR(stroke.colour.a, major ? 0.42 : 0.20, 1e-9);
        drawn[static_cast<std::size_t>(level)] += static_cast<int>(stroke.subpaths.size());
        for (const auto& segment : stroke.subpaths) {
            // Each contour subpath is a single two-point segment, which is why every segment's
            // ends can be checked separately against the level.
            ASSERT_EQ(segment.size(), 2u);
            for (const auto& p : segment) {
                EXPECT_NEAR(heightOnEdge(p.x, p.y), TopologyLens::level(level), 1e-4);
                ++checked;
            }
            // Both ends lie in one cell.
            EXPECT_LE(std::fabs(segment[0].x - segment[1].x), cw + 1e-9);
            EXPECT_LE(std::fabs(segment[0].y - segment[1].y), ch + 1e-9);
        }
    }
    // The per-level totals, summed over all bands, must equal the counts the lens reports about
    // itself.
    EXPECT_EQ(drawn, lens.segmentCounts());
    // Seven vertical eighths cut into every band, and the five horizontal sixths once each.
    EXPECT_EQ(gridLines, 7 * TopologyLens::BANDS + 5);
    int levelsDrawn = 0;
    for (const int n : drawn) levelsDrawn += n > 0;
    EXPECT_GE(levelsDrawn, 8);  // a sounding field reaches well into the twelve levels
    // checked counts endpoints, two per segment, so this asks for more than 500 segments across
    // the frame.
    EXPECT_GT(checked, 1000);
}

TEST(TopologyLens, ThreeSourcesAreLabelledAndAFourthVoiceSharesTheFirst) {
    TopologyLens lens;
    lens.init();
    RecordingCanvas canvas;
    // Four voices are given, and the fourth number of each voice is its level, the one used in the
    // wave below. The final 0.3 is the same value that appears in the amplitude factor 1.2 +
    // 2·0.3.
    auto state = testing::sounding({{true, 136.10, "sine", 0.5},
                                    {true, 204.15, "sine", 0.3},
                                    {true, 272.20, "sine", 0.2},
                                    {true, 340.25, "sine", 0.2}},
                                   0.3);
    state.t = 2;
    lens.render(canvas, W, H, state);
    // Only three sources are labelled, even though four voices sound.
    ASSERT_EQ(canvas.texts.size(), 3u);
    // Labels are written to one decimal: 204.15 becomes "204.2" and 136.10 loses its trailing
    // zero.
    EXPECT_EQ(canvas.textList(), (std::vector<std::string>{"136.1", "204.2", "272.2"}));
    for (std::size_t i = 0; i < 3; ++i) {
        // Source positions are in unit coordinates; each label sits 6 px right of and 6 px above
        // its source.
        EXPECT_NEAR(canvas.texts[i].x, lens.sources()[i].x * W + 6, 1e-9);
        EXPECT_NEAR(canvas.texts[i].y, lens.sources()[i].y * H - 6, 1e-9);
    }
    // The fourth voice's wave is centred on the first source: taking it away removes a radial
    // wave around that source.
    auto without = state;
    without.voices.pop_back();
    TopologyLens other;
    other.init();
    // The same canvas is reused; only the height grids are compared, so the extra recorded drawing
    // does not matter. The copy keeps t = 2.
    other.render(canvas, W, H, without);
    const auto s = lens.sources()[0];
    const double f = 340.25;
    // This is the wavenumber of the fourth voice's ring: k = (14 +
    // 10·340.25/DEFAULT_CARRIER_HZ)·π.
    const double k = (14 + 10 * f / DEFAULT_CARRIER_HZ) * std::numbers::pi;
    // A sparse sample of the grid, every 7th row and every 5th column, keeps the check cheap while
    // still crossing the whole field.
    for (int gy = 0; gy < GY; gy += 7) {
        for (int gx = 0; gx < GX; gx += 5) {
            const std::size_t i = static_cast<std::size_t>(gy * GX + gx);
            // dx is scaled by W/H (1.6 here) so that distance is measured in units of height,
            // which makes the rings round on a wide canvas.
            const double dx = (gx / 95.0 - s.x) * W / H;
            const double dy = gy / 63.0 - s.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            // The phase is 2·2π·visualHz(f) because t = 2. The amplitude is the voice's level 0.2
            // times 1.2 + 2·0.3, damped by e^(−2.2·d). The two grids must differ by exactly this
            // wave, so each voice's contribution adds to the field.
            const double wave = std::sin(d * k - 2 * 2 * std::numbers::pi * visualHz(f)) *
                                std::exp(-2.2 * d) * 0.2 * (1.2 + 2 * 0.3);
            EXPECT_NEAR(lens.heights()[i] - other.heights()[i], wave, 1e-4) << gx << "," << gy;
        }
    }
}

TEST(TopologyLens, APokeRipplesAroundItsPointAndFadesWithAge) {
    // Renders two fresh lenses from the same silent state at t = 1, one of them with a single poke
    // of the given age at the canvas centre. It returns the largest height change over the nodes
    // whose unit distance from the centre lies in [radiusFrom, radiusTo].
    auto change = [](double age, double radiusFrom, double radiusTo) {
        TopologyLens with;
        TopologyLens without;
        with.init();
        without.init();
        RecordingCanvas canvas;
        auto state = testing::sounding({}, 0, 0.5);
        state.t = 1;
        without.render(canvas, W, H, state);
        // The poke is placed in pixels; 0.5·W and 0.5·H map to the unit point (0.5, 0.5) that the
        // distance below is measured from.
        std::vector<Poke> pokes{{0.5 * W, 0.5 * H, age, 0}};
        state.pokes = pokes;
        with.render(canvas, W, H, state);
        double most = 0;
        for (int gy = 0; gy < GY; ++gy) {
            for (int gx = 0; gx < GX; ++gx) {
                // This distance has no W/H correction, unlike the radial wave test.
                const double d = std::hypot(gx / 95.0 - 0.5, gy / 63.0 - 0.5);
                if (d < radiusFrom || d > radiusTo) continue;
                const std::size_t i = static_cast<std::size_t>(gy * GX + gx);
                // double{} widens the stored height before the subtraction.
                most = std::max(most, std::fabs(double{with.heights()[i]} - without.heights()[i]));
            }
        }
        return most;
    };
    const double fresh = change(0, 0, 0.15);
    EXPECT_GT(fresh, 0.3);
    // Beyond a unit distance of 0.6 the change must stay under 0.8·e^(−3.6) ≈ 0.0219, with 1%
    // slack, so the ripple fades with distance.
    EXPECT_LT(change(0, 0.6, 2), 0.8 * std::exp(-6 * 0.6) * 1.01);
    // The envelope e^(−1.2·age): two seconds later the ripple is a tenth as strong.
    EXPECT_NEAR(change(2, 0, 0.15) / fresh, std::exp(-2.4), 0.03);
}

}  // namespace
}  // namespace tovu::lenses
