#include "engine/arranger.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/hash.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"

namespace tovu::engine {
namespace {

// Where DRAW's shuffle starts for a chord: different chords of a suite get different orders,
// the same chord always the same one.
constexpr double DRAW_SEED = 0x9e37;
constexpr double DRAW_SEED_STRIDE = 7919;
// Below this the bass would drop under the audible floor of most rooms, so it stays put.
constexpr double BASS_OCTAVE_FROM_HZ = 90;

double roundedClamp(double value, double low, double high) {
    return std::clamp(core::roundHalfUp(value), low, high);
}

}  // namespace

std::string_view arpDirName(ArpDir dir) {
    for (const ArpDirChoice& choice : ARP_DIRS)
        if (choice.dir == dir) return choice.name;
    return "UP·DN";
}

ArpDir parseArpDir(std::string_view name) {
    for (const ArpDirChoice& choice : ARP_DIRS)
        if (choice.name == name) return choice.dir;
    throw std::invalid_argument("unknown arpeggio direction: " + std::string(name));
}

std::size_t arpStepCount(int nTones, ArpDir dir, int span) {
    if (nTones <= 0 || span <= 0) return 0;
    const std::size_t base = static_cast<std::size_t>(nTones) * static_cast<std::size_t>(span);
    if (dir != ArpDir::UpDown) return base;
    return base + (base > 2 ? base - 2 : 0);
}

std::size_t writeArpSteps(int nTones, ArpDir dir, int span, int chordIndex,
                          std::span<ArpStep> out) {
    const std::size_t count = arpStepCount(nTones, dir, span);
    if (count == 0 || out.size() < count) return 0;
    std::size_t base = 0;
    for (int octave = 0; octave < span; ++octave)
        for (int tone = 0; tone < nTones; ++tone) out[base++] = ArpStep{tone, octave};
    switch (dir) {
        case ArpDir::Up:
            break;
        case ArpDir::Down:
            std::reverse(out.begin(), out.begin() + base);
            break;
        case ArpDir::UpDown:
            // The turning tones are not repeated: 0 1 2 3 4 3 2 1.
            for (std::size_t i = 1; i + 1 < base; ++i) out[base + i - 1] = out[base - 1 - i];
            break;
        case ArpDir::Draw: {
            double seed = DRAW_SEED + chordIndex * DRAW_SEED_STRIDE;
            for (std::size_t i = base - 1; i >= 1; --i) {
                const std::uint32_t next = core::lcgNext(seed);
                seed = next;
                std::swap(out[i], out[next % (i + 1)]);
            }
            break;
        }
    }
    return count;
}

std::vector<ArpStep> arpSteps(int nTones, ArpDir dir, int span, int chordIndex) {
    std::vector<ArpStep> steps(arpStepCount(nTones, dir, span));
    writeArpSteps(nTones, dir, span, chordIndex, steps);
    return steps;
}

double bassRegister(double f0) {
    return f0 >= BASS_OCTAVE_FROM_HZ ? f0 / 2 : f0;
}

Arranger::Arranger(ArrangerTarget& target, const SuiteEngine& suite)
    : target_(target), suite_(suite) {}

void Arranger::setComplexity(double complexity) {
    if (std::isnan(complexity)) return;
    complexity_ = static_cast<int>(roundedClamp(complexity, MIN_COMPLEXITY, MAX_COMPLEXITY));
    stepCounter_ = 0;
    decideBass();
}

void Arranger::setArp(const ArpPatch& patch) {
    if (patch.dir) arp_.dir = *patch.dir;
    if (patch.subdiv && !std::isnan(*patch.subdiv))
        arp_.subdiv = static_cast<int>(roundedClamp(*patch.subdiv, 1, 4));
    if (patch.span && !std::isnan(*patch.span))
        arp_.span = static_cast<int>(roundedClamp(*patch.span, 1, 2));
    if (patch.gate && !std::isnan(*patch.gate)) arp_.gate = std::clamp(*patch.gate, 0.2, 1.5);
    stepCounter_ = 0;
}

void Arranger::chordChanged() {
    stepCounter_ = 0;
    decideBass();
}

void Arranger::decideBass() {
    const auto freqs = target_.suiteFreqs();
    if (complexity_ >= BASS_COMPLEXITY && target_.suiteActive() && !freqs.empty()) {
        target_.setBassNote(bassRegister(freqs.front()));
        bassHeld_ = true;
    } else {
        target_.setBassNote(std::nullopt);
        bassHeld_ = false;
    }
}

bool Arranger::figureSounds() const {
    return complexity_ >= FIGURE_COMPLEXITY && target_.suiteActive() && target_.engaged();
}

void Arranger::update(double dt) {
    // A suite stopped without a chord change must not leave the bass droning.
    if (bassHeld_ && !target_.suiteActive()) decideBass();
    if (!figureSounds()) return;
    const auto tones = target_.suiteFreqs();
    if (tones.empty()) return;
    const int nTones = static_cast<int>(std::min(tones.size(), SUITE_VOICES));
    const std::size_t count =
        writeArpSteps(nTones, arp_.dir, arp_.span, suite_.chordIndex(), steps_);
    if (count == 0) return;
    // The figure keeps a measured pulse from the tempo whatever clock moves the chords.
    const double interval = 60.0 / suite_.bpm() / arp_.subdiv;
    stepTimer_ += std::isfinite(dt) && dt > 0 ? dt : 0;
    while (stepTimer_ >= interval) {
        stepTimer_ -= interval;
        const auto position =
            static_cast<std::size_t>(stepCounter_ % static_cast<long long>(count));
        const ArpStep& step = steps_[position];
        const double freq = tones[static_cast<std::size_t>(std::min(step.tone, nTones - 1))] *
                            std::ldexp(1.0, step.octaves);
        target_.figureNote(freq, interval * 2 * arp_.gate,
                           position == 0 ? ACCENT_LEVEL : FIGURE_LEVEL);
        ++stepCounter_;
    }
}

}  // namespace tovu::engine
