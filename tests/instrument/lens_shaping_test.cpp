// The shaping lenses drive the real engine through the instrument: a drag on the aperture
// changes what the engine plays and what a captured recipe holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../canvas/offscreen_app.h"
#include "../engine/hand_fixtures.h"
#include "../lenses/hand_fakes.h"
#include "core/event_bus.h"
#include "instrument/offline_session.h"
#include "lenses/console_lens.h"
#include "lenses/handmade_lens.h"
#include "lenses/lens_list.h"

namespace tovu::instrument {
namespace {

// The pointer coordinates below are computed from this size, so it must match the size the session
// draws at.
constexpr int W = 960;
constexpr int H = 600;

// These options draw the lenses at W×H so that presses land on laid-out zones; at 16000 Hz the
// measured tones stay well under the 8000 Hz Nyquist limit.
OfflineSessionOptions drawnSession(double seconds) {
    OfflineSessionOptions options;
    options.sampleRate = 16000;
    options.seconds = seconds;
    options.drawLenses = true;
    options.width = W;
    options.height = H;
    return options;
}

// The amplitude of one frequency in a channel over [from, to) seconds (Goertzel).
double toneLevel(const webaudio::AudioBuffer& buffer, double freq, double from, double to) {
    const float* samples = buffer.channelData(0);
    const double rate = buffer.sampleRate();
    // The window is converted to samples, and its end is clamped to the buffer; callers pass from
    // < to inside the render.
    const auto first = static_cast<std::size_t>(from * rate);
    const auto last =
        std::min(static_cast<std::size_t>(buffer.length()), static_cast<std::size_t>(to * rate));
    // The angular step per sample is computed for the target frequency.
    const double w = 2 * std::numbers::pi * freq / rate;
    double s1 = 0, s2 = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude at freq comes from the last two filter states.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // A sine of amplitude A over N samples gives a magnitude of about A·N/2, so this returns A;
    // the max absorbs a tiny negative power from rounding.
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(last - first);
}

TEST(ShapingLenses, DraggingTheChainFilterToTheTopSetsTheCutoffTheRecipeCaptures) {
    tovu::testing::ensureGuiApplication();
    // A lens shapes through the field store, as every control does: the change is announced
    // (the autosave listens) and the store's state follows the engine.
    std::vector<std::string> announced;
    // The subscription goes on the global bus before the session exists, so announcements from the
    // instrument's store are caught.
    const auto stop = core::bus().subscribe(
        core::topic::FIELD_UPDATED, [&](const core::Json& payload, std::string_view) {
            announced.push_back(payload.at("changed").get<std::string>());
        });
    OfflineSession session(drawnSession(1),
                           [](Instrument& instrument) { instrument.setLens(lenses::CHAIN_LENS); });
    // Running 0.2 s lets the lens be drawn, which lays out the stages the presses target.
    session.runUntil(0.2);
    Instrument& instrument = session.instrument();
    // pad is 0.12·600 = 72 and each of the seven columns is (960 − 144)/7 ≈ 116.6, so the filter
    // column sits at about 246.9; pad − 30 = 42 presses above the stage's top, giving the highest
    // cutoff.
    const double pad = 0.12 * std::min(W, H);
    const double filterColumn = pad + (W - 2 * pad) / 7 * 1.5;
    const std::size_t pokes = instrument.loop().pokes().size();
    instrument.pointer(lenses::PointerType::Down, filterColumn, pad - 30);
    instrument.pointer(lenses::PointerType::Up, filterColumn, pad - 30);
    EXPECT_DOUBLE_EQ(instrument.audio().cutoff(), 8000);
    EXPECT_DOUBLE_EQ(instrument.captureRecipe().at("cutoff").get<double>(), 8000);
    EXPECT_DOUBLE_EQ(instrument.store().state()["chain"]["filterHz"].get<double>(), 8000);
    EXPECT_NE(std::find(announced.begin(), announced.end(), "chain.filterHz"), announced.end());
    stop();
    EXPECT_EQ(instrument.loop().pokes().size(), pokes);  // a shaping press makes no poke
    // A press between two stages is no drag: it becomes a poke and shapes nothing.
    const double between = pad + (W - 2 * pad) / 7 * 2;
    instrument.pointer(lenses::PointerType::Down, between, H / 2.0);
    EXPECT_EQ(instrument.loop().pokes().size(), pokes + 1);
    EXPECT_DOUBLE_EQ(instrument.audio().cutoff(), 8000);
}

TEST(ShapingLenses, DrawingAPartialOnTheConsoleChangesTheSculptTheEnginePlays) {
    tovu::testing::ensureGuiApplication();
    // The carrier alone, on the sculpted wave; its third partial measured before and after.
    auto prepare = [](Instrument& instrument) {
        // Voice B is switched off so that only the carrier sounds.
        engine::VoicePatch off;
        off.on = false;
        instrument.audio().setVoice(1, off);
        instrument.audio().setVoiceWave(0, "sculpt");
        // With a wide cutoff and no room or echo, the partials reach the render unfiltered.
        instrument.audio().setCutoff(8000);
        instrument.audio().setChamber(0);
        instrument.audio().setEcho(0);
        instrument.setLens(lenses::CONSOLE_LENS);
    };
    auto thirdPartial = [&](bool draw) {
        // Each call renders its own fresh session, so the before and after runs share no state.
        OfflineSession session(drawnSession(3), prepare);
        session.runUntil(1);
        if (draw) {
            const auto zone = lenses::ConsoleLens::zones(W, H).sculptor;
            // The sculptor zone is split into 16 columns; 2.5 columns is the centre of the column
            // with index 2 (the third partial), and zone.y + 1 presses at its top, setting that
            // partial near 1.
            const double column = zone.w / 16;
            Instrument& instrument = session.instrument();
            instrument.pointer(lenses::PointerType::Down, zone.x + 2.5 * column, zone.y + 1);
            instrument.pointer(lenses::PointerType::Up, zone.x + 2.5 * column, zone.y + 1);
            EXPECT_GT(instrument.audio().sculpt().at(2), 0.99);
            EXPECT_GT(instrument.captureRecipe().at("sculpt").at(2).get<double>(), 0.99);
        }
        const auto audio = session.finish();
        // Dividing the third partial (408.3 Hz) by the fundamental over the last second cancels
        // the overall level.
        return toneLevel(*audio, 3 * 136.10, 2, 3) / toneLevel(*audio, 136.10, 2, 3);
    };
    const double before = thirdPartial(false);
    const double after = thirdPartial(true);
    EXPECT_GT(after, 2 * before) << before << " → " << after;
}

// The pinky meets the thumb at HOME (NODES), then three fingers rise at mid height.
std::vector<engine::hand::HandLandmarks> pinkyThenThree(int call) {
    namespace fx = engine::hand::testing;
    // The first four detector calls see the pinky touching, and every later call sees three
    // fingers.
    if (call < 4) return fx::hands({fx::fingerTouch(0.5, 0.5, engine::hand::PINKY)});
    return fx::hands({fx::three(0.5, 0.5)});
}

TEST(ShapingLenses, HandmadeOnTheInstrumentPlaysTheEngineFromTheCamerasHand) {
    tovu::testing::ensureGuiApplication();
    lenses::testing::FakeCamera camera;
    OfflineSession session(drawnSession(2.5), [](Instrument& instrument) {
        instrument.setLens(lenses::HANDMADE_LENS);
        instrument.audio().engage();
    });
    Instrument& instrument = session.instrument();
    lenses::HandServices& hands = instrument.handServices();
    // The services are replaced before the session runs on, so detection uses the fake camera,
    // runs synchronously, and reads the audio clock in milliseconds.
    hands.camera = &camera;
    hands.detectorFactory = lenses::testing::detectorFactory(pinkyThenThree);
    hands.runInBackground = lenses::testing::runAtOnce;
    hands.nowMs = [&] { return session.context().currentTime() * 1000; };
    session.runUntil(0.5);
    const std::size_t pokes = instrument.loop().pokes().size();
    instrument.pointer(lenses::PointerType::Down, W * 0.9, H * 0.9);
    EXPECT_EQ(instrument.loop().pokes().size(), pokes);  // HANDMADE takes every press
    session.runUntil(1.5);
    auto& lens =
        dynamic_cast<lenses::HandmadeLens&>(instrument.aperture().lens(lenses::HANDMADE_LENS));
    EXPECT_EQ(lens.sensor().status(), "OBSERVING");
    EXPECT_EQ(lens.instrumentContext(), std::optional<std::string_view>("nodes"));
    EXPECT_DOUBLE_EQ(instrument.audio().voices()[0].freq, 288.33);
    const auto audio = session.finish();
    // The new carrier is ten times louder late in the render than before the hand acted.
    EXPECT_GT(toneLevel(*audio, 288.33, 2, 2.5), 10 * toneLevel(*audio, 288.33, 0.1, 0.5));
    // In the final half second, 432 Hz must exceed the old 136.10 Hz carrier tenfold.
    EXPECT_GT(toneLevel(*audio, 432.0, 2, 2.5), 10 * toneLevel(*audio, 136.10, 2, 2.5));
}

}  // namespace
}  // namespace tovu::instrument
