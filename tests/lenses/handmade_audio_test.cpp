// End to end: a fake camera's frames pass a scripted detector into HANDMADE, the hand enters
// NODES with the pinky and plays a three-finger chord, and the engine's rendered output holds
// that chord instead of the default carrier and fifth.
#include <gtest/gtest.h>

#include "../engine/audio_measure.h"
#include "../engine/hand_fixtures.h"
#include "hand_fakes.h"
#include "lens_test_support.h"
#include "lenses/handmade_lens.h"
#include "nodes_triad_heard.h"

namespace tovu::lenses {
namespace {

namespace eh = engine::hand;
namespace fx = engine::hand::testing;

constexpr float RATE = 48000;
constexpr double W = 1280, H = 720;

// The pinky meets the thumb at HOME (NODES), opens, then three fingers rise at mid height.
std::vector<eh::HandLandmarks> pinkyThenThree(int call) {
    if (call < 4) return fx::hands({fx::fingerTouch(0.5, 0.5, eh::PINKY)});
    return fx::hands({fx::three(0.5, 0.5)});
}

engine::testing::StereoRender renderAfterHands(bool withHands) {
    return engine::testing::renderEngine(RATE, 1.0, {}, [&](engine::AudioEngine& engine) {
        if (!withHands) return;
        testing::FakeCamera camera;
        eh::AudioEngineSound sound(engine);
        HandServices services;
        double ms = 0;
        services.sound = &sound;
        services.camera = &camera;
        services.detectorFactory = testing::detectorFactory(pinkyThenThree);
        services.runInBackground = testing::runAtOnce;
        services.nowMs = [&] { return ms; };
        LensBindings bindings;
        bindings.hands = &services;
        HandmadeLens lens;
        lens.bind(bindings);
        lens.onPointer(PointerType::Down, W * 0.9, H * 0.9, W, H);
        testing::NullCanvas canvas;
        for (int i = 0; i < 30; ++i) {
            ms += 1000.0 / 30;
            lens.render(canvas, W, H, LiveState{});
        }
        ASSERT_EQ(lens.protocol().stationIndex(), eh::NODES_STATION);
    });
}

TEST(HandmadeAudio, AHandFromTheCameraPlaysTheNodesChordOnTheEngine) {
    const auto before = renderAfterHands(false);
    const auto after = renderAfterHands(true);
    testing::expectTheTriadReplacesTheCarrier(before.left, after.left, RATE);
}

}  // namespace
}  // namespace tovu::lenses
