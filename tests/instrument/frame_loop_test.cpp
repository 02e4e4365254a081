#include "instrument/frame_loop.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovu::instrument {
namespace {

TEST(FrameLoop, LongPauseAdvancesClocksAndPokesByTheCapOnly) {
    FrameLoop loop;
    double advanced = 0;
    loop.advanceClocks = [&](double dt) { advanced += dt; };
    loop.frame(1000);
    loop.addPoke(10, 20);
    loop.frame(1000 + 7000);  // seven seconds of a stalled window
    EXPECT_DOUBLE_EQ(advanced, MAX_FRAME_SECONDS);
    ASSERT_EQ(loop.pokes().size(), 1u);
    EXPECT_DOUBLE_EQ(loop.pokes()[0].age, MAX_FRAME_SECONDS);
    EXPECT_DOUBLE_EQ(loop.dt(), MAX_FRAME_SECONDS);
    EXPECT_DOUBLE_EQ(loop.t(), 8.0);
}

TEST(FrameLoop, PokesLiveTwoAndAHalfSeconds) {
    FrameLoop loop;
    loop.addPoke(0, 0);
    for (int i = 0; i < 80; ++i) loop.step(0.03125);  // exactly 2.5 s (binary-exact steps)
    EXPECT_EQ(loop.pokes().size(), 1u);
    loop.addPoke(1, 1);
    loop.step(0.03125);
    ASSERT_EQ(loop.pokes().size(), 1u);
    EXPECT_DOUBLE_EQ(loop.pokes()[0].x, 1);  // the older one went, the newer one stays
}

TEST(FrameLoop, CrossfadeReachesFullOpacityAfterPointNineSeconds) {
    FrameLoop loop;
    loop.setLens(2);
    EXPECT_EQ(loop.active(), 2);
    EXPECT_EQ(loop.previous(), 0);
    EXPECT_DOUBLE_EQ(loop.fade(), 0);
    for (int i = 0; i < 44; ++i) loop.step(0.02);  // 0.88 s
    EXPECT_LT(loop.fade(), 1);
    EXPECT_TRUE(loop.crossfading());
    loop.step(0.02);
    EXPECT_DOUBLE_EQ(loop.fade(), 1);
    EXPECT_FALSE(loop.crossfading());
}

TEST(FrameLoop, SelectingTheActiveLensAlternatesWithoutRestartingTheFade) {
    FrameLoop loop;
    int alternated = -1;
    loop.alternateLens = [&](int lens) { alternated = lens; };
    loop.setLens(0);
    EXPECT_EQ(alternated, 0);
    EXPECT_DOUBLE_EQ(loop.fade(), 1);
    EXPECT_EQ(loop.previous(), -1);
}

TEST(FrameLoop, NewLensDuringCrossfadeMakesTheActiveOneOutgoing) {
    FrameLoop loop;
    std::vector<int> deactivated;
    loop.deactivateLens = [&](int lens) { deactivated.push_back(lens); };
    loop.setLens(1);
    loop.step(0.3);
    loop.setLens(4);
    EXPECT_EQ(loop.active(), 4);
    EXPECT_EQ(loop.previous(), 1);
    EXPECT_DOUBLE_EQ(loop.fade(), 0);
    EXPECT_EQ(deactivated, (std::vector<int>{0, 1}));
}

TEST(FrameLoop, DrawingIsSkippedWhileHiddenButClocksRun) {
    FrameLoop loop;
    int draws = 0;
    int readouts = 0;
    double advanced = 0;
    loop.draw = [&] { ++draws; };
    loop.refreshReadouts = [&] { ++readouts; };
    loop.advanceClocks = [&](double dt) { advanced += dt; };
    for (int i = 0; i < 12; ++i) loop.step(0.01, /*visible=*/false);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(readouts, 0);
    EXPECT_NEAR(advanced, 0.12, 1e-12);
    for (int i = 0; i < 12; ++i) loop.step(0.01, /*visible=*/true);
    EXPECT_EQ(draws, 12);
    EXPECT_EQ(readouts, 2);  // frames 12 and 18: every sixth frame
}

// A picture that may rest (reduced motion, silence) draws for the settle time after a change,
// then nothing; a poke, a lens switch or a disturbance each wake it; its clocks never stop.
TEST(FrameLoop, APictureAtRestDrawsOnlyWhenSomethingChanges) {
    FrameLoop loop;
    int draws = 0;
    double advanced = 0;
    bool silent = true;
    loop.draw = [&] { ++draws; };
    loop.advanceClocks = [&](double dt) { advanced += dt; };
    loop.mayRest = [&] { return silent; };
    const auto drawsOver = [&](double seconds) {
        const int before = draws;
        for (double t = 0; t < seconds - 1e-9; t += 0.01) loop.step(0.01);
        return draws - before;
    };
    // Counts of frames within one: sums of 0.01 s land on either side of a limit.
    EXPECT_NEAR(drawsOver(REST_SETTLE_SECONDS), 100, 1) << "the first picture is a change";
    EXPECT_EQ(drawsOver(2.0), 0);
    EXPECT_TRUE(loop.resting());
    EXPECT_NEAR(advanced, REST_SETTLE_SECONDS + 2.0, 1e-9) << "the clocks go on at rest";

    const struct {
        const char* change;
        std::function<void()> make;
        int frames;  // how long it keeps the picture drawing, in frames of 0.01 s
    } cases[] = {
        {"a disturbance", [&] { loop.disturb(); }, 100},
        {"a poke", [&] { loop.addPoke(1, 2); }, 250},
        {"a lens switch", [&] { loop.setLens(3); }, 100},
        {"the active lens again", [&] { loop.setLens(3); }, 100},
    };
    for (const auto& c : cases) {
        c.make();
        EXPECT_NEAR(drawsOver(3.0), c.frames, 1) << c.change;
        EXPECT_TRUE(loop.resting()) << c.change;
    }
    silent = false;
    EXPECT_EQ(drawsOver(0.5), 50) << "a sounding field draws every frame";
    EXPECT_FALSE(loop.resting());
    loop.mayRest = nullptr;
    silent = true;
    EXPECT_EQ(drawsOver(2.0), 200) << "without reduced motion the picture never rests";
}

}  // namespace
}  // namespace tovu::instrument
