/*
 * Wraps a sink so each rendered block is scanned for its largest absolute sample, raising a shared
 * atomic peak that takePeak reads and zeroes.
 */
#include "player/metering_sink.h"

#include <cmath>

namespace tovu::app {
namespace {

// Audio thread: a compare-exchange loop, never a lock.
void raisePeak(std::atomic<float>& peak, float candidate) {
    float seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once the stored peak is at least the
    // candidate: with 0.4 stored, 0.7 stores 0.7 and 0.3 writes nothing.
    while (candidate > seen &&
           !peak.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

}  // namespace

MeteringSink::MeteringSink(std::unique_ptr<webaudio::AudioSink> inner) : inner_(std::move(inner)) {}

void MeteringSink::start(webaudio::RenderCallback render) {
    // The callback holds its own share of the atomic, so the peak stays valid for as long as the
    // inner sink keeps the callback.
    inner_->start([render = std::move(render), peak = peak_](float* const* out, int outChannels,
                                                             const float* const* in, int inChannels,
                                                             int frames) {
        render(out, outChannels, in, inChannels, frames);
        float loudest = 0.0f;
        for (int channel = 0; channel < outChannels; ++channel)
            for (int frame = 0; frame < frames; ++frame)
                loudest = std::fmax(loudest, std::fabs(out[channel][frame]));
        raisePeak(*peak, loudest);
    });
}

float MeteringSink::takePeak() {
    return peak_->exchange(0.0f, std::memory_order_relaxed);
}

}  // namespace tovu::app
