#include <gtest/gtest.h>

#include "engine/cycle.h"
#include "engine/suite_engine.h"
#include "lens_test_support.h"
#include "lenses/cycle_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
constexpr double W = 960;
constexpr double H = 600;

class SilentPool : public engine::SuiteTarget {
  public:
    double carrierFrequency() const override { return 136.1; }
    void setSuiteActive(bool) override {}
    void setSuiteChord(std::span<const double>, double, bool) override {}
    void clickTick(bool) override {}
};

class Unbuilt : public engine::CycleTarget {
  public:
    void applyPerf(const std::optional<engine::PerfStep>&, double) override {}
    bool built() const override { return false; }
    bool engaged() const override { return false; }
};

struct BoundCycle {
    SilentPool pool;
    engine::SuiteEngine suite{pool};
    engine::CycleState state;
    Unbuilt target;
    engine::CycleEngine cycle{state, target, suite};
    LensBindings bindings{nullptr, {}, &cycle};
    CycleLens lens;
    RecordingCanvas canvas;
    CycleLens::Layout l = CycleLens::layout(W, H);

    BoundCycle() { lens.bind(bindings); }
    void frame(double bpm = 100, double overlayTop = 0) {
        auto state = testing::sounding(testing::carrier());
        state.engine = testing::defaultEngine();
        state.engine.bpm = bpm;
        state.overlayTop = overlayTop;
        canvas.clear();
        lens.render(canvas, W, H, state);
    }
    // The centre of cell (r, c), at height f (0 bottom, 1 top) inside it.
    std::pair<double, double> at(int r, int c, double f = 0.5) const {
        return {l.grid.x + (c + 0.5) * l.cellW(), l.grid.y + (r + 1 - f) * l.cellH()};
    }
    bool press(PointerType type, std::pair<double, double> p) {
        return lens.onPointer(type, p.first, p.second, W, H);
    }
};

TEST(CycleLens, PressesPaintByHeightAndAPaintedCellErasesAlongTheDrag) {
    BoundCycle b;
    EXPECT_TRUE(b.press(PointerType::Down, b.at(2, 3, 0.05)));
    EXPECT_EQ(b.cycle.cell(2, 3), 0.34);  // low in an empty cell
    EXPECT_TRUE(b.press(PointerType::Move, b.at(2, 4, 0.9)));
    EXPECT_EQ(b.cycle.cell(2, 4), 0.34);  // the drag paints the value of the press
    EXPECT_TRUE(b.press(PointerType::Up, b.at(2, 4)));
    EXPECT_TRUE(b.press(PointerType::Down, b.at(0, 0, 0.95)));
    EXPECT_EQ(b.cycle.cell(0, 0), 1);  // the upper sixth
    b.press(PointerType::Up, b.at(0, 0));
    EXPECT_DOUBLE_EQ(CycleLens::pressValue(0.5), 2.0 / 3);

    // A press on a painted cell erases it and every cell the drag crosses.
    b.press(PointerType::Down, b.at(2, 3));
    EXPECT_EQ(b.cycle.cell(2, 3), 0);
    b.press(PointerType::Move, b.at(2, 4));
    EXPECT_EQ(b.cycle.cell(2, 4), 0);
    // Outside the grid: a move is consumed while painting, the release is not.
    EXPECT_TRUE(b.lens.onPointer(PointerType::Move, 5, H - 5, W, H));
    EXPECT_FALSE(b.lens.onPointer(PointerType::Up, 5, H - 5, W, H));
    EXPECT_FALSE(b.lens.painting());
    EXPECT_FALSE(b.lens.onPointer(PointerType::Move, 5, H - 5, W, H));
    EXPECT_FALSE(b.lens.onPointer(PointerType::Down, 5, H - 5, W, H));  // becomes a poke
}

TEST(CycleLens, ButtonsAndLaneLabels) {
    BoundCycle b;
    b.cycle.setCell(1, 1, 1);
    b.cycle.setCell(3, 5, 0.5);
    b.cycle.setCell(4, 5, 0.5);
    // The label strip of lane 3 clears only that lane.
    EXPECT_TRUE(
        b.lens.onPointer(PointerType::Down, CycleLens::MARGIN + 4, b.at(3, 0).second, W, H));
    EXPECT_EQ(b.cycle.cell(3, 5), 0);
    EXPECT_EQ(b.cycle.cell(4, 5), 0.5);
    EXPECT_TRUE(b.lens.onPointer(PointerType::Down, b.l.run.x + 5, b.l.run.y + 5, W, H));
    EXPECT_TRUE(b.cycle.on());
    b.frame(100);
    EXPECT_TRUE(b.canvas.hasText("RUNNING"));
    EXPECT_TRUE(
        b.canvas.hasText("16 STEPS · 1/8 @ 100 BPM · paint with the hand — height is intensity"));
    b.frame(72);  // the info line follows the tempo
    EXPECT_TRUE(
        b.canvas.hasText("16 STEPS · 1/8 @ 72 BPM · paint with the hand — height is intensity"));
    for (const char* label : {"STUTTER", "APERTURE", "ECHO", "CHAMBER", "DRIVE", "SHIMMER"})
        EXPECT_TRUE(b.canvas.hasText(label)) << label;
    EXPECT_TRUE(b.lens.onPointer(PointerType::Down, b.l.clear.x + 5, b.l.clear.y + 5, W, H));
    EXPECT_EQ(b.cycle.cell(1, 1), 0);
    EXPECT_EQ(b.cycle.cell(4, 5), 0);
    b.lens.onPointer(PointerType::Down, b.l.run.x + 5, b.l.run.y + 5, W, H);
    EXPECT_FALSE(b.cycle.on());
    b.frame();
    EXPECT_TRUE(b.canvas.hasText("RUN"));

    CycleLens unbound;
    EXPECT_FALSE(unbound.onPointer(PointerType::Down, b.l.run.x + 5, b.l.run.y + 5, W, H));
}

TEST(CycleLens, TheButtonRowMovesBelowTheHostsOverlay) {
    BoundCycle b;
    const double overlayTop = 96;
    b.frame(100, overlayTop);
    const CycleLens::Layout moved = CycleLens::layout(W, H, overlayTop);
    EXPECT_EQ(moved.run.y, overlayTop);
    EXPECT_EQ(moved.grid.y, overlayTop + 44);
    EXPECT_EQ(moved.grid.y + moved.grid.h, b.l.grid.y + b.l.grid.h);  // the bottom stays
    // The old RUN place lies under the overlay: a press there is not the lens's button.
    b.press(PointerType::Down, {b.l.run.x + 5, b.l.run.y + 5});
    EXPECT_FALSE(b.cycle.on());
    EXPECT_TRUE(b.press(PointerType::Down, {moved.run.x + 5, moved.run.y + 5}));
    EXPECT_TRUE(b.cycle.on());
    // A host without an overlay keeps the margin.
    EXPECT_EQ(CycleLens::layout(W, H, 10).run.y, CycleLens::MARGIN);
}

}  // namespace
}  // namespace tovu::lenses
