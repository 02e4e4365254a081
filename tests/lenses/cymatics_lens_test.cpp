#include <gtest/gtest.h>

#include <cmath>

#include "lens_test_support.h"
#include "lenses/cymatics_lens.h"

namespace tovu::lenses {
namespace {

TEST(CymaticsModes, PitchGivesRingsAndRatioGivesPetals) {
    struct Case {
        double freq, carrier;
        double k;
        int m;
    };
    const double kCarrier = 1.2 + 5.3 * std::log(136.10 / 40) / std::log(40.0);
    const Case cases[] = {
        {136.10, 136.10, kCarrier, 0},  // a lone carrier: pure rings
        {204.15, 136.10, 1.2 + 5.3 * std::log(204.15 / 40) / std::log(40.0), 2},  // fifth
        {272.20, 136.10, 1.2 + 5.3 * std::log(272.20 / 40) / std::log(40.0), 4},  // octave
        {425.3125, 136.10, 1.2 + 5.3 * std::log(425.3125 / 40) / std::log(40.0), 9},
        {1000, 136.10, 1.2 + 5.3 * std::log(25.0) / std::log(40.0), 9},
        {153.1125, 136.10, 1.2 + 5.3 * std::log(153.1125 / 40) / std::log(40.0), 1},  // 1.125
        {100, 136.10, 1.2 + 5.3 * std::log(2.5) / std::log(40.0), 0},  // below the loudest
        {20, 20, 1.2, 0},
        {3000, 3000, 6.5, 0},
    };
    for (const auto& c : cases) {
        const auto mode = CymaticsLens::modeFor(c.freq, c.carrier);
        EXPECT_NEAR(mode.k, c.k, 1e-12) << c.freq;
        EXPECT_EQ(mode.m, c.m) << c.freq;
    }
    EXPECT_NEAR(kCarrier, 2.96, 0.005);
}

TEST(CymaticsModes, SlotsFollowTheLoudestVoices) {
    CymaticsLens lens(1);
    lens.init();
    const std::vector<VoiceRecord> voices{{true, 300, "sine", 0.1},
                                          {true, 136.10, "sine", 0.5},
                                          {true, 204.15, "sine", 0.2},
                                          {true, 500, "sine", 0.0005},  // not live
                                          {true, 400, "sine", 0.1}};    // ties keep list order
    for (int i = 0; i < 200; ++i) lens.readModes(voices, 1.0 / 60);
    const auto& s = lens.modeSlots();
    EXPECT_DOUBLE_EQ(s[0].freq, 136.10);
    EXPECT_EQ(s[0].m, 0);
    EXPECT_NEAR(s[0].k, 2.96, 0.005);
    EXPECT_DOUBLE_EQ(s[1].freq, 204.15);
    EXPECT_EQ(s[1].m, 2);
    EXPECT_DOUBLE_EQ(s[2].freq, 300);
    EXPECT_NEAR(s[0].w, 0.5 / 0.8, 1e-6);
    EXPECT_NEAR(s[1].w + s[2].w, 0.3 / 0.8, 1e-6);
}

TEST(CymaticsModes, APetalChangeCrossfadesOverEightTenthsOfASecond) {
    CymaticsLens lens(1);
    lens.init();
    std::vector<VoiceRecord> voices{{true, 136.10, "sine", 0.5}, {true, 204.15, "sine", 0.3}};
    for (int i = 0; i < 120; ++i) lens.readModes(voices, 0.05);
    voices[1].freq = 272.20;  // the fifth becomes an octave: m 2 → 4
    lens.readModes(voices, 0.05);
    EXPECT_EQ(lens.modeSlots()[1].m, 4);
    EXPECT_EQ(lens.modeSlots()[1].mPrev, 2);
    EXPECT_NEAR(lens.modeSlots()[1].mix, 0.05 / 0.8, 1e-12);
    // Halfway the plate is the mean of the two angular patterns.
    for (int i = 0; i < 7; ++i) lens.readModes(voices, 0.05);
    EXPECT_NEAR(lens.modeSlots()[1].mix, 0.5, 1e-9);
    for (int i = 0; i < 8; ++i) lens.readModes(voices, 0.05);
    EXPECT_DOUBLE_EQ(lens.modeSlots()[1].mix, 1);
}

TEST(CymaticsModes, ThePlateIsTheSumOfItsModes) {
    CymaticsLens lens(1);
    lens.init();
    const std::vector<VoiceRecord> voices{{true, 136.10, "sine", 0.5}, {true, 204.15, "sine", 0.2}};
    for (int i = 0; i < 300; ++i) lens.readModes(voices, 1.0 / 60);
    const auto& s = lens.modeSlots();
    for (const auto& [x, y] : {std::pair{0.3, 0.4}, {-0.5, 0.1}, {0.0, -0.7}, {0.0, 0.0}}) {
        const double r = std::hypot(x, y);
        const double theta = std::atan2(y, x);
        double expected = 0;
        for (const auto& slot : s) {
            if (slot.w < 0.005) continue;
            expected += slot.w * std::cos(slot.k * M_PI * r) * std::cos(slot.m * theta);
        }
        EXPECT_NEAR(lens.plate(x, y), expected, 1e-5) << x << "," << y;
    }
}

class CymaticsGrains : public ::testing::Test {
  protected:
    void run(int frames, LiveState& state) {
        for (int i = 0; i < frames; ++i) {
            state.t += state.dt;
            lens.render(canvas, 480, 360, state);
        }
    }
    // The share of grains (these positions) where the current plate is still.
    double fractionOnNodes(std::span<const float> xs, std::span<const float> ys) const {
        std::size_t on = 0;
        for (std::size_t i = 0; i < CymaticsLens::N; ++i) {
            on += std::fabs(lens.plate(xs[i], ys[i])) < CymaticsLens::SETTLED;
        }
        return static_cast<double>(on) / CymaticsLens::N;
    }
    double fractionOnNodes() const { return fractionOnNodes(lens.grainX(), lens.grainY()); }
    CymaticsLens lens{3};
    testing::NullCanvas canvas;
    CymaticsGrains() { lens.init(); }
};

TEST_F(CymaticsGrains, CollectOnTheNodalLinesOfASoundingVoice) {
    const std::vector<float> x0(lens.grainX().begin(), lens.grainX().end());
    const std::vector<float> y0(lens.grainY().begin(), lens.grainY().end());
    auto state = testing::sounding(testing::carrier(), 0.3);
    run(5 * 60, state);
    const double before = fractionOnNodes(x0, y0);  // grains strewn evenly over the disc
    const double after = fractionOnNodes();
    EXPECT_LT(before, 0.25);
    EXPECT_GT(after, 0.5) << "before " << before;
    EXPECT_GT(lens.restingCount(), CymaticsLens::N / 2);
    for (std::size_t i = 0; i < CymaticsLens::N; ++i) {
        EXPECT_LE(lens.grainX()[i] * lens.grainX()[i] + lens.grainY()[i] * lens.grainY()[i],
                  1.0001f);
    }
}

TEST_F(CymaticsGrains, AFifthCollectsToo) {
    auto state = testing::sounding(testing::fifth(), 0.3);
    run(6 * 60, state);
    EXPECT_GT(fractionOnNodes(), 0.5);
}

TEST_F(CymaticsGrains, AtStandbyTheDriveDiesAndNoGrainRests) {
    auto state = testing::sounding(testing::carrier(), 0.3);
    run(120, state);
    EXPECT_GT(lens.drive(), 0.5);
    state.amp = 0;  // voices still on, nothing reaches the air
    run(120, state);
    EXPECT_LT(lens.drive(), 0.01);
    EXPECT_EQ(lens.restingCount(), 0u);
    EXPECT_GT(lens.modeSlots()[0].w, 0.4);  // the readings still list the voice
}

TEST_F(CymaticsGrains, TheFirstPlateIsTheSameOnEveryLaunch) {
    CymaticsLens other(12345);
    other.init();
    for (std::size_t i = 0; i < CymaticsLens::N; i += 97) {
        EXPECT_EQ(other.grainX()[i], lens.grainX()[i]);
        EXPECT_EQ(other.grainY()[i], lens.grainY()[i]);
    }
}

TEST_F(CymaticsGrains, APokeDisplacesOnlyNearbyGrains) {
    auto state = testing::sounding({}, 0);
    run(1, state);
    const std::vector<float> x0(lens.grainX().begin(), lens.grainX().end());
    const std::vector<float> y0(lens.grainY().begin(), lens.grainY().end());
    // Poke at the centre (240, 180) of a 480 × 360 layer; silence jitters every grain by
    // at most 0.0006 per axis, the poke by up to 0.01.
    std::vector<Poke> pokes{{240, 180, 0, 0}};
    state.pokes = pokes;
    run(1, state);
    int movedFar = 0;
    int movedFarOutside = 0;
    for (std::size_t i = 0; i < CymaticsLens::N; ++i) {
        const float d =
            std::max(std::fabs(lens.grainX()[i] - x0[i]), std::fabs(lens.grainY()[i] - y0[i]));
        if (d <= 0.0013f || x0[i] * x0[i] + y0[i] * y0[i] > 0.98f) continue;  // edge: respawns
        ++movedFar;
        const float r2 = x0[i] * x0[i] + y0[i] * y0[i];
        if (r2 > 0.07f || i % 3 != 0) ++movedFarOutside;
    }
    EXPECT_GT(movedFar, 50);
    EXPECT_EQ(movedFarOutside, 0);
}

}  // namespace
}  // namespace tovu::lenses
