#pragma once
// The three stages of the signal path that sit on the audio service's heavier nodes: the
// chamber's convolver, the analyser the lenses and the amplitude follower read, and the safety
// limiter. Each is an input and an output node with the few operations the engine uses, so
// the engine's graph code does not depend on how the service spells them.
//
// Thread contract: interface thread only.
#include <cstdint>
#include <memory>
#include <span>

#include "webaudio/audio_buffer.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/gain_node.h"

#if __has_include("webaudio/convolver_node.h")
#include "webaudio/convolver_node.h"
#define TOVU_HAS_CONVOLVER 1
#endif
#if __has_include("webaudio/analyser_node.h")
#include "webaudio/analyser_node.h"
#define TOVU_HAS_ANALYSER 1
#endif
#if __has_include("webaudio/dynamics_compressor_node.h")
#include "webaudio/dynamics_compressor_node.h"
#define TOVU_HAS_COMPRESSOR 1
#endif

namespace tovu::engine {

// The room: the standard's impulse normalisation stays on.
class ConvolverStage {
  public:
    ConvolverStage() = default;
    explicit ConvolverStage(webaudio::BaseAudioContext& ctx) {
#ifdef TOVU_HAS_CONVOLVER
        node_ = ctx.createConvolver();
#else
        // Until the service has a convolver the wet path is silent rather than dry.
        node_ = ctx.createGain();
        node_->gain().setValue(0);
#endif
    }
    webaudio::AudioNode& input() {
        return *node_;
    }
    webaudio::AudioNode& output() {
        return *node_;
    }
    // Swaps the room in without interrupting the signal.
    void setImpulse(const std::shared_ptr<webaudio::AudioBuffer>& impulse) {
#ifdef TOVU_HAS_CONVOLVER
        node_->setBuffer(impulse);
#else
        (void)impulse;
#endif
    }

  private:
#ifdef TOVU_HAS_CONVOLVER
    std::shared_ptr<webaudio::ConvolverNode> node_;
#else
    std::shared_ptr<webaudio::GainNode> node_;
#endif
};

class AnalyserStage {
  public:
    AnalyserStage() = default;
    AnalyserStage(webaudio::BaseAudioContext& ctx, int fftSize, double smoothing) {
#ifdef TOVU_HAS_ANALYSER
        node_ = ctx.createAnalyser();
        node_->setFftSize(fftSize);
        node_->setSmoothingTimeConstant(smoothing);
#else
        (void)fftSize;
        (void)smoothing;
        node_ = ctx.createGain();
#endif
    }
    webaudio::AudioNode& input() {
        return *node_;
    }
    webaudio::AudioNode& output() {
        return *node_;
    }
    void timeDomain(std::span<float> out) {
#ifdef TOVU_HAS_ANALYSER
        node_->getFloatTimeDomainData(out);
#else
        std::fill(out.begin(), out.end(), 0.0f);
#endif
    }
    void byteSpectrum(std::span<std::uint8_t> out) {
#ifdef TOVU_HAS_ANALYSER
        node_->getByteFrequencyData(out);
#else
        std::fill(out.begin(), out.end(), std::uint8_t{0});
#endif
    }

  private:
#ifdef TOVU_HAS_ANALYSER
    std::shared_ptr<webaudio::AnalyserNode> node_;
#else
    std::shared_ptr<webaudio::GainNode> node_;
#endif
};

// A fast, hard-kneed compressor used as a safety limiter: −6 dB threshold, 4 dB knee,
// ratio 16, 3 ms attack, 250 ms release.
class LimiterStage {
  public:
    LimiterStage() = default;
    explicit LimiterStage(webaudio::BaseAudioContext& ctx) {
#ifdef TOVU_HAS_COMPRESSOR
        node_ = ctx.createDynamicsCompressor();
        node_->threshold().setValue(-6);
        node_->knee().setValue(4);
        node_->ratio().setValue(16);
        node_->attack().setValue(0.003f);
        node_->release().setValue(0.25f);
#else
        node_ = ctx.createGain();
#endif
    }
    webaudio::AudioNode& input() {
        return *node_;
    }
    webaudio::AudioNode& output() {
        return *node_;
    }

  private:
#ifdef TOVU_HAS_COMPRESSOR
    std::shared_ptr<webaudio::DynamicsCompressorNode> node_;
#else
    std::shared_ptr<webaudio::GainNode> node_;
#endif
};

}  // namespace tovu::engine
