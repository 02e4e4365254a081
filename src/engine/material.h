#pragma once
// The material registry: which recording of the sample bank sounds which register, and how far
// it is shifted to reach a wanted pitch. One definition serves the played material voices, the
// recorded carrier pad and the struck note. The registry holds no audio and never touches the
// audio service: it answers names, rates and trims.
//
// The anchor frequencies are reproduction data: a sealed recipe sounds against exactly these
// values, so they are never "corrected" here.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovu::engine {

enum class MaterialKind { Pad, Struck };

// One recording: its id is the file stem in assets/bank/.
struct MaterialAnchor {
    std::string_view id;
    double freq = 0;               // Hz
    std::optional<double> trimDb;  // level correction, absent = 0 dB
};

struct Material {
    std::string_view id;
    std::string_view label;
    MaterialKind kind = MaterialKind::Pad;
    // The encoded loop length in seconds (0: none). Loops end there rather than at the decoded
    // buffer's end, which carries the decoder's padding.
    double loopSeconds = 0;
    // The encoded loop length the played voices use and the recorded carrier pad does not.
    double loopSecondsDeferred = 0;
    // "declared": idealised anchor frequencies; "measured": what the recording really does, so
    // the playback rate corrects its error.
    std::string_view tuning;
    std::string_view origin;
    std::string_view note;
    std::span<const MaterialAnchor> anchors;  // ascending by frequency
};

// prophet1, prophet1Strike, prophet2, steinway.
std::span<const Material> MATERIALS();
inline constexpr std::array<std::string_view, 4> MATERIAL_IDS{"prophet1", "prophet1Strike",
                                                              "prophet2", "steinway"};

// The material named `id`; throws std::invalid_argument "unknown material: " + id when there
// is none (or it has no anchors).
const Material& getMaterial(std::string_view id);

// The anchor nearest `hz` as a proportion of pitch (|log2(hz / anchor)|); a tie resolves to the
// lower anchor, since shifting down thickens and keeps more of the instrument's body.
const MaterialAnchor& nearestAnchor(const Material& material, double hz);
const MaterialAnchor& nearestAnchor(std::string_view material, double hz);

// 12·log2(hz / nearest anchor's frequency).
double stretchSemitones(const Material& material, double hz);

struct MaterialChoice {
    std::string material;
    std::string anchor;  // the anchor id
    std::string file;    // anchor id + ".ogg"
    double rate = 1;     // hz / anchor frequency
    double trimDb = 0;
    bool loop = false;       // pads loop, struck notes never do
    double loopSeconds = 0;  // 0 when the material has none
    double stretchSemitones = 0;
};

MaterialChoice resolve(const Material& material, double hz);
MaterialChoice resolve(std::string_view material, double hz);

// 10^(db / 20).
double trimGain(double db);

}  // namespace tovu::engine
