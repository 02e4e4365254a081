#include <gtest/gtest.h>

#include <cmath>

#include "lens_test_support.h"
#include "lenses/magnetic_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
constexpr double W = 960;
constexpr double H = 600;

TEST(MagneticLens, AmplitudePacksTheLines) {
    EXPECT_EQ(MagneticLens::lineCount(0), 14);
    EXPECT_EQ(MagneticLens::lineCount(0.5), 21);
    EXPECT_EQ(MagneticLens::lineCount(1), 28);
    RecordingCanvas canvas;
    MagneticLens lens;
    lens.init();
    for (const auto& [amp, lines] : {std::pair{0.0, 14}, {1.0, 28}}) {
        canvas.clear();
        lens.render(canvas, W, H, testing::sounding({}, amp, 0.5));
        EXPECT_EQ(lens.lines(), lines);
        std::size_t traced = 0;
        for (const auto& s : canvas.strokes)
            traced += s.subpaths.size() == 1 && s.subpaths[0].size() > 2;
        EXPECT_EQ(traced, static_cast<std::size_t>(lines));
    }
}

TEST(MagneticLens, UndisturbedLinesLeaveTheNorthPoleAndReturnToTheSouth) {
    MagneticLens lens;
    lens.init();
    testing::NullCanvas canvas;
    lens.render(canvas, W, H, testing::sounding({}, 0, 0.5));
    const double poleR = 0.055 * std::min(W, H);
    int returned = 0;
    for (int l = 0; l < lens.lines(); ++l) {
        const auto& line = lens.line(l);
        EXPECT_NEAR(std::hypot(line.start.x - lens.north().x, line.start.y - lens.north().y),
                    0.4 * poleR, 1e-9);
        if (line.reachedSouth) {
            ++returned;
            EXPECT_LT(std::hypot(line.end.x - lens.south().x, line.end.y - lens.south().y),
                      std::sqrt(0.2) * poleR);
        }
    }
    // Lines leaving away from the south pole swing wide; the field brings most of them home.
    EXPECT_GE(returned, lens.lines() / 2);
    // The poles sit 2R apart across the centre.
    EXPECT_NEAR(std::hypot(lens.north().x - lens.south().x, lens.north().y - lens.south().y),
                2 * poleR, 1e-9);
}

TEST(MagneticLens, TheAxisLagsTheBreathBetweenAboutMinusAndPlusFourteenDegrees) {
    MagneticLens lens;
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding({}, 0, 1);
    lens.render(canvas, W, H, state);
    EXPECT_NEAR(lens.axis(), 0.02 * 0.25, 1e-12);
    for (int i = 0; i < 600; ++i) lens.render(canvas, W, H, state);
    EXPECT_NEAR(lens.axis(), 0.25, 1e-4);
    canvas.clear();
    lens.render(canvas, W, H, state);
    EXPECT_TRUE(canvas.hasText("AXIS 14.3° · LINES 14"));
    EXPECT_TRUE(canvas.hasText("N"));
    EXPECT_TRUE(canvas.hasText("S"));
    state.breath.value = 0;
    for (int i = 0; i < 600; ++i) lens.render(canvas, W, H, state);
    EXPECT_NEAR(lens.axis() * 57.2958, -14.3, 0.05);
}

TEST(MagneticLens, APokeBendsOnlyTheLinesNearIt) {
    auto ends = [](std::vector<Poke> pokes) {
        MagneticLens lens;
        lens.init();
        testing::NullCanvas canvas;
        auto state = testing::sounding({}, 0, 0.5);
        state.pokes = pokes;
        lens.render(canvas, W, H, state);
        std::vector<MagneticLens::Line> lines;
        for (int l = 0; l < lens.lines(); ++l) lines.push_back(lens.line(l));
        return lines;
    };
    const auto calm = ends({});
    const auto far = ends({{5, 5, 0.1, 0}});  // a corner, out of every line's reach
    const auto near = ends({{W / 2 + 60, H / 2, 0.1, 0}});
    int bentFar = 0;
    int bentNear = 0;
    for (std::size_t i = 0; i < calm.size(); ++i) {
        bentFar += std::hypot(far[i].end.x - calm[i].end.x, far[i].end.y - calm[i].end.y) > 1e-9;
        bentNear += std::hypot(near[i].end.x - calm[i].end.x, near[i].end.y - calm[i].end.y) > 0.5;
    }
    EXPECT_EQ(bentFar, 0);
    EXPECT_GT(bentNear, 0);
}

}  // namespace
}  // namespace tovu::lenses
