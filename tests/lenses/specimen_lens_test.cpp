#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "canvas/image_canvas.h"
#include "lens_test_support.h"
#include "lenses/common.h"
#include "lenses/specimen_forge.h"
#include "lenses/specimen_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
constexpr double W = 960;
constexpr double H = 600;
const std::filesystem::path SOURCE =
    std::filesystem::path(TOVU_TEST_DATA_DIR).parent_path().parent_path();
const std::filesystem::path ASSETS = SOURCE / "assets";

class SpecimenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::ensureGuiApplication(); }
};

// Renders until the frames have arrived (at most a few dozen frames).
void arrive(SpecimenLens& lens, RecordingCanvas& canvas, LiveState& state) {
    for (int i = 0; i < 40 && lens.loaded() < SPECIMEN_FRAMES; ++i) {
        state.t += state.dt;
        lens.render(canvas, W, H, state);
    }
}

TEST_F(SpecimenTest, TheShippedFramesAreWhatTheForgeRenders) {
    for (int form = 0; form < 2; ++form) {
        for (const int index : {0, 17, 59}) {
            const auto path = ASSETS / std::string(SPECIMEN_FORMS[form].folder) /
                              specimenFrameName(index).toStdString();
            const QImage shipped = QImage(QString::fromStdString(path.string()))
                                       .convertToFormat(QImage::Format_Grayscale8);
            ASSERT_FALSE(shipped.isNull()) << path;
            const QImage forged = specimenInk(forgeSpecimenFrame(form, index));
            ASSERT_EQ(shipped.size(), forged.size());
            int differing = 0;
            for (int y = 0; y < forged.height(); ++y) {
                for (int x = 0; x < forged.width(); ++x) {
                    differing += shipped.constScanLine(y)[x] != forged.constScanLine(y)[x];
                }
            }
            EXPECT_EQ(differing, 0) << path;
        }
    }
    // The ink holds the whole frame: the lines are one colour (blending rounds by a few levels).
    const QImage frame = forgeSpecimenFrame(1, 5);
    const QImage back = specimenFromInk(specimenInk(frame));
    int off = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb a = frame.pixel(x, y);
            const QRgb b = back.pixel(x, y);
            off += std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qAlpha(a) - qAlpha(b)) > 3;
        }
    }
    EXPECT_LE(off, frame.width() * frame.height() / 1000);  // where lines overlap
    // The metamorph never shows one silhouette twice; the turntable only turns.
    EXPECT_NE(forgeSpecimenFrame(0, 0), forgeSpecimenFrame(0, 30));
    EXPECT_NE(forgeSpecimenFrame(1, 0), forgeSpecimenFrame(1, 1));
}

TEST_F(SpecimenTest, WhileFramesArriveOnlyTheReceivingCaptionShows) {
    SpecimenLens lens(ASSETS);
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding(testing::fifth(), 0.3);
    lens.render(canvas, W, H, state);
    ASSERT_EQ(canvas.texts.size(), 1u);
    EXPECT_EQ(canvas.texts[0].text, "RECEIVING FORM II · METAMORPH · 6/60");
    EXPECT_TRUE(canvas.strokes.empty());
    arrive(lens, canvas, state);
    EXPECT_EQ(lens.loaded(), SPECIMEN_FRAMES);
    canvas.clear();
    lens.render(canvas, W, H, state);
    ASSERT_FALSE(canvas.texts.empty());
    EXPECT_EQ(canvas.texts.back().text.rfind("FORM II · METAMORPH · Y(3,2)·Y(5,3)·Y(6,4)·Y(4,0) "
                                             "phase-flow · ",
                                             0),
              0u);
}

TEST_F(SpecimenTest, AMissingSetIsMarkedAfterThreeRetries) {
    SpecimenLens lens(SOURCE / "no-such-assets");
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding({}, 0);
    for (int i = 0; i < 60 * 7 && !lens.missing(); ++i) {
        state.t += state.dt;
        canvas.clear();
        lens.render(canvas, W, H, state);
        // Each retry waits two seconds: not missing before the fourth failure at 6 s.
        if (state.t < 5.9) {
            EXPECT_FALSE(lens.missing()) << state.t;
        }
    }
    EXPECT_TRUE(lens.missing());
    canvas.clear();
    lens.render(canvas, W, H, state);
    EXPECT_TRUE(canvas.hasText("SPECIMEN ABSENT — run tools/make_specimen to forge specimen2"));
}

TEST_F(SpecimenTest, AQuietFieldTurnsAtTheCarriersPace) {
    SpecimenLens lens(ASSETS);
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding(testing::carrier(), 0);
    arrive(lens, canvas, state);
    for (int i = 0; i < 600; ++i) {
        state.t += state.dt;
        lens.render(canvas, W, H, state);
    }
    // 0.04 + 0.045 × visualHz(136.10) = 0.085 turns per second, about five frames a second.
    EXPECT_NEAR(lens.speed(), 0.085, 1e-6);
    EXPECT_EQ(lens.frameIndex(),
              static_cast<int>(std::floor(lens.rotation() * 60)) % SPECIMEN_FRAMES);
    EXPECT_DOUBLE_EQ(lens.squash(), 1);  // nothing startled it
}

TEST_F(SpecimenTest, ALoudOnsetSquashesAndSpringsBackWithoutOvershootingFar) {
    SpecimenLens lens(ASSETS);
    lens.init();
    RecordingCanvas canvas;
    auto state = testing::sounding(testing::carrier(), 0);
    arrive(lens, canvas, state);
    state.amp = 0.9;
    double lowest = 1;
    double highest = 1;
    for (int i = 0; i < 240; ++i) {
        state.t += state.dt;
        lens.render(canvas, W, H, state);
        lowest = std::min(lowest, lens.squash());
        highest = std::max(highest, lens.squash());
    }
    EXPECT_LT(lowest, 0.97);  // squashed
    // A damping ratio near 0.64 overshoots by about e^(−π·0.64/√(1−0.64²)) ≈ 7 % of the dip.
    EXPECT_LT(highest - 1, 0.15 * (1 - lowest));
    EXPECT_NEAR(lens.squash(), 1, 0.01);
}

// Band k moves by Σ over the first four voices of sin(k/44·(2.5 + 1.5n)·2π − t·2π·visualHz(f)
// + 1.3n)·l, times 0.016·size·amp: a silent specimen holds still, a sounding one ripples.
TEST_F(SpecimenTest, EachVoiceSendsAWaveThroughTheBandsScaledByTheAmplitude) {
    const std::vector<VoiceRecord> voices{{true, 136.10, "sine", 0.5},
                                          {true, 204.15, "sine", 0.3},
                                          {true, 272.20, "sine", 0.2},
                                          {true, 340.25, "sine", 0.2},
                                          {true, 408.30, "sine", 0.9}};  // a fifth is not drawn
    for (const double amp : {0.0, 0.6}) {
        SpecimenLens lens(ASSETS);
        lens.init();
        RecordingCanvas canvas;
        auto state = testing::sounding(voices, amp, 0.4);
        arrive(lens, canvas, state);
        state.t = 3.7;
        lens.render(canvas, W, H, state);
        const double size = std::min(W, H) * (0.60 + 0.05 * 0.4);
        double largest = 0;
        for (int k = 0; k < SpecimenLens::BANDS; ++k) {
            double wave = 0;
            for (int n = 0; n < SpecimenLens::VOICES; ++n) {
                const auto& v = voices[static_cast<std::size_t>(n)];
                wave += std::sin(k / 44.0 * (2.5 + 1.5 * n) * 2 * std::numbers::pi -
                                 state.t * 2 * std::numbers::pi * visualHz(v.freq) + 1.3 * n) *
                        v.level;
            }
            const double expected = wave * 0.016 * size * amp;
            EXPECT_NEAR(lens.bandOffsets()[static_cast<std::size_t>(k)], expected, 1e-9)
                << amp << " " << k;
            largest = std::max(largest, std::fabs(expected));
        }
        if (amp > 0) {
            EXPECT_GT(largest, 0.004 * size);
        }
    }
}

TEST_F(SpecimenTest, TheTintKeyTurnsIronAboveEightyFivePercent) {
    EXPECT_EQ(SpecimenLens::tintKey("specimen2", 7, 0.85), "specimen2:7:amber");
    EXPECT_EQ(SpecimenLens::tintKey("specimen", 59, 0.86), "specimen:59:iron");
}

TEST_F(SpecimenTest, SelectingAgainAlternatesTheForm) {
    SpecimenLens lens(ASSETS);
    lens.init();
    EXPECT_EQ(lens.form(), 0);
    lens.alternate();
    EXPECT_EQ(lens.form(), 1);
    RecordingCanvas canvas;
    auto state = testing::sounding({}, 0);
    lens.render(canvas, W, H, state);
    EXPECT_EQ(canvas.texts.at(0).text, "RECEIVING FORM I · TURNTABLE · 6/60");
    lens.alternate();
    EXPECT_EQ(lens.form(), 0);
}

TEST_F(SpecimenTest, TheFormIsDrawnInTheMiddleOfTheLayer) {
    SpecimenLens lens(ASSETS);
    lens.init();
    canvas::ImageCanvas layer(480, 300);
    auto state = testing::sounding(testing::carrier(), 0.3);
    for (int i = 0; i < 90; ++i) {
        state.t += state.dt;
        lens.render(layer, 480, 300, state);
    }
    const QImage& image = layer.image();
    auto ink = [&](int x0, int y0, int x1, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += qRed(image.pixel(x, y)) - 20;
        return sum / ((x1 - x0) * (y1 - y0));
    };
    EXPECT_GT(ink(200, 110, 280, 190), 10);  // the lattice glows amber at the centre
    EXPECT_LT(ink(0, 0, 60, 60), 1);         // the corners stay void
}

}  // namespace
}  // namespace tovu::lenses
