#pragma once
// The harmonic suite library: short loops of chords written as semitone offsets from the suite
// root, compiled once at start from compact chord symbols (plus written-out suites), and the
// engine hash computed over it. Changing a chord, a bloom flag or a dwell value changes the hash,
// so every sealed token of the old library refuses to open.
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::engine {

enum class ChordKey { Minor, Major };

// "minor" / "major".
std::string_view chordKeyName(ChordKey key);
// Throws std::invalid_argument naming the value for anything but "minor" and "major".
ChordKey parseChordKey(std::string_view name);

struct Chord {
    std::string label;
    std::vector<int> offsets;  // four or five distinct semitone offsets, lowest first
    bool operator==(const Chord&) const = default;
};

struct Suite {
    std::string id;      // "noct-1"
    std::string family;  // "noct"
    std::string name;    // "NOCTURNE I", or a NAPPE suite's own name
    std::string note;    // one line shown beside the name
    std::vector<Chord> chords;
    bool bloom = false;      // voices move one after another (the NAPPE family)
    std::vector<int> dwell;  // breaths per chord, used cyclically; empty = one breath
};

struct SuiteFamily {
    std::string_view id;
    std::string_view button;
    std::string_view name;
    int suites;
    ChordKey key;
};

// Library order: the order of the family buttons and of the compiled list.
inline constexpr std::array<SuiteFamily, 13> SUITE_FAMILIES{{
    {"noct", "NOCT", "NOCTURNE", 12, ChordKey::Minor},
    {"prel", "PRÉL", "PRÉLUDE", 12, ChordKey::Major},
    {"berc", "BERC", "BERCEUSE", 8, ChordKey::Major},
    {"valse", "VALSE", "VALSE", 8, ChordKey::Major},
    {"mazur", "MAZUR", "MAZURKA", 8, ChordKey::Minor},
    {"ball", "BALL", "BALLADE", 8, ChordKey::Major},
    {"march", "MARCH", "MARCHE", 8, ChordKey::Minor},
    {"etud", "ÉTUD", "ÉTUDE", 8, ChordKey::Major},
    {"organ", "ORGAN", "ORGANUM", 10, ChordKey::Minor},
    {"pedal", "PÉDAL", "PÉDALE", 10, ChordKey::Minor},
    {"chrom", "CHROM", "CHROMATIQUE", 4, ChordKey::Minor},
    {"drift", "DRIFT", "DÉRIVE", 6, ChordKey::Minor},
    {"nappe", "NAPPE", "NAPPE", 10, ChordKey::Major},
}};

inline constexpr std::size_t SUITE_COUNT = 112;

// A chord symbol that does not parse, or names a degree the key lacks. Only a faulty library
// can raise it, so it stops start-up.
class ChordSymbolError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Compiles one chord symbol ("i9", "V7b9", "iv5", "V9/P", "ii°") in a key into its label and
// voiced offsets by the library's one voicing rule.
Chord compileChord(std::string_view symbol, ChordKey key);

// Builds the whole library from its table (112 suites). Throws ChordSymbolError on a faulty
// table.
std::vector<Suite> compileSuiteLibrary();

// The constant library `SUITES`, compiled on first use and immutable afterwards.
const std::vector<Suite>& suiteLibrary();

// The suite with that id, or nullptr.
const Suite* findSuite(std::string_view id, std::span<const Suite> library = suiteLibrary());

// The engine hash material: one entry id=offsets,..|...#bloom@dwell.dwell per suite, sorted by
// UTF-16 code units and joined with ";". Names, notes, labels and library order do not enter it.
std::string suiteMaterial(std::span<const Suite> suites);

inline constexpr std::string_view ENGINE_NAME = "QX-01";
inline constexpr std::string_view ENGINE_VERSION = "2.4.0";
// What engine 2.3.0 sealed with: the same rule over the same library with version "2.3.0".
inline constexpr std::string_view LEGACY_ENGINE_HASH = "ec828b4d";

// FNV-1a of version + "::" + material, as 8 lower-case hex digits.
std::string computeEngineHash(std::span<const Suite> suites,
                              std::string_view version = ENGINE_VERSION);

struct EnginePin {
    std::string name;
    std::string version;
    std::string hash;
};

// The running engine's pin {QX-01, 2.4.0, hash of SUITES}.
const EnginePin& currentEnginePin();

}  // namespace tovu::engine
