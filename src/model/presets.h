/*
 * Constant tables of reference tones and breath ratios, the provenance tags with a lookup by key,
 * and a preset helper. Three fixed arrays of ReferenceTone hold the tone series, each entry an id,
 * a display label and a frequency in hertz. AudioEngine is only forward-declared, since
 * applyPreset takes it by reference.
 */
#pragma once
// The calibration reference series (planetary, solfeggio, meridian), the breath ratios and the
// provenance tags every frequency-bearing surface shows. A tag names the relationship of a
// number to its source; none is a claim of effect.
//
// Thread contract: interface thread only.
#include <array>
#include <string_view>

namespace tovu::engine {
class AudioEngine;
}

namespace tovu::model {

// id is a plain identifier with underscores, while label is the display text and may differ, as
// TERRA_DIES and TERRA·DIES do.
struct ReferenceTone {
    std::string_view id;
    std::string_view label;
    double freq;  // Hz
};

// The count is part of the type: too many entries fail to compile, and too few leave trailing
// entries with empty names and a frequency of 0.
inline constexpr std::array<ReferenceTone, 9> PLANETARY{{{"SOL", "SOL", 126.22},
                                                         {"LUNA", "LUNA", 210.42},
                                                         {"TERRA_DIES", "TERRA·DIES", 194.18},
                                                         {"TERRA_ANNUM", "TERRA·ANNUM", 136.10},
                                                         {"MERCURIUS", "MERCURIUS", 141.27},
                                                         {"VENUS", "VENUS", 221.23},
                                                         {"MARS", "MARS", 144.72},
                                                         {"IUPITER", "IUPITER", 183.58},
                                                         {"SATURNUS", "SATURNUS", 147.85}}};

// Some labels add a syllable to the number in the id, as S396 shows as UT · 396.
inline constexpr std::array<ReferenceTone, 9> SOLFEGGIO{{{"S174", "174", 174},
                                                         {"S285", "285", 285},
                                                         {"S396", "UT · 396", 396},
                                                         {"S417", "RE · 417", 417},
                                                         {"S528", "MI · 528", 528},
                                                         {"S639", "FA · 639", 639},
                                                         {"S741", "SOL · 741", 741},
                                                         {"S852", "LA · 852", 852},
                                                         {"S963", "963", 963}}};

// Frequencies already carry two decimals, so applyPreset's rounding to 0.01 Hz leaves them
// unchanged.
inline constexpr std::array<ReferenceTone, 12> MERIDIAN{{{"LU", "LU · PULMO", 110.00},
                                                         {"LI", "LI · INT·CRASSUM", 117.33},
                                                         {"ST", "ST · VENTRICULUS", 123.75},
                                                         {"SP", "SP · LIEN", 132.00},
                                                         {"HT", "HT · COR", 141.17},
                                                         {"SI", "SI · INT·TENUE", 146.83},
                                                         {"BL", "BL · VESICA", 156.44},
                                                         {"KI", "KI · REN", 165.00},
                                                         {"PC", "PC · PERICARDIUM", 176.00},
                                                         {"TE", "TE · TRIPLEX", 187.69},
                                                         {"GB", "GB · FEL", 198.00},
                                                         {"LR", "LR · HEPAR", 211.73}}};

struct BreathRatioPreset {
    std::string_view label;
    double inhale;
    double hold;
    double exhale;
};

// A label lists only the nonzero phases: 4:6 is inhale 4, hold 0, exhale 6, while 4:7:8 has a hold
// of 7.
inline constexpr std::array<BreathRatioPreset, 4> BREATH_RATIOS{
    {{"4:6", 4, 0, 6}, {"4:4", 4, 0, 4}, {"4:7:8", 4, 7, 8}, {"6:9", 6, 0, 9}}};

// key is what findProvenance matches, tag is the upper-case display word, caveat the sentence
// shown with it.
struct ProvenanceTag {
    std::string_view key;
    std::string_view tag;
    std::string_view caveat;
};

inline constexpr std::array<ProvenanceTag, 6> PROVENANCE{{
    {"physics", "PHYSICS", "observed as geometry, drawn from the live signal"},
    {"provenance", "PROVENANCE",
     "an interpretation of orbital periods transposed into hearing by octaves · after the "
     "cosmic octave of Hans Cousto"},
    {"entrainment", "ENTRAINMENT",
     "an experience of rhythmic entrainment · stereo transducers required"},
    {"tradition", "TRADITION", "an interpretation of a traditional tuning ladder"},
    {"measurement", "MEASUREMENT", "observed on this device · nothing recorded, nothing leaves it"},
    {"orientation", "ORIENTATION", "an orientation of the field"},
}};

// Scans PROVENANCE in order; the pointer refers into the static array and stays valid, and nullptr
// means the key is unknown.
const ProvenanceTag* findProvenance(std::string_view key);

// Voice A on at f (rounded to 0.01 Hz), level 0.5; voice B on at 1.5 f, level 0.22; voice C
// retuned to 2 f without changing whether it sounds.
void applyPreset(engine::AudioEngine& audio, double freq);

}  // namespace tovu::model
