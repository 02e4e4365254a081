#pragma once
// The sample bank's sounds, synthesized from fixed seeds. Every entry of the bank manifest and
// every struck pad take is made here: the noise colours by shaping a whole loop's spectrum at
// once (so each slope is exact and the loop wraps by construction), the pads by wavetable
// oscillators whose frequencies are whole cycles per loop, and the field sounds by placing
// events on a circular timeline and running every filter and echo around the loop until its
// state repeats (a stable filter fed a periodic signal settles into a periodic output).
//
// make_bank writes what this produces as Ogg Vorbis; the bank tests regenerate entries from
// here and compare them with the shipped files.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::bank {

inline constexpr int BANK_RATE = 48000;

struct Stereo {
    std::vector<float> left, right;
    Stereo() = default;
    explicit Stereo(std::size_t frames) : left(frames), right(frames) {}
    std::size_t size() const { return left.size(); }
};

enum class Kind {
    Loop,   // a seamless loop over the whole file
    Struck  // a one-shot: attack and natural decay
};

struct BankEntry {
    std::string_view id;
    std::string_view file;
    std::string_view label;
    std::string_view group;
    std::string_view origin;
    std::string_view note;
    std::string_view role;  // "played" for the struck piano anchors, else empty
    bool listed;            // written to the manifest (the struck pad takes are files only)
    Kind kind;
    double seconds;
    double pitch;    // the anchor's table frequency, Hz; 0 when unpitched
    double slope;    // noise colour: dB per octave of the power density; NaN when not a colour
    double quality;  // Vorbis VBR quality, −0.1..1
};

// Every sound of the bank: the manifest's entries in display order, then the struck takes.
const std::vector<BankEntry>& bankEntries();
const BankEntry* findEntry(std::string_view id);

// The frequency a pad loop actually sounds: the nearest whole number of cycles per loop (a
// loop can only wrap seamlessly on whole cycles), within 1/(2·seconds) Hz of the table value.
double loopPitch(double pitch, double seconds);

// The sound of entry `id` at BANK_RATE, normalised to its level. Deterministic.
// Throws std::invalid_argument for an unknown id.
Stereo synthesize(std::string_view id);

// The manifest text (two-space JSON) for the listed entries.
std::string manifestText();

// The rights of the material, the manifest's `note`.
inline constexpr std::string_view BANK_NOTE =
    "Every sound in this folder was made by TOVU's own generator (tools/make_bank) from fixed "
    "seeds: noises generated, field sounds and pads synthesized, the piano anchors rendered "
    "from a free soundfont (see the licence beside them). Nothing here is a field recording; "
    "each entry's origin says how it was made. Free to use under CC0.";

}  // namespace tovu::bank
