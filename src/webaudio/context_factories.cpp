// The node factories of BaseAudioContext, kept apart so the context's core does not depend on
// every node type.
#include <cmath>

#include "webaudio/analyser_node.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/capture_node.h"
#include "webaudio/constant_source_node.h"
#include "webaudio/convolver_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/dynamics_compressor_node.h"
#include "webaudio/errors.h"
#include "webaudio/gain_node.h"
#include "webaudio/line_input_node.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/periodic_wave.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/true_peak_limiter_node.h"
#include "webaudio/wave_shaper_node.h"

namespace tovu::webaudio {

std::shared_ptr<GainNode> BaseAudioContext::createGain() {
    return make<GainNode>();
}

std::shared_ptr<OscillatorNode> BaseAudioContext::createOscillator() {
    return make<OscillatorNode>();
}

std::shared_ptr<ConstantSourceNode> BaseAudioContext::createConstantSource() {
    return make<ConstantSourceNode>();
}

std::shared_ptr<BiquadFilterNode> BaseAudioContext::createBiquadFilter() {
    return make<BiquadFilterNode>();
}

std::shared_ptr<WaveShaperNode> BaseAudioContext::createWaveShaper() {
    return make<WaveShaperNode>();
}

std::shared_ptr<DelayNode> BaseAudioContext::createDelay(double maxDelayTime) {
    if (!(maxDelayTime > 0 && maxDelayTime < 180)) {
        throw NotSupportedError("createDelay: maxDelayTime must be above 0 and below 180 s");
    }
    return make<DelayNode>(maxDelayTime);
}

std::shared_ptr<StereoPannerNode> BaseAudioContext::createStereoPanner() {
    return make<StereoPannerNode>();
}

std::shared_ptr<AudioBufferSourceNode> BaseAudioContext::createBufferSource() {
    return make<AudioBufferSourceNode>();
}

std::shared_ptr<LineInputNode> BaseAudioContext::createLineInput() {
    return make<LineInputNode>();
}

std::shared_ptr<CaptureNode> BaseAudioContext::createCapture(int channels, int blockFrames) {
    return make<CaptureNode>(channels, blockFrames);
}

std::shared_ptr<ConvolverNode> BaseAudioContext::createConvolver() {
    return make<ConvolverNode>();
}

std::shared_ptr<AnalyserNode> BaseAudioContext::createAnalyser() {
    return make<AnalyserNode>();
}

std::shared_ptr<DynamicsCompressorNode> BaseAudioContext::createDynamicsCompressor() {
    return make<DynamicsCompressorNode>();
}

std::shared_ptr<TruePeakLimiterNode> BaseAudioContext::createTruePeakLimiter() {
    return make<TruePeakLimiterNode>(dsp::TruePeakLimiterSettings{});
}

std::shared_ptr<TruePeakLimiterNode> BaseAudioContext::createTruePeakLimiter(
    const dsp::TruePeakLimiterSettings& settings) {
    return make<TruePeakLimiterNode>(settings);
}

std::shared_ptr<AudioBuffer> BaseAudioContext::createBuffer(int numberOfChannels, int64_t length,
                                                            float sampleRate) {
    return std::make_shared<AudioBuffer>(numberOfChannels, length, sampleRate);
}

std::shared_ptr<PeriodicWave> BaseAudioContext::createPeriodicWave(std::span<const float> real,
                                                                   std::span<const float> imag,
                                                                   bool disableNormalization) {
    if (real.size() != imag.size()) {
        throw IndexSizeError("createPeriodicWave: real and imag differ in length");
    }
    if (real.size() < 2) throw IndexSizeError("createPeriodicWave: at least 2 terms are needed");
    return std::make_shared<PeriodicWave>(
        buildWaveTables(real, imag, !disableNormalization, sampleRate_));
}

std::shared_ptr<const WaveTables> BaseAudioContext::builtInWave(int type) {
    auto& cached = builtInWaves_[type];
    if (!cached) cached = buildBuiltInWave(static_cast<OscillatorType>(type), sampleRate_);
    return cached;
}

}  // namespace tovu::webaudio
