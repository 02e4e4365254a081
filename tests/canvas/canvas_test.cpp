#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <numbers>

#include "canvas/image_canvas.h"
#include "offscreen_app.h"

namespace tovu::canvas {
namespace {

constexpr Colour VOID_INK = rgbHex(0x141218);
constexpr Colour AMBER = rgbHex(0xc4a06a);
constexpr double PI = std::numbers::pi;

// Straight (unpremultiplied) colour of a pixel.
QColor pixel(const ImageCanvas& c, int x, int y) {
    return c.image().pixelColor(x, y);
}

void paintGround(ImageCanvas& c, Colour colour) {
    c.save();
    c.resetTransform();
    c.setFillStyle(colour);
    c.fillRect(0, 0, c.width(), c.height());
    c.restore();
}

int filledCount(const ImageCanvas& c) {
    int n = 0;
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) n += c.image().pixelColor(x, y).alpha() > 127 ? 1 : 0;
    }
    return n;
}

TEST(ParseColour, AcceptsTheFormsLensesWrite) {
    struct Case {
        const char* text;
        Colour expected;
    };
    const Case cases[] = {
        {"#c4a06a", Colour{0xc4, 0xa0, 0x6a, 1}},
        {"#ABC", Colour{0xaa, 0xbb, 0xcc, 1}},
        {"#14121880", Colour{0x14, 0x12, 0x18, 128 / 255.0}},
        {"rgba(10, 20, 30, 0.25)", Colour{10, 20, 30, 0.25}},
        {" rgb(1,2,3) ", Colour{1, 2, 3, 1}},
        {"rgba(300, -4, 12.6, 7)", Colour{255, 0, 13, 1}},
    };
    for (const auto& c : cases) {
        const auto parsed = parseColour(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(ParseColour, RejectsWhatACanvasWouldIgnore) {
    for (const char* text : {"", "#12", "#12345g", "rgba(1,2)", "rgba(1,2,3,4,5)", "rgb(a,b,c)",
                             "hsl(1,2%,3%)", "rgba(1,2,3"}) {
        EXPECT_FALSE(parseColour(text).has_value()) << text;
    }
}

class CanvasTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tovu::testing::ensureGuiApplication(); }
};

TEST_F(CanvasTest, TranslucentFillBlendsOverWhatIsThere) {
    ImageCanvas c(8, 8);
    paintGround(c, VOID_INK);
    c.setFillStyle(AMBER.withAlpha(0.5));
    c.fillRect(0, 0, 8, 8);
    const QColor p = pixel(c, 4, 4);
    EXPECT_NEAR(p.red(), (0x14 + 0xc4) / 2.0, 1.5);
    EXPECT_NEAR(p.green(), (0x12 + 0xa0) / 2.0, 1.5);
    EXPECT_NEAR(p.blue(), (0x18 + 0x6a) / 2.0, 1.5);
    EXPECT_EQ(p.alpha(), 255);
}

TEST_F(CanvasTest, GlobalAlphaMultipliesTheStyleAlpha) {
    ImageCanvas c(4, 4);
    c.setGlobalAlpha(0.5);
    c.setFillStyle(AMBER.withAlpha(0.5));
    c.fillRect(0, 0, 4, 4);
    EXPECT_NEAR(pixel(c, 1, 1).alphaF(), 0.25, 0.01);
    c.setGlobalAlpha(7);  // out of range: ignored
    EXPECT_DOUBLE_EQ(c.globalAlpha(), 0.5);
}

TEST_F(CanvasTest, TransformsScaleAndMoveDrawing) {
    ImageCanvas c(20, 20);
    c.scale(2, 2);
    c.translate(1, 0);
    c.setFillStyle(AMBER);
    c.fillRect(1, 1, 2, 2);  // device x 4..8, y 2..6
    EXPECT_EQ(pixel(c, 5, 3).alpha(), 255);
    EXPECT_EQ(pixel(c, 3, 3).alpha(), 0);
    EXPECT_EQ(pixel(c, 5, 7).alpha(), 0);
    EXPECT_EQ(filledCount(c), 16);
}

TEST_F(CanvasTest, PathPointsKeepTheTransformOfTheirMoment) {
    ImageCanvas c(40, 40);
    c.scale(2, 2);
    c.beginPath();
    c.rect(0, 0, 10, 10);  // device 0..20
    c.resetTransform();
    c.setFillStyle(AMBER);
    c.fill();
    EXPECT_EQ(pixel(c, 15, 15).alpha(), 255);
    EXPECT_EQ(pixel(c, 25, 25).alpha(), 0);
}

TEST_F(CanvasTest, SaveAndRestoreBringBackStylesAndTransform) {
    ImageCanvas c(10, 10);
    c.setFillStyle(AMBER);
    c.save();
    c.setFillStyle(VOID_INK);
    c.translate(5, 5);
    c.setGlobalAlpha(0.2);
    c.restore();
    EXPECT_EQ(c.getTransform(), Matrix{});
    EXPECT_DOUBLE_EQ(c.globalAlpha(), 1);
    c.fillRect(0, 0, 1, 1);
    EXPECT_EQ(pixel(c, 0, 0), QColor(0xc4, 0xa0, 0x6a));
    c.restore();  // an unbalanced restore is ignored
    EXPECT_DOUBLE_EQ(c.globalAlpha(), 1);
}

TEST_F(CanvasTest, ArcAnglesRunClockwiseOnScreen) {
    ImageCanvas c(41, 41);
    c.setFillStyle(AMBER);
    c.beginPath();
    c.arc(20.5, 20.5, 15, 0, PI);  // from +x through +y (down) to −x: the lower half
    c.closePath();
    c.fill();
    EXPECT_EQ(pixel(c, 20, 30).alpha(), 255);
    EXPECT_EQ(pixel(c, 20, 10).alpha(), 0);
    // Half a disc of radius 15.
    EXPECT_NEAR(filledCount(c), PI * 15 * 15 / 2, 20);
}

TEST_F(CanvasTest, FullCircleAndEllipseFillTheirArea) {
    ImageCanvas c(60, 60);
    c.setFillStyle(AMBER);
    c.beginPath();
    c.arc(30, 30, 10, 0, 2 * PI);
    c.fill();
    EXPECT_NEAR(filledCount(c), PI * 100, 12);

    ImageCanvas e(60, 60);
    e.setFillStyle(AMBER);
    e.beginPath();
    e.ellipse(30, 30, 20, 5, PI / 2, 0, 2 * PI);  // rotated: tall, narrow
    e.fill();
    EXPECT_NEAR(filledCount(e), PI * 100, 12);
    EXPECT_EQ(pixel(e, 30, 45).alpha(), 255);
    EXPECT_EQ(pixel(e, 45, 30).alpha(), 0);
}

TEST_F(CanvasTest, LineToWithoutCurrentPointOnlyStartsThePath) {
    ImageCanvas c(20, 20);
    c.setStrokeStyle(AMBER);
    c.setLineWidth(2);
    c.beginPath();
    c.lineTo(10, 10);
    c.lineTo(18, 10);
    c.stroke();
    EXPECT_GT(pixel(c, 14, 10).alpha(), 200);
    EXPECT_EQ(pixel(c, 5, 5).alpha(), 0);  // no line from the origin
}

TEST_F(CanvasTest, StrokeWidthFollowsTheTransform) {
    ImageCanvas c(40, 40);
    c.scale(4, 4);
    c.setStrokeStyle(AMBER);
    c.setLineWidth(2);  // 8 device pixels
    c.beginPath();
    c.moveTo(0, 5);
    c.lineTo(10, 5);
    c.stroke();
    EXPECT_EQ(pixel(c, 20, 17).alpha(), 255);
    EXPECT_EQ(pixel(c, 20, 23).alpha(), 255);
    EXPECT_EQ(pixel(c, 20, 26).alpha(), 0);
}

TEST_F(CanvasTest, RadialGradientFadesFromTheCentre) {
    ImageCanvas c(61, 61);
    auto g = Gradient::radial(30.5, 30.5, 0, 30.5, 30.5, 30);
    g.addColorStop(0, AMBER).addColorStop(1, AMBER.withAlpha(0));
    c.setFillStyle(g);
    c.fillRect(0, 0, 61, 61);
    EXPECT_GT(pixel(c, 30, 30).alpha(), 240);
    EXPECT_NEAR(pixel(c, 45, 30).alpha(), 128, 12);
    EXPECT_EQ(pixel(c, 0, 0).alpha(), 0);
    // Colour is the stop colour wherever the gradient is visible (premultiplied blending).
    EXPECT_NEAR(pixel(c, 45, 30).red(), 0xc4, 3);
}

TEST_F(CanvasTest, LinearGradientRunsAlongItsAxis) {
    ImageCanvas c(100, 4);
    auto g = Gradient::linear(0, 0, 100, 0);
    g.addColorStop(0, Colour{0, 0, 0, 1}).addColorStop(1, Colour{200, 200, 200, 1});
    c.setFillStyle(g);
    c.fillRect(0, 0, 100, 4);
    EXPECT_LT(pixel(c, 5, 1).red(), 20);
    EXPECT_NEAR(pixel(c, 50, 1).red(), 100, 4);
    EXPECT_GT(pixel(c, 95, 1).red(), 180);
    Gradient empty = Gradient::linear(0, 0, 1, 0);
    c.setFillStyle(empty);  // no stops: paints nothing
    c.fillRect(0, 0, 100, 4);
    EXPECT_NEAR(pixel(c, 50, 1).red(), 100, 4);
}

TEST_F(CanvasTest, ClearRectIgnoresAlphaAndCompositing) {
    ImageCanvas c(10, 10);
    paintGround(c, AMBER);
    c.setGlobalAlpha(0.1);
    c.setGlobalCompositeOperation(CompositeOp::Lighter);
    c.clearRect(2, 2, 4, 4);
    EXPECT_EQ(pixel(c, 3, 3).alpha(), 0);
    EXPECT_EQ(pixel(c, 8, 8).alpha(), 255);
}

TEST_F(CanvasTest, LighterAddsColours) {
    ImageCanvas c(4, 4);
    paintGround(c, Colour{100, 50, 10, 1});
    c.setGlobalCompositeOperation(CompositeOp::Lighter);
    c.setFillStyle(Colour{100, 50, 250, 1});
    c.fillRect(0, 0, 4, 4);
    EXPECT_EQ(pixel(c, 1, 1), QColor(200, 100, 255));
}

TEST_F(CanvasTest, BatchedRectsMatchSingleRects) {
    const Rect rects[] = {{1.5f, 2.25f, 2.1f, 2.1f}, {10, 10, 1, 1}, {3.7f, 8.2f, 1.5f, 3}};
    ImageCanvas one(20, 20);
    ImageCanvas batch(20, 20);
    for (ImageCanvas* c : {&one, &batch}) {
        paintGround(*c, VOID_INK);
        c->scale(1.5, 1.5);
        c->setFillStyle(AMBER.withAlpha(0.45));
    }
    for (const Rect& r : rects) one.fillRect(r.x, r.y, r.w, r.h);
    batch.fillRects(rects);
    EXPECT_EQ(one.image(), batch.image());
}

TEST_F(CanvasTest, TextIsDrawnOnTheSideItsAlignmentSays) {
    auto inkColumns = [](const ImageCanvas& c) {
        int left = c.width();
        int right = -1;
        for (int y = 0; y < c.height(); ++y) {
            for (int x = 0; x < c.width(); ++x) {
                if (c.image().pixelColor(x, y).alpha() > 40) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return std::pair{left, right};
    };
    for (const auto align : {TextAlign::Left, TextAlign::Right, TextAlign::Center}) {
        ImageCanvas c(200, 30);
        c.setFont(Font{12, FontFamily::Monospace, false});
        c.setFillStyle(AMBER);
        c.setTextAlign(align);
        c.fillText("ARBOR 12", 100, 20);
        const auto [left, right] = inkColumns(c);
        ASSERT_GE(right, left) << "no ink";
        if (align == TextAlign::Left) {
            EXPECT_GE(left, 99);
        } else if (align == TextAlign::Right) {
            EXPECT_LE(right, 101);
        } else {
            EXPECT_LT(left, 100);
            EXPECT_GT(right, 100);
        }
    }
}

TEST_F(CanvasTest, DrawCanvasPlacesALayerAtTheGlobalAlpha) {
    ImageCanvas layer(10, 10);
    paintGround(layer, AMBER);
    ImageCanvas target(10, 10);
    paintGround(target, VOID_INK);
    target.setGlobalAlpha(0.5);
    target.drawCanvas(layer, 0, 0);
    EXPECT_NEAR(pixel(target, 5, 5).red(), (0x14 + 0xc4) / 2.0, 1.5);
    target.drawCanvas(target, 0, 0);  // a canvas onto itself is refused, not undefined
    EXPECT_NEAR(pixel(target, 5, 5).red(), (0x14 + 0xc4) / 2.0, 1.5);
}

TEST_F(CanvasTest, ResizeStartsOverTransparentWithDefaultState) {
    ImageCanvas c(10, 10);
    paintGround(c, AMBER);
    c.scale(3, 3);
    c.resize(0, 7);
    EXPECT_EQ(c.width(), 1);
    EXPECT_EQ(c.height(), 7);
    EXPECT_EQ(pixel(c, 0, 3).alpha(), 0);
    EXPECT_EQ(c.getTransform(), Matrix{});
    EXPECT_EQ(c.image().format(), QImage::Format_ARGB32_Premultiplied);
}

}  // namespace
}  // namespace tovu::canvas
