#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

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

// A canvas remembers the widths of the texts it wrote; the same text in another font, or
// another text, is measured afresh, so right-aligned text always ends at its point.
TEST_F(CanvasTest, RightAlignedTextEndsAtItsPointThroughChangesOfFontAndText) {
    ImageCanvas c(200, 30);
    c.setFillStyle(AMBER);
    c.setTextAlign(TextAlign::Right);
    const struct {
        double size;
        const char* text;
    } writes[] = {{12, "ARBOR 12"}, {24, "ARBOR 12"}, {12, "ARBOR 12"}, {24, "ARBOR 1234"}};
    for (const auto& write : writes) {
        paintGround(c, VOID_INK);
        c.setFont(Font{write.size, FontFamily::Monospace, false});
        c.fillText(write.text, 150, 25);
        int right = -1;
        for (int y = 0; y < c.height(); ++y)
            for (int x = 0; x < c.width(); ++x)
                if (pixel(c, x, y).red() > 0x60) right = std::max(right, x);
        ASSERT_GE(right, 0) << write.text << " at " << write.size;
        EXPECT_LE(right, 151) << write.text << " at " << write.size;
        EXPECT_GE(right, 143) << write.text << " at " << write.size;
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

// The marks the lenses draw every frame go onto the scanlines; the painter draws the same
// shapes as a reference. Antialiasing may differ at the edges, not in where or how much ink.
class ScanlineDrawing : public CanvasTest {
  protected:
    static constexpr int SIZE = 64;
    static constexpr double DPR = 2;

    struct Shape {
        const char* name;
        std::function<void(ImageCanvas&)> ours;
        std::function<void(QPainter&)> reference;
    };

    static QImage reference(const Shape& shape) {
        QImage image(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x14, 0x12, 0x18));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(DPR, DPR);
        shape.reference(painter);
        return image;
    }
    static QImage ours(const Shape& shape) {
        ImageCanvas c(SIZE, SIZE);
        paintGround(c, VOID_INK);
        c.scale(DPR, DPR);
        shape.ours(c);
        return c.image().copy();
    }
    // Σ over the pixels of the channel distance from the ground.
    static double ink(const QImage& image) {
        double sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                sum += std::abs(p.red() - 0x14) + std::abs(p.green() - 0x12) +
                       std::abs(p.blue() - 0x18);
            }
        }
        return sum;
    }
    static int largestDifference(const QImage& a, const QImage& b) {
        int largest = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QColor p = a.pixelColor(x, y);
                const QColor q = b.pixelColor(x, y);
                largest =
                    std::max({largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue())});
            }
        }
        return largest;
    }
    static QPen pen(double alpha, double width) {
        QColor c(0xc4, 0xa0, 0x6a);
        c.setAlphaF(static_cast<float>(alpha));
        QPen p(c, width, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
        return p;
    }
};

TEST_F(ScanlineDrawing, MatchesThePainterWithinAntialiasing) {
    const Shape shapes[] = {
        {"diagonal line",
         [](ImageCanvas& c) {
             c.setStrokeStyle(AMBER.withAlpha(0.8));
             c.setLineWidth(0.75);
             c.beginPath();
             c.moveTo(3.2, 4.1);
             c.lineTo(28.7, 19.3);
             c.stroke();
         },
         [](QPainter& p) {
             p.setPen(pen(0.8, 0.75));
             p.drawLine(QPointF(3.2, 4.1), QPointF(28.7, 19.3));
         }},
        {"curved polyline",
         [](ImageCanvas& c) {
             c.setStrokeStyle(AMBER.withAlpha(0.6));
             c.setLineWidth(1);
             c.beginPath();
             c.moveTo(2, 28);
             c.quadraticCurveTo(10, 2, 18, 20);
             c.lineTo(30, 6);
             c.stroke();
         },
         [](QPainter& p) {
             QPainterPath path(QPointF(2, 28));
             path.quadTo(10, 2, 18, 20);
             path.lineTo(30, 6);
             p.strokePath(path, pen(0.6, 1));
         }},
        {"circle",
         [](ImageCanvas& c) {
             c.setStrokeStyle(AMBER.withAlpha(0.5));
             c.setLineWidth(1);
             c.beginPath();
             c.arc(16, 16, 11.3, 0, 2 * PI);
             c.stroke();
         },
         [](QPainter& p) {
             p.setPen(pen(0.5, 1));
             p.drawEllipse(QPointF(16, 16), 11.3, 11.3);
         }},
        {"fractional rectangle",
         [](ImageCanvas& c) {
             c.setFillStyle(AMBER.withAlpha(0.45));
             c.fillRect(3.3, 5.7, 9.1, 2.2);
         },
         [](QPainter& p) {
             QColor a(0xc4, 0xa0, 0x6a);
             a.setAlphaF(0.45f);
             p.fillRect(QRectF(3.3, 5.7, 9.1, 2.2), a);
         }},
        {"glow",
         [](ImageCanvas& c) {
             auto g = Gradient::radial(15.5, 14.2, 0, 15.5, 14.2, 9);
             g.addColorStop(0, AMBER.withAlpha(0.5)).addColorStop(1, AMBER.withAlpha(0));
             c.setFillStyle(g);
             c.fillRect(6.5, 5.2, 18, 18);
         },
         [](QPainter& p) {
             QRadialGradient g(QPointF(15.5, 14.2), 9);
             QColor a(0xc4, 0xa0, 0x6a);
             a.setAlphaF(0.5f);
             g.setColorAt(0, a);
             a.setAlphaF(0);
             g.setColorAt(1, a);
             p.fillRect(QRectF(6.5, 5.2, 18, 18), g);
         }},
        {"disc",
         [](ImageCanvas& c) {
             c.setFillStyle(AMBER.withAlpha(0.7));
             c.beginPath();
             c.arc(12.4, 17.8, 6.2, 0, 2 * PI);
             c.fill();
         },
         [](QPainter& p) {
             QColor a(0xc4, 0xa0, 0x6a);
             a.setAlphaF(0.7f);
             p.setPen(Qt::NoPen);
             p.setBrush(a);
             p.drawEllipse(QPointF(12.4, 17.8), 6.2, 6.2);
         }},
    };
    for (const Shape& shape : shapes) {
        const QImage mine = ours(shape);
        const QImage theirs = reference(shape);
        const double expected = ink(theirs);
        ASSERT_GT(expected, 1000) << shape.name;
        EXPECT_NEAR(ink(mine) / expected, 1.0, 0.06) << shape.name;
        // Up to a fifth of full coverage apart on an edge pixel, never a pixel drawn or lost.
        EXPECT_LE(largestDifference(mine, theirs), 40) << shape.name;
    }
}

// A line one device pixel wide holds the same ink per unit of length at any angle, as its
// outline's area says. (The painter draws such lines with its hairline stroker, which spends
// one pixel of ink per column whatever the slope: diagonals come out up to 30% fainter.)
TEST_F(ScanlineDrawing, AThinLineHasTheSameInkAtEveryAngle) {
    auto inkPerLength = [](double angle) {
        ImageCanvas c(SIZE, SIZE);
        paintGround(c, VOID_INK);
        c.setStrokeStyle(AMBER);
        c.setLineWidth(1);
        c.beginPath();
        c.moveTo(32 - 20 * std::cos(angle), 32 - 20 * std::sin(angle));
        c.lineTo(32 + 20 * std::cos(angle), 32 + 20 * std::sin(angle));
        c.stroke();
        return ink(c.image()) / 40;
    };
    const double level = inkPerLength(0);
    EXPECT_NEAR(level, (0xc4 - 0x14) + (0xa0 - 0x12) + (0x6a - 0x18), 2);
    for (const double angle : {0.3, PI / 4, 1.1, PI / 2}) {
        EXPECT_NEAR(inkPerLength(angle) / level, 1.0, 0.04) << angle;
    }
}

TEST_F(ScanlineDrawing, AStrokeCoversEachPixelOnceAtItsJoints) {
    // A translucent polyline of many short chords crossing itself: overlapping segments and
    // joints must not darken where they meet (a canvas strokes the path's outline once).
    ImageCanvas c(SIZE, SIZE);
    c.scale(DPR, DPR);
    c.setStrokeStyle(AMBER.withAlpha(0.5));
    c.setLineWidth(1.5);
    c.beginPath();
    c.moveTo(4, 4);
    c.quadraticCurveTo(40, 14, 4, 26);
    c.lineTo(28, 2);
    c.stroke();
    int densest = 0;
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x)
            densest = std::max(densest, c.image().pixelColor(x, y).alpha());
    }
    EXPECT_NEAR(densest, 128, 1);
}

// Batched segments take the cheaper column walk: the same ink as the painter's line, where it
// puts it, at any angle; segments meeting end to end neither gap nor darken at the joint.
TEST_F(ScanlineDrawing, BatchedSegmentsMatchThePainterAndMeetWithoutSeams) {
    // (Below two device pixels the painter switches to its hairline stroker, see above.)
    for (const double width : {1.0, 1.5}) {
        const Shape line{"segment",
                         [width](ImageCanvas& c) {
                             c.setStrokeStyle(AMBER.withAlpha(0.8));
                             c.setLineWidth(width);
                             const Segment s{3.2, 4.1, 28.7, 19.3};
                             c.strokeSegments({&s, 1});
                         },
                         [width](QPainter& p) {
                             p.setPen(pen(0.8, width));
                             p.drawLine(QPointF(3.2, 4.1), QPointF(28.7, 19.3));
                         }};
        const QImage mine = ours(line);
        const QImage theirs = reference(line);
        EXPECT_NEAR(ink(mine) / ink(theirs), 1.0, 0.06) << width;
        // The ends are cut square to the step, not to the line: on a wide line the corners
        // differ, so the pixel-by-pixel comparison is for the lines it is made for.
        if (width == 1.0) {
            EXPECT_LE(largestDifference(mine, theirs), 48) << width;
        }
    }
    auto inkPerLength = [](double angle) {
        ImageCanvas c(SIZE, SIZE);
        paintGround(c, VOID_INK);
        c.setStrokeStyle(AMBER);
        c.setLineWidth(1);
        const Segment s{32 - 20 * std::cos(angle), 32 - 20 * std::sin(angle),
                        32 + 20 * std::cos(angle), 32 + 20 * std::sin(angle)};
        c.strokeSegments({&s, 1});
        return ink(c.image()) / 40;
    };
    const double level = inkPerLength(0);
    EXPECT_NEAR(level, (0xc4 - 0x14) + (0xa0 - 0x12) + (0x6a - 0x18), 2);
    for (const double angle : {0.3, PI / 4, 1.1, PI / 2, 2.5}) {
        EXPECT_NEAR(inkPerLength(angle) / level, 1.0, 0.04) << angle;
    }

    // A translucent chain of short segments at many angles, as a contour map strokes a level.
    ImageCanvas chain(SIZE, SIZE);
    chain.scale(DPR, DPR);
    chain.setStrokeStyle(AMBER.withAlpha(0.5));
    chain.setLineWidth(1);
    std::vector<Segment> segments;
    for (int i = 0; i < 24; ++i) {
        auto at = [](int k) {
            const double a = k * 2 * PI / 24;
            return std::pair{16 + 11 * std::cos(a), 16 + 9 * std::sin(a)};
        };
        const auto [x0, y0] = at(i);
        const auto [x1, y1] = at(i + 1);
        segments.push_back({x0, y0, x1, y1});
    }
    chain.strokeSegments(segments);
    int densest = 0;
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x)
            densest = std::max(densest, chain.image().pixelColor(x, y).alpha());
    }
    EXPECT_LE(densest, 128 + 10);  // a joint is not blended twice at full coverage
    // Along the ring every step outward from the centre crosses the line at full strength.
    for (int i = 0; i < 96; ++i) {
        const double a = (i + 0.5) * 2 * PI / 96;
        int strongest = 0;
        for (double r = 0.8; r < 1.2; r += 0.01) {
            const int x = static_cast<int>(DPR * (16 + 11 * r * std::cos(a)));
            const int y = static_cast<int>(DPR * (16 + 9 * r * std::sin(a)));
            strongest = std::max(strongest, chain.image().pixelColor(x, y).alpha());
        }
        EXPECT_GE(strongest, 110) << "a gap at angle " << a;
    }
}

// A canvas drawn under a scale is sampled bilinearly on the rows, as the painter's smooth
// transform samples it.
TEST_F(ScanlineDrawing, AScaledCanvasIsSampledAsThePainterSamplesIt) {
    ImageCanvas source(9, 7);
    {
        auto rows = source.writablePixels();
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                const auto a = static_cast<std::uint32_t>((x * 29 + y * 41) % 256);
                // Premultiplied: no channel above the alpha.
                rows.row(y)[x] = (a << 24) | ((a * x / 8) << 16) | ((a * y / 6) << 8) | (a / 2);
            }
        }
    }
    ImageCanvas target(SIZE, SIZE);
    paintGround(target, VOID_INK);
    target.translate(5.3, 7.6);
    target.scale(5.7, 6.3);
    target.setGlobalAlpha(0.7);
    target.drawCanvas(source, 0, 0);

    QImage reference(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
    reference.fill(QColor(0x14, 0x12, 0x18));
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(5.3, 7.6);
        p.scale(5.7, 6.3);
        p.setOpacity(0.7);
        p.drawImage(QPointF(0, 0), source.image());
    }
    // Inside the image's footprint, away from its edge pixels.
    int largest = 0;
    for (int y = 9; y < static_cast<int>(7.6 + 7 * 6.3) - 1; ++y) {
        for (int x = 7; x < static_cast<int>(5.3 + 9 * 5.7) - 1; ++x) {
            const QColor p = target.image().pixelColor(x, y);
            const QColor q = reference.pixelColor(x, y);
            largest = std::max({largest, std::abs(p.red() - q.red()),
                                std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
        }
    }
    EXPECT_LE(largest, 4);
    // Nothing outside it.
    EXPECT_EQ(target.image().pixelColor(2, 3), QColor(0x14, 0x12, 0x18));
    EXPECT_EQ(target.image().pixelColor(60, 60), QColor(0x14, 0x12, 0x18));
}

TEST_F(ScanlineDrawing, KeptPathsFollowTheTransformAndLeaveTheCurrentPath) {
    Path2D cross;
    cross.moveTo(-4, 0);
    cross.lineTo(4, 0);
    cross.moveTo(0, -4);
    cross.lineTo(0, 4);
    auto drawn = [&](double tx, bool viaKeptPath, ImageCanvas& c) {
        c.save();
        c.translate(tx, 16);
        if (viaKeptPath) {
            c.stroke(cross);
        } else {
            c.beginPath();
            cross.addTo(c);
            c.stroke();
        }
        c.restore();
    };
    ImageCanvas kept(SIZE, SIZE);
    ImageCanvas plain(SIZE, SIZE);
    for (ImageCanvas* c : {&kept, &plain}) {
        c->setStrokeStyle(AMBER.withAlpha(0.6));
        c->beginPath();
        c->moveTo(2, 60);
        c->lineTo(60, 60);  // a current path that the kept one must not disturb
    }
    for (const double tx : {10.0, 10.0, 30.5, 48.25}) {
        drawn(tx, true, kept);
        drawn(tx, false, plain);
    }
    kept.stroke();
    plain.beginPath();
    plain.moveTo(2, 60);
    plain.lineTo(60, 60);
    plain.stroke();
    EXPECT_EQ(kept.image(), plain.image());
    EXPECT_GT(kept.image().pixelColor(30, 60).alpha(), 50);  // the current path was kept

    cross.lineTo(4, 4);  // a changed path is not drawn from what was kept of it
    ImageCanvas changed(SIZE, SIZE);
    changed.setStrokeStyle(AMBER);
    changed.stroke(cross);
    EXPECT_GT(changed.image().pixelColor(2, 4).alpha(), 100);
}

TEST_F(ScanlineDrawing, FillsFollowTheNonZeroRule) {
    ImageCanvas c(SIZE, SIZE);
    c.setFillStyle(AMBER.withAlpha(0.5));
    c.beginPath();
    c.rect(4, 4, 20, 20);
    c.rect(10, 10, 20, 20);  // same direction: overlap filled once
    c.moveTo(40, 40);        // the reverse winding inside a square: a hole
    c.lineTo(60, 40);
    c.lineTo(60, 60);
    c.lineTo(40, 60);
    c.closePath();
    c.moveTo(45, 45);
    c.lineTo(45, 55);
    c.lineTo(55, 55);
    c.lineTo(55, 45);
    c.closePath();
    c.fill();
    EXPECT_NEAR(c.image().pixelColor(15, 15).alpha(), 128, 1);
    EXPECT_NEAR(c.image().pixelColor(6, 6).alpha(), 128, 1);
    EXPECT_NEAR(c.image().pixelColor(42, 50).alpha(), 128, 1);
    EXPECT_EQ(c.image().pixelColor(50, 50).alpha(), 0);
    EXPECT_EQ(c.image().pixelColor(35, 6).alpha(), 0);
}

// A layer faded every frame skips the parts the fade can no longer change. Compared with the
// same fade done by the painter everywhere, nothing may be left behind: marks drawn into
// long-settled parts of the layer fade like any other.
TEST_F(ScanlineDrawing, TheFadeLeavesNoMarkBehind) {
    constexpr int W = 300;
    constexpr int H = 200;
    ImageCanvas skipping(W, H);
    ImageCanvas everywhere(W, H);
    auto fadeEverywhere = [&] {
        // A gradient fill goes through the painter over every pixel.
        auto g = Gradient::linear(0, 0, W, 0);
        g.addColorStop(0, VOID_INK.withAlpha(0.10)).addColorStop(1, VOID_INK.withAlpha(0.10));
        everywhere.setFillStyle(g);
        everywhere.fillRect(0, 0, W, H);
    };
    for (ImageCanvas* c : {&skipping, &everywhere}) paintGround(*c, VOID_INK);
    for (int frame = 0; frame < 240; ++frame) {
        skipping.setFillStyle(VOID_INK.withAlpha(0.10));
        skipping.fillRect(0, 0, W, H);
        fadeEverywhere();
        // Marks in a different place every frame, so most of the layer is long settled when
        // the next one lands on it; none after frame 200, so all must fade out.
        if (frame >= 200) continue;
        const double x = std::fmod(frame * 37.3, W - 20);
        const double y = std::fmod(frame * 23.9, H - 20);
        for (ImageCanvas* c : {&skipping, &everywhere}) {
            c->setStrokeStyle(AMBER.withAlpha(0.9));
            c->beginPath();
            c->moveTo(x, y);
            c->lineTo(x + 17, y + 9);
            c->stroke();
            c->setFillStyle(AMBER.withAlpha(0.7));
            c->fillRect(x + 3, y + 11, 2.5, 2.5);
        }
    }
    // The two fades round differently, so trails settle a level or two apart; a mark left
    // unfaded would stand tens of levels out.
    EXPECT_LE(largestDifference(skipping.image(), everywhere.image()), 6);
    const QImage& image = skipping.image();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QColor p = image.pixelColor(x, y);
            ASSERT_LE(std::abs(p.red() - 0x14), 6) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tovu::canvas

namespace tovu::canvas {
namespace {

// A canvas used as an image source: pixels written into it directly show wherever it is drawn,
// also after the same canvas was drawn from and written again.
TEST_F(CanvasTest, DirectlyWrittenPixelsShowWhenTheCanvasIsDrawn) {
    ImageCanvas source(4, 4);
    ImageCanvas target(8, 8);
    auto rows = source.writablePixels();
    rows.row(1)[2] = 0xff00ff00;  // opaque green, premultiplied
    target.drawCanvas(source, 3, 3);
    EXPECT_EQ(target.image().pixel(5, 4), 0xff00ff00u);
    auto again = source.writablePixels();
    again.row(1)[2] = 0x80000080;  // half-transparent blue
    again.row(0)[0] = 0xffff0000;
    target.drawCanvas(source, 0, 0);
    EXPECT_EQ(target.image().pixel(0, 0), 0xffff0000u);
    const QColor blue = target.image().pixelColor(2, 1);
    EXPECT_EQ(blue.alpha(), 0x80);
    EXPECT_EQ(blue.blue(), 0xff);
    EXPECT_EQ(blue.green(), 0);
}

}  // namespace
}  // namespace tovu::canvas
