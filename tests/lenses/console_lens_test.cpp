#include <gtest/gtest.h>

#include <cmath>

#include "lens_test_support.h"
#include "lenses/console_lens.h"

namespace tovu::lenses {
namespace {

using testing::RecordingCanvas;
using testing::RecordingShaping;
constexpr double W = 960;
constexpr double H = 600;

struct BoundConsole : testing::BoundLens<ConsoleLens> {
    void frame() { BoundLens::frame(W, H); }
};

TEST(ConsoleLens, ZonesForWideAndNarrowLayers) {
    const auto wide = ConsoleLens::zones(960, 600);
    const double c = (960 - 120) / 2.0;
    EXPECT_DOUBLE_EQ(wide.sculptor.x, 40);
    EXPECT_DOUBLE_EQ(wide.sculptor.y, 64);
    EXPECT_DOUBLE_EQ(wide.sculptor.w, c);
    EXPECT_DOUBLE_EQ(wide.xy1.x, 80 + c);
    EXPECT_DOUBLE_EQ(wide.xy2.x, 80 + 1.54 * c);
    EXPECT_DOUBLE_EQ(wide.xy2.w, 0.46 * c);
    EXPECT_DOUBLE_EQ(wide.mix.y, 0.56 * 600);
    EXPECT_DOUBLE_EQ(wide.trace.y, 0.78 * 600);
    const auto narrow = ConsoleLens::zones(700, 600);
    EXPECT_DOUBLE_EQ(narrow.sculptor.w, 620);
    EXPECT_DOUBLE_EQ(narrow.sculptor.h, 0.24 * 600);
    EXPECT_DOUBLE_EQ(narrow.xy2.x, 80 + (700 - 120) / 2.0);
    EXPECT_DOUBLE_EQ(narrow.mix.y, 0.60 * 600);
}

TEST(ConsoleLens, UnderTheHostsOverlaysEveryTextAndZoneStartsBelowThem) {
    // The Player covers the top of the aperture with its portal label and lens row.
    BoundConsole console;
    console.state.overlayTop = 90;
    console.frame();
    ASSERT_FALSE(console.canvas.texts.empty());
    for (const auto& text : console.canvas.texts) EXPECT_GT(text.y, 90) << text.text;
    const auto zones = ConsoleLens::zones(W, H, 90);
    EXPECT_GT(zones.sculptor.y, 90);
    EXPECT_LE(zones.trace.y + zones.trace.h, H);
    // The zones a press hits are the zones drawn: the sculptor's top row is now lower.
    const double partial = zones.sculptor.x + zones.sculptor.w / 16 * 2.5;
    EXPECT_TRUE(console.lens.onPointer(PointerType::Down, partial, zones.sculptor.y + 1, W, H));
    ASSERT_GT(console.shaping.sculpt.size(), 2u);
    EXPECT_GT(console.shaping.sculpt.at(2), 0.99);
}

TEST(ConsoleLens, EveryControlShowsItsQuantity) {
    BoundConsole console;
    console.frame();
    for (const char* text :
         {"SPECTRUM SCULPTOR · SCP", "APERTURE", "SPACE", "2.6k Hz · 1.15", "CH 0.32 · EC 0.18",
          "MIX · THE VOICES IN THE FIELD · pan ↔ · level ↕", "ANALYSER · WHAT ACTUALLY SOUNDS",
          "A C 0.50   ·   B C 0.20   ·   C·muted C 0.20", "1", "16"}) {
        EXPECT_TRUE(console.canvas.hasText(text)) << text;
    }
    console.state.engine.cutoff = 640;
    console.state.engine.bank[1].pan = -0.3;
    console.frame();
    EXPECT_TRUE(console.canvas.hasText("640 Hz · 1.15"));
    EXPECT_TRUE(console.canvas.hasText("A C 0.50   ·   B L0.30 0.20   ·   C·muted C 0.20"));
}

TEST(ConsoleLens, TheTraceWaitsAtStandbyAndDrawsTheSpectrumOnceBuilt) {
    BoundConsole console;
    console.state.engine.built = false;
    console.frame();
    EXPECT_TRUE(console.canvas.hasText("STANDBY — ENGAGE to measure"));

    std::vector<std::uint8_t> spectrum(1024, 0);
    spectrum[10] = 255;
    console.state.engine.built = true;
    console.state.engine.spectrum = spectrum;
    console.frame();
    EXPECT_FALSE(console.canvas.hasText("STANDBY — ENGAGE to measure"));
    const auto trace = ConsoleLens::zones(W, H).trace;
    bool found = false;
    for (const auto& s : console.canvas.strokes) {
        if (s.subpaths.size() != 1 || s.subpaths[0].size() != ConsoleLens::TRACE_BINS) continue;
        found = true;
        EXPECT_NEAR(s.subpaths[0][10].y, trace.y + 2, 1e-9);  // a full bin reaches the top
        EXPECT_NEAR(s.subpaths[0][11].y, trace.y + trace.h - 2, 1e-9);
        EXPECT_NEAR(s.subpaths[0][319].x, trace.x + trace.w, 1e-9);
    }
    EXPECT_TRUE(found);
}

TEST(ConsoleLens, APressOutsideEveryZoneIsNotConsumed) {
    BoundConsole console;
    console.frame();
    const auto z = ConsoleLens::zones(W, H);
    EXPECT_FALSE(console.lens.onPointer(PointerType::Down, 5, 5, W, H));
    EXPECT_FALSE(
        console.lens.onPointer(PointerType::Down, z.sculptor.x - 7, z.sculptor.y + 5, W, H));
    EXPECT_EQ(console.shaping.calls, 0);
    EXPECT_TRUE(
        console.lens.onPointer(PointerType::Down, z.sculptor.x - 5, z.sculptor.y + 5, W, H));
    EXPECT_TRUE(console.lens.onPointer(PointerType::Up, 0, 0, W, H));
    // The trace only shows; a press on it is no drag and becomes a poke.
    EXPECT_FALSE(console.lens.onPointer(PointerType::Down, z.trace.x + 50, z.trace.y + 10, W, H));
    EXPECT_EQ(console.lens.drag(), ConsoleLens::Drag::None);
}

TEST(ConsoleLens, TheApertureFieldSpansTheFilterAndTheDrive) {
    BoundConsole console;
    console.frame();
    const auto z = ConsoleLens::zones(W, H).xy1;
    ASSERT_TRUE(console.lens.onPointer(PointerType::Down, z.x + z.w, z.y, W, H));
    EXPECT_DOUBLE_EQ(*console.shaping.cutoff, 8000);
    EXPECT_DOUBLE_EQ(*console.shaping.drive, 2.5);
    ASSERT_TRUE(console.lens.onPointer(PointerType::Move, z.x - 30, z.y + z.h + 30, W, H));
    EXPECT_DOUBLE_EQ(*console.shaping.cutoff, 200);
    EXPECT_DOUBLE_EQ(*console.shaping.drive, 1);
    ASSERT_TRUE(console.lens.onPointer(PointerType::Move, z.x + 0.5 * z.w, z.y, W, H));
    EXPECT_DOUBLE_EQ(*console.shaping.cutoff, 1265);  // 200 × √40, rounded
    console.lens.onPointer(PointerType::Up, 0, 0, W, H);

    const auto space = ConsoleLens::zones(W, H).xy2;
    ASSERT_TRUE(console.lens.onPointer(PointerType::Down, space.x + 0.25 * space.w,
                                       space.y + 0.5 * space.h, W, H));
    EXPECT_NEAR(*console.shaping.chamber, 0.25, 1e-12);
    EXPECT_NEAR(*console.shaping.echo, 0.3, 1e-12);
}

TEST(ConsoleLens, DrawingOnThePartialsReplacesOneEntryOfTheSculpt) {
    BoundConsole console;
    console.frame();
    const auto z = ConsoleLens::zones(W, H).sculptor;
    const double column = z.w / 16;
    ASSERT_TRUE(
        console.lens.onPointer(PointerType::Down, z.x + 1.5 * column, z.y + 0.25 * z.h, W, H));
    EXPECT_EQ(console.shaping.sculpt, (std::vector<double>{1, 0.75, 0.33, 0.25}));
    // Dragging across to partial 7 extends the list with silent partials.
    ASSERT_TRUE(console.lens.onPointer(PointerType::Move, z.x + 6.5 * column, z.y + z.h, W, H));
    EXPECT_EQ(console.shaping.sculpt, (std::vector<double>{1, 0.75, 0.33, 0.25, 0, 0, 0}));
    ASSERT_TRUE(console.lens.onPointer(PointerType::Move, z.x + 6.5 * column, z.y - 20, W, H));
    EXPECT_DOUBLE_EQ(console.shaping.sculpt.back(), 1);
}

TEST(ConsoleLens, AMutedVoiceCanStillBeDraggedAndStaysDim) {
    BoundConsole console;
    console.frame();
    const auto z = ConsoleLens::zones(W, H).mix;
    // C is off at pan 0, level 0.2: its star is drawn faint.
    const double cy = z.y + (1 - 0.2) * (z.h - 10) + 5;
    // A and B sit at the centre too; move C's neighbours away first.
    console.state.engine.bank[0].pan = -0.8;
    console.state.engine.bank[1].pan = 0.8;
    console.frame();
    ASSERT_TRUE(console.lens.onPointer(PointerType::Down, z.x + z.w / 2, cy, W, H));
    ASSERT_TRUE(console.lens.onPointer(PointerType::Move, z.x + 0.75 * z.w, z.y + 5, W, H));
    ASSERT_FALSE(console.shaping.voices.empty());
    EXPECT_EQ(console.shaping.voices.back().index, 2);
    EXPECT_DOUBLE_EQ(console.shaping.voices.back().pan, 0.5);
    EXPECT_DOUBLE_EQ(*console.shaping.voices.back().level, 1);
    EXPECT_EQ(console.voicesChanged, 2);
    const auto* id = console.canvas.findText("C");
    ASSERT_NE(id, nullptr);
    EXPECT_NEAR(id->colour.a, 0.3, 1e-9);  // ash at 0.3 when off
}

}  // namespace
}  // namespace tovu::lenses
