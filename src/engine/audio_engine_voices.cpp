// The sounding voices: the manual bank and its sculpted wave, the carrier's beat, the suite
// pool, the bass, the figuration notes and the metronome ticks.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/hash.h"
#include "engine/audio_graph.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/decode.h"

namespace tovu::engine {
using namespace detail;

// ---------------------------------------------------------------------------------------------
// The bank

double AudioEngine::beatOffset() const {
    // In isochronic mode the right oscillator sits on the carrier's own frequency, because the
    // beat then comes from the gate.
    return beatMode_ == BeatMode::Isochronic ? 0 : beat_;
}

void AudioEngine::applyStackWave(Stack& stack, std::string_view wave) {
    // customWave may give nullptr, and dress then falls back to sine.
    const wa::PeriodicWave* custom = graph_->customWave(wave);
    stack.forEachVoiceOscillator([&](wa::OscillatorNode& osc) { dress(osc, wave, custom); });
    // Each wave has its own makeup gain, which is reapplied whenever the wave changes.
    approach(stack.makeup->gain(), waveMakeup(wave), now(), 0.05);
}

void AudioEngine::setVoice(int index, const VoicePatch& patch) {
    // Out-of-range indices are ignored. Non-finite freq, level or pan count as not given, so they
    // are neither stored nor sent to the graph.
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

    // Only the fields the patch gave are pushed to the graph; the other sounding values stay where
    // they are.
    Stack& s = graph_->bank[static_cast<std::size_t>(index)];
    const double t = now();
    if (patch.wave) applyStackWave(s, v.wave);
    if (freqGiven) {
        approach(s.main->frequency(), v.freq, t, 0.08);
        // Only the carrier stack has a right oscillator, and it sits one beat offset above the
        // voice.
        if (s.right) approach(s.right->frequency(), v.freq + beatOffset(), t, 0.08);
        approach(s.unisonUp->frequency(), v.freq, t, 0.08);
        approach(s.unisonDown->frequency(), v.freq, t, 0.08);
        if (s.carrier) {
            // When the carrier moves, the four shimmer oscillators and the recorded pad follow its
            // new frequency.
            const auto hz = shimmerHz(v.freq);
            for (std::size_t i = 0; i < 4; ++i) {
                approach(graph_->shimmerOsc[i]->frequency(), hz[i], t, 0.12);
            }
            followCarrierWithPad(v.freq);
        }
    }
    // While the recorded pad stands in for the carrier (or is about to), the carrier stays
    // silent whatever its level says.
    const bool silenced = s.carrier && carrierSilenced();
    if ((patch.on || levelGiven) && !silenced)
        approach(s.gain->gain(), v.on ? v.level : 0, t, 0.15);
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
    // The ratio is relative to the previous tune. Going from 0 to +12 gives 2, so a 220 Hz voice
    // becomes 440 Hz.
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
    // The sculpt wave is re-engraved and reapplied only to stacks whose wave is "sculpt".
    graph_->sculpt = graph_->engrave(sculpt_);
    for (std::size_t i = 0; i < BANK_SIZE; ++i) {
        if (voices_[i].wave == "sculpt") applyStackWave(graph_->bank[i], "sculpt");
    }
    if (suiteWave_ == "sculpt") {
        for (Stack& s : graph_->suite) applyStackWave(s, "sculpt");
    }
}

std::optional<Partials> AudioEngine::fingerprint(double rate, std::span<const float> samples) {
    build();
    auto partials = extractPartials(rate, samples);
    // On a failed extraction the sculpt stays as it was and the empty result is returned.
    if (partials) setSculpt(partials->partials);
    return partials;
}

std::optional<Partials> AudioEngine::waveFromBuffer(const webaudio::AudioBuffer& buffer) {
    // Only channel 0 is analysed.
    return fingerprint(buffer.sampleRate(),
                       {buffer.channelData(0), static_cast<std::size_t>(buffer.length())});
}

std::optional<Partials> AudioEngine::waveFromRecording(std::span<const std::uint8_t> bytes) {
    build();
    const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    // The bytes are copied into a vector for the decoder. channels.at(0) throws std::out_of_range
    // if the decode yields no channel.
    const wa::AudioBufferData decoded = wa::decodeAudioData(copy, context_->sampleRate());
    return fingerprint(decoded.sampleRate, decoded.channels.at(0));
}

// ---------------------------------------------------------------------------------------------
// The beat

void AudioEngine::setBeat(double hz) {
    // NaN means no beat; other values clamp to 0..MAX_BEAT.
    beat_ = std::isnan(hz) ? 0 : std::clamp(hz, 0.0, MAX_BEAT);
    if (graph_) applyBeat();
}

void AudioEngine::applyBeat() {
    Stack& c = graph_->bank[0];
    const double t = now();
    approach(c.right->frequency(), voices_[0].freq + beatOffset(), t, 0.15);
    // The gate LFO never runs below MIN_GATE_HZ, even with no beat.
    approach(c.gateLfo->frequency(), std::max(MIN_GATE_HZ, beat_), t, 0.1);
    if (beatMode_ == BeatMode::Isochronic) {
        // Gate 0.5 plus depth 0.5 times the smoothed square (±1) swings the gain between 0 and 1
        // at the beat rate. With no beat, gate 1 and depth 0 hold it steady.
        approach(c.gate->gain(), beat_ > 0 ? 0.5 : 1, t, 0.1);
        approach(c.depth->gain(), beat_ > 0 ? 0.5 : 0, t, 0.1);
    }
}

void AudioEngine::setBeatMode(BeatMode mode) {
    beatMode_ = mode;
    if (graph_) applyBeatMode();
}

void AudioEngine::applyBeatMode() {
    Stack& c = graph_->bank[0];
    const double t = now();
    const bool binaural = beatMode_ == BeatMode::Binaural;
    // Binaural pans the two ear oscillators hard left and right; the other modes centre both.
    approach(c.pL->pan(), binaural ? -1 : 0, t, 0.1);
    approach(c.pR->pan(), binaural ? 1 : 0, t, 0.1);
    if (beatMode_ == BeatMode::Isochronic) {
        // Isochronic keeps only the left oscillator sounding and opens the gate's depth when a
        // beat is set.
        approach(c.gL->gain(), 1, t, 0.1);
        approach(c.gR->gain(), 0, t, 0.1);
        approach(c.gate->gain(), beat_ > 0 ? 0.5 : 1, t, 0.1);
        approach(c.depth->gain(), beat_ > 0 ? 0.5 : 0, t, 0.1);
    } else {
        // The other modes play both oscillators at CARRIER_EAR_GAIN with the gate held open.
        approach(c.gL->gain(), CARRIER_EAR_GAIN, t, 0.1);
        approach(c.gR->gain(), CARRIER_EAR_GAIN, t, 0.1);
        approach(c.gate->gain(), 1, t, 0.1);
        approach(c.depth->gain(), 0, t, 0.1);
    }
    // applyBeat then retunes the right oscillator for the new mode's beat offset.
    applyBeat();
}

// ---------------------------------------------------------------------------------------------
// The suite pool, bass and figuration

void AudioEngine::setSuiteSpread(double spread) {
    if (std::isnan(spread)) return;
    suiteSpread_ = std::clamp(spread, 0.0, 1.0);
    if (!graph_) return;
    // One pan per suite voice is derived from the spread.
    const auto pans = suitePans(suiteSpread_);
    const double t = now();
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        approach(graph_->suite[i].userPan->pan(), pans[i], t, 0.15);
    }
}

void AudioEngine::setSuiteChord(std::span<const double> freqs, double glide, bool bloom) {
    // The old chord is kept so voiceChord can plan each voice's move from it.
    std::array<double, SUITE_VOICES> previous = suiteFreqs_;
    const std::size_t previousCount = suiteCount_;
    suiteCount_ = 0;
    for (double f : freqs) {
        if (suiteCount_ == SUITE_VOICES) break;
        // At most SUITE_VOICES finite frequencies are kept, in order. [220, NaN, 330] gives a
        // count of 2, and extras beyond the pool are dropped.
        if (finite(f)) suiteFreqs_[suiteCount_++] = f;
    }
    if (!graph_) {
        // Without a graph the chord waits, and honourStoredChoices voices it after build.
        chordPending_ = true;
        return;
    }
    voiceChord({previous.data(), previousCount}, suiteFreqs(), glide, bloom);
}

void AudioEngine::voiceChord(std::span<const double> previous, std::span<const double> freqs,
                             double glide, bool bloom) {
    // planSuiteChord picks an action per voice from the old and new chords.
    const SuiteChordPlan plan = planSuiteChord(previous, freqs, glide, bloom);
    const double t = now();
    for (std::size_t i = 0; i < SUITE_VOICES; ++i) {
        Stack& s = graph_->suite[i];
        const SuiteVoicePlan& v = plan.voices[i];
        wa::AudioParam& gain = s.gain->gain();
        switch (v.action) {
            case SuiteVoiceAction::Bloom:
                gain.cancelScheduledValues(t);
                // Bloom ducks the voice at once, moves its oscillators from moveAt, and brings its
                // level back from returnAt, each offset from now.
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
        // Turning the suite off also forgets the chord and any pending one.
        suiteCount_ = 0;
        chordPending_ = false;
    }
    if (graph_) applySuiteActive();
}

void AudioEngine::applySuiteActive() {
    Graph& g = *graph_;
    const double t = now();
    // The suite and the bank move together with τ 0.8, each scaled by its stem volume.
    approach(g.suiteGain->gain(), (suiteActive_ ? SUITE_ACTIVE_LEVEL : 0) * stems_.field, t, 0.8);
    approach(g.bankGain->gain(), (suiteActive_ ? PEDAL_DUCK : 1) * stems_.pedal, t, 0.8);
    if (!suiteActive_) {
        for (Stack& s : g.suite) approach(s.gain->gain(), 0, t, 0.5);
    }
}

void AudioEngine::setBassNote(std::optional<double> freq) {
    // Only a finite positive frequency holds the bass. bassFreq_ is kept on release, so the gain
    // fades at the last pitch.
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
    // Needs a graph and engaged_; any non-finite or non-positive input drops the note.
    if (!graph_ || !engaged_ || !finite(freq) || freq <= 0 || !finite(dur) || !finite(level)) {
        return;
    }
    Graph& g = *graph_;
    const double t = now();
    // With level 1 and a figure stem of 0.5, the peak is 0.07.
    const double peak = 0.14 * level * stems_.figure;
    auto osc = g.sine(freq);
    osc->setType(wa::OscillatorType::Triangle);
    auto env = g.gainNode(0);
    env->gain().setValueAtTime(0, t);
    env->gain().linearRampToValueAtTime(f32(peak), t + 0.03);
    // A 30 ms linear attack, then a decay from 50 ms with τ dur/3. The oscillator stops 0.4 s
    // after dur.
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
    // The accent is both higher (1780 Hz against 1320 Hz) and louder (0.26 against 0.16 of the
    // click level).
    auto osc = g.sine(accent ? 1780 : 1320);
    auto env = g.gainNode(0);
    env->gain().setValueAtTime(0, t);
    env->gain().linearRampToValueAtTime(f32(peak), t + 0.004);
    // The tick falls to 0.0001 by 50 ms and is stopped at 70 ms.
    env->gain().exponentialRampToValueAtTime(0.0001f, t + 0.05);
    osc->connect(*env);
    env->connect(*g.master);
    osc->start(t);
    osc->stop(t + 0.07);
}
}  // namespace tovu::engine
