#pragma once
// The engine's private view of its own signal path: the node structs the graph builder, the
// setters and the room loader all reach into, and the few helpers they share. Included only by
// the engine's own source files; everything outside the engine goes through AudioEngine.
#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/audio_stages.h"
#include "engine/chamber.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/audio_param.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/periodic_wave.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/wave_shaper_node.h"

namespace tovu::engine {

namespace wa = tovu::webaudio;

namespace detail {

// The carrier's two ears; isochronic mode moves both into the left one.
inline constexpr double CARRIER_EAR_GAIN = 0.5;
inline constexpr double MIN_GATE_HZ = 0.5;

inline constexpr double SUITE_ACTIVE_LEVEL = 0.95;
// Engaging a suite ducks the bank to a pedal under the chords.
inline constexpr double PEDAL_DUCK = 0.3;
inline constexpr double BASS_LEVEL = 0.22;

inline constexpr double ECHO_MAX = 2.0;

inline constexpr int WAVEFORM_SIZE = 2048;
inline constexpr int SPECTRUM_SIZE = 1024;

inline bool finite(double v) {
    return std::isfinite(v);
}

inline double clampOr(double v, double lo, double hi, double fallback) {
    return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

inline float f32(double v) {
    return static_cast<float>(v);
}

// Dresses an oscillator in a named waveform; an unknown name sounds as a sine.
void dress(wa::OscillatorNode& osc, std::string_view wave, const wa::PeriodicWave* custom);

inline void approach(wa::AudioParam& param, double target, double t, double tau) {
    param.setTargetAtTime(f32(target), t, tau);
}

// For parameters moved every frame: a target given again at the same audio time replaces the
// earlier one, so a stalled clock cannot pile events up in the timeline.
inline void approachNow(wa::AudioParam& param, double target, double t, double tau) {
    param.cancelScheduledValues(t);
    param.setTargetAtTime(f32(target), t, tau);
}

}  // namespace detail

struct AudioEngine::Stack {
    bool carrier = false;
    std::shared_ptr<wa::GainNode> gain, makeup, unisonGain;
    std::shared_ptr<wa::StereoPannerNode> userPan;
    std::shared_ptr<wa::OscillatorNode> main;  // the left oscillator of the carrier
    std::shared_ptr<wa::OscillatorNode> unisonUp, unisonDown;
    // Non-carrier stacks.
    std::shared_ptr<wa::StereoPannerNode> drift;
    std::shared_ptr<wa::OscillatorNode> driftLfo;
    std::shared_ptr<wa::GainNode> driftDepth;
    // The carrier.
    std::shared_ptr<wa::OscillatorNode> right;
    std::shared_ptr<wa::GainNode> gL, gR;
    std::shared_ptr<wa::StereoPannerNode> pL, pR;
    std::shared_ptr<wa::GainNode> gate, depth;
    std::shared_ptr<wa::OscillatorNode> gateLfo;
    std::shared_ptr<wa::BiquadFilterNode> gateSmooth;

    template <typename F>
    void forEachVoiceOscillator(F&& f) {
        f(*main);
        if (right) f(*right);
        f(*unisonUp);
        f(*unisonDown);
    }
};

struct AudioEngine::Graph {
    wa::BaseAudioContext& ctx;
    std::shared_ptr<wa::PeriodicWave> harmonic, glass, vox, prophet, sculpt;

    std::array<Stack, BANK_SIZE> bank;
    std::array<Stack, SUITE_VOICES> suite;
    std::shared_ptr<wa::GainNode> bankGain, suiteGain, bassGain, figureGain, noiseGain, bedGain,
        inputGain, ambGain, synthBus, sourceBus, fieldGate, playGain, sum, shimmerGain, shimmerGate,
        breathGain, dryGain, chamberGain, echoFeedback, echoGain, liveBus, freezeBus, master,
        adaptiveGain, masterOut, ceremonyGain;
    std::shared_ptr<wa::OscillatorNode> bassOsc;
    std::shared_ptr<wa::AudioBufferSourceNode> noise;
    std::shared_ptr<wa::BiquadFilterNode> noiseFilter, filter, shimmerShelf, echoFilter;
    std::shared_ptr<wa::WaveShaperNode> shaper;

    std::array<std::shared_ptr<wa::OscillatorNode>, 4> shimmerOsc, tremoloLfo;
    std::array<std::shared_ptr<wa::GainNode>, 4> shimmerVoiceGain, tremoloDepth;
    std::array<std::shared_ptr<wa::StereoPannerNode>, 4> shimmerPan;

    std::shared_ptr<wa::DelayNode> preDelay, echoDelay;
    std::shared_ptr<wa::OscillatorNode> preDelayLfo, autopanLfo;
    std::shared_ptr<wa::GainNode> preDelayDepth, autopanDepth;
    std::shared_ptr<wa::StereoPannerNode> autopan;

    ConvolverStage convolver;
    AnalyserStage analyser;
    LimiterStage limiter;
    CeilingStage ceiling;

    std::vector<float> curve = std::vector<float>(SOFT_CLIP_POINTS);
    std::vector<float> waveform = std::vector<float>(detail::WAVEFORM_SIZE);
    std::vector<std::uint8_t> spectrum = std::vector<std::uint8_t>(detail::SPECTRUM_SIZE);

    explicit Graph(wa::BaseAudioContext& context) : ctx(context) {}

    std::shared_ptr<wa::GainNode> gainNode(double value) {
        auto g = ctx.createGain();
        g->gain().setValue(detail::f32(value));
        return g;
    }
    std::shared_ptr<wa::StereoPannerNode> panner(double pan) {
        auto p = ctx.createStereoPanner();
        p->pan().setValue(detail::f32(pan));
        return p;
    }
    std::shared_ptr<wa::OscillatorNode> sine(double hz) {
        auto o = ctx.createOscillator();
        // Pitch moves by glides of 0.05 s and longer: stepping them once per 128-frame quantum
        // (2.7 ms) is inaudible and spares a per-frame computation on ~40 oscillators.
        o->frequency().setAutomationRate(wa::AutomationRate::KRate);
        o->detune().setAutomationRate(wa::AutomationRate::KRate);
        o->frequency().setValue(detail::f32(hz));
        return o;
    }
    std::shared_ptr<wa::BiquadFilterNode> biquad(wa::BiquadFilterType type, double hz) {
        auto b = ctx.createBiquadFilter();
        b->setType(type);
        b->frequency().setValue(detail::f32(hz));
        return b;
    }
    // A sine LFO of `depth` added to `param`, started.
    std::pair<std::shared_ptr<wa::OscillatorNode>, std::shared_ptr<wa::GainNode>> lfo(
        double hz, double depth, wa::AudioParam& param) {
        auto o = sine(hz);
        auto d = gainNode(depth);
        o->connect(*d);
        d->connect(param);
        o->start();
        return {o, d};
    }
    std::shared_ptr<wa::PeriodicWave> engrave(std::span<const double> partials) {
        std::vector<float> real(partials.size() + 1, 0.0f);
        std::vector<float> imag(partials.size() + 1, 0.0f);
        for (std::size_t k = 0; k < partials.size(); ++k) imag[k + 1] = detail::f32(partials[k]);
        return ctx.createPeriodicWave(real, imag);
    }
    const wa::PeriodicWave* customWave(std::string_view name) const {
        if (name == "harmonic") return harmonic.get();
        if (name == "glass") return glass.get();
        if (name == "vox") return vox.get();
        if (name == "prophet") return prophet.get();
        if (name == "sculpt") return sculpt.get();
        return nullptr;
    }
    std::array<Stack*, BANK_SIZE + SUITE_VOICES> stacks() {
        return {&bank[0],  &bank[1],  &bank[2],  &suite[0],
                &suite[1], &suite[2], &suite[3], &suite[4]};
    }
};

struct AudioEngine::RoomLoad {
    std::string id;
    std::future<Impulse> impulse;
};

}  // namespace tovu::engine
