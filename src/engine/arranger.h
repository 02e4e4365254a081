#pragma once
// Arrangement layers over the suite's chord pad: a bass that follows the chord's lowest voice,
// and a figuration that walks the chord tones at a subdivision of the tempo. Everything is
// deterministic (the DRAW order too), so a recipe and the offline render reproduce the
// arrangement note for note.
//
// Thread contract: interface thread only; update() runs once per display frame after the suite
// clock and allocates nothing.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tovu::engine {

class SuiteEngine;

// What the arranger asks of the audio engine. The AudioEngine implements it.
class ArrangerTarget {
  public:
    virtual ~ArrangerTarget() = default;
    virtual bool engaged() const = 0;
    virtual bool suiteActive() const = 0;
    // The sounding chord in Hz, low to high, at most five notes.
    virtual std::span<const double> suiteFreqs() const = 0;
    // A bass note in Hz, or nullopt to rest.
    virtual void setBassNote(std::optional<double> freq) = 0;
    // One figuration note: dur in seconds, level 0..1.
    virtual void figureNote(double freq, double dur, double level) = 0;
};

enum class ArpDir { Up, Down, UpDown, Draw };

struct ArpDirChoice {
    ArpDir dir;
    std::string_view name;
};

inline constexpr std::array<ArpDirChoice, 4> ARP_DIRS{{
    {ArpDir::Up, "UP"},
    {ArpDir::Down, "DOWN"},
    {ArpDir::UpDown, "UP·DN"},
    {ArpDir::Draw, "DRAW"},
}};

struct ArpRate {
    int subdiv;
    std::string_view label;
};

// Notes per beat.
inline constexpr std::array<ArpRate, 4> ARP_RATES{{
    {1, "1/4"},
    {2, "1/8"},
    {3, "1/8T"},
    {4, "1/16"},
}};

std::string_view arpDirName(ArpDir dir);
// One of ARP_DIRS' names; anything else throws std::invalid_argument naming the value.
ArpDir parseArpDir(std::string_view name);

struct Arp {
    ArpDir dir = ArpDir::UpDown;
    int subdiv = 2;     // 1..4
    int span = 1;       // octaves, 1 or 2
    double gate = 0.9;  // note length as a fraction of two step intervals, 0.2..1.5
    bool operator==(const Arp&) const = default;
};

inline constexpr Arp DEFAULT_ARP{};

// The fields a setArp call changes; absent fields keep their value.
struct ArpPatch {
    std::optional<ArpDir> dir;
    std::optional<double> subdiv;
    std::optional<double> span;
    std::optional<double> gate;
};

struct ArpStep {
    int tone = 0;     // index into the chord, lowest first
    int octaves = 0;  // octaves up
    bool operator==(const ArpStep&) const = default;
};

// The number of steps arpSteps gives for nTones over span octaves.
std::size_t arpStepCount(int nTones, ArpDir dir, int span);
// The step list for one chord, written into `out` (which must hold arpStepCount entries);
// returns how many were written. Allocation-free.
std::size_t writeArpSteps(int nTones, ArpDir dir, int span, int chordIndex, std::span<ArpStep> out);
std::vector<ArpStep> arpSteps(int nTones, ArpDir dir, int span, int chordIndex);

// The bass for a chord whose lowest voice sounds at f0 Hz: an octave down while that keeps it
// at 45 Hz or above.
double bassRegister(double f0);

inline constexpr int MIN_COMPLEXITY = 1;
inline constexpr int MAX_COMPLEXITY = 5;
inline constexpr int DEFAULT_COMPLEXITY = 3;
// Catalogue sessions, breath fields and composed fields start from pad and bass.
inline constexpr int FIELD_COMPLEXITY = 2;
inline constexpr int BASS_COMPLEXITY = 2;
inline constexpr int FIGURE_COMPLEXITY = 3;
// The first note of each pattern is accented.
inline constexpr double ACCENT_LEVEL = 1;
inline constexpr double FIGURE_LEVEL = 0.72;

class Arranger {
  public:
    Arranger(ArrangerTarget& target, const SuiteEngine& suite);

    // Rounds halves up and clamps to 1..5 (not a number: unchanged); resets the step counter
    // and re-decides the bass.
    void setComplexity(double complexity);
    // Merges the given fields (subdiv rounded and clamped to 1..4, span to 1..2, gate clamped
    // to 0.2..1.5; not-a-number fields ignored) and resets the step counter; the pulse runs on.
    void setArp(const ArpPatch& patch);
    // On every chord change of the suite: the pattern restarts on its accented step and the
    // bass follows the new chord.
    void chordChanged();
    // Advances the figuration by dt seconds.
    void update(double dt);

    int complexity() const { return complexity_; }
    const Arp& arp() const { return arp_; }
    long long stepCounter() const { return stepCounter_; }
    double stepTimer() const { return stepTimer_; }

  private:
    void decideBass();
    bool figureSounds() const;

    static constexpr std::size_t MAX_STEPS = 32;

    ArrangerTarget& target_;
    const SuiteEngine& suite_;
    int complexity_ = DEFAULT_COMPLEXITY;
    Arp arp_ = DEFAULT_ARP;
    long long stepCounter_ = 0;
    double stepTimer_ = 0;
    bool bassHeld_ = false;
    std::array<ArpStep, MAX_STEPS> steps_{};
};

}  // namespace tovu::engine
