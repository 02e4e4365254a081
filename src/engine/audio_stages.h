#pragma once
// The stages of the signal path that sit on the audio service's heavier nodes: the chamber's
// convolver, the analyser the lenses and the amplitude follower read, the safety limiter and
// the true-peak ceiling behind it. Each holds its node and offers the few operations the engine
// uses.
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
#include "webaudio/true_peak_limiter_node.h"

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

// The last stage before the device. The safety limiter has no look-ahead, so a fast transient
// passes it past full scale and the device would clip it; this holds the true peak (4x
// oversampled) at −1 dBTP with a 2 ms look-ahead and a 150 ms release, and is a pure delay of
// latencyFrames() while the signal stays under that.
class CeilingStage {
  public:
    CeilingStage() = default;
    explicit CeilingStage(webaudio::BaseAudioContext& ctx) { node_ = ctx.createTruePeakLimiter(); }
    webaudio::AudioNode& input() { return *node_; }
    webaudio::AudioNode& output() { return *node_; }
    int latencyFrames() const { return node_->latencyFrames(); }
    // The deepest reduction of the last quantum, dB (0 untouched).
    float reduction() const { return node_->reduction(); }

  private:
    std::shared_ptr<webaudio::TruePeakLimiterNode> node_;
};

}  // namespace tovu::engine
