// The climate's look on the lens composite: saturate() and contrast() as the Filter Effects
// matrices give them, the `color` and `soft-light` blends as Compositing and Blending defines
// them (worked by hand below), and the per-pixel pass agreeing with those definitions pixel by
// pixel.
#include "canvas/climate_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tovu::canvas {
namespace {

constexpr double EXACT = 1e-9;

void expectRgb(const Rgb& actual, const Rgb& expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << what;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << what;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << what;
}

TEST(ClimateLook, SaturateIsTheFeColorMatrixSaturateMatrix) {
    struct Case {
        const char* what;
        Rgb in;
        double amount;
        Rgb out;
    };
    const Case CASES[] = {
        // s = 0.5: rows (0.6065 0.3575 0.036) (0.1065 0.8575 0.036) (0.1065 0.3575 0.536).
        {"half", {0.4, 0.2, 0.8}, 0.5, {0.3429, 0.2429, 0.5429}},
        // s = 0: every channel is 0.213 R + 0.715 G + 0.072 B.
        {"grey", {1, 0, 0}, 0, {0.213, 0.213, 0.213}},
        {"identity", {0.3, 0.6, 0.9}, 1, {0.3, 0.6, 0.9}},
        // s = 1.3 pushes red past 1 and blue below 0: each result is clamped.
        // r = 0.9 (0.213 + 1.0231) + 0.1 (0.715 − 0.9295) + 0 = 1.09...
        {"clamped",
         {0.9, 0.1, 0.0},
         1.3,
         {1.0, 0.1 * (0.715 + 0.3705) + 0.9 * (0.213 - 0.2769), 0}},
    };
    for (const Case& c : CASES) expectRgb(saturate(c.in, c.amount), c.out, EXACT, c.what);

    const auto m = saturateMatrix(1.3);
    EXPECT_NEAR(m[0], 0.213 + 0.787 * 1.3, EXACT);
    EXPECT_NEAR(m[4], 0.715 + 0.285 * 1.3, EXACT);
    EXPECT_NEAR(m[8], 0.072 + 0.928 * 1.3, EXACT);
    // Rows sum to 1: a grey stays the same grey at any amount.
    for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(m[row * 3] + m[row * 3 + 1] + m[row * 3 + 2], 1, EXACT);
}

TEST(ClimateLook, ContrastIsTheLinearTransferAboutHalf) {
    // slope 1.5, intercept −0.25.
    expectRgb(contrast({0.2, 0.5, 0.9}, 1.5), {0.05, 0.5, 1.0}, EXACT, "1.5");
    // slope 0.95, intercept 0.025.
    expectRgb(contrast({0.0, 1.0, 0.4}, 0.95), {0.025, 0.975, 0.405}, EXACT, "0.95");
    expectRgb(contrast({0.1, 0.0, 0.3}, 1.2), {0.02, 0.0, 0.26}, EXACT, "clamped below");
}

TEST(ClimateLook, SoftLightFollowsTheFormulaTable) {
    struct Case {
        double backdrop;
        double source;
        double out;
    };
    const Case CASES[] = {
        {0.3, 0.5, 0.3},        // a mid-grey source changes nothing
        {0.5, 0.0, 0.25},       // Cs ≤ 0.5: Cb − (1 − 2Cs)·Cb·(1 − Cb)
        {0.4, 0.25, 0.28},      // 0.4 − 0.5·0.4·0.6
        {0.16, 1.0, 0.398336},  // Cb ≤ 0.25: D = ((16Cb − 12)Cb + 4)Cb
        {0.64, 1.0, 0.8},       // Cb > 0.25: D = √Cb
        {0.36, 0.75, 0.48},     // 0.36 + 0.5·(0.6 − 0.36)
        {0.0, 0.9, 0.0},        // black and white stay
        {1.0, 0.1, 1.0},
    };
    for (const Case& c : CASES) {
        EXPECT_NEAR(blendSoftLight(c.backdrop, c.source), c.out, EXACT)
            << c.backdrop << " under " << c.source;
    }
}

TEST(ClimateLook, ColourBlendKeepsTheBackdropLuminosityAndClipsIntoGamut) {
    // Red on mid-grey: Lum(red) 0.3, so red + 0.2 = (1.2, 0.2, 0.2); max 1.2 > 1 scales the
    // chroma about L = 0.5 by 0.5 / 0.7.
    expectRgb(blendColour({0.5, 0.5, 0.5}, {1, 0, 0}),
              {1.0, 0.5 - 0.3 * 0.5 / 0.7, 0.5 - 0.3 * 0.5 / 0.7}, EXACT, "red on grey");
    // Blue on a dark grey: blue − 0.01 = (−0.01, −0.01, 0.99); min below 0 scales by 0.1 / 0.11.
    expectRgb(blendColour({0.1, 0.1, 0.1}, {0, 0, 1}), {0.0, 0.0, 0.1 + 0.89 * 0.1 / 0.11}, EXACT,
              "blue on dark");
    // In gamut: only shifted to the backdrop's luminosity.
    const Rgb shifted = blendColour({0.2, 0.6, 0.4}, {0.5, 0.4, 0.3});
    const double l = 0.3 * 0.2 + 0.59 * 0.6 + 0.11 * 0.4;
    const double d = l - (0.3 * 0.5 + 0.59 * 0.4 + 0.11 * 0.3);
    expectRgb(shifted, {0.5 + d, 0.4 + d, 0.3 + d}, EXACT, "in gamut");
    expectRgb(blendColour({0, 0, 0}, {0.7, 0.2, 0.9}), {0, 0, 0}, EXACT, "black backdrop");
    // Composited at 40 %.
    expectRgb(overOpaque({0.2, 0.4, 0.6}, {1, 0, 0}, 0.4), {0.52, 0.24, 0.36}, EXACT, "over");
}

// --- the pass --------------------------------------------------------------------------------

std::uint32_t opaque(int r, int g, int b) {
    return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

Rgb straight(std::uint32_t p) {
    return {((p >> 16) & 0xFF) / 255.0, ((p >> 8) & 0xFF) / 255.0, (p & 0xFF) / 255.0};
}

struct Image {
    int width;
    int height;
    std::vector<std::uint32_t> bits;
    Image(int w, int h, std::uint32_t fill = 0)
        : width(w), height(h), bits(std::size_t(w * h), fill) {}
    raster::Pixels pixels() { return {bits.data(), width, height, width}; }
    std::uint32_t& at(int x, int y) { return bits[std::size_t(y * width + x)]; }
};

// A deterministic spread of backdrop colours and of premultiplied wash pixels, dark and light,
// grey and saturated, transparent to opaque.
void fillBackdrop(Image& image) {
    std::uint32_t seed = 12345;
    for (auto& p : image.bits) {
        seed = seed * 1103515245u + 12345u;
        p = opaque(int(seed >> 24), int((seed >> 16) & 0xFF), int((seed >> 8) & 0xFF));
    }
}
void fillWash(Image& image) {
    std::uint32_t seed = 777;
    for (auto& p : image.bits) {
        seed = seed * 1103515245u + 12345u;
        const int a = int(seed >> 24);
        const auto premul = [a](int c) { return c * a / 255; };
        p = (std::uint32_t(a) << 24) | (std::uint32_t(premul(int((seed >> 16) & 0xFF))) << 16) |
            (std::uint32_t(premul(int((seed >> 8) & 0xFF))) << 8) |
            std::uint32_t(premul(int(seed & 0xFF)));
    }
}

TEST(ClimateLook, PassAgreesWithTheDefinitionsOnEveryPixel) {
    Image backdrop(131, 17);  // not a multiple of the pass's run length
    Image wash(131, 17);
    fillBackdrop(backdrop);
    fillWash(wash);
    Image out(131, 17);
    LensLook look;
    look.saturation = 1.084;  // the Threshold climate: 0.90 + 0.40 × 0.46
    look.contrast = 1.0616;   // 0.95 + 0.18 × 0.62
    look.tint = wash.pixels();
    applyLensLook(look, backdrop.pixels(), out.pixels());

    int worst = 0;
    for (int y = 0; y < backdrop.height; ++y) {
        for (int x = 0; x < backdrop.width; ++x) {
            const Rgb filtered = contrast(saturate(straight(backdrop.at(x, y)), 1.084), 1.0616);
            const std::uint32_t w = wash.at(x, y);
            const double alpha = (w >> 24) / 255.0;
            Rgb expected = filtered;
            if (alpha > 0) {
                const Rgb ws = straight(w);
                const Rgb source{ws.r / alpha, ws.g / alpha, ws.b / alpha};
                expected = overOpaque(filtered, blendColour(filtered, source), alpha);
            }
            const Rgb got = straight(out.at(x, y));
            for (const auto& [e, g] :
                 {std::pair{expected.r, got.r}, {expected.g, got.g}, {expected.b, got.b}}) {
                worst = std::max(worst, int(std::lround(std::fabs(e - g) * 255)));
            }
            EXPECT_EQ(out.at(x, y) >> 24, 0xFFu);
        }
    }
    // One step of 8-bit rounding; the definition is computed in double, the pass in float.
    EXPECT_LE(worst, 1);
}

TEST(ClimateLook, FiltersAloneMatchAndAnIdentityLookCopies) {
    Image backdrop(70, 3);
    fillBackdrop(backdrop);
    Image out(70, 3);
    LensLook look;
    EXPECT_TRUE(look.identity());
    applyLensLook(look, backdrop.pixels(), out.pixels());
    EXPECT_EQ(out.bits, backdrop.bits);

    look.saturation = 0;
    look.contrast = 1;
    applyLensLook(look, backdrop.pixels(), out.pixels());
    for (int x = 0; x < 70; ++x) {
        const Rgb grey = saturate(straight(backdrop.at(x, 1)), 0);
        const std::uint32_t p = out.at(x, 1);
        EXPECT_EQ(int((p >> 16) & 0xFF), int(std::lround(grey.r * 255)));
        EXPECT_EQ((p >> 16) & 0xFF, p & 0xFF);  // grey: every channel alike
    }
}

TEST(ClimateLook, GrainSoftLightsOnlyItsDots) {
    for (const double dpr : {1.0, 2.0}) {
        const int w = int(21 * dpr), h = int(14 * dpr);
        Image image(w, h, opaque(51, 102, 204));  // 0.2, 0.4, 0.8
        const auto before = image.bits;
        LensLook look;
        look.grainAlpha = 0.5;
        look.grainCell = 7;
        look.devicePixelRatio = dpr;
        applyLensLook(look, image.pixels(), image.pixels());
        int dots = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (image.at(x, y) == before[std::size_t(y * w + x)]) continue;
                ++dots;
                const Rgb c = straight(image.at(x, y));
                const Rgb b = straight(before[std::size_t(y * w + x)]);
                EXPECT_NEAR(c.r, b.r + 0.5 * (blendSoftLight(b.r, 1) - b.r), 0.5 / 255);
                EXPECT_NEAR(c.g, b.g + 0.5 * (blendSoftLight(b.g, 1) - b.g), 0.5 / 255);
                EXPECT_NEAR(c.b, b.b + 0.5 * (blendSoftLight(b.b, 1) - b.b), 0.5 / 255);
                // Dots sit in the middle of their 7 px cells.
                EXPECT_EQ(int(x / dpr) % 7, 3) << x;
                EXPECT_EQ(int(y / dpr) % 7, 3) << y;
            }
        }
        // Three by two cells, each dot one CSS pixel square.
        EXPECT_EQ(dots, int(6 * dpr * dpr)) << dpr;
    }
}

// A memory skips the runs of the source that did not change since it last saw them; what is
// shown must still be exactly what a fresh pass makes, through changes to a few pixels, a new
// look, and a target written by someone else.
TEST(ClimateLook, AMemoryRedressesWhatChangedAndAgreesWithAFreshPass) {
    const int w = 150, h = 9;  // rows of two whole runs and a partial one
    Image source(w, h), wash(w, h);
    fillBackdrop(source);
    fillWash(wash);
    LensLook look;
    look.saturation = 1.084;
    look.contrast = 1.0616;
    look.tint = wash.pixels();
    look.grainAlpha = 0.3;
    look.grainCell = 5;

    Image remembered(w, h);
    LookMemory memory;
    const auto expectFresh = [&](const char* what) {
        Image fresh(w, h);
        applyLensLook(look, source.pixels(), fresh.pixels());
        applyLensLook(look, source.pixels(), remembered.pixels(), &memory);
        EXPECT_EQ(remembered.bits, fresh.bits) << what;
    };
    expectFresh("first pass");
    source.at(3, 2) ^= 0x00FF00u;    // one pixel in the first run
    source.at(149, 8) ^= 0x0000FFu;  // the last pixel of the partial run
    expectFresh("a few pixels changed");
    expectFresh("nothing changed");
    // A lens's frame: a scatter over every row, more changed pixels than one run holds, on
    // grain dots and between them.
    for (int i = 0; i < 300; ++i) source.at((i * 37) % w, (i * 11) % h) ^= 0x00010203u;
    expectFresh("a scatter of pixels changed");
    look.contrast = 1.3;
    expectFresh("another look");
    look.grainAlpha = 0;
    expectFresh("the grain taken away");
    remembered.at(70, 4) = 0xFF000000u;  // the target written by someone else
    memory.forget();
    expectFresh("after forget");
    // Dressed in place, the pixels no longer hold what the memory saw.
    Image inPlace = source;
    applyLensLook(look, inPlace.pixels(), inPlace.pixels(), &memory);
    expectFresh("after a pass in place");
}

}  // namespace
}  // namespace tovu::canvas
