/*
 * Tests the player's runtime state. A recipe is clamped into an authored snapshot, and reset sends
 * every target and applied setting home. setTarget clamps or refuses its input, and step eases
 * level, veil and room toward their targets while beat and mode apply at once. Derived cutoff and
 * chamber scale the authored values by the veil and room multipliers and clamp them into range.
 * The fader helpers turn keys and values into positions, words, display text and key steps. Each
 * test creates its own state, so nothing carries over between tests.
 */
#include "model/runtime_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"

namespace tovu::model {
namespace {

using core::Json;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a version-2 recipe holding only the members the authored snapshot reads. Beat defaults to
// 0 and mode to binaural, so the cutoff and chamber tests need not name them.
Json recipe(double cutoff, double chamber, double beat = 0, const char* mode = "binaural") {
    return Json{
        {"v", 2}, {"cutoff", cutoff}, {"chamber", chamber}, {"beat", beat}, {"beatMode", mode}};
}

// The home values are level 0.8, veil and room multipliers of 1, beat 0 and binaural. With no
// authored cutoff the derived cutoff is absent and serialises as JSON null.
TEST(RuntimeState, StartsAtHomeWithAnEmptyAuthoredSnapshot) {
    const RuntimeSnapshot s = createPlayerRuntimeState().snapshot();
    EXPECT_FALSE(s.authored.cutoff.has_value());
    EXPECT_FALSE(s.authored.chamber.has_value());
    EXPECT_EQ(s.applied.level, 0.8);
    EXPECT_EQ(s.applied.veil, 1);
    EXPECT_EQ(s.applied.room, 1);
    EXPECT_EQ(s.applied.beat, 0);
    EXPECT_EQ(s.applied.beatMode, "binaural");
    EXPECT_FALSE(s.values.cutoff.has_value());
    EXPECT_EQ(runtimeSnapshotToJson(s)["values"]["cutoff"], nullptr);
}

TEST(RuntimeState, AuthoredSnapshotClampsTheRecipe) {
    struct Case {
        Json recipe;
        std::optional<double> cutoff;
        std::optional<double> chamber;
        double beat;
        const char* mode;
    };
    // Ranges traced by these rows: cutoff 200..8000 (100 becomes 200, 9000 becomes 8000), chamber
    // 0..1, and beat 0..40 (50 becomes 40, -3 becomes 0). An unknown mode such as stereo falls
    // back to binaural. Text "loud" leaves no cutoff, true reads as a chamber of 1, and a recipe
    // that is not an object leaves both absent.
    const Case cases[] = {
        {recipe(6000, 0.7, 7.83, "isochronic"), 6000, 0.7, 7.83, "isochronic"},
        {recipe(100, 2, 50, "stereo"), 200, 1, 40, "binaural"},
        {recipe(9000, -1, -3, "monaural"), 8000, 0, 0, "monaural"},
        // Read as the apply reads them: text and null convert as numbers do.
        {Json{{"cutoff", "2600"}, {"chamber", nullptr}, {"beat", "6"}}, 2600, 0, 6, "binaural"},
        {Json{{"cutoff", "loud"}, {"chamber", true}, {"beat", Json::array()}}, std::nullopt, 1, 0,
         "binaural"},
        {Json::array(), std::nullopt, std::nullopt, 0, "binaural"},
    };
    for (const Case& c : cases) {
        const AuthoredSnapshot a = authoredFromRecipe(c.recipe);
        // The recipe is streamed into each failure message so a failing row can be identified.
        EXPECT_EQ(a.cutoff, c.cutoff) << c.recipe;
        EXPECT_EQ(a.chamber, c.chamber) << c.recipe;
        EXPECT_EQ(a.beat, c.beat) << c.recipe;
        EXPECT_EQ(a.beatMode, c.mode) << c.recipe;
    }
}

TEST(RuntimeState, ResetSendsEveryValueHome) {
    PlayerRuntimeState state = createPlayerRuntimeState();
    const Json first = recipe(2600, 0.32, 6, "monaural");
    state.reset(authoredFromRecipe(first));
    ASSERT_TRUE(state.setTarget("level", 0.3));
    ASSERT_TRUE(state.setTarget("veil", 1.5));
    ASSERT_TRUE(state.setTarget("beat", 10));
    ASSERT_TRUE(state.setTarget("beatMode", "isochronic"));
    // snap makes the applied values equal the targets, so the second reset has to clear applied
    // values as well as targets.
    state.snap();

    const Json second = recipe(1200, 0.5, 2, "binaural");
    const RuntimeSnapshot s = state.reset(authoredFromRecipe(second));
    EXPECT_EQ(s.applied.level, 0.8);  // the listener's previous level is not kept
    EXPECT_EQ(s.target.veil, 1);
    EXPECT_EQ(s.applied.beat, 2);
    EXPECT_EQ(s.applied.beatMode, "binaural");
    EXPECT_EQ(s.values.cutoff, 1200);
    // Level 0.8 as gain is 20·log10(0.8) ≈ -1.94, shown with one decimal as -1.9 dB.
    EXPECT_EQ(faderValueText("level", s.values), "-1.9 dB");

    // Without a recipe the authored snapshot stays.
    state.setTarget("room", 1.8);
    // Both the no-argument form and nullopt keep the last authored snapshot. The room target of
    // 1.8 is discarded, so chamber is the authored 0.5 times the home multiplier 1.
    EXPECT_EQ(state.reset().values.chamber, 0.5);
    EXPECT_EQ(state.reset(std::nullopt).authored.beat, 2);
}

// Each refused call returns false. Comparing the serialised snapshot before and after proves no
// field moved. Cutoff is not a settable key, and room refuses text here, unlike recipe reading,
// which converts it.
TEST(RuntimeState, SetTargetRefusesWithoutChangingAnything) {
    PlayerRuntimeState state = createPlayerRuntimeState();
    const RuntimeSnapshot before = state.snapshot();
    EXPECT_FALSE(state.setTarget("level", NaN));
    EXPECT_FALSE(state.setTarget("veil", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(state.setTarget("room", "1.2"));
    EXPECT_FALSE(state.setTarget("cutoff", 2000));
    EXPECT_FALSE(state.setTarget("beatMode", "stereo"));
    EXPECT_FALSE(state.setTarget("beatMode", 1));
    EXPECT_EQ(runtimeSnapshotToJson(state.snapshot()), runtimeSnapshotToJson(before));
}

// Clamps seen here: level to 0..1, veil up from 0.1 to its floor of 0.45, room down from 9 to 1.8,
// and beat down from 55 to 40. Level and veil stay at their applied home values until stepped,
// while beat and mode are applied immediately.
TEST(RuntimeState, TargetsAreClampedAndOnlyBeatAndModeApplyAtOnce) {
    PlayerRuntimeState state = createPlayerRuntimeState();
    EXPECT_TRUE(state.setTarget("level", 2));
    EXPECT_TRUE(state.setTarget("veil", 0.1));
    EXPECT_TRUE(state.setTarget("room", 9));
    EXPECT_TRUE(state.setTarget("beat", 55));
    EXPECT_TRUE(state.setTarget("beatMode", "monaural"));
    const RuntimeSnapshot s = state.snapshot();
    EXPECT_EQ(s.target.level, 1);
    EXPECT_EQ(s.target.veil, 0.45);
    EXPECT_EQ(s.target.room, 1.8);
    EXPECT_EQ(s.applied.level, 0.8);
    EXPECT_EQ(s.applied.veil, 1);
    EXPECT_EQ(s.applied.beat, 40);
    EXPECT_EQ(s.applied.beatMode, "monaural");
}

TEST(RuntimeState, EasingApproachesGeometricallyAndSnapsWhenClose) {
    PlayerRuntimeState state = createPlayerRuntimeState();
    state.setTarget("level", 0.3);
    StepResult r = state.step();
    EXPECT_FALSE(r.settled);
    // With the default ease of 0.22, the first step goes from 0.8 to 0.8 - 0.5×0.22 = 0.69.
    EXPECT_DOUBLE_EQ(r.values.settings.level, 0.8 + (0.3 - 0.8) * 0.22);
    int steps = 1;
    // The cap of 1000 steps makes a missing snap fail the test instead of looping forever.
    while (!r.settled && steps < 1000) {
        r = state.step();
        ++steps;
    }
    EXPECT_TRUE(r.settled);
    EXPECT_EQ(r.values.settings.level, 0.3);  // snapped exactly, not merely close
    // 0.5 × 0.78^n ≤ 0.0006 first after 28 moves; the 29th step snaps.
    EXPECT_EQ(steps, 29);
}

TEST(RuntimeState, EaseFactorIsClamped) {
    PlayerRuntimeState state = createPlayerRuntimeState();
    state.setTarget("veil", 1.5);
    // An ease above 1 is taken as 1, so a single step lands exactly on the target.
    EXPECT_EQ(state.step(5).values.settings.veil, 1.5);
    EXPECT_TRUE(state.step().settled);
    state.setTarget("veil", 0.5);
    // An ease of zero is raised to 0.01: 1.5 - 1.0×0.01 = 1.49, which the next step starts from.
    EXPECT_DOUBLE_EQ(state.step(0).values.settings.veil, 1.5 + (0.5 - 1.5) * 0.01);
    EXPECT_DOUBLE_EQ(state.step(NaN).values.settings.veil,
                     1.49 + (0.5 - 1.49) * 0.22);  // non-finite: the default ease
    // snap jumps straight to the target whatever the remaining distance.
    EXPECT_EQ(state.snap().settings.veil, 0.5);
}

// The derived cutoff is the authored cutoff times veil: 6000×1.6 = 9600, clamped to 8000. The
// chamber is 0.7×1.8 = 1.26, clamped to 1.
TEST(RuntimeState, ValuesLeanOnTheAuthoredCutoffAndChamberWithinTheirRanges) {
    PlayerRuntimeState state = createPlayerRuntimeState();
    const Json bright = recipe(6000, 0.7);
    state.reset(authoredFromRecipe(bright));
    state.setTarget("veil", 1.6);
    state.setTarget("room", 1.8);
    PlayerValues v = state.snap();
    EXPECT_EQ(v.cutoff, 8000);  // not 9600
    EXPECT_EQ(v.chamber, 1);
    EXPECT_EQ(faderValueText("room", v), "1.00");
    EXPECT_EQ(faderValueText("veil", v), "8.0k Hz");

    const Json dark = recipe(400, 0.2);
    state.reset(authoredFromRecipe(dark));
    state.setTarget("veil", 0.45);
    v = state.snap();
    // 400×0.45 = 180, raised to the cutoff floor of 200.
    EXPECT_EQ(v.cutoff, 200);  // not 180
    EXPECT_EQ(faderValueText("veil", v), "200 Hz");
}

// Position places the value linearly in the key's range and clamps to 0..1. Room's range of
// 0.4..1.8 puts 1.1 at 0.7/1.4 = 0.5. NaN and values below the range give 0. The rows pin the word
// at each position, and beatMode has no fader, so it throws RangeError.
TEST(Fader, PositionAndAtmosphereWord) {
    struct Case {
        const char* key;
        double value;
        double position;
        const char* word;
    };
    for (const Case& c : {Case{"level", 0, 0, "dormant"}, Case{"level", 0.15, 0.15, "faint"},
                          Case{"level", 0.5, 0.5, "present"}, Case{"level", 0.8, 0.8, "intense"},
                          Case{"level", 0.9, 0.9, "saturated"}, Case{"level", 1.4, 1, "saturated"},
                          Case{"veil", 0.45, 0, "dormant"}, Case{"room", 1.1, 0.5, "present"},
                          Case{"room", -3, 0, "dormant"}, Case{"level", NaN, 0, "dormant"}}) {
        const FaderView view = faderView(c.key, c.value);
        EXPECT_NEAR(view.position, c.position, 1e-12) << c.key << " " << c.value;
        EXPECT_EQ(view.word, c.word) << c.key << " " << c.value;
    }
    EXPECT_THROW(faderView("beatMode", 0), core::RangeError);
}

// Without an authored cutoff or chamber, veil and room show their multiplier with two decimals and
// a times sign. With them, cutoff shows whole Hz below 1000 and kHz with one decimal above.
// Chamber shows two decimals, and 0.125 gives 0.13, so halves round up. Level 0.0001 already shows
// as minus infinity dB.
TEST(Fader, ValueTexts) {
    PlayerValues v;
    v.settings.level = 0;
    EXPECT_EQ(faderValueText("level", v), "\u2212\u221E dB");
    v.settings.level = 0.0001;
    EXPECT_EQ(faderValueText("level", v), "\u2212\u221E dB");
    v.settings.level = 1;
    EXPECT_EQ(faderValueText("level", v), "0.0 dB");
    v.settings.veil = 1.234;
    v.settings.room = 0.4;
    EXPECT_EQ(faderValueText("veil", v), "1.23\u00D7");  // no authored cutoff: the multiplier
    EXPECT_EQ(faderValueText("room", v), "0.40\u00D7");
    v.cutoff = 999.4;
    v.chamber = 0.125;
    EXPECT_EQ(faderValueText("veil", v), "999 Hz");
    EXPECT_EQ(faderValueText("room", v), "0.13");
    v.cutoff = 2600;
    EXPECT_EQ(faderValueText("veil", v), "2.6k Hz");
    EXPECT_THROW(faderValueText("beat", v), core::RangeError);
}

// One step is a fortieth of the key's range: 0.025 for level, and 1.4/40 = 0.035 for room's
// 0.4..1.8. Shift makes it a tenth of that, 0.0025 for level. Home and End jump to the range ends
// whether or not shift is held, results clamp (0.99 + 0.025 becomes 1), and unknown keys leave the
// target unchanged and report not consumed.
TEST(Fader, KeysStepAFortiethOfTheRangeAndShiftATenthOfThat) {
    struct Case {
        const char* key;
        double target;
        const char* name;
        bool shift;
        double expected;
        bool consumed;
    };
    for (const Case& c :
         {Case{"level", 0.5, "ArrowRight", false, 0.525, true},
          Case{"level", 0.5, "ArrowUp", true, 0.5025, true},
          Case{"level", 0.5, "ArrowLeft", true, 0.4975, true},
          Case{"room", 1.0, "ArrowDown", false, 0.965, true},
          Case{"veil", 1.0, "Home", false, 0.45, true}, Case{"veil", 1.0, "End", true, 1.6, true},
          Case{"level", 0.99, "ArrowRight", false, 1, true},
          Case{"level", 0.01, "ArrowDown", false, 0, true},
          Case{"level", 0.5, "PageUp", false, 0.5, false},
          Case{"level", 0.5, "a", true, 0.5, false}}) {
        const FaderKeyResult r = faderKey(c.key, c.target, c.name, c.shift);
        EXPECT_NEAR(r.target, c.expected, 1e-12) << c.key << " " << c.name;
        EXPECT_EQ(r.consumed, c.consumed) << c.key << " " << c.name;
    }
}

}  // namespace
}  // namespace tovu::model
