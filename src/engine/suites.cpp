#include "engine/suites.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/hash.h"
#include "core/text.h"

namespace tovu::engine {
namespace {

struct Degree {
    std::string_view token;
    int root;
};

inline constexpr std::array<Degree, 9> MINOR_DEGREES{{
    {"i", 0},
    {"N", 1},
    {"ii", 2},
    {"III", 3},
    {"iv", 5},
    {"v", 7},
    {"V", 7},
    {"VI", 8},
    {"VII", 10},
}};

inline constexpr std::array<Degree, 14> MAJOR_DEGREES{{
    {"I", 0},
    {"N", 1},
    {"II", 2},
    {"ii", 2},
    {"bIII", 3},
    {"iii", 4},
    {"IV", 5},
    {"iv", 5},
    {"V", 7},
    {"v", 7},
    {"bVI", 8},
    {"vi", 9},
    {"bVII", 10},
    {"vii", 11},
}};

constexpr std::string_view DIMINISHED = "°";
constexpr std::string_view PEDAL = "/P";

// One row of the library. `key` is "minor" or "major" for symbol rows and "written" for rows
// whose chords are given as "label = offsets; label = offsets".
struct LibraryRow {
    std::string_view family;
    std::string_view key;
    std::string_view chords;
    std::string_view note;
    std::string_view name = {};  // a written-out suite's own name; empty = family name + numeral
    bool bloom = false;
    std::string_view dwell = {};  // breaths per chord, space separated
};

// clang-format off
constexpr LibraryRow LIBRARY[] = {
    {"noct", "minor", "i9 VI∆ iv7 V7b9", "the night piece"},
    {"noct", "minor", "i VI III VII", "the falling loop — the minor tonic through its relatives"},
    {"noct", "minor", "i iv VII III", "plagal shade — the subdominant before the relative major"},
    {"noct", "minor", "i v VI iv V7", "the minor dominant first, the leading tone kept for last"},
    {"noct", "minor", "i9 iv9 i9 V7", "ninths on tonic and subdominant — a dusk that will not resolve"},
    {"noct", "minor", "i VI ii° V7", "the half-diminished approach to the dominant"},
    {"noct", "minor", "i III iv VI", "mediant and submediant — lamplight on both sides"},
    {"noct", "minor", "i VII VI V7", "the stepwise descent to the dominant"},
    {"noct", "minor", "i VI III iv V7b9", "a long way round to the flat-nine dominant"},
    {"noct", "minor", "i N V7 i", "the Neapolitan shadow"},
    {"noct", "minor", "i9 v iv7 VI∆", "a night that ends on a major seventh"},
    {"noct", "minor", "i iv i V7", "the plainest night — tonic, subdominant, dominant"},

    {"prel", "written", "i = -12 0 3 7 12; ↓1 = -12 0 2 7 11; ↓2 = -14 -2 2 5 11; ↓3 = -14 -2 1 5 10; ↓4 = -17 -5 0 4 9; V = -17 -5 -1 2 7",
     "op. 28 № 4 lineage — the chromatic descent"},
    {"prel", "major", "I vi ii7 V7", "the turnaround in miniature"},
    {"prel", "major", "I IV I V", "hymn-like — plagal, then authentic"},
    {"prel", "major", "I∆ iii IV∆ V7", "major sevenths opening onto the dominant"},
    {"prel", "major", "vi IV I V", "the relative minor leads; the tonic arrives third"},
    {"prel", "major", "I V vi iii IV I IV V", "the ground of eight chords over a stepping bass"},
    {"prel", "minor", "i VII VI VII", "minor rocking on its lowered seventh"},
    {"prel", "major", "I bVII IV I", "the flat seventh before home"},
    {"prel", "major", "I bVI bVII I", "the borrowed ascent — flat six, flat seven, home"},
    {"prel", "minor", "i VI∆ III∆ VII7", "sevenths climbing through the relative major"},
    {"prel", "major", "ii7 V7 I∆ vi7", "two, five, one, and the relative minor to turn around"},
    {"prel", "major", "I/P IV/P I/P V/P", "every chord over the held root"},

    {"berc", "major", "I9/P IV/P I6/P V9/P", "cradle ninths over the held root"},
    {"berc", "major", "I/P IV/P", "the rocking of two chords over a pedal"},
    {"berc", "major", "I9/P V7/P", "tonic ninth and dominant seventh; the pedal never lifts"},
    {"berc", "major", "I/P ii7/P IV/P V7/P", "a lullaby's cadence, all over the ground"},
    {"berc", "major", "I6 IV9 I6 V9/P", "sixths and ninths, the last chord settling on the pedal"},
    {"berc", "major", "I∆ vi9 IV∆ Vsus", "major sevenths, ending suspended"},
    {"berc", "major", "I/P bVII/P", "the flat seventh sways against the tonic pedal"},
    {"berc", "major", "I9 IV∆ I9 IV6", "ninth and major seventh alternating — a slow swing"},

    {"valse", "major", "I V7 vi iii IV I ii7 V7", "the eight-bar waltz phrase"},
    {"valse", "minor", "i V7 i iv VI V7", "minor waltz turning through the submediant"},
    {"valse", "major", "I vi IV V7", "the salon loop"},
    {"valse", "minor", "i VI V7 i", "a minor waltz in four chords"},
    {"valse", "major", "I∆ I6 IV∆ V9", "seventh and sixth on the tonic before the ninth dominant"},
    {"valse", "minor", "i9 iv6 V7b9 i9", "minor ninths with the flat-nine dominant"},
    {"valse", "major", "I iii vi IV V", "the waltz by falling thirds"},
    {"valse", "minor", "i III VI ii° V7", "through the mediant to the half-diminished two"},

    {"mazur", "minor", "i VII i v", "modal minor — the subtonic and the minor dominant"},
    {"mazur", "major", "I ii I bVII", "the flat seventh lends a village colour"},
    {"mazur", "minor", "i VI VII i", "minor climbing home by steps"},
    {"mazur", "minor", "i v VII iv", "no leading tone anywhere"},
    {"mazur", "major", "I bIII IV I", "the borrowed flat three"},
    {"mazur", "minor", "i VII III VI", "a minor loop through the relative major"},
    {"mazur", "major", "I vi bVI V", "the minor six borrowed on the way to the dominant"},
    {"mazur", "minor", "i iv VII VI V", "a minor descent closing on the dominant"},

    {"ball", "major", "I∆ vi IV∆ ii7 V7 iii IV V", "the long tale in sevenths"},
    {"ball", "minor", "i VI III VII iv i V7 i", "the minor ballad — a long arc back to the tonic"},
    {"ball", "major", "I iii IV iv I V7 vi V", "the minor subdominant darkens a major tale"},
    {"ball", "minor", "i VII VI V7 VI VII i i9", "the fall to the dominant and the climb back"},
    {"ball", "major", "I V vi IV ii V7 I∆ I6", "an eight-chord story ending on the sixth"},
    {"ball", "minor", "i9 iv7 VII7 III∆ VI∆ ii° V7b9 i9", "sevenths and ninths through the whole minor key"},
    {"ball", "major", "I∆ IV∆ iii7 vi9 ii7 V9 I9 I", "the major ballad in extended chords"},
    {"ball", "minor", "i V7 VI III iv i ii° V7", "a minor ballad with the half-diminished approach"},

    {"march", "written", "i = -12 0 3 7 12; VI = -16 -4 0 3 8; iv = -19 -7 -4 0 5; V⁷ = -17 -5 -1 2 5; i· = -24 0 3 7 12",
     "the slow procession — the bass walks down and the tonic drops an octave"},
    {"march", "minor", "i iv i V7 i", "the processional cadence"},
    {"march", "minor", "i VI iv i", "slow minor steps through submediant and subdominant"},
    {"march", "minor", "i v i iv i V7", "the minor dominant answered by the major one"},
    {"march", "minor", "i N i V7", "the Neapolitan in procession"},
    {"march", "minor", "i VII7 VI∆ V7b9", "sevenths falling to the flat-nine dominant"},
    {"march", "minor", "i iv7 VI ii° V7b9 i", "the grave cadence — half-diminished two, flat-nine five"},
    {"march", "minor", "i III i VI i V7", "the tonic returning between every step"},

    {"etud", "major", "vi7 ii7 V7 I∆", "sevenths by falling fifths"},
    {"etud", "major", "I vi IV ii V7 I", "the full cadence, step by step"},
    {"etud", "minor", "i iv VII III VI ii° V7 i", "the minor circle of fifths"},
    {"etud", "major", "I bVI I bIII I V7", "borrowed flats around the tonic"},
    {"etud", "major", "I∆ iii7 vi9 IV∆ ii7 V9", "extended chords by descending fifths"},
    {"etud", "minor", "i iv VII III", "a minor study in fourths"},
    {"etud", "major", "I6 ii7 iii7 IV∆ V9 vi9", "the scale harmonised upward"},
    {"etud", "major", "vi V IV iii ii I", "the scale harmonised downward"},

    {"organ", "minor", "i5 VII5 VI5 VII5", "open fifths — the minor organum"},
    {"organ", "major", "I5 IV5", "two open fifths a fourth apart"},
    {"organ", "minor", "i5 III5 VII5 iv5", "organum through the relative major"},
    {"organ", "major", "I5 V5 IV5 V5", "major open fifths, the dominant twice"},
    {"organ", "minor", "i5 VI5 VII5 i5", "minor organum climbing home"},
    {"organ", "minor", "i5 N5 i5 V5", "the Neapolitan in bare fifths"},
    {"organ", "major", "I5 bVII5 IV5 I5", "bare fifths with the flat seventh"},
    {"organ", "minor", "i5 iv5 v5 i5", "minor organum with the minor dominant"},
    {"organ", "major", "I∆ II I∆ II", "the major seventh and the raised fourth — a lydian light"},
    {"organ", "minor", "i5 VII5", "two fifths a whole tone apart"},

    {"pedal", "minor", "i9 VI∆", "two chords over one ground — minor ninth and major seventh"},
    {"pedal", "major", "I∆ IV∆", "tonic and subdominant major sevenths"},
    {"pedal", "minor", "i V7", "tonic and dominant — the oldest swing"},
    {"pedal", "major", "I9 vi9", "ninths on the tonic and the relative minor"},
    {"pedal", "minor", "i iv9", "the minor tonic and its subdominant ninth"},
    {"pedal", "major", "I∆ bVII", "the major seventh and the flat seventh"},
    {"pedal", "minor", "i9 III∆", "minor ninth and the relative major seventh"},
    {"pedal", "major", "I6 ii7", "the sixth chord and the minor seventh above it"},
    {"pedal", "minor", "i VI iv", "three chords of the minor key over the drone"},
    {"pedal", "major", "I Vsus IV∆", "tonic, suspended dominant, major seventh four"},

    {"chrom", "written", "i = -12 0 3 7 12; ↓1 = -13 -1 3 7 12; ↓2 = -14 -2 2 7 11; ↓3 = -15 -3 2 5 11; ↓4 = -16 -4 0 5 9; V = -17 -5 -1 2 7",
     "lamento — the bass sinks by semitone"},
    {"chrom", "written", "i = -12 0 3 7 12; ↑1 = -12 0 4 7 12; ↑2 = -12 0 4 8 12; ↑3 = -12 1 5 8 13; ↑4 = -12 2 5 9 14; ↑5 = -10 2 5 9 14",
     "the voices rise by semitone from minor into brightness"},
    {"chrom", "written", "S1 = -12 0 3 7 12; S2 = -14 -2 2 5 10; S3 = -16 -4 0 3 8; S4 = -18 -6 -2 1 6",
     "one minor shape sliding down by whole tones"},
    {"chrom", "written", "V1 = -12 0 4 7 14; V2 = -13 -1 4 7 13; V3 = -14 -2 3 6 12; V4 = -15 -3 2 7 11",
     "a ninth chord pulled down by semitones"},

    {"drift", "written", "I∆ = -12 0 4 7 11; IV∆ = -19 -7 -3 0 4; V7 = -17 -5 -1 2 5; I7 = -12 0 4 7 10",
     "a slow major-seventh field that turns toward its own dominant"},
    {"drift", "written", "i⁷ = -12 0 3 7 10; VI∆ = -16 -4 0 3 7; III = -14 -2 3 7 10",
     "a minor seventh drifting into the relative major"},
    {"drift", "written", "vi = -15 -3 0 4 9; IV∆ = -19 -7 -3 0 4; I6 = -12 0 4 7 9; V = -17 -5 -1 2 7",
     "the relative minor opening onto a sixth chord"},
    {"drift", "major", "I IV II I", "a floating major with the raised second"},
    {"drift", "major", "I∆ iii7 vi9 IV∆", "four extended chords and no cadence"},
    {"drift", "written", "I⁹ = -12 0 4 7 14; ↓ = -14 -2 2 5 12; ↓↓ = -16 -4 0 3 10; ↓ = -14 -2 2 5 12",
     "a ninth chord sinking by whole tones and rising again"},

    {"nappe", "written", "○ = -12 7 11 14 18; ◑ = -12 11 14 18 19",
     "C · one luminous object — a single maj9♯11 whose inner voices exchange register; nothing progresses, the light rotates",
     "HALO", true, "2 2"},
    {"nappe", "written", "A♭∆9 = -12 4 7 11 14; C♭∆9 = -9 7 10 14 17",
     "A♭ · two shores — two major ninths a third apart, alternating so slowly neither becomes home",
     "ESTUAIRE", true, "4 4"},
    {"nappe", "written", "G∆9 = -12 -5 4 11 14; A6/G = -12 -5 6 9 11; C∆♯11/G = -12 -5 4 11 18; G6/9 = -12 -5 4 9 14",
     "G · suspended circulation — G and D held below while three upper voices pass above",
     "ORBITE", true, "3 3 3 3"},
    {"nappe", "written", "E6/9 = -12 4 7 9 14; E∆9 = -12 4 7 11 14; E∆♯11 = -12 4 7 14 18; E6/9 = -12 4 7 9 14",
     "E · close inner movement — four voices held, only one moves each time (C♯ → D♯ → A♯ → C♯)",
     "NACRE", true, "3 3 3 3"},
    {"nappe", "written", "B♭5⁹ = -12 7 14 19; E♭∆7/B♭ = -12 5 12 16; Gm11/B♭ = -12 7 14 17; B♭6/9 = -12 7 9 14",
     "B♭ · open fifths — wide, consonant, nearly empty; harmony arrives through overtones, not density",
     "HORIZON", true, "4 4 4 4"},
    {"nappe", "written", "Fsus2⁶ = -12 0 2 7 9; Dm11/F = -12 0 4 7 14; B♭∆9/F = -12 5 9 12 16; Csus2/F = -12 2 7 9 14",
     "F · slow organic drift — a modal field around an F pedal, breathing unevenly, no major or minor declared at first",
     "LICHEN", true, "4 7 5 8"},
    {"nappe", "written", "D♭∆9 = -12 4 7 11 14; A∆♯11 = -16 0 4 7 18; F∆9 = -8 4 8 11 15; D♭6/9 = -12 4 7 9 14",
     "D♭ · three suns — three unrelated major colours joined by one common upper tone (A♭/G♯) held throughout",
     "PARHÉLIE", true, "4 4 4 4"},
    {"nappe", "written", "Am11 = -12 7 9 10 14; Am11° = -12 7 10 14 21",
     "A · almost silence — a single minor field without sorrow, spacious and neutral; one voice leaves and returns in another register",
     "DORMANCE", true, "3 3"},
    {"nappe", "written", "E♭⁹ = -12 4 7 12 14; D♭⁹ = -14 2 5 12 14; B⁹ = -16 0 3 12 14; D♭⁹ = -14 2 5 12 14",
     "E♭ · parallel light — add-nine shapes moving without function, one voice lingering behind at every change",
     "MÉRIDIEN", true, "3 3 3 3"},
    {"nappe", "written", "C♯m9 = -12 3 7 10 14; D♯m11/C♯ = -10 3 7 10 14; E∆9/C♯ = -9 4 7 11 14; F♯6/9/C♯ = -7 4 9 11 16",
     "C♯ · upward without arrival — the bass ascends while the upper field stays nearly motionless",
     "SOURCE", true, "3 3 3 3"},
};
// clang-format on

constexpr std::array<std::string_view, 13> ROMAN{"I",    "II", "III", "IV", "V",   "VI",  "VII",
                                                 "VIII", "IX", "X",   "XI", "XII", "XIII"};

std::optional<int> degreeRoot(std::string_view token, ChordKey key) {
    const auto find = [token](const auto& table) -> std::optional<int> {
        for (const Degree& degree : table)
            if (degree.token == token) return degree.root;
        return std::nullopt;
    };
    return key == ChordKey::Minor ? find(MINOR_DEGREES) : find(MAJOR_DEGREES);
}

bool isRomanLetter(char c) {
    return c == 'I' || c == 'V' || c == 'i' || c == 'v';
}

struct ParsedSymbol {
    std::string_view degree;
    bool major = true;
    bool diminished = false;
    std::string_view suffix;
};

std::optional<ParsedSymbol> parseSymbol(std::string_view body) {
    ParsedSymbol parsed;
    std::size_t pos = 0;
    if (body.starts_with('N')) {
        pos = 1;
    } else {
        if (body.starts_with('b')) pos = 1;
        const std::size_t lettersStart = pos;
        while (pos < body.size() && isRomanLetter(body[pos])) ++pos;
        if (pos == lettersStart) return std::nullopt;
        // "b" degrees are major whatever their case; otherwise the case names the triad.
        parsed.major =
            lettersStart == 1 || (body[lettersStart] == 'I' || body[lettersStart] == 'V');
    }
    parsed.degree = body.substr(0, pos);
    if (body.substr(pos).starts_with(DIMINISHED)) {
        parsed.diminished = true;
        pos += DIMINISHED.size();
    }
    parsed.suffix = body.substr(pos);
    return parsed;
}

bool holds(std::string_view suffix, std::string_view mark) {
    return suffix.find(mark) != std::string_view::npos;
}

std::vector<int> chordTones(const ParsedSymbol& symbol) {
    std::vector<int> tones;
    if (holds(symbol.suffix, "5"))
        tones = {0, 7, 12};
    else if (symbol.diminished)
        tones = {0, 3, 6};
    else if (holds(symbol.suffix, "sus"))
        tones = {0, 5, 7};
    else if (symbol.major)
        tones = {0, 4, 7};
    else
        tones = {0, 3, 7};
    if (holds(symbol.suffix, "∆"))
        tones.push_back(11);
    else if (holds(symbol.suffix, "7"))
        tones.push_back(10);
    if (holds(symbol.suffix, "b9"))
        tones.push_back(13);
    else if (holds(symbol.suffix, "9"))
        tones.push_back(14);
    if (holds(symbol.suffix, "6")) tones.push_back(9);
    return tones;
}

// Five voices: a triad doubles its root an octave up; with an extension the chord fills all
// five; with two or more extensions the root itself is left to the bass and a sixth tone drops.
std::vector<int> voice(int r, const std::vector<int>& tones) {
    if (tones.size() == 3) return {r - 12, r, r + tones[1], r + tones[2], r + 12};
    if (tones.size() == 4) return {r - 12, r, r + tones[1], r + tones[2], r + tones[3]};
    return {r - 12, r + tones[1], r + tones[2], r + tones[3], r + tones[4]};
}

std::vector<int> withoutRepeats(const std::vector<int>& offsets) {
    std::vector<int> kept;
    for (int offset : offsets)
        if (std::find(kept.begin(), kept.end(), offset) == kept.end()) kept.push_back(offset);
    return kept;
}

std::string pedalLabel(std::string_view symbol) {
    std::string label(symbol);
    if (const auto at = label.find(PEDAL); at != std::string::npos) label.replace(at, 2, "·P");
    return label;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            if (!text.empty()) parts.push_back(text);
            return parts;
        }
        if (at > 0) parts.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

std::vector<int> parseIntegers(std::string_view text) {
    std::vector<int> values;
    for (std::string_view word : split(text, " ")) {
        int value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size())
            throw ChordSymbolError("bad number in the suite library: " + std::string(word));
        values.push_back(value);
    }
    return values;
}

std::vector<Chord> writtenChords(std::string_view text) {
    std::vector<Chord> chords;
    for (std::string_view entry : split(text, "; ")) {
        const auto at = entry.find(" = ");
        if (at == std::string_view::npos)
            throw ChordSymbolError("bad written chord: " + std::string(entry));
        chords.push_back({std::string(entry.substr(0, at)), parseIntegers(entry.substr(at + 3))});
    }
    return chords;
}

const SuiteFamily& familyOf(std::string_view id) {
    for (const SuiteFamily& family : SUITE_FAMILIES)
        if (family.id == id) return family;
    throw ChordSymbolError("unknown suite family: " + std::string(id));
}

Suite compileRow(const LibraryRow& row, int position) {
    const SuiteFamily& family = familyOf(row.family);
    Suite suite;
    suite.id = std::string(row.family) + "-" + std::to_string(position);
    suite.family = std::string(row.family);
    suite.name = row.name.empty()
                     ? std::string(family.name) + " " + std::string(ROMAN[position - 1])
                     : std::string(row.name);
    suite.note = std::string(row.note);
    suite.bloom = row.bloom;
    suite.dwell = parseIntegers(row.dwell);
    if (row.key == "written") {
        suite.chords = writtenChords(row.chords);
    } else {
        const ChordKey key = parseChordKey(row.key);
        for (std::string_view symbol : split(row.chords, " "))
            suite.chords.push_back(compileChord(symbol, key));
    }
    return suite;
}

void appendJoined(std::string& out, const std::vector<int>& values, char separator) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += separator;
        out += std::to_string(values[i]);
    }
}

std::string materialEntry(const Suite& suite) {
    std::string entry = suite.id + "=";
    for (std::size_t c = 0; c < suite.chords.size(); ++c) {
        if (c > 0) entry += '|';
        appendJoined(entry, suite.chords[c].offsets, ',');
    }
    entry += suite.bloom ? "#1@" : "#0@";
    appendJoined(entry, suite.dwell, '.');
    return entry;
}

}  // namespace

std::string_view chordKeyName(ChordKey key) {
    return key == ChordKey::Minor ? "minor" : "major";
}

ChordKey parseChordKey(std::string_view name) {
    if (name == "minor") return ChordKey::Minor;
    if (name == "major") return ChordKey::Major;
    throw std::invalid_argument("unknown key: " + std::string(name));
}

Chord compileChord(std::string_view symbol, ChordKey key) {
    std::string_view body = symbol;
    const bool pedal = body.ends_with(PEDAL);
    if (pedal) body.remove_suffix(PEDAL.size());
    const auto parsed = parseSymbol(body);
    if (!parsed) throw ChordSymbolError("bad chord symbol: " + std::string(symbol));
    const auto root = degreeRoot(parsed->degree, key);
    if (!root)
        throw ChordSymbolError("unknown degree " + std::string(parsed->degree) + " in " +
                               std::string(chordKeyName(key)) + ": " + std::string(symbol));
    // High degrees sit below the suite root so the loop stays in one register.
    const int r = *root >= 5 ? *root - 12 : *root;
    std::vector<int> offsets = voice(r, chordTones(*parsed));
    // The suite root an octave down holds the ground whatever the chord.
    if (pedal) offsets.front() = -12;
    return Chord{pedalLabel(symbol), withoutRepeats(offsets)};
}

std::vector<Suite> compileSuiteLibrary() {
    std::vector<Suite> suites;
    suites.reserve(SUITE_COUNT);
    std::string_view family;
    int position = 0;
    for (const LibraryRow& row : LIBRARY) {
        position = row.family == family ? position + 1 : 1;
        family = row.family;
        suites.push_back(compileRow(row, position));
    }
    return suites;
}

const std::vector<Suite>& suiteLibrary() {
    static const std::vector<Suite> SUITES = compileSuiteLibrary();
    return SUITES;
}

const Suite* findSuite(std::string_view id, std::span<const Suite> library) {
    for (const Suite& suite : library)
        if (suite.id == id) return &suite;
    return nullptr;
}

std::string suiteMaterial(std::span<const Suite> suites) {
    std::vector<std::string> entries;
    entries.reserve(suites.size());
    for (const Suite& suite : suites) entries.push_back(materialEntry(suite));
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        return core::utf8ToUtf16(a) < core::utf8ToUtf16(b);
    });
    std::string material;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) material += ';';
        material += entries[i];
    }
    return material;
}

std::string computeEngineHash(std::span<const Suite> suites, std::string_view version) {
    std::string text(version);
    text += "::";
    text += suiteMaterial(suites);
    return core::hex8(core::fnv1a(text));
}

const EnginePin& currentEnginePin() {
    static const EnginePin PIN{std::string(ENGINE_NAME), std::string(ENGINE_VERSION),
                               computeEngineHash(suiteLibrary(), ENGINE_VERSION)};
    return PIN;
}

}  // namespace tovu::engine
