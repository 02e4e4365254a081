#include <gtest/gtest.h>

#include <cmath>

#include "lens_test_support.h"
#include "lenses/aperture.h"
#include "lenses/orbital_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
constexpr double W = 960;
constexpr double H = 600;

TEST(OrbitalLens, BestRationalApproximation) {
    struct Case {
        double ratio;
        int p, q;
        double error;
    };
    const Case cases[] = {
        {1.0, 1, 1, 0},
        {1.5, 3, 2, 0},
        {2.0, 2, 1, 0},
        {1.25, 5, 4, 0},
        {4.0 / 3, 4, 3, 0},
        {0.5, 1, 2, 0},
        {1.5 * 1.02, 3, 2, 0.02 / 1.02},     // 2 % off the fifth, and nothing nearer up to q = 8
        {0.3, 2, 7, (0.3 - 2.0 / 7) / 0.3},  // p below 1 is skipped; 1:3 and 2:6 tie, 2:7 wins
        {1.0 / 7, 1, 7, 0},
    };
    for (const auto& c : cases) {
        const auto r = OrbitalLens::bestRational(c.ratio);
        EXPECT_EQ(r.p, c.p) << c.ratio;
        EXPECT_EQ(r.q, c.q) << c.ratio;
        EXPECT_NEAR(r.error, c.error, 1e-12) << c.ratio;
    }
}

TEST(OrbitalLens, AFifthHoldsStillWhileADetunedRatioPrecesses) {
    OrbitalLens lens;
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding({{true, 136.10, "sine", 0.5},
                                    {true, 204.15, "sine", 0.3},
                                    {true, 204.15 * 1.02, "sine", 0.3}},
                                   0.3, 0.5);
    for (int i = 0; i < 600; ++i) {
        state.t += state.dt;
        lens.render(canvas, W, H, state);
    }
    EXPECT_DOUBLE_EQ(lens.precessions()[0], 0);  // the carrier
    EXPECT_DOUBLE_EQ(lens.precessions()[1], 0);  // the exact fifth
    const double err = OrbitalLens::bestRational(1.5 * 1.02).error;
    EXPECT_NEAR(lens.precessions()[2], 600 * state.dt * err * 3.5, 1e-9);
    EXPECT_GT(lens.precessions()[2], 0.1);
}

TEST(OrbitalLens, ALoneCarrierCirclesTheInnermostOrbit) {
    OrbitalLens lens;
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding(testing::carrier(), 0.2, 0);
    const double maxR = 0.40 * std::min(W, H);
    for (int i = 0; i < 90; ++i) {
        state.t += state.dt;
        lens.render(canvas, W, H, state);
        const auto& body = lens.bodies().at(0);
        const double r = std::hypot(body.x - W / 2, body.y - H / 2);
        // An ellipse with semi-axes 0.18·maxR and 0.94 of it.
        EXPECT_LE(r, 0.18 * maxR + 1e-9);
        EXPECT_GE(r, 0.94 * 0.18 * maxR - 1e-9);
    }
    // Unison at breath 0 runs at 0.5 × 0.6 radians per second.
    EXPECT_NEAR(lens.angles()[0], 90 * state.dt * 0.5 * 0.6, 1e-9);
}

TEST(OrbitalLens, ASimpleRatioIsJoinedByALabelledChord) {
    OrbitalLens lens;
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding(testing::fifth(), 0, 0.5);
    lens.render(canvas, W, H, state);
    EXPECT_TRUE(canvas.hasText("3:2"));
    EXPECT_TRUE(canvas.hasText("136.10 Hz"));
    EXPECT_TRUE(canvas.hasText("204.15 Hz"));
    // In silence the chord is drawn at opacity 0.10, between the two bodies.
    bool chord = false;
    for (const auto& stroke : canvas.strokes) {
        if (stroke.subpaths.size() != 1 || stroke.subpaths[0].size() != 2) continue;
        const auto& a = stroke.subpaths[0][0];
        const auto& b = stroke.subpaths[0][1];
        if (std::hypot(a.x - lens.bodies()[0].x, a.y - lens.bodies()[0].y) < 1e-9 &&
            std::hypot(b.x - lens.bodies()[1].x, b.y - lens.bodies()[1].y) < 1e-9) {
            chord = true;
            EXPECT_NEAR(stroke.colour.a, 0.10, 1e-9);
        }
    }
    EXPECT_TRUE(chord);

    // Detuned by 2 % from the fifth: no chord.
    canvas.clear();
    OrbitalLens detuned;
    detuned.init();
    state.voices[1].freq = 204.15 * 1.02;
    detuned.render(canvas, W, H, state);
    for (const auto& t : canvas.texts) EXPECT_EQ(t.text.find(':'), std::string::npos) << t.text;
}

TEST(OrbitalLens, FiveVoicesDropTheLabels) {
    OrbitalLens lens;
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding({{true, 100, "sine", 0.5},
                                    {true, 150, "sine", 0.3},
                                    {true, 200, "sine", 0.3},
                                    {true, 250, "sine", 0.3},
                                    {true, 300, "sine", 0.3}},
                                   0.3);
    lens.render(canvas, W, H, state);
    EXPECT_TRUE(canvas.texts.empty());
    EXPECT_EQ(lens.bodies().size(), 5u);
    EXPECT_EQ(lens.angles().size(), 5u);
    // A new slot starts at 2.1·n radians (plus one frame of motion).
    EXPECT_NEAR(lens.angles()[4], 2.1 * 4 + state.dt * 0.5 * 3 * 1.0, 1e-9);
}

TEST(OrbitalLens, SilenceWithoutVoicesDrawsOnlyTheDissolveAndReticle) {
    testing::ensureGuiApplication();
    const QImage image = renderLensFrames(2, 320, 200, 1, 30, [](int, LiveState& s) {
        s.voices.clear();
        s.amp = 0;
    });
    // The reticle is the only mark: a faint cross at the centre, the corners stay void.
    EXPECT_EQ(image.pixelColor(5, 5), image.pixelColor(300, 190));
    EXPECT_NE(image.pixelColor(160, 100), image.pixelColor(5, 5));
}

}  // namespace
}  // namespace tovu::lenses
