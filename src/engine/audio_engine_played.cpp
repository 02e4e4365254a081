// The played instruments' side of the façade: the instrument choice, the played voices at the
// play bus, the recorded carrier pad that stands in for the bank, and the struck note.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "engine/audio_graph.h"
#include "engine/material.h"

namespace tovu::engine {
using namespace detail;

namespace {

// The one material a player may name that is not offered as a played instrument of its own.
constexpr PlayedInstrument PROPHET1_STRIKE{"prophet1Strike", "PROPHET I · STRIKE",
                                           "P I S",          PlayedKind::Material,
                                           "prophet1Strike", "struck one-shots, no C4 anchor"};

// Looks first among the offered played instruments, then accepts the strike material by its id;
// anything else gives nullptr.
const PlayedInstrument* instrumentNamed(std::string_view id) {
    if (const PlayedInstrument* p = findPlayed(id)) return p;
    if (id == PROPHET1_STRIKE.id) return &PROPHET1_STRIKE;
    return nullptr;
}

// τ of the swap between the bank and the recorded pad: the bank leaves as the pad arrives.
constexpr double PAD_LEVEL_ON = 0.5;
constexpr double PAD_RISE_TAU = 0.6;
constexpr double SWAP_TAU = 0.4;
constexpr double PAD_FOLLOW_TAU = 0.1;
// The pad's source is stopped 1.4 s after its fade begins, three and a half swap τ later.
constexpr double PAD_STOP_AFTER = 1.4;

}  // namespace

void AudioEngine::setPlayedInstrument(std::string_view id) {
    // An unknown id throws before anything changes, so the current choice and the sounding voices
    // stay as they were.
    if (instrumentNamed(id) == nullptr) {
        throw std::invalid_argument("unknown played instrument: " + std::string(id));
    }
    // Held voices are released and the generation advanced before the new choice is stored.
    releasePlayedVoices();
    played_.advanceGeneration();
    playedChoice_ = std::string(id);
}

const PlayedInstrument& AudioEngine::currentPlayed() const {
    // Resolution order: the explicit choice; then "prophet1" while the recorded pad is on; then
    // voice 0's wave if it names a synth; otherwise "sine". A stored choice that no longer
    // resolves falls through to the later cases.
    if (playedChoice_) {
        if (const PlayedInstrument* p = instrumentNamed(*playedChoice_)) return *p;
    }
    if (prophetReal_) return *findPlayed("prophet1");
    if (const PlayedInstrument* p = findPlayed(voices_[0].wave);
        p != nullptr && p->kind == PlayedKind::Synth) {
        return *p;
    }
    return *findPlayed("sine");
}

bool AudioEngine::playedNoteOn(std::string_view id, double note, double velocity) {
    // Returns false without a graph or for a non-finite note. The current instrument and the
    // unison detune go with the note.
    if (!graph_ || !finite(note)) return false;
    played_.noteOn(id, note, velocity, currentPlayed(), detune_);
    return true;
}

bool AudioEngine::playedNoteOff(std::string_view id) {
    if (!graph_) return false;
    return played_.noteOff(id);
}

void AudioEngine::releasePlayedVoices() {
    if (graph_) played_.releaseAll();
}

bool AudioEngine::midiNoteOn(int note, double velocity) {
    // The id is built from the note number, so midiNoteOff with the same number finds the voice:
    // note 60 becomes "legacy:60".
    return playedNoteOn("legacy:" + std::to_string(note), note, velocity);
}

bool AudioEngine::midiNoteOff(int note) {
    return playedNoteOff("legacy:" + std::to_string(note));
}

std::vector<double> AudioEngine::midiFreqs() const {
    std::vector<double> out;
    // One frequency per voice listed by the played pool, in its order.
    for (const PlayedVoiceView& v : played_.voices()) out.push_back(v.freq);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The recorded carrier pad

void AudioEngine::applyProphetReal(bool on) {
    // Repeating the current state does nothing. Without a graph only the flag is stored, and build
    // starts the pad once the graph exists.
    if (on == prophetReal_) return;
    if (graph_) {
        setProphetReal(on);
        return;
    }
    prophetReal_ = on;
}

void AudioEngine::setProphetReal(bool on) {
    if (on) {
        // The graph is built first, because startPad needs the context, the sample rate and the
        // bank bus.
        build();
        prophetReal_ = true;
        startPad();
        return;
    }
    prophetReal_ = false;
    ++padRequest_;  // a pad still loading never arrives
    if (!graph_) return;
    Graph& g = *graph_;
    const double t = now();
    for (std::size_t i = 0; i < BANK_SIZE; ++i) {
        const BankVoice& v = voices_[i];
        // Each bank voice returns to its own level, or to 0 when off, over the swap τ.
        approachNow(g.bank[i].gain->gain(), v.on ? v.level : 0, t, SWAP_TAU);
    }
    if (padSource_) {
        approachNow(padGain_->gain(), 0, t, SWAP_TAU);
        padSource_->stop(t + PAD_STOP_AFTER);
    }
    // The pointers are dropped right away; the stop already scheduled ends the faded source.
    padSource_.reset();
    padGain_.reset();
}

void AudioEngine::startPad() {
    const MaterialAnchor& reg = nearestAnchor("prophet1", voices_[0].freq);
    // Each call takes a new request number. The load callback compares against it, so only the
    // latest request can install a pad.
    const std::uint64_t request = ++padRequest_;
    const double regFreq = reg.freq;
    anchors_.fetch(reg.id, context_->sampleRate(),
                   [this, request, regFreq](std::shared_ptr<wa::AudioBuffer> buffer) {
                       // Switched off, or asked again, while it loaded.
                       if (!prophetReal_ || request != padRequest_ || !graph_) return;
                       // A failed fetch leaves the bank sounding as it was.
                       if (!buffer) return;
                       Graph& g = *graph_;
                       const double t = now();
                       // A pad that is already playing is stopped here before the new one takes
                       // its place.
                       if (padSource_) padSource_->stop(t);
                       padAnchorFreq_ = regFreq;
                       // The whole decoded buffer loops: sealed recipes sound against this.
                       padSource_ = context_->createBufferSource();
                       padSource_->setBuffer(buffer);
                       padSource_->setLoop(true);
                       // The rate is the carrier divided by the anchor frequency: a 110 Hz carrier
                       // on a 100 Hz anchor plays at 1.1.
                       padSource_->playbackRate().setValue(f32(voices_[0].freq / regFreq));
                       padGain_ = g.gainNode(0);
                       padSource_->connect(*padGain_);
                       padGain_->connect(*g.bankGain);
                       padSource_->start(t);
                       approach(padGain_->gain(), PAD_LEVEL_ON, t, PAD_RISE_TAU);
                       // A swap, not a stack.
                       for (Stack& s : g.bank) approachNow(s.gain->gain(), 0, t, SWAP_TAU);
                   });
}

void AudioEngine::followCarrierWithPad(double freq) {
    // Does nothing until a pad is sounding with a positive anchor frequency, which also keeps the
    // division below well defined.
    if (!padSource_ || padAnchorFreq_ <= 0) return;
    wa::AudioParam& rate = padSource_->playbackRate();
    const double t = now();
    // Cancelling first stops successive carrier moves from stacking their ramps.
    rate.cancelScheduledValues(t);
    approach(rate, freq / padAnchorFreq_, t, PAD_FOLLOW_TAU);
}

// ---------------------------------------------------------------------------------------------
// The struck note

void AudioEngine::strike(std::optional<double> freq, double level) {
    // Without a frequency the carrier's frequency is struck. Non-finite or non-positive
    // frequencies strike nothing.
    const double f = freq.value_or(voices_[0].freq);
    if (!finite(f) || f <= 0) return;
    build();
    const MaterialAnchor& reg = nearestAnchor("prophet1Strike", f);
    const double rate = f / reg.freq;
    // A non-finite level strikes at 0.6; other levels clamp to 0..1.
    const double gain = finite(level) ? std::clamp(level, 0.0, 1.0) : 0.6;
    anchors_.fetch(reg.id, context_->sampleRate(),
                   [this, rate, gain](std::shared_ptr<wa::AudioBuffer> buffer) {
                       if (!buffer || !graph_) return;
                       Graph& g = *graph_;
                       const double t = now();
                       auto source = context_->createBufferSource();
                       source->setBuffer(buffer);
                       source->playbackRate().setValue(f32(rate));
                       auto env = g.gainNode(gain);
                       source->connect(*env);
                       // Into the bank bus: ducked under a suite, scaled by the pedal stem.
                       env->connect(*g.bankGain);
                       source->start(t);
                       // The source stops just after its buffer has played at this rate: a 2 s
                       // sample at rate 2 lasts 1 s and is stopped at 1.1 s.
                       source->stop(t + buffer->duration() / rate + 0.1);
                   });
}

}  // namespace tovu::engine
