// The façade's own work: construction, engage and standby, the frame loop and what the lenses
// read, and the buses other parts of the engine play into. The graph is built in
// audio_graph.cpp, the rooms are loaded in chamber_rooms.cpp, and the setters live by concern in
// audio_engine_voices.cpp, audio_engine_mixing.cpp and audio_engine_chain.cpp.
#include "engine/audio_engine.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "engine/audio_graph.h"
#include "webaudio/audio_context.h"

namespace tovu::engine {
using namespace detail;

namespace {

// The breath gain runs linearly from 0.79 at breath 0 to 0.79 + 0.47 = 1.26 at breath 1; at breath
// 0.5 it is 1.025.
constexpr double BREATH_GAIN_FLOOR = 0.79;  // about −2 dB at full exhale
constexpr double BREATH_GAIN_SPAN = 0.47;   // about +2 dB at full inhale
// The noise gain is (0.002 + 0.012 · breath), then scaled by the air stem: at breath 1 with air 1
// it is 0.014, and at breath 0 it is 0.002.
constexpr double NOISE_FLOOR = 0.002;
constexpr double NOISE_SPAN = 0.012;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Readings

std::string CoherenceReading::ratioText() const {
    return std::to_string(p) + ":" + std::to_string(q);
}

// ---------------------------------------------------------------------------------------------
// Construction

AudioEngine::AudioEngine(ContextProvider provider, AudioEngineOptions options)
    : provider_(std::move(provider)),
      options_(std::move(options)),
      voices_(defaultBank()),
      sculpt_(DEFAULT_SCULPT_SPECTRUM.begin(), DEFAULT_SCULPT_SPECTRUM.end()),
      assets_(std::make_shared<CompatibleAudioDecoder>(fileAssetFetcher(options_.bankDir))),
      ambience_(assets_),
      input_(options_.mediaCapture),
      anchors_(assets_),
      played_(anchors_),
      looper_([this] { build(); },
              [this] {
                  // The looper gets two callbacks: one builds the graph, the other re-applies the
                  // play routing and does nothing while no graph exists.
                  if (graph_) applyPlayRouting(false);
              }),
      rooms_(std::make_shared<RoomLibrary>(options_.chambersDir)) {
    // Reserving eight slots up front means the first pending room loads are added without
    // reallocating.
    roomLoads_.reserve(8);
}

// The provider hands back the same context every time, so this engine never owns it.
AudioEngine::AudioEngine(webaudio::BaseAudioContext& context, AudioEngineOptions options)
    : AudioEngine([&context]() -> webaudio::BaseAudioContext& { return context; },
                  std::move(options)) {}

AudioEngine::~AudioEngine() = default;

// context_ stays null until the graph is built, so every caller here either builds first or checks
// graph_ before asking for the time.
double AudioEngine::now() const {
    return context_->currentTime();
}
// ---------------------------------------------------------------------------------------------
// Master

void AudioEngine::engage(double ramp) {
    // Building first guarantees that graph_ and context_ are valid below. Only a real-time
    // AudioContext is resumed; an offline context fails the cast and is left alone.
    build();
    if (auto* rt = dynamic_cast<wa::AudioContext*>(context_)) {
        if (rt->state() == wa::AudioContextState::Suspended) rt->resume();
    }
    engaged_ = true;
    const double t = now();
    wa::AudioParam& gain = graph_->master->gain();
    // Pending automation is cancelled first, so a fade still running from standby cannot pull the
    // master back down after this ramp starts.
    gain.cancelScheduledValues(t);
    approach(gain, ENGAGE_LEVEL, t, finite(ramp) && ramp >= 0 ? ramp : DEFAULT_MASTER_RAMP);
}

void AudioEngine::standby(double ramp) {
    // The flag drops even when no graph exists, so a later engage() is the only thing that raises
    // the level.
    engaged_ = false;
    if (!graph_) return;
    const double t = now();
    wa::AudioParam& gain = graph_->master->gain();
    gain.cancelScheduledValues(t);
    approach(gain, 0, t, finite(ramp) && ramp >= 0 ? ramp : DEFAULT_MASTER_RAMP);
}

void AudioEngine::bell(double freq, double delay, double level) {
    // A zero, negative or non-number frequency, or a non-number level, makes no sound. A
    // non-number delay counts as 0, and a negative level is treated as silence.
    if (!graph_ || !finite(freq) || freq <= 0 || !finite(level)) return;
    Graph& g = *graph_;
    const double start = now() + (finite(delay) ? std::max(0.0, delay) : 0);
    auto env = g.gainNode(0);
    // The envelope rises from 0 to the level in 20 ms, then decays exponentially to 0.0001 by 1.6
    // s; an exponential ramp cannot end at 0, hence the small target. The oscillators stop at 1.8
    // s, after the decay.
    env->gain().setValueAtTime(0, start);
    env->gain().linearRampToValueAtTime(f32(std::max(0.0, level)), start + 0.02);
    env->gain().exponentialRampToValueAtTime(0.0001f, start + 1.6);
    env->connect(*g.ceremonyGain);
    // The partials are given as ratio and gain pairs: for 440 Hz they sound at 440, 884.4 and 1320
    // Hz, with gains 1, 0.3 and 0.12.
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
    // The context's control-thread work: free what the render thread handed back, deliver
    // `ended`, release finished notes. Nothing else calls it on a real-time context.
    if (context_ != nullptr) context_->dispatchEvents();
    // Pending room loads are polled only when there are any, and they sit between the two event
    // dispatches.
    if (!roomLoads_.empty()) pollRoomLoads(false);
    // Frees what the render thread handed back, delivers ended sources and capture blocks.
    if (context_ != nullptr) context_->dispatchEvents();
    ambience_.poll(false);
    bed_.poll(false);
    anchors_.poll(false);
    input_.poll();
    // Without a graph, the follower decays 5% of the way toward 0 each frame.
    if (!graph_) {
        amp_ += (0 - amp_) * 0.05;
        return;
    }
    Graph& g = *graph_;
    g.analyser.timeDomain(g.waveform);
    double sum = 0;
    // Only every fourth sample is summed. A 2048-sample frame gives 512 squares, and the division
    // below uses the same count.
    for (std::size_t i = 0; i < g.waveform.size(); i += 4) {
        sum += static_cast<double>(g.waveform[i]) * g.waveform[i];
    }
    const double rms = std::sqrt(sum / static_cast<double>(g.waveform.size() / 4));
    // An RMS of 0.3 gives a target of 0.54, and amp_ moves 8% of the remaining gap each frame.
    const double target = std::min(1.0, 1.8 * rms);
    amp_ += (target - amp_) * 0.08;
}

void AudioEngine::setBreath(double value01) {
    // A non-number is ignored, while ±infinity clamps to 1 or 0. The value is stored before the
    // graph check, so it is kept for later.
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
    // While the suite is active, bank voices are drawn ducked, matching what is heard.
    const double duck = suiteActive_ ? PEDAL_DUCK : 1;
    for (const BankVoice& v : voices_) {
        if (v.on) visual_[n++] = {true, v.freq, v.wave, v.level * duck};
    }
    for (std::size_t i = 0; i < suiteCount_; ++i) {
        visual_[n++] = {true, suiteFreqs_[i], suiteWave_, SUITE_LEVELS[i] * 2};
    }
    // Played voices are added only while slots remain, so any excess played voices are left
    // undrawn.
    played_.forEachSounding([&](double freq) {
        if (n < visual_.size()) visual_[n++] = {true, freq, suiteWave_, 0.3};
    });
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
        // Only the first two voices that are on, in bank order, are compared.
        if (v.on && n < 2) active[n++] = &v;
    }
    if (n < 2) return std::nullopt;
    const double lo = std::min(active[0]->freq, active[1]->freq);
    const double hi = std::max(active[0]->freq, active[1]->freq);
    // The negated test rejects zero, negative and non-number frequencies alike.
    if (!(lo > 0)) return std::nullopt;
    const double r = hi / lo;
    CoherenceReading best;
    double bestErr = INFINITY;
    // The search tries each q from 1 to 8, with p the nearest whole multiple, and keeps the
    // smallest relative error. The strict comparison keeps the smaller q on ties. For 440 and 650
    // Hz, r ≈ 1.4773, and 3:2 wins with error 0.0154.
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
    // When r is above 16.5, every rounded p exceeds 16, so nothing is kept and the error stays
    // infinite.
    if (!std::isfinite(bestErr)) return std::nullopt;
    // For the 3:2 example, coherence is 1 − 40 · 0.0154 ≈ 0.385. Any error of 2.5% or more reads
    // 0.
    best.coherence = std::max(0.0, 1 - 40 * bestErr);
    return best;
}
// ---------------------------------------------------------------------------------------------
// Buses for the played voices, sources and the looper

webaudio::GainNode* AudioEngine::playBus() const {
    // Each bus accessor returns null until the graph exists, so callers must check before
    // connecting.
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

webaudio::AudioNode* AudioEngine::outputStage() const {
    if (!graph_) return nullptr;
    // With the ceiling off, the limiter's own output is the last stage.
    return options_.trueCeiling ? &graph_->ceiling.output() : &graph_->limiter.output();
}

}  // namespace tovu::engine
