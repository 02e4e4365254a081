#include <gtest/gtest.h>

#include <cmath>

#include "lens_test_support.h"
#include "lenses/chain_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
using testing::RecordingShaping;
constexpr double W = 960;
constexpr double H = 600;
const double PAD = 0.12 * std::min(W, H);
const double TOP = PAD;
const double BOTTOM = H - 1.3 * PAD;
double column(int stage) {
    return PAD + (W - 2 * PAD) / 7 * (stage + 1.5);
}

struct BoundChain {
    RecordingShaping shaping;
    LensBindings bindings{&shaping, {}};
    ChainLens lens;
    RecordingCanvas canvas;
    BoundChain() {
        lens.bind(bindings);
        lens.init();
    }
    void frame(double amp = 0.3) {
        auto state = testing::sounding(testing::fifth(), amp);
        state.engine = testing::defaultEngine();
        canvas.clear();
        lens.render(canvas, W, H, state);
    }
};

TEST(ChainLens, EachStageShowsItsValueUnderItsLabel) {
    BoundChain chain;
    chain.frame();
    for (const char* label : {"FILTER", "RESONANCE", "DRIVE", "CHAMBER", "ECHO"}) {
        EXPECT_TRUE(chain.canvas.hasText(label)) << label;
    }
    const char* values[] = {"2.6k Hz", "0.8 Q", "1.15 ×", "0.32 wet", "0.18"};
    for (int i = 0; i < 5; ++i) {
        const auto* text = chain.canvas.findText(values[i]);
        ASSERT_NE(text, nullptr) << values[i];
        EXPECT_NEAR(text->x, column(i), 1e-9);
        EXPECT_NEAR(text->y, BOTTOM + 20, 1e-9);
    }
    EXPECT_TRUE(chain.canvas.hasText("VOICES"));
    EXPECT_TRUE(chain.canvas.hasText("OUT"));
    EXPECT_TRUE(chain.canvas.hasText("drag a stage · the signal flows left to right"));

    char text[32];
    const auto& filter = ChainLens::STAGE_LIST[0];
    ChainLens::valueText(filter, 999.6, text, sizeof text);
    EXPECT_STREQ(text, "1000 Hz");
    ChainLens::valueText(filter, 8000, text, sizeof text);
    EXPECT_STREQ(text, "8.0k Hz");
}

TEST(ChainLens, TheSpineThickensAndBrightensWithWhatSounds) {
    BoundChain chain;
    chain.frame(0);
    ASSERT_FALSE(chain.canvas.strokes.empty());
    EXPECT_DOUBLE_EQ(chain.canvas.strokes[0].width, 1);
    EXPECT_NEAR(chain.canvas.strokes[0].colour.a, 0.18, 1e-9);
    chain.frame(0.6);  // amp' = min(1, 2.2 × amp) = 1
    EXPECT_DOUBLE_EQ(chain.canvas.strokes[0].width, 3);
    EXPECT_NEAR(chain.canvas.strokes[0].colour.a, 0.68, 1e-9);
}

TEST(ChainLens, HandlesSitWhereTheEngineValuesAre) {
    BoundChain chain;
    chain.frame();
    // The handle lines are the 28 px strokes 1.5 px wide, one per stage in order.
    std::vector<double> handles;
    for (const auto& s : chain.canvas.strokes) {
        if (s.width == 1.5) handles.push_back(s.subpaths.at(0).at(0).y);
    }
    ASSERT_EQ(handles.size(), 5u);
    const double track = BOTTOM - TOP;
    const EngineView e = testing::defaultEngine();
    EXPECT_NEAR(handles[0], TOP + (1 - std::log(e.cutoff / 200) / std::log(40.0)) * track, 1e-9);
    EXPECT_NEAR(handles[1], TOP + (1 - (0.8 - 0.5) / 9.5) * track, 1e-9);
    EXPECT_NEAR(handles[4], TOP + (1 - 0.18 / 0.6) * track, 1e-9);
}

TEST(ChainLens, DraggingAStageSetsItsEngineValue) {
    BoundChain chain;
    chain.frame();
    // FILTER dragged to the top of its track: 8000 Hz, not rounded.
    EXPECT_TRUE(chain.lens.onPointer(PointerType::Down, column(0) + 30, TOP - 50, W, H));
    EXPECT_DOUBLE_EQ(*chain.shaping.cutoff, 8000);
    EXPECT_TRUE(
        chain.lens.onPointer(PointerType::Move, column(0) + 200, TOP + 0.5 * (BOTTOM - TOP), W, H));
    EXPECT_NEAR(*chain.shaping.cutoff, 200 * std::sqrt(40.0), 1e-9);  // the log scale's middle
    EXPECT_TRUE(chain.lens.onPointer(PointerType::Up, 0, 0, W, H));
    EXPECT_FALSE(chain.lens.dragging());
    // A move after the release shapes nothing.
    const int calls = chain.shaping.calls;
    EXPECT_FALSE(chain.lens.onPointer(PointerType::Move, column(0), TOP, W, H));
    EXPECT_EQ(chain.shaping.calls, calls);

    EXPECT_TRUE(chain.lens.onPointer(PointerType::Down, column(4), BOTTOM + 40, W, H));
    EXPECT_DOUBLE_EQ(*chain.shaping.echo, 0);
    EXPECT_TRUE(
        chain.lens.onPointer(PointerType::Move, column(4), TOP + 0.25 * (BOTTOM - TOP), W, H));
    EXPECT_NEAR(*chain.shaping.echo, 0.45, 1e-12);
    EXPECT_TRUE(chain.lens.onPointer(PointerType::Up, 0, 0, W, H));
}

TEST(ChainLens, APressBetweenColumnsIsNotConsumed) {
    BoundChain chain;
    chain.frame();
    const double between = (column(1) + column(2)) / 2;
    ASSERT_GT(column(2) - between, ChainLens::GRAB);
    EXPECT_FALSE(chain.lens.onPointer(PointerType::Down, between, H / 2, W, H));
    EXPECT_EQ(chain.shaping.calls, 0);
    EXPECT_TRUE(chain.lens.onPointer(PointerType::Down, column(1) + 46, H / 2, W, H));
    EXPECT_TRUE(chain.shaping.resonance.has_value());
}

TEST(ChainLens, WithoutAnEngineItDrawsAndTakesNothing) {
    ChainLens lens;
    lens.init();
    RecordingCanvas canvas;
    lens.render(canvas, W, H, testing::sounding(testing::fifth()));
    EXPECT_TRUE(canvas.strokes.empty());
    EXPECT_TRUE(canvas.texts.empty());
    EXPECT_FALSE(lens.onPointer(PointerType::Down, column(0), TOP, W, H));
}

}  // namespace
}  // namespace tovu::lenses
