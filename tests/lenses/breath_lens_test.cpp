#include <gtest/gtest.h>

#include <cmath>

#include "lens_test_support.h"
#include "lenses/breath_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
constexpr double W = 960;
constexpr double H = 600;
constexpr int MID = BreathLens::POINTS / 2;  // u = 0.5, the widest part of the ribbon

TEST(BreathLens, TheRibbonSwellsOnTheInhaleAndSettlesOnTheExhale) {
    struct Ribbon {
        double top, centre, bottom;
    };
    auto settleAt = [](double breath) {
        BreathLens lens;
        lens.init();
        testing::NullCanvas canvas;
        auto state = testing::sounding({}, 0, breath);
        for (int i = 0; i < 300; ++i) lens.render(canvas, W, H, state);  // t stays: same drift
        return Ribbon{lens.strandY(0, MID), lens.strandY(2, MID), lens.strandY(4, MID)};
    };
    const Ribbon inhaled = settleAt(1);
    const Ribbon exhaled = settleAt(0);
    // At mid-span the outer strands sit swell = h(0.04 + 0.16·envelope) off their drift: the
    // top strand is 0.16h higher on the inhale, the bottom one 0.16h lower, the centre stays.
    EXPECT_NEAR(exhaled.top - inhaled.top, 0.16 * H, 0.05);
    EXPECT_NEAR(inhaled.bottom - exhaled.bottom, 0.16 * H, 0.05);
    EXPECT_NEAR(inhaled.centre, exhaled.centre, 1e-9);
    EXPECT_LT(inhaled.top, inhaled.centre - 0.15 * H);
}

TEST(BreathLens, TheEnvelopeFollowsTheBreathBySixPercentAFrame) {
    BreathLens lens;
    lens.init();
    testing::NullCanvas canvas;
    auto state = testing::sounding({}, 0, 1);
    lens.render(canvas, W, H, state);
    EXPECT_NEAR(lens.envelope(), 0.06, 1e-12);
    for (int i = 1; i < 30; ++i) lens.render(canvas, W, H, state);
    EXPECT_NEAR(lens.envelope(), 1 - std::pow(0.94, 30), 1e-12);
}

TEST(BreathLens, InSilenceTheCentreStrandOnlyDriftsAndVoicesRippleItWhenTheyAreHeard) {
    // The largest change voices make to the centre strand over two seconds.
    auto rippleOf = [](double amp) {
        BreathLens quiet;
        BreathLens voiced;
        quiet.init();
        voiced.init();
        testing::NullCanvas canvas;
        auto withVoices = testing::sounding(testing::fifth(), amp, 1);
        auto without = testing::sounding({}, amp, 1);
        double most = 0;
        for (int i = 0; i < 120; ++i) {
            withVoices.t = without.t = i * withVoices.dt;
            quiet.render(canvas, W, H, without);
            voiced.render(canvas, W, H, withVoices);
            for (int j = 0; j < BreathLens::POINTS; ++j) {
                most = std::max(most, std::fabs(voiced.strandY(2, j) - quiet.strandY(2, j)));
                // Without voices the centre strand is only its drift: fbm3 × 0.03h.
                EXPECT_LE(std::fabs(quiet.strandY(2, j) - H / 2), 0.875 * 0.03 * H);
            }
        }
        return most;
    };
    EXPECT_DOUBLE_EQ(rippleOf(0), 0);  // silence: no ripples
    // Heard: up to (0.5 + 0.2) × 0.8 × 0.012h where the two trains meet.
    const double heard = rippleOf(0.8);
    EXPECT_GT(heard, 0.5 * 0.7 * 0.8 * 0.012 * H);
    EXPECT_LE(heard, 0.7 * 0.8 * 0.012 * H + 1e-9);
}

TEST(BreathLens, APokeSendsAWaveDownTheRibbonNearItsPoint) {
    BreathLens still;
    BreathLens poked;
    still.init();
    poked.init();
    testing::NullCanvas canvas;
    auto state = testing::sounding({}, 0, 0.5);
    still.render(canvas, W, H, state);
    std::vector<Poke> pokes{{0.25 * W, 100, 0.05, 0}};
    state.pokes = pokes;
    poked.render(canvas, W, H, state);
    const int near = static_cast<int>(0.27 * (BreathLens::POINTS - 1));
    const int far = static_cast<int>(0.9 * (BreathLens::POINTS - 1));
    EXPECT_GT(std::fabs(poked.strandY(2, near) - still.strandY(2, near)), 0.2);
    EXPECT_LT(std::fabs(poked.strandY(2, far) - still.strandY(2, far)),
              0.02 * H * std::exp(-8 * 0.65));
}

TEST(BreathLens, TheCornerLineWritesThePattern) {
    struct Case {
        BreathView breath;
        const char* line;
    };
    const Case cases[] = {
        {{0.5, "EX", 0.5, 4, 0, 6}, "EX · 4:6 · φ 0.50"},
        {{0.5, "HOLD", 0.25, 4, 7, 8}, "HOLD · 4:7:8 · φ 0.25"},
        {{0.5, "IN", 0.123, 5.5, 0, 5.5}, "IN · 5.5:5.5 · φ 0.12"},
    };
    for (const auto& c : cases) {
        char text[96];
        BreathLens::breathLine(c.breath, text, sizeof text);
        EXPECT_STREQ(text, c.line);
        RecordingCanvas canvas;
        BreathLens lens;
        lens.init();
        auto state = testing::sounding({}, 0);
        state.breath = c.breath;
        lens.render(canvas, W, H, state);
        const auto* written = canvas.findText(c.line);
        ASSERT_NE(written, nullptr) << c.line;
        EXPECT_EQ(written->x, 16);
        EXPECT_EQ(written->y, H - 14);
    }
}

}  // namespace
}  // namespace tovu::lenses
