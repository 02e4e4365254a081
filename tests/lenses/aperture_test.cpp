#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lens_test_support.h"
#include "lenses/aperture.h"
#include "lenses/neural_lens.h"

namespace tovu::lenses {
namespace {

const QColor VOID_PIXEL(0x14, 0x12, 0x18);

class ApertureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::ensureGuiApplication(); }
    Aperture aperture{createLenses(LensOptions{11, 11, 11})};
};

TEST(ApertureGeometry, RoundsTheCssSizeAndCapsThePixelRatio) {
    struct Case {
        double w, h, dpr;
        int width, height;
        double ratio;
        int backingW, backingH;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {1440.4, 899.6, 1, 1440, 900, 1, 1440, 900},
        {1440, 900, 3, 1440, 900, 2, 2880, 1800},  // capped at 2
        {101, 51, 1.5, 101, 51, 1.5, 152, 77},
        {0.2, -5, nan, 1, 1, 1, 1, 1},  // at least 1; unknown ratio counts as 1
        {10, 10, 0, 10, 10, 1, 10, 10},
    };
    for (const auto& c : cases) {
        const auto g = apertureGeometry(c.w, c.h, c.dpr);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_DOUBLE_EQ(g.dpr, c.ratio);
        EXPECT_EQ(g.backingWidth(), c.backingW);
        EXPECT_EQ(g.backingHeight(), c.backingH);
    }
}

TEST_F(ApertureTest, ResizeClearsEveryLayerToTheVoid) {
    aperture.resize(160, 100, 1);
    auto state = testing::sounding(testing::fifth());
    for (int frame = 0; frame < 30; ++frame) {
        state.t = frame * testing::FRAME;
        for (int lens = 0; lens < static_cast<int>(aperture.size()); ++lens) {
            aperture.render(lens, -1, 1, state);
        }
    }
    EXPECT_FALSE(testing::uniform(aperture.layer(FIELD_LENS).image(), VOID_PIXEL));

    aperture.resize(120.2, 80, 2);
    for (int lens = 0; lens < static_cast<int>(aperture.size()); ++lens) {
        const QImage& img = aperture.layer(lens).image();
        EXPECT_EQ(img.width(), 240) << lens;
        EXPECT_EQ(img.height(), 160) << lens;
        EXPECT_TRUE(testing::uniform(img, VOID_PIXEL)) << "layer " << lens;
        // Lenses draw in CSS pixels: the layer is already scaled by the pixel ratio.
        EXPECT_EQ(aperture.layer(lens).getTransform(), (canvas::Matrix{2, 0, 0, 2, 0, 0}));
    }
}

TEST_F(ApertureTest, OnlyTheActiveAndTheFadingLensDraw) {
    aperture.resize(160, 100, 1);
    auto state = testing::sounding(testing::fifth(), 0.6);
    for (int frame = 0; frame < 10; ++frame) {
        state.t = frame * testing::FRAME;
        aperture.render(FIELD_LENS, NEURAL_LENS, 1, state);  // steady: NEURAL idle
    }
    EXPECT_TRUE(testing::uniform(aperture.layer(NEURAL_LENS).image(), VOID_PIXEL));
    EXPECT_TRUE(testing::uniform(aperture.layer(CYMATICS_LENS).image(), VOID_PIXEL));

    aperture.render(FIELD_LENS, NEURAL_LENS, 0.5, state);  // crossfading: NEURAL still moves
    EXPECT_FALSE(testing::uniform(aperture.layer(NEURAL_LENS).image(), VOID_PIXEL));
    EXPECT_TRUE(testing::uniform(aperture.layer(CYMATICS_LENS).image(), VOID_PIXEL));
}

// Paints lens layers with flat colours, composites, and reads the middle pixel.
QColor compositeOf(Aperture& aperture, QColor active, QColor previous, double fade) {
    aperture.resize(20, 10, 1);
    auto flat = [&](int lens, QColor c) {
        auto& layer = aperture.layer(lens);
        layer.setFillStyle(canvas::Colour{static_cast<std::uint8_t>(c.red()),
                                          static_cast<std::uint8_t>(c.green()),
                                          static_cast<std::uint8_t>(c.blue()), 1});
        layer.fillRect(0, 0, 20, 10);
    };
    flat(FIELD_LENS, active);
    flat(NEURAL_LENS, previous);
    canvas::ImageCanvas target(20, 10);
    aperture.composite(target, FIELD_LENS, NEURAL_LENS, fade);
    return target.image().pixelColor(10, 5);
}

TEST_F(ApertureTest, CompositingMixesTheTwoLayersByTheFade) {
    const QColor a(200, 0, 0);
    const QColor b(0, 0, 200);
    // Over the void: the outgoing layer at 1 − fade, then the active one at fade.
    auto expected = [&](double fade, int va, int vb, int vv) {
        const double afterPrevious = vv * fade + vb * (1 - fade);
        return afterPrevious * (1 - fade) + va * fade;
    };
    for (const double fade : {0.0, 0.25, 0.5, 1.0}) {
        const QColor got = compositeOf(aperture, a, b, fade);
        EXPECT_NEAR(got.red(), expected(fade, a.red(), b.red(), 0x14), 1.5) << fade;
        EXPECT_NEAR(got.blue(), expected(fade, a.blue(), b.blue(), 0x18), 1.5) << fade;
        EXPECT_EQ(got.alpha(), 255);
    }
    const QColor half = compositeOf(aperture, a, b, 0.5);
    EXPECT_GT(half.red(), 90);  // both layers show
    EXPECT_GT(half.blue(), 50);
}

TEST_F(ApertureTest, ObserveOnlyLensesNeverConsumeThePointer) {
    aperture.resize(160, 100, 1);
    for (const int lens : {FIELD_LENS, CYMATICS_LENS, NEURAL_LENS}) {
        EXPECT_FALSE(aperture.offerPointer(lens, PointerType::Down, 10, 10));
    }
    EXPECT_FALSE(aperture.offerPointer(99, PointerType::Down, 10, 10));
}

TEST_F(ApertureTest, RenderLensFrameReturnsTheLayerAtBackingSize) {
    const QImage img = renderLensFrame(CYMATICS_LENS, testing::sounding(testing::carrier()), 120,
                                       80, 2, LensOptions{1, 1, 1});
    EXPECT_EQ(img.size(), QSize(240, 160));
    EXPECT_FALSE(testing::uniform(img, VOID_PIXEL));
}

}  // namespace
}  // namespace tovu::lenses
