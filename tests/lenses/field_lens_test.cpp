#include <gtest/gtest.h>

#include <cmath>

#include "canvas/image_canvas.h"
#include "lens_test_support.h"
#include "lenses/common.h"
#include "lenses/field_lens.h"

namespace tovu::lenses {
namespace {

TEST(FieldNodes, GlowWithTheBreathAloneInSilence) {
    FieldLens lens;
    lens.init();
    for (const double b : {0.0, 0.5, 1.0}) {
        auto state = testing::sounding(testing::fifth(), 0, b);
        for (std::size_t node = 0; node < FieldLens::NODE_COUNT; ++node) {
            for (const double t : {0.0, 0.37, 1.9}) {
                state.t = t;
                const auto look = FieldLens::nodeLook(node, state, lens.phase(node));
                EXPECT_DOUBLE_EQ(look.brightness, 0.12 + 0.22 * b);
                EXPECT_DOUBLE_EQ(look.radius, node < FieldLens::CENTRAL_NODES ? 4 : 3);
            }
        }
    }
}

TEST(FieldReticle, TheCaptionStaysBelowTheHostsOverlay) {
    FieldLens lens;
    lens.init();
    auto state = testing::sounding(testing::fifth(), 0, 0);
    testing::RecordingCanvas canvas;
    const std::string caption = "CANON 1/8 · SPAN = STATURA";
    lens.render(canvas, 900, 580, state);
    const double resting = canvas.findText(caption)->y;
    EXPECT_NEAR(resting, 580 * 0.075 - 8, 1e-9);  // above the canon's rule
    // A short aperture under the Player's lens row: the caption goes under the rule's foot.
    state.overlayTop = 60;
    canvas.clear();
    lens.render(canvas, 900, 580, state);
    EXPECT_NEAR(canvas.findText(caption)->y, 580 * (0.075 + 0.82) + 16, 1e-9);
    state.overlayTop = 20;  // an overlay that ends above it changes nothing
    canvas.clear();
    lens.render(canvas, 900, 580, state);
    EXPECT_EQ(canvas.findText(caption)->y, resting);
}

TEST(FieldNodes, PulseAtTheVisualRateOfTheirVoice) {
    FieldLens lens;
    lens.init();
    // Three voices: nodes 0, 3, 6, 9, 12 follow the first, 1, 4, 7, 10 the second, ...
    const std::vector<VoiceRecord> voices{
        {true, 136.10, "sine", 0.5}, {true, 272.20, "sine", 0.2}, {true, 68.05, "sine", 0.2}};
    auto state = testing::sounding(voices, 1.0, 0);
    for (std::size_t node = 0; node < FieldLens::NODE_COUNT; ++node) {
        const double period = 1 / visualHz(voices[node % 3].freq);
        state.t = 0.3;
        const auto a = FieldLens::nodeLook(node, state, lens.phase(node));
        state.t = 0.3 + period;
        const auto b = FieldLens::nodeLook(node, state, lens.phase(node));
        state.t = 0.3 + period / 2;
        const auto half = FieldLens::nodeLook(node, state, lens.phase(node));
        EXPECT_NEAR(a.brightness, b.brightness, 1e-9) << node;
        EXPECT_NEAR(a.radius, b.radius, 1e-9) << node;
        // Half a period later the pulse is mirrored around its middle.
        EXPECT_NEAR(a.brightness + half.brightness, 2 * (0.12 + 0.6), 1e-9) << node;
    }
    EXPECT_DOUBLE_EQ(lens.phase(1) - lens.phase(0), 1.7);
}

// The silent FIELD's palm node measured on the layer against a lone star of the breath-only
// brightness drawn with the same trail history: in silence nothing but the breath lights it.
class FieldPixels : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::ensureGuiApplication(); }

    static constexpr int W = 1440;
    static constexpr int H = 900;
    static constexpr int FRAMES = 40;  // 0.65^40: the trails have settled to their steady state

    static QImage renderField(const LiveState& state) {
        FieldLens lens;
        lens.init();
        canvas::ImageCanvas layer(W, H);
        dissolve(layer, W, H, 1);
        for (int i = 0; i < FRAMES; ++i) lens.render(layer, W, H, state);
        return layer.image().copy();
    }
    static QImage renderLoneStar(double x, double y, double r, double brightness) {
        canvas::ImageCanvas layer(W, H);
        dissolve(layer, W, H, 1);
        for (int i = 0; i < FRAMES; ++i) {
            dissolve(layer, W, H, 0.35);
            star(layer, x, y, r, PIG.copper, brightness);
        }
        return layer.image().copy();
    }
};

TEST_F(FieldPixels, SilentNodesGlowAtTheBreathOnlyBrightness) {
    constexpr std::size_t PALM = 9;
    for (const double b : {0.0, 1.0}) {
        auto state = testing::sounding(testing::fifth(), 0, b);
        state.t = 2.0;
        const QImage field = renderField(state);
        const auto at = FieldLens::nodePosition(PALM, W, H, b);
        const QImage lone = renderLoneStar(at.x, at.y, 3, 0.12 + 0.22 * b);
        // Pixels around the node inside its glow, off its cross, the hand's outline and the
        // arm's channel (which arrives from the upper left).
        int compared = 0;
        for (const auto& [dx, dy] : {std::pair{2, 2}, {-2, 2}, {2, -2}, {0, 4}}) {
            const int x = static_cast<int>(std::floor(at.x)) + dx;
            const int y = static_cast<int>(std::floor(at.y)) + dy;
            EXPECT_TRUE(testing::sameColour(field.pixelColor(x, y), lone.pixelColor(x, y), 3))
                << "b " << b << " at " << dx << "," << dy << ": field "
                << field.pixelColor(x, y).name().toStdString() << " lone star "
                << lone.pixelColor(x, y).name().toStdString();
            ++compared;
        }
        EXPECT_EQ(compared, 4);
    }
}

TEST_F(FieldPixels, SoundNotBreathMakesTheNodesPulse) {
    auto quiet = testing::sounding(testing::fifth(), 0, 0.5);
    quiet.t = 2.0;
    auto silentVoiceless = quiet;
    silentVoiceless.voices.clear();
    // In silence the voices do not matter at all.
    EXPECT_EQ(renderField(quiet), renderField(silentVoiceless));
    auto loud = quiet;
    loud.amp = 0.8;
    const auto at = FieldLens::nodePosition(9, W, H, 0.5);
    const QColor q =
        renderField(quiet).pixelColor(static_cast<int>(at.x) + 2, static_cast<int>(at.y) + 2);
    const QColor l =
        renderField(loud).pixelColor(static_cast<int>(at.x) + 2, static_cast<int>(at.y) + 2);
    EXPECT_GT(l.green(), q.green() + 5);
}

TEST_F(FieldPixels, ANarrowApertureDropsTheSquareOfTheSpan) {
    // The square's top edge runs along y = oy; at x = cx − bh/2 + 10 nothing else is drawn.
    auto state = testing::sounding({}, 0, 0);
    auto edgePixel = [&](int w, int h) {
        FieldLens lens;
        lens.init();
        canvas::ImageCanvas layer(w, h);
        dissolve(layer, w, h, 1);
        for (int i = 0; i < 20; ++i) lens.render(layer, w, h, state);
        const double bh = h * 0.82;
        const int x = static_cast<int>(w / 2.0 - bh / 2 + 10);
        const int y = static_cast<int>(h * 0.075);
        return layer.image().pixelColor(x, y);
    };
    const QColor voidPixel(0x14, 0x12, 0x18);
    EXPECT_NE(edgePixel(400, 300), voidPixel);  // 400 > 246 + 32: drawn
    EXPECT_EQ(edgePixel(270, 300), voidPixel);  // 270 ≤ 278: omitted
}

}  // namespace
}  // namespace tovu::lenses
