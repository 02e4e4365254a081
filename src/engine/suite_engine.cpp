/*
 * Selecting a suite resets the chord index, timers and counts, then voices the first chord on the
 * target. Each voicing transposes the target's carrier frequency by pitch_ and each chord offset,
 * and passes the frequencies to the target with a glide. update runs once per frame: the active
 * clock helper says whether a chord is due, and if so the index steps around the chord loop. The
 * beat timer runs even without a suite because it also drives the click and the beat hook. Tempo
 * and pitch setters round and clamp, and tap derives the tempo from the latest taps.
 */
#include "engine/suite_engine.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "core/hash.h"
#include "core/json.h"

namespace tovu::engine {

SuiteClock SuiteClock::every(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        throw std::invalid_argument("unknown suite clock: " + core::numberToString(seconds));
    return {Kind::Seconds, seconds};
}

SuiteClock parseSuiteClock(std::string_view mode) {
    if (mode == "breath") return SuiteClock::breath();
    if (mode == "bpm") return SuiteClock::bpm();
    throw std::invalid_argument("unknown suite clock: " + std::string(mode));
}

SuiteEngine::SuiteEngine(SuiteTarget& target, std::span<const Suite> library)
    : target_(target), library_(library) {}

void SuiteEngine::select(std::string_view id) {
    suite_ = id.empty() ? nullptr : findSuite(id, library_);
    // A suite with no chords counts as none, so currentChord and the modulo in update never index
    // an empty list.
    if (suite_ && suite_->chords.empty()) suite_ = nullptr;
    chordIndex_ = 0;
    secondsTimer_ = 0;
    beatTimer_ = 0;
    beatCount_ = 0;
    breathCount_ = 0;
    target_.setSuiteActive(suite_ != nullptr);
    if (suite_) applyCurrentChord(SELECT_GLIDE);
}

const Suite* SuiteEngine::draw() {
    std::random_device device;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::mt19937 generator(device());
    return drawAt(unit(generator));
}

const Suite* SuiteEngine::drawAt(double unit) {
    if (library_.empty()) return nullptr;
    // With 6 suites, unit 0.5 gives floor(3.0) = 3; the clamp and the min keep unit 1.0 from
    // reaching index 6.
    const double scaled = std::floor(std::clamp(unit, 0.0, 1.0) * library_.size());
    const auto index = std::min(static_cast<std::size_t>(scaled), library_.size() - 1);
    select(library_[index].id);
    return suite_;
}

void SuiteEngine::setClock(SuiteClock clock) {
    clock_ = clock;
    secondsTimer_ = 0;
    beatTimer_ = 0;
    beatCount_ = 0;
}

int SuiteEngine::setBpm(double bpm) {
    if (std::isnan(bpm)) return bpm_;
    bpm_ = static_cast<int>(std::clamp(core::roundHalfUp(bpm), double{MIN_BPM}, double{MAX_BPM}));
    return bpm_;
}

double SuiteEngine::barLength() const {
    return BEATS_PER_CHORD * 60.0 / bpm_;
}

std::optional<double> SuiteEngine::secondsUntilNextBar() const {
    if (clock_.kind != SuiteClock::Kind::Bpm) return std::nullopt;
    // beatCount_ counts finished beats: at 5, three beats remain to the bar line at beat 8, less
    // the time already spent in the current beat.
    const double beatsLeft = static_cast<double>(BEATS_PER_CHORD - beatCount_ % BEATS_PER_CHORD);
    return std::max(0.0, beatsLeft * 60.0 / bpm_ - beatTimer_);
}

int SuiteEngine::tap(double nowMs) {
    if (!std::isfinite(nowMs)) return bpm_;
    // A gap longer than TAP_RESET_MS starts over; a full memory drops its oldest tap, so the span
    // covers at most the last five.
    if (tapCount_ > 0 && nowMs - taps_[tapCount_ - 1] > TAP_RESET_MS) tapCount_ = 0;
    if (tapCount_ == TAP_MEMORY) {
        std::rotate(taps_.begin(), taps_.begin() + 1, taps_.end());
        --tapCount_;
    }
    taps_[tapCount_++] = nowMs;
    // Five taps 600 ms apart span 2400 ms over 4 intervals: 60000 × 4 / 2400 = 100 bpm.
    const double span = taps_[tapCount_ - 1] - taps_[0];
    // The mean interval as one division: dividing first (span / intervals) would turn the
    // exact 112.5 of taps 500, 500, 600 ms apart into 112.4999… and round the wrong way.
    if (tapCount_ >= 2 && span > 0) setBpm(60000.0 * static_cast<double>(tapCount_ - 1) / span);
    return bpm_;
}

int SuiteEngine::setPitch(double semitones) {
    if (std::isnan(semitones)) return pitch_;
    pitch_ = static_cast<int>(
        std::clamp(core::roundHalfUp(semitones), double{MIN_PITCH}, double{MAX_PITCH}));
    retranspose();
    return pitch_;
}

void SuiteEngine::retranspose() {
    if (suite_) applyCurrentChord(REVOICE_GLIDE);
}

void SuiteEngine::goToChord(int index) {
    if (!suite_) return;
    chordIndex_ = std::clamp(index, 0, static_cast<int>(suite_->chords.size()) - 1);
    applyCurrentChord(REVOICE_GLIDE);
}

const Chord* SuiteEngine::currentChord() const {
    return suite_ ? &suite_->chords[static_cast<std::size_t>(chordIndex_)] : nullptr;
}

std::optional<std::string> SuiteEngine::currentLabel() const {
    if (!suite_) return std::nullopt;
    return suite_->name + " · " + std::to_string(chordIndex_ + 1) + "/" +
           std::to_string(suite_->chords.size()) + " · " + currentChord()->label;
}

void SuiteEngine::update(double dt, const BreathClock& breath) {
    // A non-finite, zero or negative dt counts as no time, so the timers never run backwards.
    const double step = std::isfinite(dt) && dt > 0 ? dt : 0;
    bool advance = false;
    switch (clock_.kind) {
        case SuiteClock::Kind::Bpm:
            advance = advanceOnBeats(step);
            break;
        case SuiteClock::Kind::Breath:
            // The breath and seconds clocks wait only while a suite runs, but the beat clock
            // always ticks.
            advance = suite_ && advanceOnBreath(breath);
            break;
        case SuiteClock::Kind::Seconds:
            advance = suite_ && advanceOnSeconds(step);
            break;
    }
    if (!advance || !suite_) return;
    chordIndex_ = (chordIndex_ + 1) % static_cast<int>(suite_->chords.size());
    const bool onTempo = clock_.kind == SuiteClock::Kind::Bpm;
    // Under the tempo clock at 100 bpm the advance glide is min(1.8, 0.3) = 0.3 s.
    applyCurrentChord(onTempo ? std::min(ADVANCE_GLIDE, 30.0 / bpm_) : ADVANCE_GLIDE);
}

// The beat is the global pulse (the looper and played loops lock to it), so it runs with or
// without a suite.
bool SuiteEngine::advanceOnBeats(double dt) {
    const double beat = 60.0 / bpm_;
    bool advance = false;
    beatTimer_ += dt;
    // A long frame can cross several beats; each one ticks and calls the hook, and any bar beat
    // among them advances a single chord.
    while (beatTimer_ >= beat) {
        beatTimer_ -= beat;
        ++beatCount_;
        const bool barBeat = beatCount_ % BEATS_PER_CHORD == 0;
        if (click_) target_.clickTick(barBeat);
        if (onBeat_) onBeat_(barBeat);
        if (suite_ && barBeat) advance = true;
    }
    return advance;
}

bool SuiteEngine::advanceOnBreath(const BreathClock& breath) {
    bool advance = false;
    const double phase = breath.cyclePhase();
    // A phase lower than last frame's means the breath cycle wrapped; only then does the count
    // grow, and the chord moves once it reaches breathsNeeded.
    if (phase < lastCyclePhase_ && ++breathCount_ >= breathsNeeded()) {
        advance = true;
        breathCount_ = 0;
    }
    lastCyclePhase_ = phase;
    return advance;
}

bool SuiteEngine::advanceOnSeconds(double dt) {
    secondsTimer_ += dt;
    if (secondsTimer_ < clock_.seconds) return false;
    // Not carried over: a late frame must not shorten the next chord.
    secondsTimer_ = 0;
    return true;
}

int SuiteEngine::breathsNeeded() const {
    const auto& dwell = suite_->dwell;
    if (dwell.empty()) return 1;
    // Dwell values repeat by chord index: with dwell {2, 3}, chord 2 waits 2 breaths; values below
    // 1 count as 1.
    return std::max(1, dwell[static_cast<std::size_t>(chordIndex_) % dwell.size()]);
}

void SuiteEngine::applyCurrentChord(double glide) {
    const Chord& chord = *currentChord();
    // A 220 Hz carrier at pitch +12 gives a 440 Hz root; offset 7 then sounds about 659.3 Hz.
    const double root = target_.carrierFrequency() * std::pow(2.0, pitch_ / 12.0);
    std::array<double, MAX_CHORD_NOTES> freqs{};
    // Offsets beyond MAX_CHORD_NOTES are dropped rather than overflowing the fixed array.
    const std::size_t count = std::min(chord.offsets.size(), MAX_CHORD_NOTES);
    for (std::size_t i = 0; i < count; ++i)
        freqs[i] = root * std::pow(2.0, chord.offsets[i] / 12.0);
    target_.setSuiteChord({freqs.data(), count}, glide, suite_->bloom);
    if (onChord_) onChord_(chordIndex_, chord);
}

}  // namespace tovu::engine
