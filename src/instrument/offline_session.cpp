/*
 * Builds a repeatable offline render of the instrument. The constructor sizes the offline context
 * from seconds times sample rate and gives the instrument a getter for that context, plus seeded
 * audio and lens options. It then sets the aperture, runs the caller's preparation, engages and
 * waits for pending loads, in that order. stepFrame renders audio up to the current video frame's
 * sample before stepping the loop. runUntil and finish repeat stepFrame; finish also renders the
 * tail and returns the context's result.
 */
#include "instrument/offline_session.h"

#include <cmath>

namespace tovu::instrument {
namespace {

int64_t lengthInFrames(const OfflineSessionOptions& options) {
    // Rounded up so a partial last frame is kept: 1.5 s at 44100 Hz gives 66150 frames. A
    // non-finite product, such as infinite seconds, becomes a length of 0.
    const double frames = std::ceil(options.seconds * options.sampleRate);
    return std::isfinite(frames) ? static_cast<int64_t>(frames) : 0;
}

engine::AudioEngineOptions seededAudio(const OfflineSessionOptions& options) {
    engine::AudioEngineOptions audio;
    audio.chambersDir = options.chambersDir;
    audio.bankDir = options.bankDir;
    audio.noiseSeed = OFFLINE_NOISE_SEED;
    return audio;
}

// Fixed seeds so a snapshot of one recipe shows the same arbor and the same grains.
lenses::LensOptions seededLenses(const OfflineSessionOptions& options) {
    lenses::LensOptions lenses;
    if (!options.assetsDir.empty()) lenses.assetsDir = options.assetsDir;
    lenses.neuralSeed = 137;
    lenses.neuralRandomSeed = 0x5EED01;
    lenses.cymaticsRandomSeed = 0x5EED02;
    return lenses;
}

}  // namespace

OfflineSession::OfflineSession(const OfflineSessionOptions& options, const Prepare& prepare)
    : options_(options),
      context_(OFFLINE_CHANNELS, lengthInFrames(options), options.sampleRate),
      instrument_(
          std::make_unique<Instrument>([this]() -> webaudio::BaseAudioContext& { return context_; },
                                       seededAudio(options), seededLenses(options))) {
    if (options.stream) context_.streamTo(options.stream);
    instrument_->aperture().resize(options.width, options.height, options.devicePixelRatio);
    if (prepare) prepare(*instrument_);
    // Engaging comes after `prepare`, so the recipe is applied while the instrument is still at
    // standby, as the header's Prepare contract states.
    if (options.engage && !instrument_->audio().engaged()) instrument_->toggleEngage();
    // Recorded rooms and layers decode on workers; waiting for them keeps the render repeatable.
    if (instrument_->audio().built()) instrument_->audio().finishLoads();
}

int64_t OfflineSession::audioFrameOf(std::uint64_t frame) const {
    // Video frame n maps to sample n × rate / 60, rounded to nearest: at 44100 Hz, frame 1 is
    // sample 735 and frame 60 is sample 44100.
    return static_cast<int64_t>(
        std::llround(static_cast<double>(frame) * options_.sampleRate / OFFLINE_FRAMES_PER_SECOND));
}

void OfflineSession::stepFrame() {
    context_.renderUntil(audioFrameOf(frame_));
    instrument_->loop().step(1.0 / OFFLINE_FRAMES_PER_SECOND, options_.drawLenses);
    ++frame_;
}

void OfflineSession::runUntil(double seconds) {
    // Capped at the last sample, so no frame whose audio time lies past the end of the buffer is
    // stepped.
    const double limit =
        std::min(seconds * options_.sampleRate, static_cast<double>(context_.length()) - 1);
    while (static_cast<double>(audioFrameOf(frame_)) <= limit) stepFrame();
}

std::shared_ptr<webaudio::AudioBuffer> OfflineSession::finish() {
    runUntil(static_cast<double>(context_.length()) / options_.sampleRate);
    context_.renderUntil(context_.length());
    return context_.result();
}

}  // namespace tovu::instrument
