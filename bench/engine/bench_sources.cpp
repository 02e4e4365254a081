// The recorded sources' cost: decoding one 60 s bank file (what an ambience add or a pad costs
// its worker), and the live graph's real-time factor with three ambience layers and a bed
// looping (argument 1), with four layers, the bed and an open line input (argument 2), against
// the same graph without them (argument 0).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/audio_engine.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_context.h"
#include "webaudio/decode.h"
#include "webaudio/sinks/media_capture.h"

namespace {

using namespace tovu;
namespace fs = std::filesystem;

constexpr float RATE = 48000;
constexpr int FRAME_SAMPLES = 800;  // one 60 Hz display frame at 48 kHz
const fs::path BANK = fs::path(TOVU_ASSETS_DIR) / "bank";

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void BM_DecodeSixtySecondBankFile(benchmark::State& state) {
    const auto bytes = readBytes(BANK / "prophet2_basmed.ogg");
    for (auto _ : state) {
        auto audio = webaudio::decodeAudioData(bytes, RATE);
        benchmark::DoNotOptimize(audio.channels.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(
        60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSixtySecondBankFile)->Unit(benchmark::kMillisecond);

// A line that delivers silence at once (the device's own cost is not the graph's).
struct QuietLine final : webaudio::MediaCapture {
    struct Stream final : webaudio::CaptureStream {
        std::shared_ptr<webaudio::InputFeed> feed() const override { return ring; }
        std::string deviceId() const override { return "bench"; }
        bool ended() const override { return false; }
        void stop() override {}
        std::shared_ptr<webaudio::RingInputFeed> ring =
            std::make_shared<webaudio::RingInputFeed>(48000);
    };
    std::vector<webaudio::InputDevice> devices() override { return {{"bench", "bench"}}; }
    std::unique_ptr<webaudio::CaptureStream> open(std::string_view, double) override {
        return std::make_unique<Stream>();
    }
};

// The default field engaged; with `sources` 1, three layers and a bed loop under it; with 2,
// a fourth layer and the line input open.
struct Field {
    webaudio::AudioContext ctx{RATE, 2};
    engine::AudioEngine engine{ctx, [] {
                                   engine::AudioEngineOptions o;
                                   o.noiseSeed = 7;
                                   o.bankDir = BANK;
                                   o.mediaCapture = std::make_shared<QuietLine>();
                                   return o;
                               }()};
    std::vector<float> left = std::vector<float>(FRAME_SAMPLES);
    std::vector<float> right = std::vector<float>(FRAME_SAMPLES);

    explicit Field(int sources) {
        engine.engage();
        if (sources > 0) {
            engine.ambienceAdd("wind-trees", "assets/bank/wind_trees.ogg", 0.5);
            engine.ambienceAdd("loon", "assets/bank/loon.ogg", 0.5);
            engine.ambienceAdd("lake-lapping", "assets/bank/lake_lapping.ogg", 0.5);
            engine.loadBed(readBytes(BANK / "dawn_chorus.ogg"), "dawn");
            if (sources > 1) {
                engine.ambienceAdd("thunder-rain", "assets/bank/thunder_rain.ogg", 0.5);
                engine.openInput();
            }
            engine.finishLoads();
        }
        for (int i = 0; i < 60; ++i) frame();
    }
    void frame() {
        engine.update();
        float* out[2] = {left.data(), right.data()};
        ctx.render(out, 2, nullptr, 0, FRAME_SAMPLES);
        ctx.dispatchEvents();
    }
};

// One second of audio per iteration: items per second is the real-time factor.
void BM_LiveGraphWithSources(benchmark::State& state) {
    Field field(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (int i = 0; i < 60; ++i) field.frame();
        benchmark::DoNotOptimize(field.left.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveGraphWithSources)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

}  // namespace
