#pragma once
// A graph with every node type the engine uses, for the allocation and threading tests.
#include <cmath>
#include <memory>
#include <vector>

#include "webaudio/analyser_node.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/capture_node.h"
#include "webaudio/convolver_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/dynamics_compressor_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/line_input_node.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/true_peak_limiter_node.h"
#include "webaudio/wave_shaper_node.h"

namespace tovu::webaudio::test {

struct BusyGraph {
    std::vector<std::shared_ptr<OscillatorNode>> oscillators;
    std::vector<std::shared_ptr<GainNode>> gains;
    std::shared_ptr<StereoPannerNode> panner;
    std::shared_ptr<BiquadFilterNode> filter;
    std::shared_ptr<WaveShaperNode> shaper;
    std::shared_ptr<DelayNode> echo;
    std::shared_ptr<ConvolverNode> room;
    std::shared_ptr<AnalyserNode> analyser;
    std::shared_ptr<DynamicsCompressorNode> limiter;
    std::shared_ptr<GainNode> overdrive;
    std::shared_ptr<TruePeakLimiterNode> ceiling;
    std::shared_ptr<CaptureNode> tap;
    std::shared_ptr<GainNode> master;

    explicit BusyGraph(BaseAudioContext& ctx) {
        master = ctx.createGain();
        panner = ctx.createStereoPanner();
        filter = ctx.createBiquadFilter();
        shaper = ctx.createWaveShaper();
        echo = ctx.createDelay(2.0);
        room = ctx.createConvolver();
        analyser = ctx.createAnalyser();
        limiter = ctx.createDynamicsCompressor();
        // Drives the ceiling over its threshold all the time, so its gain computer runs.
        overdrive = ctx.createGain();
        overdrive->gain().setValue(4.0f);
        ceiling = ctx.createTruePeakLimiter();
        tap = ctx.createCapture(2, 1024);
        std::vector<float> curve(1024);
        for (size_t i = 0; i < curve.size(); ++i) {
            curve[i] = static_cast<float>(std::tanh(1.5 * (2.0 * i / 1023 - 1)) / std::tanh(1.5));
        }
        shaper->setCurve(curve);
        shaper->setOversample(OverSampleType::X4);
        auto impulse =
            ctx.createBuffer(2, static_cast<int64_t>(ctx.sampleRate() * 0.5), ctx.sampleRate());
        for (int c = 0; c < 2; ++c) {
            float* h = impulse->getChannelData(c);
            for (int64_t i = 0; i < impulse->length(); ++i)
                h[i] = std::exp(-i / 4000.0f) * ((i * 7919 + c) % 13 - 6) / 6.0f;
        }
        room->setBuffer(impulse);
        auto lfo = ctx.createOscillator();
        auto depth = ctx.createGain();
        lfo->frequency().setValue(0.27f);
        depth->gain().setValue(0.14f);
        lfo->connect(*depth);
        depth->connect(panner->pan());
        lfo->start();
        oscillators.push_back(lfo);
        gains.push_back(depth);
        for (int i = 0; i < 6; ++i) {
            auto osc = ctx.createOscillator();
            auto gain = ctx.createGain();
            osc->setType(i % 2 ? OscillatorType::Sawtooth : OscillatorType::Triangle);
            osc->frequency().setValue(110.0f * (i + 1));
            gain->gain().setValue(0.05f);
            osc->connect(*gain).connect(*panner);
            osc->start();
            oscillators.push_back(osc);
            gains.push_back(gain);
        }
        auto feedback = ctx.createGain();
        feedback->gain().setValue(0.38f);
        gains.push_back(feedback);
        panner->connect(*filter).connect(*shaper);
        shaper->connect(*echo).connect(*feedback).connect(*echo);
        shaper->connect(*room).connect(*master);
        echo->connect(*master);
        shaper->connect(*master);
        master->connect(*analyser).connect(*limiter).connect(*overdrive).connect(*ceiling);
        ceiling->connect(*tap).connect(ctx.destination());
        tap->setActive(true);
    }
};

}  // namespace tovu::webaudio::test
