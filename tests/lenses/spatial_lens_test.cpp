#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "lens_test_support.h"
#include "lenses/aperture.h"
#include "lenses/spatial_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
using testing::RecordingShaping;
constexpr double W = 960;
constexpr double H = 600;

struct BoundSpatial : testing::BoundLens<SpatialLens> {
    void frame() { BoundLens::frame(W, H); }
};

TEST(SpatialLens, PlacementByPanAndLevel) {
    const double R = 100;
    // A louder source sits nearer the head: from level 2/3 on it sits at 0.18 R.
    EXPECT_NEAR(SpatialLens::place(0, 0.67, R).distance, 18, 1e-9);
    EXPECT_NEAR(SpatialLens::place(0, 1, R).distance, 18, 1e-9);
    EXPECT_NEAR(SpatialLens::place(0, 0, R).distance, R, 1e-9);
    EXPECT_GT(SpatialLens::place(0, 0.2, R).distance, SpatialLens::place(0, 0.4, R).distance);
    // Hard left is 60° left of front; centre is straight ahead.
    const auto left = SpatialLens::place(-1, 0.2, R);
    EXPECT_NEAR(std::atan2(left.dx, -left.dy), -std::numbers::pi / 3, 1e-12);
    EXPECT_NEAR(SpatialLens::place(0, 0.2, R).dx, 0, 1e-12);
    EXPECT_LT(SpatialLens::place(0, 0.2, R).dy, 0);                  // front is up
    EXPECT_NEAR(SpatialLens::place(-3, 0.2, R).dx, left.dx, 1e-12);  // pan clamps
}

TEST(SpatialLens, AHardLeftVoiceSitsLeftOfTheHead) {
    BoundSpatial s;
    s.state.engine.bank[0].pan = -1;
    s.frame();
    ASSERT_GE(s.lens.sourceCount(), 1u);
    const auto& carrier = s.lens.source(0);
    EXPECT_LT(carrier.x, s.lens.headX() - 0.5 * carrier.distance);
    EXPECT_LT(carrier.y, s.lens.headY());
    EXPECT_TRUE(s.canvas.hasText("136.10 · L1.00"));

    // And in pixels: the star's glow lands on the left half of the layer.
    testing::ensureGuiApplication();
    const QImage image = renderLensFrames(SPATIAL_LENS, 480, 300, 1, 60, [](int, LiveState& st) {
        st.voices = {{true, 136.10, "sine", 0.5}};
        st.amp = 0.4;
        st.engine = testing::defaultEngine();
        st.engine.bank[0].pan = -1;
        st.engine.bank[1].on = false;
        st.engine.chamber = 0;
    });
    // What the marks add over the void, above the ears (the axis and its labels are symmetric).
    const QColor ground = image.pixelColor(2, 2);
    auto marks = [&](int x0, int x1) {
        double sum = 0;
        for (int y = 0; y < 170; ++y) {
            for (int x = x0; x < x1; ++x) {
                const QColor c = image.pixelColor(x, y);
                sum += std::max(0, c.red() + c.green() + c.blue() - ground.red() - ground.green() -
                                       ground.blue());
            }
        }
        return sum;
    };
    EXPECT_GT(marks(0, 220), 3 * marks(260, 480));
}

TEST(SpatialLens, TheCarrierNeverDriftsWhileThePartnersSway) {
    BoundSpatial s;
    s.state.engine.bank[2].on = true;
    double minB = 9, maxB = -9, minC = 9, maxC = -9;
    for (int i = 0; i < 60 * 8; ++i) {
        s.state.t = i / 60.0;
        s.frame();
        EXPECT_DOUBLE_EQ(s.lens.source(0).pan, 0);
        minB = std::min(minB, s.lens.source(1).pan);
        maxB = std::max(maxB, s.lens.source(1).pan);
        minC = std::min(minC, s.lens.source(2).pan);
        maxC = std::max(maxC, s.lens.source(2).pan);
    }
    EXPECT_NEAR(maxB - minB, 0.28, 0.002);
    EXPECT_NEAR(maxC - minC, 0.28, 0.002);
    // B at 0.307 Hz: a quarter period after t = 0 it is at its full sway.
    s.state.t = 0.25 / 0.307;
    s.frame();
    EXPECT_NEAR(s.lens.source(1).pan, 0.14, 1e-9);
    // The label reads the set pan, not the drifting one.
    EXPECT_TRUE(s.canvas.hasText("204.15 · C"));
}

TEST(SpatialLens, ASilentFieldShowsHandlesAndRaysButNoStars) {
    BoundSpatial s;
    s.state.amp = 0;
    s.frame();
    EXPECT_EQ(s.canvas.gradientFills(), 0u);
    int handles = 0;
    for (const auto& stroke : s.canvas.strokes) {
        if (stroke.subpaths.size() == 1 && std::fabs(stroke.colour.a - 0.30) < 1e-9) ++handles;
    }
    EXPECT_EQ(handles, 2);  // A and B; C is off
    s.state.amp = 0.3;
    s.frame();
    EXPECT_GE(s.canvas.gradientFills(), 2u);
}

TEST(SpatialLens, TheBeatIsEngravedOnlyWhenBinaural) {
    BoundSpatial s;
    s.state.engine.beat = 6;
    s.frame();
    EXPECT_TRUE(s.canvas.hasText("Δ 6 Hz between the ears"));
    s.state.engine.binaural = false;
    s.frame();
    EXPECT_FALSE(s.canvas.hasText("Δ 6 Hz between the ears"));
}

TEST(SpatialLens, TheRoomAndTheSuiteSpreadAreWritten) {
    BoundSpatial s;
    const std::vector<double> chord{100, 150, 200, 250, 300};
    s.state.engine.suiteActive = true;
    s.state.engine.suiteFreqs = chord;
    s.state.engine.suiteSpread = 0.5;
    s.frame();
    EXPECT_TRUE(s.canvas.hasText("SYNTH ROOM · WET 0.32"));
    EXPECT_TRUE(s.canvas.hasText("ECHO 0.18 · 375 MS"));
    EXPECT_TRUE(s.canvas.hasText("SPREAD 0.50"));
    // Under the host's overlays the room's line moves below them.
    EXPECT_LT(s.canvas.findText("SYNTH ROOM · WET 0.32")->y, 40);
    s.state.overlayTop = 90;
    s.frame();
    EXPECT_GT(s.canvas.findText("SYNTH ROOM · WET 0.32")->y, 90);
    EXPECT_EQ(s.lens.sourceCount(), 7u);
    // The chord fans out by the spread: note 0 at −0.5, note 4 at +0.5.
    EXPECT_DOUBLE_EQ(s.lens.source(2).pan, -0.5);
    EXPECT_DOUBLE_EQ(s.lens.source(6).pan, 0.5);
    EXPECT_TRUE(s.canvas.hasText("100.00 · L.50"));
    // A silent suite's notes are not labelled.
    s.state.engine.suiteActive = false;
    s.frame();
    EXPECT_FALSE(s.canvas.hasText("100.00 · L.50"));
    EXPECT_FALSE(s.canvas.hasText("SPREAD 0.50"));
}

TEST(SpatialLens, DraggingPlacesABankVoiceAndSpreadsTheChord) {
    BoundSpatial s;
    const std::vector<double> chord{100, 150, 200, 250, 300};
    s.state.engine.suiteActive = true;
    s.state.engine.suiteFreqs = chord;
    s.state.engine.bank[1].pan = 0.6;  // apart from the carrier
    s.frame();
    const auto b = s.lens.source(1);
    ASSERT_TRUE(s.lens.onPointer(PointerType::Down, b.x + 3, b.y + 3, W, H));
    // Pulled to a point 0.5 of its distance right of the head: asin(0.5)/60° = 0.5.
    ASSERT_TRUE(s.lens.onPointer(PointerType::Move, s.lens.headX() + 0.5 * b.distance, 10, W, H));
    ASSERT_FALSE(s.shaping.voices.empty());
    EXPECT_EQ(s.shaping.voices.back().index, 1);
    EXPECT_DOUBLE_EQ(s.shaping.voices.back().pan, 0.5);
    EXPECT_FALSE(s.shaping.voices.back().level.has_value());
    EXPECT_TRUE(s.lens.onPointer(PointerType::Up, 0, 0, W, H));
    EXPECT_FALSE(s.lens.onPointer(PointerType::Up, 0, 0, W, H));  // no drag in progress

    // Chord note 0 (coefficient −1) pulled to full left sets spread 1.
    const auto first = s.lens.source(2);
    ASSERT_TRUE(s.lens.onPointer(PointerType::Down, first.x, first.y, W, H));
    ASSERT_TRUE(s.lens.onPointer(PointerType::Move, 0, first.y, W, H));
    EXPECT_DOUBLE_EQ(*s.shaping.spread, 1);
    s.lens.onPointer(PointerType::Up, 0, 0, W, H);
    // The middle note cannot set it.
    s.shaping.spread.reset();
    const auto middle = s.lens.source(4);
    ASSERT_TRUE(s.lens.onPointer(PointerType::Down, middle.x, middle.y, W, H));
    s.lens.onPointer(PointerType::Move, 0, middle.y, W, H);
    EXPECT_FALSE(s.shaping.spread.has_value());
    s.lens.onPointer(PointerType::Up, 0, 0, W, H);
    // Far from every source: not consumed, the press becomes a poke.
    EXPECT_FALSE(s.lens.onPointer(PointerType::Down, 5, 5, W, H));
}

TEST(SpatialLens, PanText) {
    const std::pair<double, const char*> cases[] = {{0, "C"},       {0.049, "C"},    {-0.049, "C"},
                                                    {0.35, "R.35"}, {-0.35, "L.35"}, {1, "R1.00"},
                                                    {-1, "L1.00"}};
    for (const auto& [pan, text] : cases) {
        char out[16];
        SpatialLens::panText(pan, out, sizeof out);
        EXPECT_STREQ(out, text) << pan;
    }
}

}  // namespace
}  // namespace tovu::lenses
