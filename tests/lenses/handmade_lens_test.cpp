// HANDMADE with a fake camera, a scripted detector and a clock moved by hand: the statuses of
// every activation stage, the release of the camera, the controls, keys and back step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../engine/hand_fixtures.h"
#include "hand_fakes.h"
#include "lens_test_support.h"
#include "lenses/handmade_lens.h"

namespace tovu::lenses {
namespace {

using testing::FakeCamera;
using testing::RecordingCanvas;
namespace eh = engine::hand;
namespace fx = engine::hand::testing;

// The size every Rig frame renders at and every layout is computed for, so a press aimed at a
// layout box lands on the control the lens drew there.
constexpr double W = 1440;
constexpr double H = 900;

// A detector script that reports no hand on any call: the sensor can reach OBSERVING while the
// protocol receives no gesture.
std::vector<eh::HandLandmarks> noHands(int) {
    return {};
}

// One lens wired to a fake camera, a scripted detector and a clock that only frames move.
// runAtOnce makes the detector on the caller's thread within the frame that asks for it; tests
// that clear runInBackground let the sensor use its own thread instead.
struct Rig {
    FakeCamera camera;
    HandServices services;
    LensBindings bindings;
    HandmadeLens lens;
    RecordingCanvas canvas;
    // Read by the sensor through nowMs and advanced only by frame(), so every timeout in these
    // tests is counted in frame steps, not real time.
    double ms = 10000;
    // Each text the clipboard accepted. With clipboardWorks false the callback records nothing and
    // returns false, which the lens must report as a refusal.
    std::vector<std::string> copied;
    bool clipboardWorks = true;

    // The lambdas capture this, so they always read the Rig they were made in; services are filled
    // before bind() and init() so the lens sees a complete set from its first call.
    explicit Rig(eh::HandDetectorFactory factory = testing::detectorFactory(noHands)) {
        services.camera = &camera;
        services.detectorFactory = std::move(factory);
        services.runInBackground = testing::runAtOnce;
        services.nowMs = [this] { return ms; };
        services.isoNow = [] { return std::string("2026-01-01T00:00:00Z"); };
        services.copyToClipboard = [this](const std::string& text) {
            if (!clipboardWorks) return false;
            copied.push_back(text);
            return true;
        };
        // The bindings hold a pointer, not a copy: tests that change a service after construction
        // (a factory in a case's arrange step, observePerformance, the full-screen callbacks)
        // still reach the lens.
        bindings.hands = &services;
        lens.bind(bindings);
        lens.init();
    }
    // The clock moves before the render, and the canvas is cleared first so texts and strokes hold
    // only this frame's drawing. overlayTop is where the host's overlays end.
    void frame(double stepMs = 1000.0 / 30, double overlayTop = 0) {
        ms += stepMs;
        canvas.clear();
        LiveState state;
        state.overlayTop = overlayTop;
        lens.render(canvas, W, H, state);
    }
    // Thirty frames per simulated second, each 1000/30 ms, truncated to a whole count: frames(0.5)
    // renders 15 frames, frames(2.5) renders 75.
    void frames(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 30); ++i) frame();
    }
    bool press(double x, double y) { return lens.onPointer(PointerType::Down, x, y, W, H); }
    // A point that hits no station and no control, so in IDLE or after a failure the press can
    // only start an activation.
    void pressEmpty() { press(W * 0.9, H * 0.55); }
    const std::string& status() const { return lens.sensor().status(); }
    const std::string& detail() const { return lens.sensor().detail(); }
    // The layout with no overlay, matching frames rendered with the default overlayTop of 0.
    HandmadeLayout layout() const { return HandmadeLayout::of(W, H); }
};

// Construction and init() alone must not open the camera; one frame draws every station label, and
// the diagnostic button is absent because nothing has failed yet.
TEST(HandmadeLens, IsLensTwelveAndStartsIdle) {
    Rig rig;
    EXPECT_EQ(rig.lens.info().id, "L·13");
    EXPECT_EQ(rig.lens.info().name, "HANDMADE");
    EXPECT_EQ(rig.status(), "IDLE");
    EXPECT_EQ(rig.detail(), "PRESS INSIDE THE APERTURE TO OPEN THE LOCAL HAND SENSOR");
    rig.frame();
    EXPECT_TRUE(rig.canvas.hasText("IDLE"));
    EXPECT_TRUE(rig.canvas.hasText("SENSOR · OFF"));
    for (const auto& station : eh::STATIONS)
        EXPECT_TRUE(rig.canvas.hasText(std::string(station.label)));
    EXPECT_FALSE(rig.canvas.hasText("COPY DIAGNOSTIC"));
    EXPECT_EQ(rig.camera.opens, 0);
}

// The camera opens inside the press itself. Status stays CALIBRATING until a frame brings the
// first image; with runAtOnce the detector is made in that same frame, so one frame reaches
// OBSERVING.
TEST(HandmadeLens, APressOpensTheCameraAndSensingBegins) {
    Rig rig;
    rig.pressEmpty();
    EXPECT_EQ(rig.camera.opens, 1);
    EXPECT_EQ(rig.status(), "CALIBRATING");
    EXPECT_EQ(rig.detail(), "LOADING HAND GRAMMAR V2 - CAMERA REMAINS LOCAL");
    rig.frame();
    EXPECT_EQ(rig.status(), "OBSERVING");
    EXPECT_EQ(rig.detail(), "ONE OBJECT MOVES - PITCH ONLY IN NODES - FIST HOLDS");
    EXPECT_TRUE(rig.lens.sensor().active());
    rig.frame();
    EXPECT_TRUE(rig.canvas.hasText("SENSOR · SEARCHING"));
    // A press while observing starts nothing new.
    rig.pressEmpty();
    EXPECT_EQ(rig.camera.opens, 1);
}

// A fault arranged on a fresh Rig before the first press, with the status and detail the sensor
// must show once that fault is met.
struct FailureCase {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string status;
    std::string detail;
};

// The detector's own failures, reported alike whether it is made at once or in the background.
FailureCase missingModel() {
    // The factory answers with a failure tagged "model"; the status text is chosen from that stage
    // tag, not from the error's own message.
    return {"missing model",
            [](Rig& r) {
                r.services.detectorFactory = testing::failingFactory(
                    "model", {"ModelLoadError", "hand_landmark_full.tflite is missing"});
            },
            "MODEL LOAD FAILED", "THE HAND MODEL DID NOT LOAD - PRESS TO RETRY"};
}

// Shared with the background test below, so a failing "engine" stage must read the same whether
// the detector is made at once or on another thread.
FailureCase engineRefused() {
    return {"engine",
            [](Rig& r) {
                r.services.detectorFactory =
                    testing::failingFactory("engine", {"EngineError", "unsupported op"});
            },
            "HAND ENGINE FAILED", "THE HAND MODELS COULD NOT BE PREPARED TO RUN - PRESS TO RETRY"};
}

// Camera faults are told apart by the error name (NotAllowedError reads as closed,
// NotReadableError puts its name, upper-cased, into the status), by a stream that is not live, and
// by no camera service; detector faults by a missing factory and by the stage a factory fails at.
TEST(HandmadeLens, EveryFailedStageShowsItsStatusReleasesTheCameraAndOffersTheReport) {
    const std::vector<FailureCase> cases{
        {"refused",
         [](Rig& r) {
             r.camera.openError = eh::SensorError{"NotAllowedError", "denied"};
         },
         "CAMERA CLOSED", "PERMISSION WAS NOT GIVEN - PRESS TO TRY AGAIN"},
        {"busy",
         [](Rig& r) {
             r.camera.openError = eh::SensorError{"NotReadableError", "in use"};
         },
         "CAMERA STREAM FAILED · NOTREADABLEERROR",
         "THE CAMERA DID NOT OPEN - CLOSE OTHER CAMERA APPS AND RETRY"},
        {"not live", [](Rig& r) { r.camera.liveAfterOpen = false; }, "CAMERA TRACK ENDED",
         "THE CAMERA STOPPED IMMEDIATELY - PRESS TO RETRY"},
        {"no service", [](Rig& r) { r.camera.hasService = false; }, "UNAVAILABLE",
         "THIS MACHINE OFFERS NO ON-DEVICE CAMERA"},
        {"no factory", [](Rig& r) { r.services.detectorFactory = nullptr; }, "HAND MODULE FAILED",
         "THE HAND ENGINE MODULE DID NOT LOAD - PRESS TO RETRY"},
        {"runtime",
         [](Rig& r) {
             r.services.detectorFactory =
                 testing::failingFactory("wasm", {"RuntimeError", "no kernels"});
         },
         "HAND RUNTIME FAILED", "THE HAND ENGINE RUNTIME DID NOT START - PRESS TO RETRY"},
        missingModel(),
        engineRefused(),
    };
    // A fresh Rig per case. One press and one frame reach every fault: camera errors are answered
    // inside open(), detector failures at the first image. Each case must end failed and inactive
    // with the camera released, the diagnostic offered and the last event marked not ok.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig);
        rig.pressEmpty();
        rig.frame();
        EXPECT_EQ(rig.status(), c.status);
        EXPECT_EQ(rig.detail(), c.detail);
        EXPECT_TRUE(rig.lens.sensor().failed());
        EXPECT_FALSE(rig.lens.sensor().active());
        EXPECT_FALSE(rig.camera.isOpen());
        EXPECT_TRUE(rig.canvas.hasText("COPY DIAGNOSTIC"));
        const auto& events = rig.lens.sensor().diagnostics().events();
        EXPECT_FALSE(events.back().ok);
    }
}

// The press happens at ms 10000; with no image, 7000 then 999 more ms (7999 after the press) still
// wait, and 2 more (8001) fail, so the limit lies between them.
TEST(HandmadeLens, NoImageWithinEightSecondsFailsTheMetadataStage) {
    Rig rig;
    rig.camera.deliverFrames = false;
    rig.pressEmpty();
    rig.frame(7000);
    EXPECT_EQ(rig.status(), "CALIBRATING");
    EXPECT_TRUE(rig.canvas.hasText("SENSOR · OPENING"));
    rig.frame(999);
    EXPECT_EQ(rig.status(), "CALIBRATING");
    rig.frame(2);
    EXPECT_EQ(rig.status(), "VIDEO METADATA FAILED");
    EXPECT_EQ(rig.detail(), "THE CAMERA IMAGE NEVER ARRIVED - PRESS TO RETRY");
    EXPECT_FALSE(rig.camera.isOpen());
}

TEST(HandmadeLens, ACameraTakenAwayWhileSensingEndsTheTrack) {
    Rig rig;
    rig.pressEmpty();
    rig.frames(0.5);
    ASSERT_EQ(rig.status(), "OBSERVING");
    // end() only calls the camera's onEnded hook; the status changes with no frame rendered, so
    // the sensor must react inside that callback.
    rig.camera.end();
    EXPECT_EQ(rig.status(), "CAMERA TRACK ENDED");
    EXPECT_EQ(rig.detail(), "THE CAMERA WAS TAKEN AWAY - PRESS TO RETRY");
    EXPECT_FALSE(rig.camera.isOpen());
}

// The flag is shared with the detector through a pointer, so flipping it here makes the next
// detection throw.
TEST(HandmadeLens, ThirtyRefusedFramesInARowFailInference) {
    bool failing = false;
    Rig rig(testing::detectorFactory(noHands, &failing));
    rig.pressEmpty();
    rig.frame();
    ASSERT_EQ(rig.status(), "OBSERVING");
    failing = true;
    for (int i = 0; i < 29; ++i) rig.frame();
    EXPECT_EQ(rig.status(), "OBSERVING");
    failing = false;
    // Twenty-nine failures, one success, then twenty-nine more stay observing; only the thirtieth
    // failure in a row ends the activation.
    rig.frame();  // a success resets the count
    failing = true;
    for (int i = 0; i < 29; ++i) rig.frame();
    EXPECT_EQ(rig.status(), "OBSERVING");
    rig.frame();
    EXPECT_EQ(rig.status(), "INFERENCE FAILED");
    EXPECT_EQ(rig.detail(), "THE HAND ENGINE KEEPS REFUSING FRAMES - PRESS TO RETRY");
    EXPECT_FALSE(rig.camera.isOpen());
}

// A press on the copy button of a failed sensor must not retry the camera, while any other press
// does.
TEST(HandmadeLens, AFailedStateRetriesOnTheNextPressAndCopyNeverActivates) {
    Rig rig;
    rig.camera.openError = eh::SensorError{"NotAllowedError", "denied"};
    rig.pressEmpty();
    ASSERT_EQ(rig.status(), "CAMERA CLOSED");
    // Taken from the layout alone: no frame has been rendered, since the press is hit-tested
    // against the same computed boxes.
    const HandBox copy = rig.layout().copyDiagnostic;
    rig.press(copy.x + 5, copy.y + 5);
    EXPECT_EQ(rig.camera.opens, 1);
    ASSERT_EQ(rig.copied.size(), 1u);
    EXPECT_EQ(rig.detail(), "DIAGNOSTIC COPIED - PASTE IT INTO YOUR REPORT");
    // The report starts with a header line, then carries the current status and each failed event
    // as stage, error name and message.
    EXPECT_EQ(rig.copied[0].rfind("TOVU 0.2.0 · HANDMADE DIAGNOSTIC\n", 0), 0u);
    EXPECT_NE(rig.copied[0].find("status: CAMERA CLOSED"), std::string::npos);
    EXPECT_NE(rig.copied[0].find("FAIL camera · NotAllowedError: denied"), std::string::npos);
    // With the clipboard refusing, the report is still produced and the detail says where it went.
    rig.clipboardWorks = false;
    rig.press(copy.x + 5, copy.y + 5);
    EXPECT_EQ(rig.detail(), "CLIPBOARD REFUSED - THE REPORT IS IN THE CONSOLE");
    // Clearing the error lets the next ordinary press succeed; the activation count counts both
    // presses, the failed one included.
    rig.camera.openError.reset();
    rig.pressEmpty();
    EXPECT_EQ(rig.camera.opens, 2);
    rig.frame();
    EXPECT_EQ(rig.status(), "OBSERVING");
    EXPECT_EQ(rig.lens.sensor().diagnostics().activations(), 2);
}

// The fake marks itself open inside open() and keeps the callback, so leaving now shows IDLE at
// once while the camera is still held.
TEST(HandmadeLens, LeavingWhileTheCameraOpensReleasesItWhenItAnswers) {
    Rig rig;
    rig.camera.deferOpen = true;
    rig.pressEmpty();
    ASSERT_EQ(rig.status(), "CALIBRATING");
    rig.lens.deactivate();
    EXPECT_EQ(rig.status(), "IDLE");
    // The late callback reports success, yet the sensor must close the camera it no longer wants
    // and must not start sensing on later frames.
    rig.camera.answerOpen();  // the abandoned activation completes late
    EXPECT_FALSE(rig.camera.isOpen());
    rig.frames(0.3);
    EXPECT_EQ(rig.status(), "IDLE");
    EXPECT_FALSE(rig.lens.sensor().active());
}

// The camera is open and waiting for its first image when the lens is left.
TEST(HandmadeLens, LeavingWhileWaitingForTheImageReleasesTheCamera) {
    Rig rig;
    rig.camera.deliverFrames = false;
    rig.pressEmpty();
    rig.frame();
    ASSERT_TRUE(rig.camera.isOpen());
    rig.lens.deactivate();
    EXPECT_FALSE(rig.camera.isOpen());
    EXPECT_EQ(rig.status(), "IDLE");
    // 9000 ms is past the image limit; no metadata failure may appear because the wait ended with
    // the activation.
    rig.frame(9000);
    EXPECT_EQ(rig.status(), "IDLE");
}

// A factory that holds its answer until the test opens the gate. It waits at most 10 s, so a
// sensor that made the detector on its caller's thread fails the test instead of hanging it.
struct Gate {
    // Guards open; the factory runs on the sensor's thread while the test's thread releases it.
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    // Atomic because the factory thread increments it while the test thread reads it.
    std::atomic<int> calls{0};

    // open is set under the lock so a waiter cannot check the predicate, miss the change and then
    // sleep; the notify needs no lock.
    void release() {
        {
            const std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
    }
    // The wrapper captures this, so the Gate must outlive any making it holds. After the wait,
    // released or timed out, it always calls the inner factory.
    eh::HandDetectorFactory holding(eh::HandDetectorFactory inner) {
        return [this, inner](const eh::HandDetectorOptions& options) {
            ++calls;
            std::unique_lock guard(lock);
            opened.wait_for(guard, std::chrono::seconds(10), [this] { return open; });
            return inner(options);
        };
    }
};

// Frames go on until the background making has been collected (at most 10 s of real time).
void framesUntilMade(Rig& rig) {
    // Each pass renders a frame (so the sensor can collect a finished making) and sleeps 1 ms to
    // give the making thread time; the assertion fails the test if 10 s of real time was not
    // enough.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rig.lens.sensor().makingDetector() && std::chrono::steady_clock::now() < giveUp) {
        rig.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(rig.lens.sensor().makingDetector());
}

TEST(HandmadeLens, TheDetectorIsMadeInTheBackgroundWhileFramesGoOn) {
    Gate gate;
    Rig rig(gate.holding(testing::detectorFactory(noHands)));
    // With no runner the sensor starts its own thread, so the held factory blocks that thread and
    // not the frames.
    rig.services.runInBackground = nullptr;  // the sensor's own thread, as in the program
    rig.pressEmpty();
    // The making starts only at the first image, not at the press.
    rig.frame();  // the first image: the making starts and the frame returns at once
    EXPECT_TRUE(rig.lens.sensor().makingDetector());
    // Fifteen more frames while the factory is held: the sensor stays CALIBRATING and keeps the
    // camera open, and no frame waits for the factory.
    rig.frames(0.5);
    EXPECT_EQ(rig.status(), "CALIBRATING");
    EXPECT_EQ(rig.detail(), "LOADING HAND GRAMMAR V2 - CAMERA REMAINS LOCAL");
    EXPECT_TRUE(rig.canvas.hasText("SENSOR · OPENING"));
    EXPECT_TRUE(rig.camera.isOpen());
    gate.release();
    framesUntilMade(rig);
    EXPECT_EQ(rig.status(), "OBSERVING");
    EXPECT_TRUE(rig.lens.sensor().active());
    const auto& events = rig.lens.sensor().diagnostics().events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const auto& e) { return e.stage == "HAND DETECTOR READY"; }));
    // Many frames ran while the making was pending, yet the factory was called once.
    EXPECT_EQ(gate.calls, 1);
}

// Failures met on the sensor's own thread must show the same stage texts as at once; an exception
// thrown by the factory reads as the engine stage.
TEST(HandmadeLens, AFailureMadeInTheBackgroundShowsItsStage) {
    const std::vector<FailureCase> cases{
        missingModel(),
        engineRefused(),
        {"thrown",
         [](Rig& r) {
             r.services.detectorFactory =
                 [](const eh::HandDetectorOptions&) -> eh::DetectorOrFailure {
                 throw std::runtime_error("out of memory");
             };
         },
         "HAND ENGINE FAILED", "THE HAND MODELS COULD NOT BE PREPARED TO RUN - PRESS TO RETRY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.services.runInBackground = nullptr;
        c.arrange(rig);
        rig.pressEmpty();
        // The detector is made, and so fails, only once an image has arrived.
        rig.frame();  // the first image starts the making
        framesUntilMade(rig);
        EXPECT_EQ(rig.status(), c.status);
        EXPECT_EQ(rig.detail(), c.detail);
        EXPECT_FALSE(rig.camera.isOpen());
        EXPECT_FALSE(rig.lens.sensor().diagnostics().events().back().ok);
    }
}

// The activation completes without sensing and the camera is released; the detector it made
// is kept, and the next activation uses it without making another.
TEST(HandmadeLens, LeavingWhileTheModelsLoadKeepsTheDetectorForNextTime) {
    Gate gate;
    Rig rig(gate.holding(testing::detectorFactory(noHands)));
    rig.services.runInBackground = nullptr;
    rig.pressEmpty();
    rig.frame();
    ASSERT_TRUE(rig.lens.sensor().makingDetector());
    // Leaving during the making returns to IDLE and releases the camera before the factory
    // answers.
    rig.lens.deactivate();
    EXPECT_EQ(rig.status(), "IDLE");
    EXPECT_FALSE(rig.camera.isOpen());
    gate.release();
    framesUntilMade(rig);
    EXPECT_EQ(rig.status(), "IDLE");
    EXPECT_FALSE(rig.lens.sensor().active());
    EXPECT_FALSE(rig.camera.isOpen());
    // The finished detector is collected even though the activation it served was abandoned.
    EXPECT_TRUE(rig.lens.sensor().hasDetector());
    rig.pressEmpty();
    rig.frame();
    EXPECT_EQ(rig.status(), "OBSERVING");
    // The second activation reaches OBSERVING in one frame with the kept detector; the factory was
    // still called only once.
    EXPECT_EQ(gate.calls, 1);
}

// An open hand on every call, so the protocol has observed hands to drop when the lens is left.
TEST(HandmadeLens, LeavingKeepsStationMarksAndPhrasesButDropsTheHands) {
    Rig rig(testing::detectorFactory([](int) { return fx::hands({fx::openHand(0.6, 0.5)}); }));
    rig.pressEmpty();
    rig.frames(0.3);
    // Entered directly, without waiting for a gesture, so the test sets a known station to check
    // it survives leaving.
    rig.lens.protocol().enterStation(eh::NODES_STATION, "DIRECT");
    rig.lens.deactivate();
    EXPECT_EQ(rig.lens.protocol().stationIndex(), eh::NODES_STATION);
    EXPECT_TRUE(rig.lens.protocol().observed().empty());
    EXPECT_FALSE(rig.camera.isOpen());
    EXPECT_FALSE(rig.lens.ghostOn());
}

// Without a hand the phrase line says that the last state holds; the readout, which reads
// the hand's gesture, is not drawn to say it again. With a hand it reads the gesture.
TEST(HandmadeLens, TheLastStateHoldsIsSaidOnceWithoutAHand) {
    // Counts every recorded text that contains the words, so a sentence drawn on two lines counts
    // twice; the test needs exactly one.
    const auto linesSaying = [](const RecordingCanvas& canvas, std::string_view words) {
        return std::count_if(canvas.texts.begin(), canvas.texts.end(), [&](const auto& t) {
            return t.text.find(words) != std::string::npos;
        });
    };
    // Captured by reference: flipping it changes what the already made detector returns on its
    // next call.
    bool handShown = false;
    Rig rig(testing::detectorFactory([&](int) {
        return handShown ? fx::hands({fx::openHand(0.6, 0.5)}) : std::vector<eh::HandLandmarks>{};
    }));
    rig.pressEmpty();
    rig.frames(0.2);
    ASSERT_EQ(rig.status(), "OBSERVING");
    EXPECT_EQ(linesSaying(rig.canvas, "THE LAST STATE HOLDS"), 1);
    EXPECT_TRUE(rig.canvas.hasText("NO HAND - THE LAST STATE HOLDS"));
    EXPECT_TRUE(rig.canvas.hasText("CHOOSE A STATION"));

    handShown = true;
    rig.frames(0.2);
    EXPECT_EQ(linesSaying(rig.canvas, "THE LAST STATE HOLDS"), 0);
    EXPECT_TRUE(rig.canvas.hasText(rig.lens.protocol().readout()));
    // With a hand the readout describes the gesture; here an open hand reads as READY.
    EXPECT_EQ(rig.lens.protocol().readout().rfind("READY ", 0), 0u);

    // An idle lens has no hand either, so the sentence must again be drawn exactly once.
    rig.lens.deactivate();
    rig.frame();
    EXPECT_EQ(rig.status(), "IDLE");
    EXPECT_EQ(linesSaying(rig.canvas, "THE LAST STATE HOLDS"), 1);
}

// Tabs run right to left from the right edge with 8 px gaps: at 1440 wide codex 1330, tutor 1236,
// full 1154, ghost 1066, replay 1022.
TEST(HandmadeLens, TabsSitWhereTheLayoutSays) {
    const HandmadeLayout l = HandmadeLayout::of(W, H);
    EXPECT_DOUBLE_EQ(l.codex.x, W - 110);
    EXPECT_DOUBLE_EQ(l.tutor.x, W - 110 - 8 - 86);
    EXPECT_DOUBLE_EQ(l.full.x, l.tutor.x - 8 - 74);
    EXPECT_DOUBLE_EQ(l.ghost.x, l.full.x - 8 - 80);
    EXPECT_DOUBLE_EQ(l.replay.x, l.ghost.x - 44);
    EXPECT_DOUBLE_EQ(l.clearTrace.y, 42 + 60);
    // At 900 high: 396 + 117 + 84 = 597.
    EXPECT_DOUBLE_EQ(l.copyDiagnostic.y, 0.44 * H + 0.13 * H + 84);
    EXPECT_DOUBLE_EQ(l.stationRadius, 50);
    // The station radius is 50 at 1440 × 900 and 44 at 600 × 400.
    EXPECT_DOUBLE_EQ(HandmadeLayout::of(600, 400).stationRadius, 44);
    EXPECT_DOUBLE_EQ(l.strip[0].x, 24);
    EXPECT_NEAR(l.strip[3].x + l.strip[3].w, W - 24, 1e-9);
    EXPECT_DOUBLE_EQ(l.strip[0].y, H - 146);
    // SPECTRUM's circle is centred at (1080, 324); 49 px to the right is inside a radius of 50, 51
    // px is outside and hits no station.
    EXPECT_EQ(l.stationCircleAt(W * 0.75 + 49, H * 0.36, W, H), eh::SPECTRUM_STATION);
    EXPECT_EQ(l.stationCircleAt(W * 0.75 + 51, H * 0.36, W, H), -1);
}

// Under a host's overlays (the Player's portal label and lens row) the tabs, the GHOST
// buttons and the breadcrumb move below them, the breadcrumb right of the HOME mark, which
// stays where the hand finds it; the lens's own title gives way to the host's label.
TEST(HandmadeLens, TheTopControlsClearTheHostsOverlays) {
    // Tabs move down to the overlay's bottom; replay keeps its offset from the tab row, which sits
    // at 12 without an overlay, so it moves by 80 − 12.
    const double overlayTop = 80;
    const HandmadeLayout plain = HandmadeLayout::of(W, H);
    const HandmadeLayout l = HandmadeLayout::of(W, H, overlayTop);
    EXPECT_DOUBLE_EQ(l.codex.y, overlayTop);
    EXPECT_DOUBLE_EQ(l.ghost.y, overlayTop);
    EXPECT_DOUBLE_EQ(l.replay.y, plain.replay.y + overlayTop - 12);
    EXPECT_GE(l.breadcrumb.y, overlayTop);
    EXPECT_GT(l.breadcrumb.x, l.homeX + HandmadeLayout::HOME_REACH);
    EXPECT_DOUBLE_EQ(l.homeX, plain.homeX);
    EXPECT_DOUBLE_EQ(l.homeY, plain.homeY);
    // An overlay ending at 10 lies above the tab row at 12 and moves nothing.
    EXPECT_DOUBLE_EQ(HandmadeLayout::of(W, H, 10).codex.y, 12);  // an overlay above the tabs

    Rig rig;
    // The first frame under the overlay leaves out the lens's own title.
    rig.frame(1000.0 / 30, overlayTop);
    const std::string title = "L·13 · GRAMMAR " + std::string(eh::HAND_GRAMMAR_VERSION);
    EXPECT_FALSE(rig.canvas.hasText(title));
    // Hit tests use the shifted layout too: the old tab position no longer opens the codex.
    rig.press(plain.codex.x + 4, plain.codex.y + 4);  // where the tab was: under the overlay
    EXPECT_FALSE(rig.lens.codexOpen());
    rig.press(l.codex.x + 4, l.codex.y + 4);
    EXPECT_TRUE(rig.lens.codexOpen());
    rig.frame();
    EXPECT_TRUE(rig.canvas.hasText(title));
}

// The codex needs no sensor: opening it and closing it with another press never opens the camera.
TEST(HandmadeLens, CodexOpensFromItsTabAndAnyOtherPressClosesIt) {
    Rig rig;
    const auto l = rig.layout();
    rig.press(l.codex.x + 4, l.codex.y + 4);
    EXPECT_TRUE(rig.lens.codexOpen());
    EXPECT_EQ(rig.camera.opens, 0);  // readable before the sensor opens
    EXPECT_EQ(rig.lens.breadcrumb(), (std::vector<std::string>{"HANDMADE", "CODEX"}));
    rig.frame();
    EXPECT_TRUE(rig.canvas.hasText("PLAY · ONE OBJECT OWNS THE HAND"));
    EXPECT_TRUE(rig.canvas.hasText("M-02 · UNION"));
    // This press only closes the codex; it does not go on to start the sensor.
    rig.pressEmpty();
    EXPECT_FALSE(rig.lens.codexOpen());
    EXPECT_EQ(rig.camera.opens, 0);
}

// Pressing a station circle both enters it and opens the sensor, and sets the instrument context
// the host reads.
TEST(HandmadeLens, StationsAreEnteredByPressStripKeyAndLeftByTheHomeMark) {
    Rig rig;
    rig.press(W * 0.25, H * 0.36);
    EXPECT_EQ(rig.lens.protocol().stationIndex(), eh::APERTURE_STATION);
    EXPECT_EQ(rig.lens.protocol().intention(), "DIRECT - APERTURE");
    EXPECT_EQ(rig.camera.opens, 1);
    EXPECT_EQ(rig.lens.instrumentContext(), std::optional<std::string_view>("aperture"));
    rig.frame();
    EXPECT_TRUE(rig.canvas.hasText("SPECTRUM"));  // the strip
    const auto l = rig.layout();
    rig.press(l.strip[3].x + 10, l.strip[3].y + 10);
    EXPECT_EQ(rig.lens.protocol().stationIndex(), eh::NODES_STATION);
    EXPECT_EQ(rig.lens.breadcrumb().back(), "NODES");
    // A key with its flag set is taken and enters SPECTRUM as a shortcut; the same record with the
    // flag false is not.
    EXPECT_TRUE(rig.lens.onKey({"#", true}));
    EXPECT_EQ(rig.lens.protocol().stationIndex(), eh::SPECTRUM_STATION);
    EXPECT_EQ(rig.lens.protocol().intention(), "SHORTCUT - SPECTRUM");
    EXPECT_FALSE(rig.lens.onKey({"3", false}));
    // The home mark returns the protocol to Home and clears the instrument context.
    rig.press(l.homeX + 10, l.homeY + 10);
    EXPECT_EQ(rig.lens.protocol().phase(), eh::Phase::Home);
    EXPECT_FALSE(rig.lens.instrumentContext().has_value());
}

// The breadcrumb lists open layers after the lens name, and each back step closes the last layer
// opened before the station.
TEST(HandmadeLens, TheBackStepUndoesTheInnermostThing) {
    Rig rig;
    const auto l = rig.layout();
    rig.press(W * 0.5, H * 0.68);  // NODES
    rig.press(l.ghost.x + 4, l.ghost.y + 4);
    rig.press(l.tutor.x + 4, l.tutor.y + 4);
    rig.press(l.codex.x + 4, l.codex.y + 4);
    EXPECT_EQ(rig.lens.breadcrumb(),
              (std::vector<std::string>{"HANDMADE", "GHOST", "TUTOR", "CODEX", "NODES"}));
    // Escape closes only the codex; the tutor stays.
    EXPECT_TRUE(rig.lens.onKey({"Escape"}));
    EXPECT_FALSE(rig.lens.codexOpen());
    EXPECT_TRUE(rig.lens.tutor().active());
    // Pressing the breadcrumb takes one step back, like Escape.
    rig.press(l.breadcrumb.x + 4, l.breadcrumb.y + 4);
    EXPECT_FALSE(rig.lens.tutor().active());
    EXPECT_TRUE(rig.lens.onKey({"Escape"}));
    EXPECT_FALSE(rig.lens.ghostOn());
    EXPECT_TRUE(rig.lens.onKey({"Escape"}));
    EXPECT_EQ(rig.lens.protocol().phase(), eh::Phase::Home);
    EXPECT_EQ(rig.lens.breadcrumb(), (std::vector<std::string>{"HANDMADE"}));
    // With nothing left to undo the key is not taken, which leaves it to the host.
    EXPECT_FALSE(rig.lens.onKey({"Escape"}));
}

// The lens holds no full-screen state of its own: it toggles through the shell's callback and
// reads the shell's answer for the breadcrumb.
TEST(HandmadeLens, FullTogglesThroughTheShellAndShowsInTheBreadcrumb) {
    Rig rig;
    bool full = false;
    rig.services.fullScreen = [&] { return full; };
    rig.services.toggleFullScreen = [&] { full = !full; };
    const auto l = rig.layout();
    rig.press(l.full.x + 4, l.full.y + 4);
    EXPECT_TRUE(full);
    EXPECT_EQ(rig.lens.breadcrumb(), (std::vector<std::string>{"HANDMADE", "FULL"}));
    EXPECT_TRUE(rig.lens.onKey({"Escape"}));
    EXPECT_FALSE(full);
}

// A hand scripted to write a phrase in APERTURE: it moves, then holds a fist.
std::vector<eh::HandLandmarks> writesAPhrase(int call) {
    // Twenty calls of an open hand moving right by 0.004 each (x 0.5 to 0.576), then a fist at
    // 0.58 on every later call.
    if (call < 20) return fx::hands({fx::openHand(0.5 + 0.004 * call, 0.5)});
    return fx::hands({fx::fist(0.58, 0.5)});
}

TEST(HandmadeLens, GhostReplaysFollowsAndClearsTheTrace) {
    Rig rig(testing::detectorFactory(writesAPhrase));
    rig.press(W * 0.25, H * 0.36);  // APERTURE, and the sensor opens
    // Seventy-five frames: the moving hand, then the fist that closes the phrase.
    rig.frames(2.5);
    ASSERT_NE(rig.lens.protocol().recorder().lastPhrase(), nullptr);
    const auto l = rig.layout();
    rig.press(l.ghost.x + 4, l.ghost.y + 4);
    ASSERT_TRUE(rig.lens.ghostOn());
    rig.press(l.replay.x + 4, l.replay.y + 4);
    EXPECT_TRUE(rig.lens.protocol().recorder().isReplaying());
    // Following stops the replay and starts the follow exercise.
    rig.press(l.follow.x + 4, l.follow.y + 4);
    EXPECT_FALSE(rig.lens.protocol().recorder().isReplaying());
    EXPECT_TRUE(rig.lens.follow().running());
    rig.frame();
    EXPECT_FALSE(rig.lens.protocol().recorder().trace().empty());
    // Clearing removes the trace but keeps the inscribed marks; the intention and phrase say so.
    rig.press(l.clearTrace.x + 4, l.clearTrace.y + 4);
    EXPECT_TRUE(rig.lens.protocol().recorder().trace().empty());
    EXPECT_EQ(rig.lens.protocol().intention(), "TRACE CLEARED");
    EXPECT_EQ(rig.lens.protocol().phrase(), "INSCRIBED PHRASES AND MARKS REMAIN");
    EXPECT_EQ(rig.lens.protocol().marks().size(), 1u);
    rig.press(l.ghost.x + 4, l.ghost.y + 4);
    EXPECT_FALSE(rig.lens.ghostOn());
}

// The clock moves only between frames, so each detection takes 0.0 ms and the render rate is
// exactly 30 fps from the 1000/30 ms step.
TEST(HandmadeLens, TheFooterCanShowTheSensingRates) {
    Rig rig;
    rig.lens.setObservePerformance(true);
    rig.pressEmpty();
    rig.frames(1);
    EXPECT_EQ(rig.lens.footerDetail().rfind(
                  "OBSERVE · RENDER 30 FPS · SENSOR 30 FPS · INFERENCE 0.0 MS · AGE ", 0),
              0u)
        << rig.lens.footerDetail();
}

// The program's --observe=performance reaches the lens through its services, which a shell may
// fill after the lens was built.
TEST(HandmadeLens, TheServicesCanAskForTheSensingRates) {
    Rig rig;
    rig.frame();
    EXPECT_EQ(rig.lens.footerDetail(), "PRESS INSIDE THE APERTURE TO OPEN THE LOCAL HAND SENSOR");
    // Read on each frame, so setting it after bind() still takes effect; with the sensor never
    // opened its rate is 0 fps.
    rig.services.observePerformance = true;
    rig.frame();
    EXPECT_EQ(rig.lens.footerDetail().rfind("OBSERVE · RENDER 30 FPS · SENSOR 0 FPS · ", 0), 0u)
        << rig.lens.footerDetail();
    // The rates line takes the footer's place, and the idle hint is no longer drawn.
    EXPECT_TRUE(rig.canvas.hasText(rig.lens.footerDetail()));
    EXPECT_FALSE(rig.canvas.hasText("PRESS INSIDE THE APERTURE TO OPEN THE LOCAL HAND SENSOR"));
}

// A detector that reports the same open hand on every call.
TEST(HandmadeLens, TheDrawnSkeletonFollowsTheDetectedHand) {
    Rig rig(testing::detectorFactory([](int) { return fx::hands({fx::openHand(0.8, 0.7)}); }));
    rig.pressEmpty();
    rig.frames(0.5);
    EXPECT_TRUE(rig.canvas.hasText("SENSOR · TRACKING"));
    // The skeleton's wrist is drawn mirrored: at the grammar's own x.
    const eh::HandLandmarks hand = fx::makeHand(fx::openHand(0.8, 0.7));
    bool found = false;
    for (const auto& stroke : rig.canvas.strokes) {
        for (const auto& sub : stroke.subpaths) {
            // The wrist must start a drawn subpath at x = (1 − wrist x) · W and y = wrist y · H,
            // within 1e-6 px.
            if (!sub.empty() && std::abs(sub[0].x - (1 - hand[0].x) * W) < 1e-6 &&
                std::abs(sub[0].y - hand[0].y * H) < 1e-6)
                found = true;
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tovu::lenses
