// The room engine's cost: a room with twelve modes and the four-line space at 48 kHz stereo,
// a looping stereo recording through the ring route and a looping bed, rendered in real time
// by hand. Reports the real-time factor and the share of one core it takes (goal: under 3 %).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/room/mood_audio.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_context.h"

namespace {

using namespace tovu;

constexpr float RATE = 48000;
constexpr int BLOCK = 800;  // one 60 Hz display frame at 48 kHz

engine::AuthoredRoom twelveModes() {
    engine::AuthoredRoom room = engine::COPPER_COAST();
    for (double ratio : {8.3, 9.7, 11.2, 12.9, 14.4}) room.body.modes.push_back({ratio, 0.1, 0.6});
    return room;
}

webaudio::AudioBufferData noise(double seconds, double rate, std::uint32_t seed) {
    webaudio::AudioBufferData data;
    data.sampleRate = static_cast<float>(rate);
    data.length = static_cast<int64_t>(seconds * rate);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> channel(static_cast<std::size_t>(data.length));
        for (float& v : channel) v = uniform(random);
        data.channels.push_back(std::move(channel));
    }
    return data;
}

std::shared_ptr<webaudio::AudioBuffer> toBuffer(const webaudio::AudioBufferData& data) {
    auto buffer = std::make_shared<webaudio::AudioBuffer>(2, data.length, data.sampleRate);
    for (int c = 0; c < 2; ++c) buffer->copyToChannel(data.channels[c].data(), data.length, c);
    return buffer;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_RoomRealTimeFactor(benchmark::State& state) {
    auto ctx = std::make_shared<webaudio::AudioContext>(RATE, 2);
    engine::MoodAudio mood(
        {[ctx] { return ctx; }, [](std::string_view, double rate) { return noise(3, rate, 2); }},
        twelveModes());
    mood.setRoute(engine::RoomRoute::Ring, true);
    mood.playMaterial(toBuffer(noise(2, RATE, 1)), "noise");
    std::vector<float> left(BLOCK), right(BLOCK);
    float* out[2] = {left.data(), right.data()};
    auto second = [&] {
        for (int i = 0; i < static_cast<int>(RATE) / BLOCK; ++i) {
            ctx->render(out, 2, nullptr, 0, BLOCK);
            ctx->dispatchEvents();
        }
    };
    second();  // past the engage ramp, every node sounding
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        second();
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // This thread's CPU seconds per second of audio, in per cent.
    state.counters["core_percent"] =
        100 * (threadCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RoomRealTimeFactor)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
