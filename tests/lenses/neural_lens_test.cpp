#include <gtest/gtest.h>

#include <cmath>

#include "lens_test_support.h"
#include "lenses/lens_list.h"
#include "lenses/neural_lens.h"

namespace tovu::lenses {
namespace {

class NeuralTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::ensureGuiApplication(); }

    NeuralTest() { lens.init(); }
    void frames(int n, LiveState& state) {
        for (int i = 0; i < n; ++i) {
            state.t += state.dt;
            lens.render(canvas, 480, 360, state);
        }
    }

    NeuralLens lens{42, 7};
    testing::NullCanvas canvas;
};

TEST_F(NeuralTest, TheSameSeedGrowsTheSameArborAndAnotherADifferentOne) {
    NeuralLens same(42, 99);
    same.init();
    NeuralLens other(43, 7);
    other.init();
    ASSERT_EQ(same.paths().size(), lens.paths().size());
    for (std::size_t i = 0; i < lens.paths().size(); ++i) {
        ASSERT_EQ(same.paths()[i].points.size(), lens.paths()[i].points.size());
        EXPECT_DOUBLE_EQ(same.paths()[i].total, lens.paths()[i].total);
        EXPECT_DOUBLE_EQ(same.paths()[i].points.back().x, lens.paths()[i].points.back().x);
    }
    const bool differs = other.paths().size() != lens.paths().size() ||
                         other.paths()[0].points.back().x != lens.paths()[0].points.back().x;
    EXPECT_TRUE(differs);
}

TEST_F(NeuralTest, EveryPathRunsFromTheCellBodyToOneTerminal) {
    // Seven trunks branching two or three ways down to depth 5.
    EXPECT_GE(lens.paths().size(), 7u * 32);
    EXPECT_LE(lens.paths().size(), 7u * 243);
    for (const auto& path : lens.paths()) {
        ASSERT_GE(path.points.size(), 7u);
        EXPECT_EQ((path.points.size() - 1) % 6, 0u);  // six steps per branch
        EXPECT_DOUBLE_EQ(path.points.front().x, 0);
        EXPECT_DOUBLE_EQ(path.points.front().y, 0);
        ASSERT_EQ(path.cum.size(), path.points.size());
        EXPECT_DOUBLE_EQ(path.cum.front(), 0);
        EXPECT_DOUBLE_EQ(path.total, path.cum.back());
        EXPECT_TRUE(std::is_sorted(path.cum.begin(), path.cum.end()));
    }
}

TEST_F(NeuralTest, BranchesCountThePathsThatShareThem) {
    // The seven trunks carry every path; each branch starts where a path passes.
    int trunkPaths = 0;
    for (const auto& branch : lens.branches()) {
        EXPECT_GE(branch.paths, 1);
        if (branch.points[0].x == 0 && branch.points[0].y == 0) trunkPaths += branch.paths;
    }
    EXPECT_EQ(trunkPaths, static_cast<int>(lens.paths().size()));
    const auto& first = lens.paths().front();
    EXPECT_DOUBLE_EQ(first.points[6].x, lens.branches().front().points[6].x);
}

TEST_F(NeuralTest, PositionAlongAPathInterpolatesItsSegments) {
    NeuralLens::ArborPath path{{{0, 0}, {1, 0}, {1, 0}, {1, 2}}, {0, 1, 1, 3}, 3};
    struct Case {
        double dist, x, y;
    };
    const Case cases[] = {{-1, 0, 0}, {0.25, 0.25, 0}, {1, 1, 0}, {2, 1, 1}, {9, 1, 2}};
    for (const auto& c : cases) {
        const auto p = NeuralLens::positionAt(path, c.dist);
        EXPECT_DOUBLE_EQ(p.x, c.x) << c.dist;
        EXPECT_DOUBLE_EQ(p.y, c.y) << c.dist;
    }
}

TEST_F(NeuralTest, SilenceLaunchesNothing) {
    auto state = testing::sounding(testing::fifth(), 0);  // voices on, amplitude 0
    frames(600, state);
    EXPECT_TRUE(lens.pulses().empty());
    auto voiceless = testing::sounding({}, 0.8);
    frames(600, voiceless);
    EXPECT_TRUE(lens.pulses().empty());
}

TEST_F(NeuralTest, EachPokeLaunchesExactlyOnePulse) {
    std::vector<Poke> pokes{{100, 100, 0, 0}};
    auto state = testing::sounding({}, 0);
    state.pokes = pokes;
    frames(1, state);
    EXPECT_EQ(lens.pulses().size(), 1u);
    EXPECT_EQ(pokes[0].answered, 1u << NEURAL_LENS);
    EXPECT_DOUBLE_EQ(lens.pulses()[0].speed, 0.18);
    frames(30, state);  // the poke lives on; it is not answered again
    EXPECT_EQ(lens.pulses().size(), 1u);

    pokes.push_back({200, 50, 0, 1u << FIELD_LENS});  // another lens's mark does not count
    pokes.push_back({10, 50, 0, 0});
    state.pokes = pokes;
    frames(1, state);
    EXPECT_EQ(lens.pulses().size(), 3u);
}

TEST_F(NeuralTest, TheSoundingFieldFiresAtItsRate) {
    auto state = testing::sounding(testing::carrier(), 0.5, 0.5);
    // amp × (2 + 3 f/136.10) × (0.6 + 0.6 b) = 0.5 × 5 × 0.9 = 2.25 pulses per second.
    EXPECT_NEAR(NeuralLens::firingRate(state), 2.25, 1e-12);
    // Pulses die within about 3.3 s (energy 0.35^t falls below 0.03), so after 10 s the
    // population stays near rate × lifetime at most.
    frames(600, state);
    EXPECT_GT(lens.pulses().size(), 2u);
    EXPECT_LE(lens.pulses().size(), 8u);
    for (const auto& pulse : lens.pulses()) {
        EXPECT_GE(pulse.speed, 0.10);
        EXPECT_LE(pulse.speed, 0.16);
        EXPECT_GE(pulse.energy, 0.03);
        EXPECT_LE(pulse.dist, lens.paths()[pulse.path].total);
    }
}

TEST_F(NeuralTest, APulseFadesOutAfterAboutThreeAndAThirdSeconds) {
    std::vector<Poke> pokes{{0, 0, 0, 0}};
    auto state = testing::sounding({}, 0);
    state.pokes = pokes;
    frames(1, state);
    state.pokes = {};
    const double life = std::log(0.03) / std::log(0.35);  // ≈ 3.34 s, unless the path ends first
    frames(static_cast<int>(life * 60) + 2, state);
    EXPECT_TRUE(lens.pulses().empty());
}

}  // namespace
}  // namespace tovu::lenses
