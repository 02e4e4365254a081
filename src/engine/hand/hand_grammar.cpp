/*
 * Turns hand landmarks into the grammar's readings. handMetrics averages five palm points into a
 * centre and scales every distance by the hand's size; fingerExtensions and classifyHandPose turn
 * fingertip distances into a pose; contactOf measures thumb contact for the pinch and for
 * readFinger. observeHand bundles these per hand, and inferMudra reads FOCUS from the first hand
 * or UNION from the first two. The remaining functions are lookups into the header's tables, plus
 * a codex built once from fixed text and STATIONS.
 */
#include "engine/hand/hand_grammar.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"

namespace tovu::engine::hand {
namespace {

// Extension, in hand sizes, above which a non-thumb finger counts as extended.
constexpr double POSE_THRESHOLD = 1.05;
// Landmark indices averaged into the palm centre.
constexpr std::array<int, 5> PALM_POINTS{0, 5, 9, 13, 17};
// Indexed by pitch class, starting at C.
constexpr std::array<std::string_view, 12> NOTE_NAMES{"C",  "C♯", "D",  "E♭", "E",  "F",
                                                      "F♯", "G",  "A♭", "A",  "B♭", "B"};

double distance(const HandPoint& a, double x, double y) {
    return std::hypot(a.x - x, a.y - y);
}
double distance(const HandPoint& a, const HandPoint& b) {
    return distance(a, b.x, b.y);
}

// How far a fingertip has closed on the thumb tip, 0 apart … 1 touching.
double contactOf(const HandLandmarks& lm, double size, int tip) {
    // Landmark 4 is the thumb tip here. A tip distance of r hand sizes maps to (0.50 − r)/0.34: r
    // ≤ 0.16 gives 1, r = 0.33 gives 0.5, and r ≥ 0.50 gives 0.
    return clamp01((0.50 - distance(lm[4], lm[static_cast<std::size_t>(tip)]) / size) / 0.34);
}

}  // namespace

double clamp01(double v) {
    // std::clamp passes NaN through unchanged, so NaN is mapped to 0 explicitly.
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

double roundTo(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Scales up, rounds to a whole number with core::roundHalfUp, then scales back.
    return core::roundHalfUp(v * scale) / scale;
}

double midiToFreq(double midi) {
    // Each 12 semitones doubles the frequency: MIDI 69 gives 432 Hz and 81 gives 864 Hz.
    return 432.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

std::string noteName(int midi) {
    // The double modulo keeps the pitch class in 0..11 for negative notes, and floor does the same
    // for the octave, so 60 gives C4 and −1 gives B-2.
    const int pitchClass = ((midi % 12) + 12) % 12;
    const int octave = static_cast<int>(std::floor(midi / 12.0)) - 1;
    return std::string(NOTE_NAMES[static_cast<std::size_t>(pitchClass)]) + std::to_string(octave);
}

HandMetrics handMetrics(const HandLandmarks& lm) {
    HandMetrics m;
    double px = 0, py = 0;
    for (const int i : PALM_POINTS) {
        px += lm[static_cast<std::size_t>(i)].x;
        py += lm[static_cast<std::size_t>(i)].y;
    }
    m.px = px / 5;
    m.py = py / 5;
    m.sx = 1 - m.px;
    // The tiny offset keeps later divisions by size finite when landmarks 9 and 0 coincide.
    m.size = distance(lm[9], lm[0]) + 1e-6;
    double spread = 0;
    // Only the four non-thumb tips count toward openness.
    for (const int tip : {8, 12, 16, 20})
        spread += distance(lm[static_cast<std::size_t>(tip)], m.px, m.py);
    m.openness = spread / 4 / m.size;
    // The pinch is the index tip's contact with the thumb.
    m.pinch = contactOf(lm, m.size, 8);
    return m;
}

Extensions fingerExtensions(const HandLandmarks& lm) {
    const HandMetrics m = handMetrics(lm);
    Extensions ext{};
    for (std::size_t f = 0; f < FINGER_TIPS.size(); ++f)
        ext[f] = distance(lm[static_cast<std::size_t>(FINGER_TIPS[f])], m.px, m.py) / m.size;
    return ext;
}

std::string_view poseName(Pose pose) {
    switch (pose) {
        case Pose::Open:
            return "open";
        case Pose::Fist:
            return "fist";
        case Pose::Thumb:
            return "thumb";
        case Pose::Point:
            return "point";
        case Pose::L:
            return "L";
        case Pose::Peace:
            return "peace";
        case Pose::Three:
            return "three";
        case Pose::Claw:
            return "claw";
    }
    // Reached only for a value outside the enumerators.
    return "open";
}

Pose classifyHandPose(const Extensions& ext) {
    // A claw is every non-thumb finger half-bent, in (0.80, 1.05]. It is tested first because such
    // a hand would otherwise count zero extended fingers and read as a fist or thumb.
    const bool claw = std::all_of(ext.begin() + 1, ext.end(),
                                  [](double e) { return e > 0.80 && e <= POSE_THRESHOLD; });
    if (claw) return Pose::Claw;
    const bool thumbOut = ext[THUMB] > 0.95;
    const bool index = ext[INDEX] > POSE_THRESHOLD;
    const bool middle = ext[MIDDLE] > POSE_THRESHOLD;
    const bool ring = ext[RING] > POSE_THRESHOLD;
    const bool pinky = ext[PINKY] > POSE_THRESHOLD;
    const int count = int(index) + int(middle) + int(ring) + int(pinky);
    // The thumb only decides between fist and thumb, and between point and L; it is ignored once
    // other fingers are out.
    if (count == 0) return thumbOut ? Pose::Thumb : Pose::Fist;
    if (count == 1 && index) return thumbOut ? Pose::L : Pose::Point;
    if (count == 2 && index && middle) return Pose::Peace;
    if (count == 3 && index && middle && ring) return Pose::Three;
    if (count == 4) return Pose::Open;
    // Patterns that are not the canonical ones fall back by count alone, so a lone middle finger
    // reads as Point and index with ring reads as Peace.
    if (count == 1) return Pose::Point;
    if (count == 2) return Pose::Peace;
    if (count == 3) return Pose::Three;
    return Pose::Open;
}

double fingerContact(const HandLandmarks& lm, double size, int finger) {
    return contactOf(lm, size, FINGER_TIPS[static_cast<std::size_t>(finger)]);
}

FingerContact readFinger(const HandLandmarks& lm, const HandMetrics& metrics, Pose pose) {
    FingerContact best;
    // On a fist no finger is reported, even if fingertips touch the thumb.
    if (pose == Pose::Fist) return best;
    for (int finger = INDEX; finger <= PINKY; ++finger) {
        const double c = fingerContact(lm, metrics.size, finger);
        // The strict comparison keeps the earlier finger on a tie, and the first finger is taken
        // even at zero contact, so any other pose always names a finger.
        if (best.finger < 0 || c > best.contact) best = {finger, c};
    }
    return best;
}

ObservedHand observeHand(const HandLandmarks& lm) {
    ObservedHand hand;
    hand.lm = lm;
    hand.metrics = handMetrics(lm);
    hand.ext = fingerExtensions(lm);
    hand.pose = classifyHandPose(hand.ext);
    return hand;
}

double handDistance(const ObservedHand& a, const ObservedHand& b) {
    return std::hypot(a.metrics.sx - b.metrics.sx, a.metrics.py - b.metrics.py);
}

Mudra inferMudra(std::span<const ObservedHand> hands) {
    if (hands.empty()) return {};
    const ObservedHand& first = hands.front();
    int threeLong = 0;
    for (const int f : {MIDDLE, RING, PINKY})
        threeLong += first.ext[static_cast<std::size_t>(f)] > 1.04 ? 1 : 0;
    // Focus needs the first hand's pinch and its long middle, ring and pinky together: a pinch of
    // 0.88 or more with all three longer than 1.04 gives 1, while only two long fingers cap it at
    // about 0.67.
    const double focus = clamp01((first.metrics.pinch - 0.58) / 0.30) * clamp01(threeLong / 3.0);
    // FOCUS is checked first, so it wins over UNION when both would pass.
    if (focus > 0.58) return {"M-01", "FOCUS", focus};
    if (hands.size() >= 2) {
        const double span = handDistance(hands[0], hands[1]);
        const double open = std::min(hands[0].metrics.openness, hands[1].metrics.openness);
        // Union grows as the two palms close in and both hands open: a span of 0.09 or less and a
        // smaller openness of 1.37 or more give 1.
        const double union_ = clamp01((0.23 - span) / 0.14) * clamp01((open - 0.82) / 0.55);
        if (union_ > 0.55) return {"M-02", "UNION", union_};
    }
    // Hands beyond the second are never read.
    return {};
}

int stationForFinger(int finger) {
    for (std::size_t i = 0; i < STATIONS.size(); ++i) {
        if (STATIONS[i].finger == finger) return static_cast<int>(i);
    }
    return -1;
}

int nodeForFinger(int finger) {
    // Index, middle and ring name voices 0, 1 and 2; the pinky and thumb name none.
    return finger >= INDEX && finger <= RING ? finger - INDEX : -1;
}

int stationIndex(std::string_view id) {
    for (std::size_t i = 0; i < STATIONS.size(); ++i) {
        if (STATIONS[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

int scaleAt(double f) {
    // f = 0.5 picks index 10, MIDI 62; f = 1 picks index 20, MIDI 79.
    const auto i = static_cast<std::size_t>(core::roundHalfUp(clamp01(f) * 20));
    return SCALE[std::min<std::size_t>(i, SCALE.size() - 1)];
}

const PoseChord& chordFor(Pose pose) {
    for (const auto& chord : CHORDS) {
        if (chord.pose == pose) return chord;
    }
    // CHORDS[3] is the Open pose's FIELD, which is what Fist gets.
    return CHORDS[3];
}

const std::vector<CodexSection>& grammarCodex() {
    // Built once on the first call; later calls return the same vector.
    static const std::vector<CodexSection> CODEX = [] {
        std::vector<CodexSection> codex{
            {"PLAY · ONE OBJECT OWNS THE HAND",
             "everything outside the selected object holds",
             {{"move", "MOVE", "THE SELECTED OBJECT ALONE FOLLOWS THE HAND"},
              {"near", "NEAR / FAR", "COMING CLOSER PRESSES HARDER — SCALE AND INTENSITY"},
              {"pinch", "PINCH", "ISOLATES A REGION MOVEMENT REVEALED — FOCUS"},
              {"two", "TWO HANDS", "ESTABLISHES A RELATION — DISTANCE, ORBIT, UNION"},
              {"motion", "MOTION", "A FAST PASS STRIKES ONE ACCENT"},
              {"pose", "POSE @ NODES",
               "ONLY NODES NAMES THE CHORD — VOICE · FIFTH · TRIAD · FIELD"}}},
            {"GRAMMAR · MOVEMENT BECOMES A SENTENCE",
             "gesture gives meaning; returning develops what was inscribed",
             {{"enter", "ENTER", "AN INTENTIONAL ACT — ADDRESS ONE STATION, HOLD 700MS"},
              {"pinch", "INDEX · THUMB",
               "SHAPES THE SELECTED OBJECT — AT HOME IT ADDRESSES APERTURE"},
              {"fist", "FIST", "HOLDS NOW — A SHORT HOLD MARKS, A LONG HOLD WRITES THE TRAJECTORY"},
              {"swipe", "SWIPE ←→", "TRAVERSAL — MOVE TO THE NEXT OR PREVIOUS OBJECT"},
              {"pinky", "PINKY · THUMB",
               "RETURN — THE PINKY LEAVES; THE INDEX SHAPES. THEY CANNOT COLLIDE"},
              {"open", "OPEN", "RELEASES THE GRIP AND KEEPS THE OBJECT — COARSE PLAY CONTINUES"}}},
            {"STATIONS · FOUR FINGER-ADDRESSABLE OBJECTS",
             "index · middle · ring · pinky — inside NODES the finger names the voice",
             {}},
            {"RELATION · SPACE AND NODES ONLY",
             "SPACE stretches the room; NODES forms a binaural pair",
             {{"mirror", "MIRROR", "2ND HAND OPEN — A SYMMETRIC FIELD, WIDENING AS THE HANDS PART"},
              {"counterpoint", "COUNTERPOINT", "2ND HAND PINCH — AN INDEPENDENT PARTNER VOICE"},
              {"bind", "BIND", "2ND HAND FIST — THE PARTNER LOCKS TO THE PRIMARY, MOVING TOGETHER"},
              {"focus", "M-01 · FOCUS", "CONTACT + THREE FINGERS — QUANTIZED, PRECISE SHAPING"},
              {"union", "M-02 · UNION", "TWO HANDS CONVERGE — THE FIELDS BIND, AND SPACE OPENS"}}},
        };
        // Section 2 is the STATIONS section, whose rows come from the table, for example "INDEX ·
        // FILTER IRIS · FOUNDATION" for aperture.
        for (const Station& s : STATIONS) {
            codex[2].rows.push_back({std::string(s.id), std::string(s.label),
                                     std::string(s.fingerLabel) + " · " + std::string(s.object) +
                                         " · " + std::string(s.depth)});
        }
        return codex;
    }();
    return CODEX;
}

}  // namespace tovu::engine::hand
