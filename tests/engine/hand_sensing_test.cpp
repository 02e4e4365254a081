// The pieces around the sensor: the tracking clock, the presentation interpolator and the
// diagnostics record.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/hand/hand_diagnostics.h"
#include "engine/hand/hand_interpolator.h"
#include "engine/hand/hand_tracking_clock.h"

namespace tovu::engine::hand {
namespace {

// 120 requests over two seconds at 60 per second: the clock accepts every other one, giving 60
// samples and a rate of 30.
TEST(HandTrackingClock, KeepsAThirtyFrameCameraAtThirtySamples) {
    HandTrackingClock clock;
    int taken = 0;
    // A 60 fps display asking every 16.67 ms with a new video time each time.
    for (int i = 0; i < 120; ++i) {
        const double now = i * 1000.0 / 60;
        if (clock.shouldSample(now, now)) ++taken;
    }
    EXPECT_EQ(taken, 60);
    EXPECT_NEAR(clock.snapshot(2000).sampleFps, 30, 0.5);
}

TEST(HandTrackingClock, RefusesRepeatsEarlyCallsAndNonFiniteTimes) {
    HandTrackingClock clock;
    // The first argument is the wall time and the second the video time; an unchanged video time
    // means an unchanged frame.
    EXPECT_TRUE(clock.shouldSample(1000, 5));
    EXPECT_FALSE(clock.shouldSample(1040, 5));   // the same video frame
    // 1031 − 1000 = 31 ms, below 33.33 − 1 = 32.33 ms; the next call, at 32.5 ms, is just past
    // that limit.
    EXPECT_FALSE(clock.shouldSample(1031, 6));   // sooner than 33.33 − 1 ms
    EXPECT_TRUE(clock.shouldSample(1032.5, 6));  // within the 1 ms tolerance
    EXPECT_FALSE(clock.shouldSample(NAN, 7));
    EXPECT_FALSE(clock.shouldSample(2000, INFINITY));
    // Only the calls at 1000 and 1032.5 were taken.
    EXPECT_EQ(clock.snapshot(2000).sampleCount, 2);
}

TEST(HandTrackingClock, SmoothsInferenceTimeAndReportsTheResultAge) {
    HandTrackingClock clock;
    // Before any inference there is no result, so there is no age.
    EXPECT_FALSE(clock.snapshot(0).resultAgeMs.has_value());
    clock.noteInference(10, 100);
    EXPECT_DOUBLE_EQ(clock.snapshot(100).inferenceMs, 10);
    clock.noteInference(20, 133);
    // Each new inference time gets weight 0.18 and the running value 0.82; the first one is taken
    // as it is.
    EXPECT_DOUBLE_EQ(clock.snapshot(150).inferenceMs, 0.82 * 10 + 0.18 * 20);
    // Age is now minus the time of the last result: 150 − 133.
    EXPECT_DOUBLE_EQ(*clock.snapshot(150).resultAgeMs, 17);
}

// Every landmark of the hand sits at the same x, so any landmark index can show the interpolated
// value.
HandLandmarks handAt(double x) {
    HandLandmarks lm{};
    for (auto& p : lm) p = {x, 0.5, 0};
    return lm;
}

TEST(HandLandmarkInterpolator, DrawsOneFrameBehindBetweenTheLastTwo) {
    HandLandmarkInterpolator interp;
    EXPECT_TRUE(interp.sample(0).empty());
    interp.push({handAt(0.2)}, 1000);
    // With one frame held there is nothing to blend, so that frame is returned.
    EXPECT_DOUBLE_EQ(interp.sample(1010)[0][0].x, 0.2);
    interp.push({handAt(0.4)}, 1040);
    // t = (now − 33.33 − 1000) / 40
    EXPECT_NEAR(interp.sample(1000 + 1000.0 / 30 + 20)[0][5].x, 0.3, 1e-12);
    // t is clamped: past the latest frame gives the latest values, before the first frame gives
    // the first values.
    EXPECT_DOUBLE_EQ(interp.sample(5000)[0][0].x, 0.4);
    EXPECT_DOUBLE_EQ(interp.sample(900)[0][0].x, 0.2);
}

TEST(HandLandmarkInterpolator, RestartsOnANewHandCountOrAStaleTime) {
    HandLandmarkInterpolator interp;
    interp.push({handAt(0.2)}, 1000);
    interp.push({handAt(0.4)}, 1040);
    // A change from one hand to two discards the history, so the second hand shows its newest x,
    // 0.8.
    interp.push({handAt(0.6), handAt(0.8)}, 1080);
    ASSERT_EQ(interp.sample(1090).size(), 2u);
    EXPECT_DOUBLE_EQ(interp.sample(1090)[1][0].x, 0.8);
    // A time that is not later than the current one restarts the interpolator from this frame
    // alone.
    interp.push({handAt(0.1), handAt(0.1)}, 1080);  // not after the current time
    EXPECT_DOUBLE_EQ(interp.sample(2000)[0][0].x, 0.1);
    // An empty frame leaves no hands to draw.
    interp.push({}, 1200);
    EXPECT_TRUE(interp.sample(1300).empty());
}

TEST(HandDiagnostics, ReportListsTheStagesOfTheActivation) {
    HandDiagnostics d;
    std::vector<std::string> console;
    d.console = [&](const std::string& line) { console.push_back(line); };
    // begin records the ACTIVATION REQUESTED stage itself, which is why the report lists three
    // stages.
    d.begin(12);
    d.ok(40, "CAMERA STREAM OPEN", {{"width", "640"}, {"height", "480"}});
    d.fail(8120, "video-metadata", {"TimeoutError", "no frame within 8000 ms"});
    const std::string report =
        d.report({"tovu hand runner", "", "2026-01-02T03:04:05Z", "VIDEO METADATA FAILED"});
    EXPECT_EQ(report,
              "TOVU 0.2.0 · HANDMADE DIAGNOSTIC\n"
              "engine: tovu hand runner\n"
              "platform: unknown\n"
              "taken: 2026-01-02T03:04:05Z\n"
              "status: VIDEO METADATA FAILED\n"
              "stages:\n"
              "     12ms ok  ACTIVATION REQUESTED\n"
              "     40ms ok  CAMERA STREAM OPEN · width=640 height=480\n"
              "   8120ms FAIL video-metadata · TimeoutError: no frame within 8000 ms\n");
    // Each stage is also sent to the console once, with a [HANDMADE] prefix.
    ASSERT_EQ(console.size(), 3u);
    EXPECT_EQ(console[2],
              "[HANDMADE]    8120ms FAIL video-metadata · TimeoutError: no frame within 8000 ms");
    EXPECT_EQ(d.activations(), 1);
}

TEST(HandDiagnostics, KeepsSixtyFourEventsAndStartsAfreshPerActivation) {
    HandDiagnostics d;
    d.console = [](const std::string&) {};
    d.begin(0);
    for (int i = 0; i < 100; ++i) d.ok(i, "frame");
    EXPECT_EQ(d.events().size(), 64u);
    // begin plus 100 frames make 101 events; keeping the last 64 drops begin and frames 0 to 35,
    // so the oldest is frame 36.
    EXPECT_DOUBLE_EQ(d.events().front().timeMs, 36);
    d.begin(200);
    // A new begin clears the old events and keeps only its own activation stage, while the
    // activation count goes on rising.
    EXPECT_EQ(d.events().size(), 1u);
    EXPECT_EQ(d.activations(), 2);
}

TEST(HandDiagnostics, StripsUserFoldersAndCutsLongText) {
    EXPECT_EQ(sanitizeDiagnostic("cannot read /home/ana/tovu/models/hand.tflite: missing"),
              "cannot read [path]: missing");
    EXPECT_EQ(sanitizeDiagnostic("at C:\\Users\\ana\\x.bin and /Users/bo/y"),
              "at [path] and [path]");
    // System paths are kept; only user home folders, on both Unix and Windows, become [path].
    EXPECT_EQ(sanitizeDiagnostic("/usr/share/tovu/model.tflite"), "/usr/share/tovu/model.tflite");
    // Long text is cut to 300 characters.
    EXPECT_EQ(sanitizeDiagnostic(std::string(400, 'x')).size(), 300u);
}

}  // namespace
}  // namespace tovu::engine::hand
