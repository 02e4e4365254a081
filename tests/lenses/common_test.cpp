#include <gtest/gtest.h>

#include <cmath>

#include "canvas/image_canvas.h"
#include "lens_test_support.h"
#include "lenses/common.h"
#include "lenses/noise.h"

namespace tovu::lenses {
namespace {

// Reference values computed independently in double precision from the noise definitions.
// sin() may differ in its last bit between libraries; ×43758 makes that ~1e-11 at most.
constexpr double NOISE_TOLERANCE = 1e-9;

TEST(ValueNoise, MatchesIndependentlyComputedValues) {
    struct Case {
        const char* what;
        double got;
        double expected;
    };
    const Case cases[] = {
        {"hash2(0, 0)", hash2(0, 0), 0.0},
        {"hash2(1.5, -2.25)", hash2(1.5, -2.25), 0.3787778676705784},
        {"noise2(0.3, 0.7)", noise2(0.3, 0.7), 0.5365139382104226},
        {"noise2(-3.6, 12.2)", noise2(-3.6, 12.2), 0.3351455261774025},
        {"noise3(0.4, 0.9, 1.3)", noise3(0.4, 0.9, 1.3), 0.4012239217378016},
        {"noise3(-2.5, 0.5, -0.75)", noise3(-2.5, 0.5, -0.75), 0.2544959585038326},
        {"fbm3(0.2, 0.4, 0.6)", fbm3(0.2, 0.4, 0.6), 0.16475397904316288},
        {"fbm3(-1.3, 2.2, 5.5)", fbm3(-1.3, 2.2, 5.5), 0.13660856623351125},
        {"rand(0)", rand(0), 0.30822526441988884},
        {"rand(7, 1)", rand(7, 1), 0.5507269699664903},
        {"rand(123, 999)", rand(123, 999), 0.2169496452625026},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.got, c.expected, NOISE_TOLERANCE) << c.what;
}

TEST(ValueNoise, PassesThroughTheLatticeAndStaysInRange) {
    EXPECT_DOUBLE_EQ(noise2(3, -4), hash2(3, -4));
    EXPECT_DOUBLE_EQ(noise3(0.25, 0.5, 2), noise2(0.25 + 2 * 17.13, 0.5 + 2 * 9.71));
    double lo = 1;
    double hi = 0;
    double fbmLo = 0;
    double fbmHi = 0;
    for (int i = 0; i < 5000; ++i) {
        const double x = i * 0.0731 - 90;
        const double y = i * 0.1173 - 40;
        const double n = noise2(x, y);
        lo = std::min(lo, n);
        hi = std::max(hi, n);
        const double f = fbm3(x, y, i * 0.013);
        fbmLo = std::min(fbmLo, f);
        fbmHi = std::max(fbmHi, f);
    }
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 1);
    EXPECT_GE(fbmLo, -0.875);
    EXPECT_LE(fbmHi, 0.875);
    EXPECT_LT(fbmLo, -0.3);  // it does swing both ways
    EXPECT_GT(fbmHi, 0.3);
}

TEST(ValueNoise, IsContinuous) {
    for (double x = -3; x < 3; x += 0.37) {
        EXPECT_NEAR(noise2(x, 1.7), noise2(x + 1e-6, 1.7), 1e-4);
        EXPECT_NEAR(noise3(x, 1.7, 2.0 - 1e-9), noise3(x, 1.7, 2.0), 1e-6);
    }
}

TEST(LensHelpers, RatesWashesAndEasing) {
    EXPECT_DOUBLE_EQ(visualHz(136.10), 1.0);
    EXPECT_DOUBLE_EQ(visualHz(0), 0.4);
    EXPECT_DOUBLE_EQ(approach(2, 4, 0.25), 2.5);
    EXPECT_EQ(wash("#c4a06a", 0.3), (canvas::Colour{0xc4, 0xa0, 0x6a, 0.3}));
    EXPECT_EQ(wash("#abc", 0.3).a, 0);  // not six digits: nothing
    EXPECT_EQ(wash(PIG.sage, 2).a, 1);
}

class StarTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::ensureGuiApplication(); }
};

TEST_F(StarTest, DrawsNothingWhenDimAndClampsWhenOverbright) {
    canvas::ImageCanvas dim(40, 40);
    star(dim, 20, 20, 4, PIG.amber, 0.01);
    EXPECT_TRUE(testing::uniform(dim.image(), QColor(0, 0, 0, 0)));

    canvas::ImageCanvas full(40, 40);
    canvas::ImageCanvas over(40, 40);
    star(full, 20, 20, 4, PIG.amber, 1);
    star(over, 20, 20, 4, PIG.amber, 5);
    EXPECT_EQ(full.image(), over.image());
}

TEST_F(StarTest, GlowsOutToThreeRadiiWithACross) {
    canvas::ImageCanvas c(60, 60);
    star(c, 30.5, 30.5, 5, PIG.amber, 1);
    const QImage& img = c.image();
    EXPECT_GT(img.pixelColor(30, 27).alpha(), 200);  // on the cross arm
    EXPECT_GT(img.pixelColor(37, 37).alpha(), 0);    // inside the glow (distance ~10 < 15)
    EXPECT_EQ(img.pixelColor(30, 46).alpha(), 0);    // beyond 3r
    // The glow at 2r away is near a third of its 0.5 centre opacity.
    EXPECT_NEAR(img.pixelColor(40, 30).alphaF(), 0.5 / 3, 0.04);
}

TEST_F(StarTest, ReticleIsAFaintCentredCross) {
    canvas::ImageCanvas c(101, 61);
    reticle(c, 101, 61);
    EXPECT_NEAR(c.image().pixelColor(50, 26).alphaF(), 0.10, 0.05);
    EXPECT_EQ(c.image().pixelColor(50, 20).alpha(), 0);
    EXPECT_EQ(c.image().pixelColor(60, 30).alpha(), 0);
}

}  // namespace
}  // namespace tovu::lenses
