// The whole hand performance without a device: a replaying camera shows drawn frames (an empty
// backdrop, then a drawn hand that comes to rest on the NODES station), our detector reads them
// with the installed models, HANDMADE feeds the grammar, the held hand enters NODES and plays
// the chord of its pose, and the engine's rendered output holds that chord.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../engine/audio_measure.h"
#include "engine/hand/detector/hand_landmarker.h"
#include "engine/hand/detector/replay_camera.h"
#include "hand_frames.h"
#include "lens_test_support.h"
#include "lenses/handmade_lens.h"
#include "nodes_triad_heard.h"

namespace tovu::lenses {
namespace {

namespace eh = engine::hand;

const std::filesystem::path MODELS = TOVU_HAND_MODELS_DIR;
constexpr float RATE = 48000;
constexpr double W = 1280, H = 720;
constexpr double FRAME_MS = 1000.0 / 30;

// Searching frames, then the hand held over NODES (x 0.50, y 0.68 of the aperture, seen
// mirrored) long enough for the 0.70 s dwell and a second of play. The palm is drawn a little
// below the station: the grammar's palm centre leans towards the finger bases.
constexpr int EMPTY_FRAMES = 4;
constexpr int HAND_FRAMES = 60;
const tools::DrawnHand HAND_AT_NODES{0.5, 0.73, 100, 0.0, false};

std::vector<eh::VideoFrame> cameraFrames() {
    const auto empty = tools::renderTestFrame({"empty", 640, 480, tools::Backdrop::Graded, {}});
    const auto held =
        tools::renderTestFrame({"held", 640, 480, tools::Backdrop::Graded, {HAND_AT_NODES}});
    std::vector<eh::VideoFrame> frames(EMPTY_FRAMES, empty);
    frames.insert(frames.end(), HAND_FRAMES, held);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].timeMs = 1 + i * FRAME_MS;
    return frames;
}

bool modelsInstalled() {
    for (const char* name : {"palm_detection_full.tflite", "hand_landmark_full.tflite"}) {
        if (!std::filesystem::exists(MODELS / name)) {
            ADD_FAILURE()
                << (MODELS / name).string()
                << " is missing: install the hand models with "
                   "`bash scripts/fetch-hand-models.sh` (scripts/install-deps.sh runs it)";
            return false;
        }
    }
    return true;
}

struct Played {
    int station = -1;
    std::string pose;
    std::vector<double> voiceHz;
    engine::testing::StereoRender render;
};

// The lens runs as the program runs it: the detector made on the sensor's own thread (frames
// go on meanwhile), then one camera frame sensed per drawn frame.
Played playFromTheCamera(bool withHands) {
    Played played;
    played.render = engine::testing::renderEngine(RATE, 1.0, {}, [&](engine::AudioEngine& engine) {
        if (!withHands) return;
        eh::ReplayCamera camera(cameraFrames());
        eh::AudioEngineSound sound(engine);
        HandServices services;
        double ms = 0;
        services.sound = &sound;
        services.camera = &camera;
        services.detectorFactory = eh::handLandmarkerFactory(MODELS);
        services.nowMs = [&] { return ms; };
        LensBindings bindings;
        bindings.hands = &services;
        HandmadeLens lens;
        lens.bind(bindings);
        testing::NullCanvas canvas;
        const auto frame = [&] {
            ms += FRAME_MS;
            lens.render(canvas, W, H, LiveState{});
        };
        lens.onPointer(PointerType::Down, W * 0.9, H * 0.9, W, H);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!lens.sensor().active() && !lens.sensor().failed() &&
               std::chrono::steady_clock::now() < giveUp) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(lens.sensor().status(), "OBSERVING");
        for (int i = 0; i < EMPTY_FRAMES + HAND_FRAMES; ++i) frame();
        played.station = lens.protocol().stationIndex();
        played.pose = eh::poseName(lens.protocol().pose());
        for (const auto& voice : engine.voices()) played.voiceHz.push_back(voice.freq);
    });
    return played;
}

TEST(HandmadeSensorAudio, ADrawnHandHeldOverNodesPlaysItsChordThroughTheRealDetector) {
    if (!modelsInstalled()) return;
    const auto quiet = playFromTheCamera(false);
    const auto played = playFromTheCamera(true);
    ASSERT_EQ(played.station, eh::NODES_STATION);
    // The drawing's pinky is short: the landmarks read it below the raised threshold, so the
    // grammar sees three raised fingers and plays the TRIAD on the root SCALE[10] (the palm at
    // mid width): MIDI 62, 65, 69 at A = 432 Hz.
    EXPECT_EQ(played.pose, "three");
    ASSERT_EQ(played.voiceHz.size(), 3u);
    EXPECT_DOUBLE_EQ(played.voiceHz[0], 288.33);
    EXPECT_DOUBLE_EQ(played.voiceHz[1], 342.88);
    EXPECT_DOUBLE_EQ(played.voiceHz[2], 432.0);

    testing::expectTheTriadReplacesTheCarrier(quiet.render.left, played.render.left, RATE);
}

}  // namespace
}  // namespace tovu::lenses
