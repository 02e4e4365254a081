// The hand detector on one 640 × 480 frame with one drawn hand, on one core: the palm model,
// the landmark model, both (a frame where the hand is first found: the goal is under 15 ms),
// and a video frame once the hand is followed (the landmark model alone).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/hand/detector/hand_landmarker.h"
#include "engine/hand/detector/kernels.h"
#include "hand_frames.h"

namespace {

using namespace tovu::engine::hand;

struct Fixture {
    std::unique_ptr<HandLandmarker> detector;
    VideoFrame frame;
    RotatedRect region;

    Fixture() {
        auto made = makeHandLandmarker(TOVU_HAND_MODELS_DIR, HandDetectorOptions{});
        if (!std::holds_alternative<std::unique_ptr<HandDetector>>(made)) {
            throw std::runtime_error(std::get<DetectorFailure>(made).error.message);
        }
        detector.reset(
            static_cast<HandLandmarker*>(std::get<std::unique_ptr<HandDetector>>(made).release()));
        frame = tovu::tools::renderTestFrame(tovu::tools::handTestFrames().at(2));
        const auto& palms = detector->detectPalms(frame);
        if (palms.empty()) throw std::runtime_error("no palm in the benchmark frame");
        region = handRectFromPalm(palms[0], frame.width, frame.height);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PalmDetection(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.detector->detectPalms(f.frame).size());
}
BENCHMARK(BM_PalmDetection)->Unit(benchmark::kMillisecond);

void BM_HandLandmarks(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.detector->readLandmarks(f.frame, f.region));
}
BENCHMARK(BM_HandLandmarks)->Unit(benchmark::kMillisecond);

void BM_PalmDetectionAndLandmarks(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto& palms = f.detector->detectPalms(f.frame);
        benchmark::DoNotOptimize(f.detector->readLandmarks(
            f.frame, handRectFromPalm(palms.at(0), f.frame.width, f.frame.height)));
    }
}
BENCHMARK(BM_PalmDetectionAndLandmarks)->Unit(benchmark::kMillisecond);

// Palm detection and landmarks with each variant of the hot kernels this processor runs (the
// figures above use the best one).
void palmAndLandmarksWith(benchmark::State& state, std::string_view variant) {
    auto& f = fixture();
    tflite::useKernelVariant(variant);
    for (auto _ : state) {
        const auto& palms = f.detector->detectPalms(f.frame);
        benchmark::DoNotOptimize(f.detector->readLandmarks(
            f.frame, handRectFromPalm(palms.at(0), f.frame.width, f.frame.height)));
    }
    tflite::useKernelVariant(tflite::supportedKernelVariants().front());
}

const bool VARIANTS_REGISTERED = [] {
    for (const auto variant : tflite::supportedKernelVariants()) {
        benchmark::RegisterBenchmark(
            ("BM_PalmDetectionAndLandmarks/" + std::string(variant)).c_str(),
            [variant](benchmark::State& state) { palmAndLandmarksWith(state, variant); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

void BM_FollowedHandVideoFrame(benchmark::State& state) {
    auto& f = fixture();
    HandDetectorOptions one;
    one.numHands = 1;
    auto made = makeHandLandmarker(TOVU_HAND_MODELS_DIR, one);
    auto& detector = *std::get<std::unique_ptr<HandDetector>>(made);
    double time = 0;
    for (auto _ : state) benchmark::DoNotOptimize(detector.detectForVideo(f.frame, time += 33));
}
BENCHMARK(BM_FollowedHandVideoFrame)->Unit(benchmark::kMillisecond);

}  // namespace
