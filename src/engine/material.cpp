/*
 * Holds the fixed table of materials and their anchor recordings, and turns a wanted pitch into a
 * playback choice. Every lookup by name goes through getMaterial, which scans the four-entry
 * registry by id. nearestAnchor picks the anchor closest in octaves, and resolve packs that
 * anchor's file, rate, trim and loop settings into a MaterialChoice. The registry is built once on
 * first use and never modified, so the spans and references handed out stay valid for the
 * program's life.
 */
#include "engine/material.h"

#include <cmath>
#include <stdexcept>

namespace tovu::engine {
namespace {

// Listed in ascending frequency, which the tie rule in nearestAnchor relies on: the lower anchor
// is scanned first, so an equal distance keeps it.
constexpr std::array<MaterialAnchor, 5> PROPHET1_ANCHORS{{{"prophet_sub", 32.70, {}},
                                                          {"prophet_grave", 65.41, {}},
                                                          {"prophet_bas", 130.81, {}},
                                                          {"prophet_haut", 261.63, {}},
                                                          {"prophet_aigu", 523.25, {}}}};

// No C4 anchor: the struck family was recorded in four registers only.
constexpr std::array<MaterialAnchor, 4> PROPHET1_STRIKE_ANCHORS{
    {{"prophet_strike_sub", 32.70, {}},
     {"prophet_strike_grave", 65.41, {}},
     {"prophet_strike_med", 130.81, {}},
     {"prophet_strike_aigu", 523.25, {}}}};

// These values differ slightly from the table above; as a measured material, rate = hz / freq also
// corrects each recording's own tuning.
constexpr std::array<MaterialAnchor, 5> PROPHET2_ANCHORS{{{"prophet2_sub", 32.70, {}},
                                                          {"prophet2_basse", 65.46, {}},
                                                          {"prophet2_basmed", 130.83, {}},
                                                          {"prophet2_hautmed", 261.80, {}},
                                                          {"prophet2_aigu", 523.88, {}}}};

// Each trim is 60 % of the measured onset difference between registers, so the natural decay
// of about 13 dB from the low strings to the high ones survives.
constexpr std::array<MaterialAnchor, 4> STEINWAY_ANCHORS{{{"steinway_c2", 65.65, -1.9},
                                                          {"steinway_c3", 131.19, -2.2},
                                                          {"steinway_c4", 262.46, 0.0},
                                                          {"steinway_c5", 524.30, 2.2}}};

const std::array<Material, 4>& registry() {
    // Fields in order: id, label, kind, loopSeconds, loopSecondsDeferred, tuning, origin, note,
    // anchors. So the first pad has loopSeconds 0 and a deferred 60, the second pad the reverse,
    // and both struck materials neither.
    static const std::array<Material, 4> LIST{{
        {"prophet1", "PROPHET I", MaterialKind::Pad, 0, 60, "declared",
         "synthesized · TOVU analog-style pad (tools/bank)", "five sustained registers, C1 to C5",
         PROPHET1_ANCHORS},
        {"prophet1Strike", "PROPHET I · STRIKE", MaterialKind::Struck, 0, 0, "declared",
         "synthesized · TOVU analog-style pad (tools/bank)",
         "struck one-shots in four registers, no C4", PROPHET1_STRIKE_ANCHORS},
        {"prophet2", "PROPHET II", MaterialKind::Pad, 60, 0, "measured",
         "synthesized · TOVU analog-style pad (tools/bank)",
         "five measured looping anchors, C1 to C5", PROPHET2_ANCHORS},
        {"steinway", "STEINWAY", MaterialKind::Struck, 0, 0, "measured",
         "rendered · FluidR3 GM soundfont piano (MIT) · TOVU",
         "four struck anchors with their attack and natural tail", STEINWAY_ANCHORS},
    }};
    return LIST;
}

}  // namespace

std::span<const Material> MATERIALS() {
    return registry();
}

const Material& getMaterial(std::string_view id) {
    for (const Material& m : registry()) {
        // An entry with no anchors counts as unknown, which lets nearestAnchor read
        // anchors.front() without a check.
        if (m.id == id && !m.anchors.empty()) return m;
    }
    throw std::invalid_argument("unknown material: " + std::string(id));
}

const MaterialAnchor& nearestAnchor(const Material& material, double hz) {
    const MaterialAnchor* best = &material.anchors.front();
    // Distance is in octaves. For 100 Hz against 65.41 and 130.81 it is about 0.61 and 0.39, so
    // the upper anchor wins.
    double bestDistance = std::abs(std::log2(hz / best->freq));
    for (const MaterialAnchor& a : material.anchors.subspan(1)) {
        const double d = std::abs(std::log2(hz / a.freq));
        // Only a clearly closer anchor wins, so a tie stays on the lower one.
        if (d < bestDistance - 1e-12) {
            best = &a;
            bestDistance = d;
        }
    }
    return *best;
}

const MaterialAnchor& nearestAnchor(std::string_view material, double hz) {
    return nearestAnchor(getMaterial(material), hz);
}

double stretchSemitones(const Material& material, double hz) {
    return 12 * std::log2(hz / nearestAnchor(material, hz).freq);
}

MaterialChoice resolve(const Material& material, double hz) {
    const MaterialAnchor& a = nearestAnchor(material, hz);
    MaterialChoice c;
    c.material = std::string(material.id);
    c.anchor = std::string(a.id);
    c.file = std::string(a.id) + ".ogg";
    // With 100 Hz on the 130.81 Hz anchor, rate is about 0.764, which is about −4.65 in
    // stretchSemitones.
    c.rate = hz / a.freq;
    c.trimDb = a.trimDb.value_or(0);
    // Struck materials never loop, whatever their loopSeconds. Only the primary loopSeconds is
    // copied, never the deferred one.
    c.loop = material.kind == MaterialKind::Pad;
    c.loopSeconds = material.loopSeconds;
    c.stretchSemitones = 12 * std::log2(hz / a.freq);
    return c;
}

MaterialChoice resolve(std::string_view material, double hz) {
    return resolve(getMaterial(material), hz);
}

// −1.9 dB gives about 0.80 and +2.2 dB about 1.29.
double trimGain(double db) {
    return std::pow(10.0, db / 20);
}

}  // namespace tovu::engine
