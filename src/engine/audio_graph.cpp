// Building the signal path: the stacks of the bank and the suite pool, the sources, the tone
// chain, the chamber, echo and shimmer paths and the output end, then the stored choices the
// operator made before the graph existed.
#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "core/hash.h"
#include "engine/audio_graph.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_destination_node.h"

namespace tovu::engine {
using namespace detail;

namespace {

// Each non-carrier stack drifts slowly in the stereo field; seeds spread the rates so the
// suite voices never move in step (0.27, 0.307, … 0.418 Hz).
constexpr double DRIFT_RATE = 0.27;
constexpr double DRIFT_RATE_STEP = 0.037;
constexpr double DRIFT_DEPTH = 0.14;
constexpr double UNISON_GAIN = 0.35;
// The isochronic gate's square is rounded by a 120 Hz lowpass so its edges do not click.
constexpr double GATE_SMOOTH_HZ = 120;
// Rate given to the gate LFO at build when no beat is set.
constexpr double GATE_IDLE_HZ = 10;

// Starting frequency of the silent suite voices before any chord is voiced.
constexpr double SUITE_BUILD_HZ = 220;
// Bass oscillator frequency at build when no bass is held; its gain starts at 0.
constexpr double BASS_BUILD_HZ = 68;

// Two seconds of mono noise, looped and bandpassed around 750 Hz with Q 0.7.
constexpr double NOISE_SECONDS = 2;
constexpr double NOISE_BAND_HZ = 750;
constexpr double NOISE_Q = 0.7;

// The four shimmer voices are spread evenly from hard left to hard right.
constexpr std::array<double, 4> SHIMMER_PANS{-1, -1.0 / 3, 1.0 / 3, 1};
constexpr double SHIMMER_VOICE_GAIN = 0.24;
constexpr double SHIMMER_TREMOLO_RATE = 0.07;
// Tremolo rates step per voice: 0.07, 0.113, 0.156 and 0.199 Hz.
constexpr double SHIMMER_TREMOLO_STEP = 0.043;
constexpr double SHIMMER_TREMOLO_DEPTH = 0.18;
constexpr double SHIMMER_SHELF_HZ = 6000;
constexpr double SHIMMER_SHELF_DB = -6;

// A 22 ms pre-delay in a line that holds up to 0.2 s, swept by an LFO of depth 0.006 at 0.15 Hz.
constexpr double PRE_DELAY = 0.022;
constexpr double PRE_DELAY_MAX = 0.2;
constexpr double PRE_DELAY_SWEEP_HZ = 0.15;
constexpr double PRE_DELAY_SWEEP = 0.006;
constexpr double AUTOPAN_HZ = 0.05;
constexpr double AUTOPAN_DEPTH = 0.35;
// Each echo round passes the 2800 Hz lowpass and is scaled by 0.38, so repeats fall as 1, 0.38,
// 0.144 and so on.
constexpr double ECHO_FEEDBACK = 0.38;
constexpr double ECHO_DARKEN_HZ = 2800;

constexpr double ANALYSER_SMOOTHING = 0.85;

}  // namespace

namespace detail {

void dress(wa::OscillatorNode& osc, std::string_view wave, const wa::PeriodicWave* custom) {
    // An unknown wave becomes a sine, as does a custom wave with no periodic wave engraved.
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

}  // namespace detail

void AudioEngine::build() {
    // Repeat calls do nothing once the graph exists.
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
    // Sources attach only after the whole graph exists; stored choices are replayed after that.
    attachSources();
    honourStoredChoices();
    // An Edition that sealed the recorded pad sounds it when it is played, even when it was
    // opened at standby and only stored the flag.
    if (prophetReal_) startPad();
}

void AudioEngine::buildStack(Stack& s, bool carrier, double freq, std::string_view wave,
                             double level, double pan, double driftSeed, wa::AudioNode& bus) {
    // Requires graph_; the custom wave is looked up once and reused for every oscillator of the
    // stack.
    Graph& g = *graph_;
    const wa::PeriodicWave* custom = g.customWave(wave);
    s.carrier = carrier;
    s.gain = g.gainNode(level);
    s.makeup = g.gainNode(waveMakeup(wave));
    s.userPan = g.panner(pan);
    s.gain->connect(*s.makeup);
    // Carrier path: main goes through gL and a hard-left pan, right goes through gR and a
    // hard-right pan, both into gain, then makeup, the gate and userPan.
    if (carrier) {
        s.gate = g.gainNode(1);
        s.makeup->connect(*s.gate);
        s.gate->connect(*s.userPan);
        // At build the gate runs at the beat, but never below MIN_GATE_HZ, or at GATE_IDLE_HZ when
        // no beat is set.
        s.gateLfo = g.sine(beat_ > 0 ? std::max(MIN_GATE_HZ, beat_) : GATE_IDLE_HZ);
        s.gateLfo->setType(wa::OscillatorType::Square);
        s.gateSmooth = g.biquad(wa::BiquadFilterType::Lowpass, GATE_SMOOTH_HZ);
        s.depth = g.gainNode(0);
        s.gateLfo->connect(*s.gateSmooth);
        s.gateSmooth->connect(*s.depth);
        // The depth output is added to the gate's gain, so the smoothed square modulates the
        // carrier's level around the gate's base value.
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
        // Other stacks run main through a drifting panner into gain, then makeup and userPan, with
        // no gate.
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
    // The unison pair starts mirrored at ±detune_, mixed at 0.35 into the stack gain.
    s.unisonUp->detune().setValue(f32(detune_));
    s.unisonDown->detune().setValue(f32(-detune_));
    s.unisonGain = g.gainNode(UNISON_GAIN);
    s.unisonUp->connect(*s.unisonGain);
    s.unisonDown->connect(*s.unisonGain);
    s.unisonGain->connect(*s.gain);
    s.userPan->connect(bus);
    // Every voice oscillator gets the wave and is started once, here.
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

    // The built-in custom waves are engraved once per graph; sculpt uses the stored partials.
    g.harmonic = g.engrave(customWavePartials("harmonic"));
    g.glass = g.engrave(customWavePartials("glass"));
    g.vox = g.engrave(customWavePartials("vox"));
    g.prophet = g.engrave(customWavePartials("prophet"));
    g.sculpt = g.engrave(sculpt_);

    // The output end first, so every source has somewhere to go.
    g.limiter = LimiterStage(ctx);
    // With trueCeiling the limiter feeds the ceiling stage before the destination; otherwise it
    // goes straight to the destination.
    if (options_.trueCeiling) {
        g.ceiling = CeilingStage(ctx);
        g.limiter.output().connect(g.ceiling.input());
        g.ceiling.output().connect(ctx.destination());
    } else {
        g.limiter.output().connect(ctx.destination());
    }
    g.masterOut = g.gainNode(masterLevel_);
    g.masterOut->connect(g.limiter.input());
    // The ceremony gain feeds the limiter directly, bypassing the analyser, the adaptive gain and
    // the master level.
    g.ceremonyGain = g.gainNode(1);
    g.ceremonyGain->connect(g.limiter.input());
    g.adaptiveGain = g.gainNode(1);
    g.adaptiveGain->connect(*g.masterOut);
    g.analyser = AnalyserStage(ctx, WAVEFORM_SIZE, ANALYSER_SMOOTHING);
    g.analyser.output().connect(*g.adaptiveGain);
    // Master starts silent. The live and freeze buses both feed it, and through it the analyser.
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
    // The synthesized impulse is installed under the name "synth", the value honourStoredChoices
    // treats as needing no room load.
    installImpulse(buildImpulse(rate).impulse, "synth");

    g.echoDelay = ctx.createDelay(ECHO_MAX);
    // The echo time is bounded exactly as setEchoTime bounds it.
    g.echoDelay->delayTime().setValue(f32(std::clamp(echoTime_, 0.0, ECHO_MAX)));
    g.echoFilter = g.biquad(wa::BiquadFilterType::Lowpass, ECHO_DARKEN_HZ);
    g.echoFeedback = g.gainNode(ECHO_FEEDBACK);
    g.echoGain = g.gainNode(echo_);
    g.breathGain->connect(*g.echoDelay);
    g.echoDelay->connect(*g.echoFilter);
    g.echoFilter->connect(*g.echoFeedback);
    // Feedback closes the loop: delay, then filter, then feedback, then back to the delay. The
    // filter output also reaches the echo send.
    g.echoFeedback->connect(*g.echoDelay);
    g.echoFilter->connect(*g.echoGain);
    g.echoGain->connect(*g.liveBus);

    // The tone chain: aperture, shaper, breath gain.
    g.shaper = ctx.createWaveShaper();
    g.shaper->setOversample(wa::OverSampleType::X4);
    // The curve is written once the shaper exists, since setShaperCurve hands it to
    // graph_->shaper.
    setShaperCurve(drive_);
    g.shaper->connect(*g.breathGain);
    g.filter = g.biquad(wa::BiquadFilterType::Lowpass, cutoff_);
    g.filter->Q().setValue(f32(resonance_));
    g.filter->connect(*g.shaper);
    // The sum is where the performance stutter acts; the field and the played bus both enter it
    // before the aperture.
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
    // Bed and input start silent, while ambience passes at 1.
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
    // The shimmer oscillators start from the carrier's stored frequency.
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
        // Voice 0 is the carrier. Voices stored as off are built at level 0, and every bank stack
        // gets drift seed 0.
        buildStack(g.bank[i], i == 0, v.freq, v.wave, v.on ? v.level : 0, v.pan, 0, *g.bankGain);
    }
    g.suiteGain = g.gainNode(0);
    g.suiteGain->connect(*g.synthBus);
    const auto pans = suitePans(suiteSpread_);
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        // Suite voices start silent at SUITE_BUILD_HZ. Their index is the drift seed, so each
        // drifts at its own rate.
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
    // A configured seed makes the noise buffer the same every build; otherwise it is seeded from
    // std::random_device.
    core::Mulberry32 rng(options_.noiseSeed ? *options_.noiseSeed : std::random_device{}());
    float* noise = noiseBuffer->getChannelData(0);
    // Each sample is rng.next() * 2 − 1, mapping 0..1 to −1..1.
    for (int64_t i = 0; i < noiseBuffer->length(); ++i) noise[i] = f32(rng.next() * 2 - 1);
    g.noise = ctx.createBufferSource();
    g.noise->setBuffer(noiseBuffer);
    g.noise->setLoop(true);
    g.noiseFilter = g.biquad(wa::BiquadFilterType::Bandpass, NOISE_BAND_HZ);
    g.noiseFilter->Q().setValue(f32(NOISE_Q));
    // The noise bed starts at 0 gain.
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
    // Same balance split as applyPlayRouting, but set directly instead of approached.
    g.playGain->gain().setValue(f32(playLevel_ * playedBalance));
}

void AudioEngine::honourStoredChoices() {
    // Each choice is replayed only when it differs from what buildGraph already set.
    if (chamberIR_ != "synth") startRoomLoad(chamberIR_);
    if (shimmer_ != 0) setShimmer(shimmer_);
    if (adaptiveGain_ != 1) setAdaptiveGain(adaptiveGain_);
    if (beatMode_ != BeatMode::Binaural) applyBeatMode();
    if (suiteActive_) applySuiteActive();
    if (chordPending_) {
        chordPending_ = false;
        // A pending chord is voiced from an empty previous chord with PENDING_CHORD_GLIDE and no
        // bloom.
        voiceChord({}, suiteFreqs(), PENDING_CHORD_GLIDE, false);
    }
    // A bass decided at standby (an Edition opened before the first play) holds from the first
    // chord; the arranger decides it again only at the next chord change.
    if (bassHeld_) setBassNote(bassFreq_);
    // A stored beat retunes the right oscillator and the gate to it.
    if (beat_ != 0) applyBeat();
    // The breath is replayed only when one was given before the graph existed.
    if (breathGiven_) setBreath(breath_);
}

}  // namespace tovu::engine
