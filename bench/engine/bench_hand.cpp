// The hand grammar's ingest: one observation of one or two hands, in a station that plays the
// engine every frame (NODES: the pose chord on the bank and the binaural relation), on an
// engine over an offline context. The sensing loop runs this 30 times a second beside the
// detector, so it must stay far below a millisecond.
#include <benchmark/benchmark.h>

#include <cmath>

#include "../../tests/engine/hand_fixtures.h"
#include "engine/audio_engine.h"
#include "engine/hand/hand_protocol.h"
#include "webaudio/offline_audio_context.h"

namespace {

namespace eh = tovu::engine::hand;
namespace fx = tovu::engine::hand::testing;

void ingest(benchmark::State& bench, int handCount, int station) {
    tovu::webaudio::OfflineAudioContext ctx(2, 128, 48000);
    tovu::engine::AudioEngine engine(ctx);
    eh::AudioEngineSound sound(engine);
    eh::HandProtocol protocol;
    protocol.bind(&sound);
    protocol.enterStation(station, "DIRECT");
    // A second of frames, replayed: the hands sway so every signal moves.
    std::vector<std::vector<eh::HandLandmarks>> frames;
    for (int i = 0; i < 30; ++i) {
        const double s = 0.05 * std::sin(i * 0.2);
        frames.push_back(handCount == 1
                             ? fx::hands({fx::three(0.5 + s, 0.5)})
                             : fx::hands({fx::openHand(0.3 + s, 0.5), fx::three(0.7 - s, 0.5)}));
    }
    double ms = 0;
    std::size_t i = 0;
    for (auto _ : bench) {
        ms += 1000.0 / 30;
        protocol.ingest(frames[i], ms);
        i = (i + 1) % frames.size();
    }
}

}  // namespace

BENCHMARK_CAPTURE(ingest, one_hand_nodes, 1, eh::NODES_STATION)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ingest, two_hands_nodes, 2, eh::NODES_STATION)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ingest, one_hand_spectrum, 1, eh::SPECTRUM_STATION)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ingest, two_hands_space, 2, eh::SPACE_STATION)->Unit(benchmark::kMicrosecond);
