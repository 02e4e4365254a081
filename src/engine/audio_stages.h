#pragma once
// The three stages of the signal path that sit on the audio service's heavier nodes: the
// chamber's convolver, the analyser the lenses and the amplitude follower read, and the safety
// limiter. Each holds its node and offers the few operations the engine uses.
//
// Thread contract: interface thread only.
#include <cstdint>
#include <memory>
#include <span>

#include "webaudio/audio_buffer.h"
#include "webaudio/base_audio_context.h"

#include "webaudio/analyser_node.h"
#include "webaudio/convolver_node.h"
#include "webaudio/dynamics_compressor_node.h"

namespace tovu::engine {

// The room: the standard's impulse normalisation stays on.
class ConvolverStage {
  public:
    ConvolverStage() = default;
    explicit ConvolverStage(webaudio::BaseAudioContext& ctx) { node_ = ctx.createConvolver(); }
    webaudio::AudioNode& input() { return *node_; }
    webaudio::AudioNode& output() { return *node_; }
    // Swaps the room in without interrupting the signal.
    void setImpulse(const std::shared_ptr<webaudio::AudioBuffer>& impulse) {
        node_->setBuffer(impulse);
    }

  private:
    std::shared_ptr<webaudio::ConvolverNode> node_;
};

class AnalyserStage {
  public:
    AnalyserStage() = default;
    AnalyserStage(webaudio::BaseAudioContext& ctx, int fftSize, double smoothing) {
        node_ = ctx.createAnalyser();
        node_->setFftSize(fftSize);
        node_->setSmoothingTimeConstant(smoothing);
    }
    webaudio::AudioNode& input() { return *node_; }
    webaudio::AudioNode& output() { return *node_; }
    void timeDomain(std::span<float> out) { node_->getFloatTimeDomainData(out); }
    void byteSpectrum(std::span<std::uint8_t> out) { node_->getByteFrequencyData(out); }

  private:
    std::shared_ptr<webaudio::AnalyserNode> node_;
};

// A fast, hard-kneed compressor used as a safety limiter: −6 dB threshold, 4 dB knee,
// ratio 16, 3 ms attack, 250 ms release.
class LimiterStage {
  public:
    LimiterStage() = default;
    explicit LimiterStage(webaudio::BaseAudioContext& ctx) {
        node_ = ctx.createDynamicsCompressor();
        node_->threshold().setValue(-6);
        node_->knee().setValue(4);
        node_->ratio().setValue(16);
        node_->attack().setValue(0.003f);
        node_->release().setValue(0.25f);
    }
    webaudio::AudioNode& input() { return *node_; }
    webaudio::AudioNode& output() { return *node_; }

  private:
    std::shared_ptr<webaudio::DynamicsCompressorNode> node_;
};

}  // namespace tovu::engine
