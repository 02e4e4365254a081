#pragma once
// The séance: a scored programme of 10 to 45 minutes composed deterministically from a
// protocol, a duration and a reading, then conducted over the instrument. Suites change as
// movements; the arcs (breath, aperture, beat, room, tempo) are re-applied once a second and
// the engine's setters smooth each move, so nothing snaps.
//
// Protocols are orientations of the field, not outcomes; where one leans on an entrainment
// technique its note names the technique and says it is promising, not proven.
//
// Thread contract: interface thread only. update() runs once per display frame after the
// arranger and allocates nothing; begin() copies the plan (the only allocation).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovu::engine {

class Arranger;
class BreathClock;
class SuiteEngine;

// ---------------------------------------------------------------------------------------------
// The reading: a camera measurement of the operator and the room.

struct SeanceReading {
    double motility = 0.3;               // 0..1, how much the body moves
    double lux = 0.5;                    // 0..1, light in the room
    double warmth = 0;                   // −1..1, colour temperature of that light
    std::optional<double> respiration;   // breaths per minute, unresolved when absent
    double respConfidence = 0;           // 0..1
    double hour = 12;                    // local hour, minutes as a fraction, 0..24
    std::optional<std::string> takenAt;  // ISO-8601 text
    bool operator==(const SeanceReading&) const = default;
};

// The neutral reading, used when there is none.
inline const SeanceReading UNREAD{};

// A reading from untrusted JSON. Null or a non-object gives UNREAD. A measured field that is
// missing or not a finite number takes the neutral reading's value, and each is limited to its
// range (the hash and the arcs need finite numbers in range); a respiration that is not a
// positive number is unresolved; `takenAt` is kept only as text.
SeanceReading readingFromJson(const core::Json& value);
core::Json readingToJson(const SeanceReading& reading);

// "motility|lux|warmth|respiration|hour" as integers (each × 100, halves up; respiration 0 when
// unresolved, the hour rounded down first). UNREAD gives "30|50|0|0|1200".
std::string readingHashText(const SeanceReading& reading);

struct SeanceSeed {
    std::string text;
    std::uint32_t hash;  // FNV-1a of the text
    std::uint32_t seed;  // hash XOR (minutes × 2654435761 mod 2^32)
};
SeanceSeed seanceSeed(const SeanceReading& reading, double minutes);

// ---------------------------------------------------------------------------------------------
// Protocols

struct ProtocolBreath {
    double frac;
    double inhale;
    double hold;
    double exhale;
};

struct ProtocolStation {
    double frac;
    double v;
};

struct SeanceProtocol {
    std::string_view id;
    std::string_view name;
    std::string_view note;
    std::vector<std::string_view> families;  // suite families the movements are drawn from
    std::string_view chamberIR;
    std::vector<ProtocolBreath> breath;
    std::array<int, 2> complexityArc;      // first, last
    std::vector<ProtocolStation> cutoff;   // Hz
    std::vector<ProtocolStation> beat;     // Hz
    std::vector<ProtocolStation> chamber;  // 0..1
    std::vector<ProtocolStation> bpm;
};

// The six protocols in order; the first is the fallback for an unknown id.
const std::array<SeanceProtocol, 6>& seanceProtocols();
// The protocol with that id, else the first.
const SeanceProtocol& protocolOrFirst(std::string_view id);

// ---------------------------------------------------------------------------------------------
// The plan

struct SeanceMovement {
    double at;  // seconds
    std::string suiteId;
    int complexity;
    bool operator==(const SeanceMovement&) const = default;
};

struct SeanceBreathStation {
    double at;
    double frac;
    double inhale;
    double hold;
    double exhale;
    bool operator==(const SeanceBreathStation&) const = default;
};

struct SeanceStation {
    double at;
    double v;
    bool operator==(const SeanceStation&) const = default;
};

struct SeancePlan {
    std::string protocol;
    std::string name;
    double minutes = 20;
    SeanceReading vector;
    std::string chamberIR;
    int pitch = 0;
    std::vector<SeanceMovement> segments;
    std::vector<SeanceBreathStation> breath;
    std::vector<SeanceStation> cutoff;
    std::vector<SeanceStation> beat;
    std::vector<SeanceStation> chamber;
    std::vector<SeanceStation> bpm;

    double total() const { return minutes * 60; }
    bool operator==(const SeancePlan&) const = default;
};

// Composes the programme; the same three inputs give the same plan. Minutes that are not a
// positive finite number compose 20.
SeancePlan composeSeance(std::string_view protocolId, double minutes,
                         const SeanceReading& vector = UNREAD);
core::Json planToJson(const SeancePlan& plan);

// The station list at time t: the first at or before the first station, the last after the
// last, and between two stations every value interpolated linearly.
double interpolateStations(const std::vector<SeanceStation>& stations, double t);
SeanceBreathStation interpolateStations(const std::vector<SeanceBreathStation>& stations, double t);

// ---------------------------------------------------------------------------------------------
// The conductor

// What the conductor asks of the engine; the suite, the arranger and the breath clock are
// reached directly.
class SeanceTarget {
  public:
    virtual ~SeanceTarget() = default;
    virtual void engage(double ramp) = 0;
    virtual void standby(double ramp) = 0;
    virtual void bell(double freq, double delay, double level) = 0;
    virtual void setBeat(double hz) = 0;
    virtual double beat() const = 0;
    virtual void setChamber(double amount) = 0;
    virtual void setCutoff(double hz) = 0;
    virtual void setChamberIR(std::string_view room) = 0;
};

// The adaptive state loop's hand on a running séance; 1 leaves the score as written.
struct SeanceBias {
    double exhaleMul = 1;
    double cutoffMul = 1;
};

inline constexpr double SEANCE_SWELL = 2.6;  // s, the ceremonial engage
inline constexpr double SEANCE_FADE = 2.4;   // s, the fade to standby at the end
inline constexpr double SEANCE_BELL_HZ = 196;
inline constexpr double SEANCE_BELL_LEVEL = 0.12;
inline constexpr double SEANCE_ARC_PERIOD = 1;  // s between two applications of the arcs

class SeanceEngine {
  public:
    SeanceEngine(SeanceTarget& target, SuiteEngine& suite, Arranger& arranger, BreathClock& breath);

    bool active() const { return plan_.has_value(); }
    void begin(SeancePlan plan);
    // Closing bell, fade to standby, suite stops; nothing when no plan runs.
    void end();
    void update(double dt);
    // Fields left out stay 1.
    void setBias(const SeanceBias& bias) { bias_ = bias; }
    const SeanceBias& bias() const { return bias_; }
    // "NAME · mm:ss / mm:ss · MVT n/count · BEAT b Hz", or nullopt when no plan runs.
    std::optional<std::string> status() const;

    const std::optional<SeancePlan>& plan() const { return plan_; }
    double elapsed() const { return elapsed_; }
    // Index of the current movement, −1 before the first tick.
    int movement() const { return movement_; }

  private:
    void applyArcs();

    SeanceTarget& target_;
    SuiteEngine& suite_;
    Arranger& arranger_;
    BreathClock& breath_;
    std::optional<SeancePlan> plan_;
    SeanceBias bias_;
    double elapsed_ = 0;
    double arcTimer_ = 0;
    int movement_ = -1;
};

}  // namespace tovu::engine
