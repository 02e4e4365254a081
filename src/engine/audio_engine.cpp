#include "engine/audio_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <stdexcept>

#include "core/hash.h"
#include "engine/chamber.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/audio_context.h"
#include "webaudio/audio_destination_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/decode.h"
#include "webaudio/delay_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/periodic_wave.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/wave_shaper_node.h"

#include "engine/audio_stages.h"

namespace tovu::engine {
namespace wa = tovu::webaudio;

namespace {

// Each non-carrier stack drifts slowly in the stereo field; seeds spread the rates so the
// suite voices never move in step (0.27, 0.307, … 0.418 Hz).
constexpr double DRIFT_RATE = 0.27;
constexpr double DRIFT_RATE_STEP = 0.037;
constexpr double DRIFT_DEPTH = 0.14;
constexpr double UNISON_GAIN = 0.35;
constexpr double CARRIER_EAR_GAIN = 0.5;
// The isochronic gate's square is rounded by a 120 Hz lowpass so its edges do not click.
constexpr double GATE_SMOOTH_HZ = 120;
constexpr double GATE_IDLE_HZ = 10;
constexpr double MIN_GATE_HZ = 0.5;

constexpr double SUITE_ACTIVE_LEVEL = 0.95;
// Engaging a suite ducks the bank to a pedal under the chords.
constexpr double PEDAL_DUCK = 0.3;
constexpr double BASS_LEVEL = 0.22;
constexpr double SUITE_BUILD_HZ = 220;
constexpr double BASS_BUILD_HZ = 68;

constexpr double NOISE_SECONDS = 2;
constexpr double NOISE_BAND_HZ = 750;
constexpr double NOISE_Q = 0.7;

constexpr std::array<double, 4> SHIMMER_PANS{-1, -1.0 / 3, 1.0 / 3, 1};
constexpr double SHIMMER_VOICE_GAIN = 0.24;
constexpr double SHIMMER_TREMOLO_RATE = 0.07;
constexpr double SHIMMER_TREMOLO_STEP = 0.043;
constexpr double SHIMMER_TREMOLO_DEPTH = 0.18;
constexpr double SHIMMER_SHELF_HZ = 6000;
constexpr double SHIMMER_SHELF_DB = -6;

constexpr double PRE_DELAY = 0.022;
constexpr double PRE_DELAY_MAX = 0.2;
constexpr double PRE_DELAY_SWEEP_HZ = 0.15;
constexpr double PRE_DELAY_SWEEP = 0.006;
constexpr double AUTOPAN_HZ = 0.05;
constexpr double AUTOPAN_DEPTH = 0.35;
constexpr double ECHO_MAX = 2.0;
constexpr double ECHO_FEEDBACK = 0.38;
constexpr double ECHO_DARKEN_HZ = 2800;

constexpr double BREATH_GAIN_FLOOR = 0.79;  // about −2 dB at full exhale
constexpr double BREATH_GAIN_SPAN = 0.47;   // about +2 dB at full inhale
constexpr double NOISE_FLOOR = 0.002;
constexpr double NOISE_SPAN = 0.012;

constexpr int WAVEFORM_SIZE = 2048;
constexpr int SPECTRUM_SIZE = 1024;
constexpr double ANALYSER_SMOOTHING = 0.85;

constexpr std::array<const char*, 3> BANK_IDS{"A", "B", "C"};

bool finite(double v) {
    return std::isfinite(v);
}

double clampOr(double v, double lo, double hi, double fallback) {
    return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

float f32(double v) {
    return static_cast<float>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vocabulary

std::string_view beatModeName(BeatMode mode) {
    switch (mode) {
        case BeatMode::Binaural:
            return "binaural";
        case BeatMode::Monaural:
            return "monaural";
        case BeatMode::Isochronic:
            return "isochronic";
    }
    return "binaural";
}

std::optional<BeatMode> parseBeatMode(std::string_view name) {
    for (BeatMode m : {BeatMode::Binaural, BeatMode::Monaural, BeatMode::Isochronic}) {
        if (beatModeName(m) == name) return m;
    }
    return std::nullopt;
}

std::string_view playModeName(PlayMode mode) {
    switch (mode) {
        case PlayMode::Solo:
            return "solo";
        case PlayMode::Field:
            return "field";
        case PlayMode::Chords:
            return "chords";
    }
    return "field";
}

PlayMode parsePlayMode(std::string_view name) {
    for (PlayMode m : {PlayMode::Solo, PlayMode::Field, PlayMode::Chords}) {
        if (playModeName(m) == name) return m;
    }
    throw std::invalid_argument("unknown play mode: " + std::string(name));
}

Stem parseStem(std::string_view name) {
    if (name == "pedal") return Stem::Pedal;
    if (name == "field") return Stem::Field;
    if (name == "bass") return Stem::Bass;
    if (name == "figure") return Stem::Figure;
    if (name == "air") return Stem::Air;
    throw std::invalid_argument("unknown stem: " + std::string(name));
}

const std::array<BankVoice, BANK_SIZE>& defaultBank() {
    static const std::array<BankVoice, BANK_SIZE> BANK{{
        {"A", true, 136.10, "sine", 0.50, 0},
        {"B", true, 204.15, "sine", 0.22, 0},
        {"C", false, 272.20, "sine", 0.14, 0},
    }};
    return BANK;
}

std::string CoherenceReading::ratioText() const {
    return std::to_string(p) + ":" + std::to_string(q);
}

// ---------------------------------------------------------------------------------------------
// The graph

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

    std::vector<float> curve = std::vector<float>(SOFT_CLIP_POINTS);
    std::vector<float> waveform = std::vector<float>(WAVEFORM_SIZE);
    std::vector<std::uint8_t> spectrum = std::vector<std::uint8_t>(SPECTRUM_SIZE);

    explicit Graph(wa::BaseAudioContext& context) : ctx(context) {}

    std::shared_ptr<wa::GainNode> gainNode(double value) {
        auto g = ctx.createGain();
        g->gain().setValue(f32(value));
        return g;
    }
    std::shared_ptr<wa::StereoPannerNode> panner(double pan) {
        auto p = ctx.createStereoPanner();
        p->pan().setValue(f32(pan));
        return p;
    }
    std::shared_ptr<wa::OscillatorNode> sine(double hz) {
        auto o = ctx.createOscillator();
        // Pitch moves by glides of 0.05 s and longer: stepping them once per 128-frame quantum
        // (2.7 ms) is inaudible and spares a per-frame computation on ~40 oscillators.
        o->frequency().setAutomationRate(wa::AutomationRate::KRate);
        o->detune().setAutomationRate(wa::AutomationRate::KRate);
        o->frequency().setValue(f32(hz));
        return o;
    }
    std::shared_ptr<wa::BiquadFilterNode> biquad(wa::BiquadFilterType type, double hz) {
        auto b = ctx.createBiquadFilter();
        b->setType(type);
        b->frequency().setValue(f32(hz));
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
        for (std::size_t k = 0; k < partials.size(); ++k) imag[k + 1] = f32(partials[k]);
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

namespace {

// Dresses an oscillator in a named waveform; an unknown name sounds as a sine.
void dress(wa::OscillatorNode& osc, std::string_view wave, const wa::PeriodicWave* custom) {
    const WaveInfo* info = findWave(wave);
    if (!info) {
        osc.setType(wa::OscillatorType::Sine);
        return;
    }
    switch (info->kind) {
        case WaveKind::Sine:
            osc.setType(wa::OscillatorType::Sine);
            break;
        case WaveKind::Triangle:
            osc.setType(wa::OscillatorType::Triangle);
            break;
        case WaveKind::Sawtooth:
            osc.setType(wa::OscillatorType::Sawtooth);
            break;
        case WaveKind::Square:
            osc.setType(wa::OscillatorType::Square);
            break;
        case WaveKind::Custom:
            if (custom) {
                osc.setPeriodicWave(*custom);
            } else {
                osc.setType(wa::OscillatorType::Sine);
            }
            break;
    }
}

void approach(wa::AudioParam& param, double target, double t, double tau) {
    param.setTargetAtTime(f32(target), t, tau);
}

// For parameters moved every frame: a target given again at the same audio time replaces the
// earlier one, so a stalled clock cannot pile events up in the timeline.
void approachNow(wa::AudioParam& param, double target, double t, double tau) {
    param.cancelScheduledValues(t);
    param.setTargetAtTime(f32(target), t, tau);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and build

AudioEngine::AudioEngine(ContextProvider provider, AudioEngineOptions options)
    : provider_(std::move(provider)),
      options_(std::move(options)),
      voices_(defaultBank()),
      sculpt_(DEFAULT_SCULPT_SPECTRUM.begin(), DEFAULT_SCULPT_SPECTRUM.end()),
      rooms_(std::make_shared<RoomLibrary>(options_.chambersDir)) {
    roomLoads_.reserve(8);
}

AudioEngine::AudioEngine(webaudio::BaseAudioContext& context, AudioEngineOptions options)
    : AudioEngine([&context]() -> webaudio::BaseAudioContext& { return context; },
                  std::move(options)) {}

AudioEngine::~AudioEngine() = default;

double AudioEngine::now() const {
    return context_->currentTime();
}

void AudioEngine::build() {
    if (graph_) return;
    wa::BaseAudioContext& ctx = provider_();
    context_ = &ctx;
    try {
        buildGraph();
    } catch (...) {
        graph_.reset();
        context_ = nullptr;
        throw;
    }
    honourStoredChoices();
}

void AudioEngine::buildStack(Stack& s, bool carrier, double freq, std::string_view wave,
                             double level, double pan, double driftSeed, wa::AudioNode& bus) {
    Graph& g = *graph_;
    const wa::PeriodicWave* custom = g.customWave(wave);
    s.carrier = carrier;
    s.gain = g.gainNode(level);
    s.makeup = g.gainNode(waveMakeup(wave));
    s.userPan = g.panner(pan);
    s.gain->connect(*s.makeup);
    if (carrier) {
        s.gate = g.gainNode(1);
        s.makeup->connect(*s.gate);
        s.gate->connect(*s.userPan);
        s.gateLfo = g.sine(beat_ > 0 ? std::max(MIN_GATE_HZ, beat_) : GATE_IDLE_HZ);
        s.gateLfo->setType(wa::OscillatorType::Square);
        s.gateSmooth = g.biquad(wa::BiquadFilterType::Lowpass, GATE_SMOOTH_HZ);
        s.depth = g.gainNode(0);
        s.gateLfo->connect(*s.gateSmooth);
        s.gateSmooth->connect(*s.depth);
        s.depth->connect(s.gate->gain());
        s.gateLfo->start();

        s.main = g.sine(freq);
        s.right = g.sine(freq + beatOffset());
        s.gL = g.gainNode(CARRIER_EAR_GAIN);
        s.gR = g.gainNode(CARRIER_EAR_GAIN);
        s.pL = g.panner(-1);
        s.pR = g.panner(1);
        s.main->connect(*s.gL);
        s.gL->connect(*s.pL);
        s.pL->connect(*s.gain);
        s.right->connect(*s.gR);
        s.gR->connect(*s.pR);
        s.pR->connect(*s.gain);
    } else {
        s.makeup->connect(*s.userPan);
        s.main = g.sine(freq);
        s.drift = g.panner(0);
        s.main->connect(*s.drift);
        s.drift->connect(*s.gain);
        auto [lfoOsc, lfoDepth] =
            g.lfo(DRIFT_RATE + DRIFT_RATE_STEP * driftSeed, DRIFT_DEPTH, s.drift->pan());
        s.driftLfo = lfoOsc;
        s.driftDepth = lfoDepth;
    }
    s.unisonUp = g.sine(freq);
    s.unisonDown = g.sine(freq);
    s.unisonUp->detune().setValue(f32(detune_));
    s.unisonDown->detune().setValue(f32(-detune_));
    s.unisonGain = g.gainNode(UNISON_GAIN);
    s.unisonUp->connect(*s.unisonGain);
    s.unisonDown->connect(*s.unisonGain);
    s.unisonGain->connect(*s.gain);
    s.userPan->connect(bus);
    s.forEachVoiceOscillator([&](wa::OscillatorNode& osc) {
        dress(osc, wave, custom);
        osc.start();
    });
}

void AudioEngine::buildGraph() {
    wa::BaseAudioContext& ctx = *context_;
    graph_ = std::make_unique<Graph>(ctx);
    Graph& g = *graph_;
    const double rate = ctx.sampleRate();

    g.harmonic = g.engrave(customWavePartials("harmonic"));
    g.glass = g.engrave(customWavePartials("glass"));
    g.vox = g.engrave(customWavePartials("vox"));
    g.prophet = g.engrave(customWavePartials("prophet"));
    g.sculpt = g.engrave(sculpt_);

    // The output end first, so every source has somewhere to go.
    g.limiter = LimiterStage(ctx);
    g.limiter.output().connect(ctx.destination());
    g.masterOut = g.gainNode(masterLevel_);
    g.masterOut->connect(g.limiter.input());
    g.ceremonyGain = g.gainNode(1);
    g.ceremonyGain->connect(g.limiter.input());
    g.adaptiveGain = g.gainNode(1);
    g.adaptiveGain->connect(*g.masterOut);
    g.analyser = AnalyserStage(ctx, WAVEFORM_SIZE, ANALYSER_SMOOTHING);
    g.analyser.output().connect(*g.adaptiveGain);
    g.master = g.gainNode(0);
    g.master->connect(g.analyser.input());
    g.liveBus = g.gainNode(1);
    g.liveBus->connect(*g.master);
    g.freezeBus = g.gainNode(1);
    g.freezeBus->connect(*g.master);

    // Dry, chamber and echo paths from the breath gain.
    const ChamberGains room = chamberGains(chamber_);
    g.breathGain = g.gainNode(1);
    g.dryGain = g.gainNode(room.dry);
    g.breathGain->connect(*g.dryGain);
    g.dryGain->connect(*g.liveBus);

    g.preDelay = ctx.createDelay(PRE_DELAY_MAX);
    g.preDelay->delayTime().setValue(f32(PRE_DELAY));
    std::tie(g.preDelayLfo, g.preDelayDepth) =
        g.lfo(PRE_DELAY_SWEEP_HZ, PRE_DELAY_SWEEP, g.preDelay->delayTime());
    g.convolver = ConvolverStage(ctx);
    g.autopan = g.panner(0);
    std::tie(g.autopanLfo, g.autopanDepth) = g.lfo(AUTOPAN_HZ, AUTOPAN_DEPTH, g.autopan->pan());
    g.chamberGain = g.gainNode(room.wet);
    g.breathGain->connect(*g.preDelay);
    g.preDelay->connect(g.convolver.input());
    g.convolver.output().connect(*g.autopan);
    g.autopan->connect(*g.chamberGain);
    g.chamberGain->connect(*g.liveBus);
    installImpulse(buildImpulse(rate).impulse, "synth");

    g.echoDelay = ctx.createDelay(ECHO_MAX);
    g.echoDelay->delayTime().setValue(f32(std::clamp(echoTime_, 0.0, ECHO_MAX)));
    g.echoFilter = g.biquad(wa::BiquadFilterType::Lowpass, ECHO_DARKEN_HZ);
    g.echoFeedback = g.gainNode(ECHO_FEEDBACK);
    g.echoGain = g.gainNode(echo_);
    g.breathGain->connect(*g.echoDelay);
    g.echoDelay->connect(*g.echoFilter);
    g.echoFilter->connect(*g.echoFeedback);
    g.echoFeedback->connect(*g.echoDelay);
    g.echoFilter->connect(*g.echoGain);
    g.echoGain->connect(*g.liveBus);

    // The tone chain: aperture, shaper, breath gain.
    g.shaper = ctx.createWaveShaper();
    g.shaper->setOversample(wa::OverSampleType::X4);
    setShaperCurve(drive_);
    g.shaper->connect(*g.breathGain);
    g.filter = g.biquad(wa::BiquadFilterType::Lowpass, cutoff_);
    g.filter->Q().setValue(f32(resonance_));
    g.filter->connect(*g.shaper);
    g.sum = g.gainNode(1);
    g.sum->connect(*g.filter);
    g.fieldGate = g.gainNode(0);
    g.fieldGate->connect(*g.sum);
    g.playGain = g.gainNode(0);
    g.playGain->connect(*g.sum);
    g.synthBus = g.gainNode(1);
    g.synthBus->connect(*g.fieldGate);
    g.sourceBus = g.gainNode(1);
    g.sourceBus->connect(*g.fieldGate);
    g.bedGain = g.gainNode(0);
    g.bedGain->connect(*g.sourceBus);
    g.inputGain = g.gainNode(0);
    g.inputGain->connect(*g.sourceBus);
    g.ambGain = g.gainNode(1);
    g.ambGain->connect(*g.sourceBus);

    // Shimmer: high harmonics of the carrier, entering after the aperture and the shaper.
    g.shimmerGate = g.gainNode(playMode_ == PlayMode::Field ? 1 : 0);
    g.shimmerGate->connect(*g.breathGain);
    g.shimmerShelf = g.biquad(wa::BiquadFilterType::Highshelf, SHIMMER_SHELF_HZ);
    g.shimmerShelf->gain().setValue(f32(SHIMMER_SHELF_DB));
    g.shimmerShelf->connect(*g.shimmerGate);
    g.shimmerGain = g.gainNode(0);
    g.shimmerGain->connect(*g.shimmerShelf);
    const auto shimmerFreqs = shimmerHz(voices_[0].freq);
    for (std::size_t i = 0; i < 4; ++i) {
        g.shimmerOsc[i] = g.sine(shimmerFreqs[i]);
        g.shimmerVoiceGain[i] = g.gainNode(SHIMMER_VOICE_GAIN);
        g.shimmerPan[i] = g.panner(SHIMMER_PANS[i]);
        g.shimmerOsc[i]->connect(*g.shimmerVoiceGain[i]);
        g.shimmerVoiceGain[i]->connect(*g.shimmerPan[i]);
        g.shimmerPan[i]->connect(*g.shimmerGain);
        std::tie(g.tremoloLfo[i], g.tremoloDepth[i]) =
            g.lfo(SHIMMER_TREMOLO_RATE + SHIMMER_TREMOLO_STEP * static_cast<double>(i),
                  SHIMMER_TREMOLO_DEPTH, g.shimmerVoiceGain[i]->gain());
        g.shimmerOsc[i]->start();
    }

    // Sources into the synth bus.
    g.bankGain = g.gainNode(stems_.pedal);
    g.bankGain->connect(*g.synthBus);
    for (std::size_t i = 0; i < BANK_SIZE; ++i) {
        const BankVoice& v = voices_[i];
        buildStack(g.bank[i], i == 0, v.freq, v.wave, v.on ? v.level : 0, v.pan, 0, *g.bankGain);
    }
    g.suiteGain = g.gainNode(0);
    g.suiteGain->connect(*g.synthBus);
    const auto pans = suitePans(suiteSpread_);
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        buildStack(g.suite[i], false, SUITE_BUILD_HZ, suiteWave_, 0, pans[i],
                   static_cast<double>(i), *g.suiteGain);
    }
    g.bassOsc = g.sine(bassHeld_ ? bassFreq_ : BASS_BUILD_HZ);
    g.bassGain = g.gainNode(0);
    g.bassOsc->connect(*g.bassGain);
    g.bassGain->connect(*g.synthBus);
    g.bassOsc->start();
    g.figureGain = g.gainNode(1);
    g.figureGain->connect(*g.synthBus);

    auto noiseBuffer = ctx.createBuffer(1, static_cast<int64_t>(NOISE_SECONDS * rate), f32(rate));
    core::Mulberry32 rng(options_.noiseSeed ? *options_.noiseSeed : std::random_device{}());
    float* noise = noiseBuffer->getChannelData(0);
    for (int64_t i = 0; i < noiseBuffer->length(); ++i) noise[i] = f32(rng.next() * 2 - 1);
    g.noise = ctx.createBufferSource();
    g.noise->setBuffer(noiseBuffer);
    g.noise->setLoop(true);
    g.noiseFilter = g.biquad(wa::BiquadFilterType::Bandpass, NOISE_BAND_HZ);
    g.noiseFilter->Q().setValue(f32(NOISE_Q));
    g.noiseGain = g.gainNode(0);
    g.noise->connect(*g.noiseFilter);
    g.noiseFilter->connect(*g.noiseGain);
    g.noiseGain->connect(*g.synthBus);
    g.noise->start();

    // The gates are set directly at build, not approached.
    const double fieldBalance = balance_ < 0 ? 1 + balance_ : 1;
    const double playedBalance = balance_ > 0 ? 1 - balance_ : 1;
    // The shimmer gate follows the field balance from the start, so a field built at balance −1
    // is silent, shimmer included.
    g.fieldGate->gain().setValue(f32(playMode_ == PlayMode::Field ? fieldBalance : 0));
    g.shimmerGate->gain().setValue(f32(playMode_ == PlayMode::Field ? fieldBalance : 0));
    g.playGain->gain().setValue(f32(playLevel_ * playedBalance));
}

void AudioEngine::honourStoredChoices() {
    if (chamberIR_ != "synth") startRoomLoad(chamberIR_);
    if (shimmer_ != 0) setShimmer(shimmer_);
    if (adaptiveGain_ != 1) setAdaptiveGain(adaptiveGain_);
    if (beatMode_ != BeatMode::Binaural) applyBeatMode();
    if (suiteActive_) applySuiteActive();
    if (chordPending_) {
        chordPending_ = false;
        voiceChord({}, suiteFreqs(), PENDING_CHORD_GLIDE, false);
    }
    if (beat_ != 0) applyBeat();
    if (breathGiven_) setBreath(breath_);
}

// ---------------------------------------------------------------------------------------------
// Master

void AudioEngine::engage(double ramp) {
    build();
    if (auto* rt = dynamic_cast<wa::AudioContext*>(context_)) {
        if (rt->state() == wa::AudioContextState::Suspended) rt->resume();
    }
    engaged_ = true;
    const double t = now();
    wa::AudioParam& gain = graph_->master->gain();
    gain.cancelScheduledValues(t);
    approach(gain, ENGAGE_LEVEL, t, finite(ramp) && ramp >= 0 ? ramp : DEFAULT_MASTER_RAMP);
}

void AudioEngine::standby(double ramp) {
    engaged_ = false;
    if (!graph_) return;
    const double t = now();
    wa::AudioParam& gain = graph_->master->gain();
    gain.cancelScheduledValues(t);
    approach(gain, 0, t, finite(ramp) && ramp >= 0 ? ramp : DEFAULT_MASTER_RAMP);
}

void AudioEngine::bell(double freq, double delay, double level) {
    if (!graph_ || !finite(freq) || freq <= 0 || !finite(level)) return;
    Graph& g = *graph_;
    const double start = now() + (finite(delay) ? std::max(0.0, delay) : 0);
    auto env = g.gainNode(0);
    env->gain().setValueAtTime(0, start);
    env->gain().linearRampToValueAtTime(f32(std::max(0.0, level)), start + 0.02);
    env->gain().exponentialRampToValueAtTime(0.0001f, start + 1.6);
    env->connect(*g.ceremonyGain);
    constexpr std::array<std::pair<double, double>, 3> PARTIALS{{{1, 1}, {2.01, 0.3}, {3.0, 0.12}}};
    for (const auto& [ratio, gain] : PARTIALS) {
        auto osc = g.sine(freq * ratio);
        auto partial = g.gainNode(gain);
        osc->connect(*partial);
        partial->connect(*env);
        osc->start(start);
        osc->stop(start + 1.8);
    }
}

// ---------------------------------------------------------------------------------------------
// The frame loop

void AudioEngine::update() {
    if (!roomLoads_.empty()) pollRoomLoads(false);
    if (!graph_) {
        amp_ += (0 - amp_) * 0.05;
        return;
    }
    Graph& g = *graph_;
    g.analyser.timeDomain(g.waveform);
    double sum = 0;
    for (std::size_t i = 0; i < g.waveform.size(); i += 4) {
        sum += static_cast<double>(g.waveform[i]) * g.waveform[i];
    }
    const double rms = std::sqrt(sum / static_cast<double>(g.waveform.size() / 4));
    const double target = std::min(1.0, 1.8 * rms);
    amp_ += (target - amp_) * 0.08;
}

void AudioEngine::setBreath(double value01) {
    if (std::isnan(value01)) return;
    breath_ = std::clamp(value01, 0.0, 1.0);
    breathGiven_ = true;
    if (!graph_) return;
    Graph& g = *graph_;
    const double t = now();
    approachNow(g.breathGain->gain(), BREATH_GAIN_FLOOR + BREATH_GAIN_SPAN * breath_, t, 0.2);
    approachNow(g.noiseGain->gain(), (NOISE_FLOOR + NOISE_SPAN * breath_) * stems_.air, t, 0.3);
    applyAperture();
}

std::span<const float> AudioEngine::getWaveform() {
    if (!graph_) return {};
    graph_->analyser.timeDomain(graph_->waveform);
    return graph_->waveform;
}

std::span<const std::uint8_t> AudioEngine::getSpectrum() {
    if (!graph_) return {};
    graph_->analyser.byteSpectrum(graph_->spectrum);
    return graph_->spectrum;
}

std::span<const VisualVoice> AudioEngine::visualVoices() {
    std::size_t n = 0;
    const double duck = suiteActive_ ? PEDAL_DUCK : 1;
    for (const BankVoice& v : voices_) {
        if (v.on) visual_[n++] = {true, v.freq, v.wave, v.level * duck};
    }
    for (std::size_t i = 0; i < suiteCount_; ++i) {
        visual_[n++] = {true, suiteFreqs_[i], suiteWave_, SUITE_LEVELS[i] * 2};
    }
    return {visual_.data(), n};
}

std::optional<ChainReading> AudioEngine::chainReading() const {
    if (!graph_) return std::nullopt;
    Graph& g = *graph_;
    ChainReading r;
    r.lowpassHz = g.filter->frequency().value();
    r.lowpassQ = g.filter->Q().value();
    r.sum = g.sum->gain().value();
    r.breathGain = g.breathGain->gain().value();
    r.dry = g.dryGain->gain().value();
    r.wet = g.chamberGain->gain().value();
    r.echo = g.echoGain->gain().value();
    r.shimmer = g.shimmerGain->gain().value();
    r.master = g.master->gain().value();
    r.masterOut = g.masterOut->gain().value();
    r.adaptiveGain = g.adaptiveGain->gain().value();
    return r;
}

std::optional<CoherenceReading> AudioEngine::coherence() const {
    const BankVoice* active[2] = {nullptr, nullptr};
    std::size_t n = 0;
    for (const BankVoice& v : voices_) {
        if (v.on && n < 2) active[n++] = &v;
    }
    if (n < 2) return std::nullopt;
    const double lo = std::min(active[0]->freq, active[1]->freq);
    const double hi = std::max(active[0]->freq, active[1]->freq);
    if (!(lo > 0)) return std::nullopt;
    const double r = hi / lo;
    CoherenceReading best;
    double bestErr = INFINITY;
    for (int q = 1; q <= 8; ++q) {
        const double p = core::roundHalfUp(r * q);
        if (p < 1 || p > 16) continue;
        const double err = std::abs(r - p / q) / r;
        if (err < bestErr) {
            bestErr = err;
            best.p = static_cast<int>(p);
            best.q = q;
        }
    }
    if (!std::isfinite(bestErr)) return std::nullopt;
    best.coherence = std::max(0.0, 1 - 40 * bestErr);
    return best;
}

// ---------------------------------------------------------------------------------------------
// The bank

double AudioEngine::beatOffset() const {
    return beatMode_ == BeatMode::Isochronic ? 0 : beat_;
}

void AudioEngine::applyStackWave(Stack& stack, std::string_view wave) {
    const wa::PeriodicWave* custom = graph_->customWave(wave);
    stack.forEachVoiceOscillator([&](wa::OscillatorNode& osc) { dress(osc, wave, custom); });
    approach(stack.makeup->gain(), waveMakeup(wave), now(), 0.05);
}

void AudioEngine::setVoice(int index, const VoicePatch& patch) {
    if (index < 0 || index >= static_cast<int>(BANK_SIZE)) return;
    BankVoice& v = voices_[static_cast<std::size_t>(index)];
    const bool freqGiven = patch.freq && finite(*patch.freq);
    const bool levelGiven = patch.level && finite(*patch.level);
    const bool panGiven = patch.pan && finite(*patch.pan);
    if (patch.on) v.on = *patch.on;
    if (freqGiven) v.freq = *patch.freq;
    if (patch.wave) v.wave = std::string(*patch.wave);
    if (levelGiven) v.level = *patch.level;
    if (panGiven) v.pan = *patch.pan;
    if (!graph_) return;

    Stack& s = graph_->bank[static_cast<std::size_t>(index)];
    const double t = now();
    if (patch.wave) applyStackWave(s, v.wave);
    if (freqGiven) {
        approach(s.main->frequency(), v.freq, t, 0.08);
        if (s.right) approach(s.right->frequency(), v.freq + beatOffset(), t, 0.08);
        approach(s.unisonUp->frequency(), v.freq, t, 0.08);
        approach(s.unisonDown->frequency(), v.freq, t, 0.08);
        if (s.carrier) {
            const auto hz = shimmerHz(v.freq);
            for (std::size_t i = 0; i < 4; ++i) {
                approach(graph_->shimmerOsc[i]->frequency(), hz[i], t, 0.12);
            }
        }
    }
    if (patch.on || levelGiven) approach(s.gain->gain(), v.on ? v.level : 0, t, 0.15);
    if (panGiven) approach(s.userPan->pan(), v.pan, t, 0.1);
}

void AudioEngine::setVoiceWave(int index, std::string_view wave) {
    VoicePatch patch;
    patch.wave = wave;
    setVoice(index, patch);
}

double AudioEngine::setMasterTune(double semitones) {
    if (std::isnan(semitones)) return masterTune_;
    const double s = std::clamp(semitones, -24.0, 24.0);
    const double ratio = std::pow(2.0, (s - masterTune_) / 12);
    masterTune_ = s;
    for (std::size_t i = 0; i < BANK_SIZE; ++i) {
        VoicePatch patch;
        patch.freq =
            std::clamp(core::roundHalfUp(voices_[i].freq * ratio * 100) / 100, 20.0, 12000.0);
        setVoice(static_cast<int>(i), patch);
    }
    return masterTune_;
}

void AudioEngine::setSculpt(std::span<const double> partials) {
    sculpt_ = clampSculpt(partials);
    if (!graph_) return;
    graph_->sculpt = graph_->engrave(sculpt_);
    for (std::size_t i = 0; i < BANK_SIZE; ++i) {
        if (voices_[i].wave == "sculpt") applyStackWave(graph_->bank[i], "sculpt");
    }
    if (suiteWave_ == "sculpt") {
        for (Stack& s : graph_->suite) applyStackWave(s, "sculpt");
    }
}

// ---------------------------------------------------------------------------------------------
// The suite pool, bass and figuration

void AudioEngine::setSuiteSpread(double spread) {
    if (std::isnan(spread)) return;
    suiteSpread_ = std::clamp(spread, 0.0, 1.0);
    if (!graph_) return;
    const auto pans = suitePans(suiteSpread_);
    const double t = now();
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        approach(graph_->suite[i].userPan->pan(), pans[i], t, 0.15);
    }
}

void AudioEngine::setSuiteChord(std::span<const double> freqs, double glide, bool bloom) {
    std::array<double, SUITE_VOICES> previous = suiteFreqs_;
    const std::size_t previousCount = suiteCount_;
    suiteCount_ = 0;
    for (double f : freqs) {
        if (suiteCount_ == SUITE_VOICES) break;
        if (finite(f)) suiteFreqs_[suiteCount_++] = f;
    }
    if (!graph_) {
        chordPending_ = true;
        return;
    }
    voiceChord({previous.data(), previousCount}, suiteFreqs(), glide, bloom);
}

void AudioEngine::voiceChord(std::span<const double> previous, std::span<const double> freqs,
                             double glide, bool bloom) {
    const SuiteChordPlan plan = planSuiteChord(previous, freqs, glide, bloom);
    const double t = now();
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        Stack& s = graph_->suite[i];
        const SuiteVoicePlan& v = plan.voices[i];
        wa::AudioParam& gain = s.gain->gain();
        switch (v.action) {
            case SuiteVoiceAction::Bloom:
                gain.cancelScheduledValues(t);
                approach(gain, v.duckTo, t, v.duckTau);
                s.forEachVoiceOscillator([&](wa::OscillatorNode& osc) {
                    approach(osc.frequency(), v.freq, t + v.moveAt, v.moveTau);
                });
                approach(gain, v.level, t + v.returnAt, v.returnTau);
                break;
            case SuiteVoiceAction::Glide:
                s.forEachVoiceOscillator(
                    [&](wa::OscillatorNode& osc) { approach(osc.frequency(), v.freq, t, v.tau); });
                approach(gain, v.level, t, v.levelTau);
                break;
            case SuiteVoiceAction::Fade:
                approach(gain, 0, t, v.tau);
                break;
        }
    }
}

void AudioEngine::setSuiteWave(std::string_view wave) {
    suiteWave_ = std::string(wave);
    if (!graph_) return;
    for (Stack& s : graph_->suite) applyStackWave(s, suiteWave_);
}

void AudioEngine::setSuiteActive(bool on) {
    suiteActive_ = on;
    if (!on) {
        suiteCount_ = 0;
        chordPending_ = false;
    }
    if (graph_) applySuiteActive();
}

void AudioEngine::applySuiteActive() {
    Graph& g = *graph_;
    const double t = now();
    approach(g.suiteGain->gain(), (suiteActive_ ? SUITE_ACTIVE_LEVEL : 0) * stems_.field, t, 0.8);
    approach(g.bankGain->gain(), (suiteActive_ ? PEDAL_DUCK : 1) * stems_.pedal, t, 0.8);
    if (!suiteActive_) {
        for (Stack& s : g.suite) approach(s.gain->gain(), 0, t, 0.5);
    }
}

void AudioEngine::setBassNote(std::optional<double> freq) {
    const bool held = freq && finite(*freq) && *freq > 0;
    bassHeld_ = held;
    if (held) bassFreq_ = *freq;
    if (!graph_) return;
    const double t = now();
    if (held) {
        approach(graph_->bassOsc->frequency(), bassFreq_, t, 0.3);
        approach(graph_->bassGain->gain(), BASS_LEVEL * stems_.bass, t, 0.5);
    } else {
        approach(graph_->bassGain->gain(), 0, t, 0.5);
    }
}

void AudioEngine::figureNote(double freq, double dur, double level) {
    if (!graph_ || !engaged_ || !finite(freq) || freq <= 0 || !finite(dur) || !finite(level)) {
        return;
    }
    Graph& g = *graph_;
    const double t = now();
    const double peak = 0.14 * level * stems_.figure;
    auto osc = g.sine(freq);
    osc->setType(wa::OscillatorType::Triangle);
    auto env = g.gainNode(0);
    env->gain().setValueAtTime(0, t);
    env->gain().linearRampToValueAtTime(f32(peak), t + 0.03);
    env->gain().setTargetAtTime(0, t + 0.05, std::max(0.0, dur) / 3);
    osc->connect(*env);
    env->connect(*g.figureGain);
    osc->start(t);
    osc->stop(t + std::max(0.0, dur) + 0.4);
}

void AudioEngine::clickTick(bool accent) {
    if (!graph_ || !engaged_) return;
    Graph& g = *graph_;
    const double t = now();
    // At level 0 the tick still runs, at a 0.0002 floor, so the exponential fall stays valid.
    const double peak = std::max(0.0002, (accent ? 0.26 : 0.16) * clickLevel_);
    auto osc = g.sine(accent ? 1780 : 1320);
    auto env = g.gainNode(0);
    env->gain().setValueAtTime(0, t);
    env->gain().linearRampToValueAtTime(f32(peak), t + 0.004);
    env->gain().exponentialRampToValueAtTime(0.0001f, t + 0.05);
    osc->connect(*env);
    env->connect(*g.master);
    osc->start(t);
    osc->stop(t + 0.07);
}

// ---------------------------------------------------------------------------------------------
// Mixing

void AudioEngine::setStemVolume(Stem stem, double volume) {
    if (std::isnan(volume)) return;
    const double v = std::clamp(volume, 0.0, 1.0);
    switch (stem) {
        case Stem::Pedal:
            stems_.pedal = v;
            break;
        case Stem::Field:
            stems_.field = v;
            break;
        case Stem::Bass:
            stems_.bass = v;
            break;
        case Stem::Figure:
            stems_.figure = v;
            return;
        case Stem::Air:
            stems_.air = v;
            return;
    }
    if (!graph_) return;
    const double t = now();
    switch (stem) {
        case Stem::Pedal:
            approach(graph_->bankGain->gain(), (suiteActive_ ? PEDAL_DUCK : 1) * v, t, 0.2);
            break;
        case Stem::Field:
            approach(graph_->suiteGain->gain(), (suiteActive_ ? SUITE_ACTIVE_LEVEL : 0) * v, t,
                     0.2);
            break;
        case Stem::Bass:
            approach(graph_->bassGain->gain(), (bassHeld_ ? BASS_LEVEL : 0) * v, t, 0.2);
            break;
        default:
            break;
    }
}

double AudioEngine::setClickLevel(double level) {
    clickLevel_ = clampOr(level, 0, 1, clickLevel_);
    return clickLevel_;
}

double AudioEngine::setPlayLevel(double level) {
    playLevel_ = clampOr(level, 0, 1.5, playLevel_);
    if (graph_) applyPlayRouting(false);
    return playLevel_;
}

double AudioEngine::setBalance(double balance) {
    balance_ = clampOr(balance, -1, 1, balance_);
    if (graph_) applyPlayRouting(false);
    return balance_;
}

void AudioEngine::setPlayMode(PlayMode mode) {
    playMode_ = mode;
    if (graph_) applyPlayRouting(false);
}

void AudioEngine::applyPlayRouting(bool immediate) {
    Graph& g = *graph_;
    const double fieldBalance = balance_ < 0 ? 1 + balance_ : 1;
    const double playedBalance = balance_ > 0 ? 1 - balance_ : 1;
    const double field = playMode_ == PlayMode::Field ? fieldBalance : 0;
    const double t = now();
    auto move = [&](wa::AudioParam& param, double target) {
        param.cancelScheduledValues(t);
        if (immediate) {
            param.setValueAtTime(f32(target), t);
        } else {
            approach(param, target, t, 0.04);
        }
    };
    move(g.fieldGate->gain(), field);
    move(g.shimmerGate->gain(), field);
    move(g.playGain->gain(), playLevel_ * playedBalance);
    move(g.liveBus->gain(), 1);
}

double AudioEngine::setMasterLevel(double level) {
    masterLevel_ = clampOr(level, 0, 1, masterLevel_);
    if (graph_) approach(graph_->masterOut->gain(), masterLevel_, now(), 0.08);
    return masterLevel_;
}

double AudioEngine::setAdaptiveGain(double gain) {
    adaptiveGain_ = clampOr(gain, 0.4, 1, adaptiveGain_);
    if (graph_) approach(graph_->adaptiveGain->gain(), adaptiveGain_, now(), 0.4);
    return adaptiveGain_;
}

// ---------------------------------------------------------------------------------------------
// The beat

void AudioEngine::setBeat(double hz) {
    beat_ = std::isnan(hz) ? 0 : std::clamp(hz, 0.0, MAX_BEAT);
    if (graph_) applyBeat();
}

void AudioEngine::applyBeat() {
    Stack& c = graph_->bank[0];
    const double t = now();
    approach(c.right->frequency(), voices_[0].freq + beatOffset(), t, 0.15);
    approach(c.gateLfo->frequency(), std::max(MIN_GATE_HZ, beat_), t, 0.1);
    if (beatMode_ == BeatMode::Isochronic) {
        approach(c.gate->gain(), beat_ > 0 ? 0.5 : 1, t, 0.1);
        approach(c.depth->gain(), beat_ > 0 ? 0.5 : 0, t, 0.1);
    }
}

void AudioEngine::setBeatMode(BeatMode mode) {
    beatMode_ = mode;
    if (graph_) applyBeatMode();
}

void AudioEngine::setBeatMode(std::string_view mode) {
    if (const auto parsed = parseBeatMode(mode)) setBeatMode(*parsed);
}

void AudioEngine::applyBeatMode() {
    Stack& c = graph_->bank[0];
    const double t = now();
    const bool binaural = beatMode_ == BeatMode::Binaural;
    approach(c.pL->pan(), binaural ? -1 : 0, t, 0.1);
    approach(c.pR->pan(), binaural ? 1 : 0, t, 0.1);
    if (beatMode_ == BeatMode::Isochronic) {
        approach(c.gL->gain(), 1, t, 0.1);
        approach(c.gR->gain(), 0, t, 0.1);
        approach(c.gate->gain(), beat_ > 0 ? 0.5 : 1, t, 0.1);
        approach(c.depth->gain(), beat_ > 0 ? 0.5 : 0, t, 0.1);
    } else {
        approach(c.gL->gain(), CARRIER_EAR_GAIN, t, 0.1);
        approach(c.gR->gain(), CARRIER_EAR_GAIN, t, 0.1);
        approach(c.gate->gain(), 1, t, 0.1);
        approach(c.depth->gain(), 0, t, 0.1);
    }
    applyBeat();
}

// ---------------------------------------------------------------------------------------------
// Timbre and space

void AudioEngine::setDetune(double cents) {
    if (!finite(cents)) return;
    detune_ = cents;
    if (!graph_) return;
    const double t = now();
    for (Stack* s : graph_->stacks()) {
        approach(s->unisonUp->detune(), cents, t, 0.1);
        approach(s->unisonDown->detune(), -cents, t, 0.1);
    }
}

void AudioEngine::setShaperCurve(double drive) {
    writeSoftClipCurve(drive, graph_->curve);
    graph_->shaper->setCurve(graph_->curve);
}

void AudioEngine::setDrive(double drive) {
    if (!finite(drive)) return;
    drive_ = drive;
    if (graph_) setShaperCurve(drive_);
}

void AudioEngine::setCutoff(double hz) {
    if (!finite(hz)) return;
    cutoff_ = hz;
    if (graph_) applyAperture();
}

void AudioEngine::setResonance(double q) {
    if (!finite(q)) return;
    resonance_ = q;
    if (graph_) approach(graph_->filter->Q(), q, now(), 0.1);
}

double AudioEngine::setAdaptiveAperture(double mul) {
    adaptiveCutoffMul_ = clampOr(mul, 0.45, 1, adaptiveCutoffMul_);
    if (graph_) applyAperture();
    return adaptiveCutoffMul_;
}

ApertureTarget AudioEngine::apertureTarget() const {
    return aperture(cutoff_, breath_, perfCutoffMul_, adaptiveCutoffMul_);
}

void AudioEngine::applyAperture() {
    const ApertureTarget a = apertureTarget();
    approachNow(graph_->filter->frequency(), a.hz, now(), a.tau);
}

void AudioEngine::setChamber(double amount) {
    if (std::isnan(amount)) return;
    chamber_ = std::clamp(amount, 0.0, 1.0);
    if (!graph_) return;
    const ChamberGains g = chamberGains(chamber_);
    const double t = now();
    approach(graph_->chamberGain->gain(), g.wet, t, 0.2);
    approach(graph_->dryGain->gain(), g.dry, t, 0.2);
}

void AudioEngine::setChamberIR(std::string_view id) {
    chamberIR_ = std::string(id);
    if (graph_) startRoomLoad(chamberIR_);
}

void AudioEngine::startRoomLoad(const std::string& id) {
    const Room& room = findRoom(id);
    const double rate = context_->sampleRate();
    if (room.file.empty()) {
        installImpulse(buildImpulse(rate).impulse, room.id);
        return;
    }
    auto load = std::make_unique<RoomLoad>();
    load->id = id;
    load->impulse = std::async(std::launch::async,
                               [rooms = rooms_, id, rate] { return rooms->resolveRoom(id, rate); });
    roomLoads_.push_back(std::move(load));
}

void AudioEngine::pollRoomLoads(bool wait) {
    for (auto it = roomLoads_.begin(); it != roomLoads_.end();) {
        RoomLoad& load = **it;
        if (!wait && load.impulse.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        try {
            Impulse impulse = load.impulse.get();
            // Only the room still asked for is installed; an older request that lands late
            // is dropped.
            if (graph_ && chamberIR_ == load.id) installImpulse(impulse, load.id);
        } catch (const std::exception&) {
            // An undecodable room leaves the previous one sounding.
        }
        it = roomLoads_.erase(it);
    }
}

void AudioEngine::finishRoomLoads() {
    pollRoomLoads(true);
}

void AudioEngine::installImpulse(const Impulse& impulse, std::string_view room) {
    auto buffer =
        context_->createBuffer(2, static_cast<int64_t>(impulse.length()), f32(impulse.sampleRate));
    for (int c = 0; c < 2; ++c) {
        buffer->copyToChannel(impulse.channels[static_cast<std::size_t>(c)].data(),
                              static_cast<int64_t>(impulse.length()), c);
    }
    graph_->convolver.setImpulse(buffer);
    installedRoom_ = std::string(room);
}

void AudioEngine::setEcho(double level) {
    if (!finite(level)) return;
    echo_ = level;
    if (graph_) approach(graph_->echoGain->gain(), echo_, now(), 0.2);
}

void AudioEngine::setEchoTime(double seconds) {
    if (!finite(seconds)) return;
    echoTime_ = seconds;
    if (graph_) {
        approach(graph_->echoDelay->delayTime(), std::clamp(seconds, 0.0, ECHO_MAX), now(), 0.1);
    }
}

void AudioEngine::setShimmer(double level) {
    if (std::isnan(level)) return;
    shimmer_ = std::clamp(level, 0.0, 1.0);
    if (graph_) {
        approach(graph_->shimmerGain->gain(), SHIMMER_GAIN_SCALE * shimmer_, now(), 0.5);
    }
}

void AudioEngine::bloomShimmer(double target, double delay, double ramp) {
    if (std::isnan(target)) return;
    shimmer_ = std::clamp(target, 0.0, 1.0);
    if (!graph_) return;
    const double t = now();
    const double d = finite(delay) ? std::max(0.0, delay) : 5;
    const double tau = finite(ramp) ? std::max(0.0, ramp) / 3 : 8.0 / 3;
    wa::AudioParam& gain = graph_->shimmerGain->gain();
    gain.cancelScheduledValues(t);
    gain.setValueAtTime(0, t);
    approach(gain, SHIMMER_GAIN_SCALE * shimmer_, t + d, tau);
}

void AudioEngine::applyPerf(const std::optional<PerfStep>& step, double stepDur) {
    if (!graph_) return;
    Graph& g = *graph_;
    const double t = now();
    wa::AudioParam& sum = g.sum->gain();
    sum.cancelScheduledValues(t);
    if (!step) {
        perfCutoffMul_ = 1;
        applyAperture();
        approach(sum, 1, t, 0.05);
        approach(g.echoGain->gain(), echo_, t, 0.1);
        approach(g.chamberGain->gain(), wetGain(chamber_), t, 0.1);
        approach(g.shimmerGain->gain(), SHIMMER_GAIN_SCALE * shimmer_, t, 0.2);
        if (perfDrive_) {
            setShaperCurve(drive_);
            perfDrive_.reset();
        }
        return;
    }
    const PerfStutter stutter =
        perfStutter(step->gateDip, finite(stepDur) ? std::max(0.0, stepDur) : 0.25);
    if (stutter.setNow) {
        sum.setValueAtTime(f32(*stutter.setNow), t);
        approach(sum, 1, t + stutter.recoverFrom, stutter.tau);
    } else {
        approach(sum, 1, t, stutter.tau);
    }
    perfCutoffMul_ = finite(step->cutoffMul) ? std::max(0.0, step->cutoffMul) : 1;
    applyAperture();
    const PerfTargets targets = perfTargets({echo_, chamber_, shimmer_, drive_}, *step);
    if (finite(targets.echoGain)) approach(g.echoGain->gain(), targets.echoGain, t, 0.06);
    if (finite(targets.chamberGain)) approach(g.chamberGain->gain(), targets.chamberGain, t, 0.08);
    if (finite(targets.shimmerGain)) approach(g.shimmerGain->gain(), targets.shimmerGain, t, 0.1);
    if (finite(targets.drive) && perfDriveNeedsCurve(perfDrive_, targets.drive)) {
        setShaperCurve(targets.drive);
        perfDrive_ = targets.drive;
    }
}

std::optional<Partials> AudioEngine::fingerprint(double rate, std::span<const float> samples) {
    build();
    auto partials = extractPartials(rate, samples);
    if (partials) setSculpt(partials->partials);
    return partials;
}

std::optional<Partials> AudioEngine::waveFromBuffer(const webaudio::AudioBuffer& buffer) {
    return fingerprint(buffer.sampleRate(),
                       {buffer.channelData(0), static_cast<std::size_t>(buffer.length())});
}

std::optional<Partials> AudioEngine::waveFromRecording(std::span<const std::uint8_t> bytes) {
    build();
    const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    const wa::AudioBufferData decoded = wa::decodeAudioData(copy, context_->sampleRate());
    return fingerprint(decoded.sampleRate, decoded.channels.at(0));
}

void AudioEngine::chamberFromChannels(double rate, std::span<const std::vector<float>> channels) {
    build();
    installImpulse(shapeImpulse(rate, channels), "custom");
    chamberIR_ = "custom";
}

void AudioEngine::chamberFromBuffer(const webaudio::AudioBuffer& buffer) {
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < buffer.numberOfChannels(); ++c) {
        const float* data = buffer.channelData(c);
        channels.emplace_back(data, data + buffer.length());
    }
    chamberFromChannels(buffer.sampleRate(), channels);
}

void AudioEngine::chamberFromRecording(std::span<const std::uint8_t> bytes) {
    build();
    const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    const wa::AudioBufferData decoded = wa::decodeAudioData(copy, context_->sampleRate());
    chamberFromChannels(decoded.sampleRate, decoded.channels);
}

// ---------------------------------------------------------------------------------------------
// Buses for the played voices, sources and the looper

webaudio::GainNode* AudioEngine::playBus() const {
    return graph_ ? graph_->playGain.get() : nullptr;
}
webaudio::GainNode* AudioEngine::bedBus() const {
    return graph_ ? graph_->bedGain.get() : nullptr;
}
webaudio::GainNode* AudioEngine::inputBus() const {
    return graph_ ? graph_->inputGain.get() : nullptr;
}
webaudio::GainNode* AudioEngine::ambienceBus() const {
    return graph_ ? graph_->ambGain.get() : nullptr;
}
webaudio::GainNode* AudioEngine::freezeBus() const {
    return graph_ ? graph_->freezeBus.get() : nullptr;
}
webaudio::GainNode* AudioEngine::masterBus() const {
    return graph_ ? graph_->master.get() : nullptr;
}

}  // namespace tovu::engine
