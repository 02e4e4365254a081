/*
 * Plans and runs a timed listening session. A sensor reading is read from JSON with clamps and
 * hashed, together with the session length, into a seed. composeSeance uses that seed to draw
 * movements from the chosen protocol's suite families, fits the opening breath to the measured
 * breathing rate and places each protocol curve at absolute seconds. SeanceEngine then plays a
 * plan: begin sets the opening values, and update advances time, switches movements as their
 * starts pass and re-applies the interpolated curves once SEANCE_ARC_PERIOD has passed. Reaching
 * the total calls end, which rings a bell and fades out. The engine members carry state between
 * these calls, and update does nothing until begin has run.
 */
#include "engine/seance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/hash.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "engine/arranger.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"
#include "engine/suites.h"

namespace tovu::engine {
namespace {

double roundHalfUp(double v) {
    return core::roundHalfUp(v);
}

double roundTo2(double v) {
    // Two places, half up: 0.125 becomes 0.13.
    return roundHalfUp(v * 100) / 100;
}

// A finite number in the JSON member, limited to [lo, hi]; otherwise the fallback.
double measured(const core::Json& object, std::string_view key, double fallback, double lo,
                double hi) {
    const core::Json* value = core::jsonMember(object, key);
    // Only a JSON number counts here: "0.5" as a string takes the fallback.
    if (value == nullptr || !value->is_number()) return fallback;
    const double v = value->get<double>();
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// (minutes × 2654435761) mod 2^32, exact: the product of two numbers below 2^53 fits a double
// and, for whole minutes, an unsigned 64-bit integer.
std::uint32_t minutesTerm(double minutes) {
    const double product = minutes * 2654435761.0;
    const double reduced = std::fmod(product, 4294967296.0);
    // fmod keeps the sign of its first argument, so a negative remainder is shifted up by 2^32
    // before the cast.
    return static_cast<std::uint32_t>(reduced < 0 ? reduced + 4294967296.0 : reduced);
}

std::vector<SeanceStation> placeStations(const std::vector<ProtocolStation>& stations, double total,
                                         double scale) {
    std::vector<SeanceStation> out;
    out.reserve(stations.size());
    // Fractions of the session become seconds, and values are multiplied by scale: frac 0.4 of a
    // 20-minute session sits at 480 s.
    for (const ProtocolStation& s : stations) out.push_back({s.frac * total, s.v * scale});
    return out;
}

// The one interpolation rule over any station type: `fields` lists the interpolated members.
template <typename Station, typename Blend>
Station interpolate(const std::vector<Station>& stations, double t, Blend blend) {
    // Stations must be in time order. Before the first station its value holds, and at or after
    // the last, the last holds. A pair with equal times never matches, so k never divides by zero.
    // With (0, 8) and (480, 5), t = 240 gives k = 0.5 and 6.5.
    if (stations.empty()) return Station{};
    if (t <= stations.front().at) return stations.front();
    for (std::size_t i = 0; i + 1 < stations.size(); ++i) {
        const Station& a = stations[i];
        const Station& b = stations[i + 1];
        if (a.at <= t && t < b.at) {
            const double k = (t - a.at) / (b.at - a.at);
            return blend(a, b, k);
        }
    }
    return stations.back();
}

double lerp(double a, double b, double k) {
    return a + (b - a) * k;
}

// mm:ss (the minutes keep counting past 99).
std::string clockText(double seconds) {
    // Seconds are floored and held to 0–1e6 before the cast: 3725.9 s reads "62:05".
    const int whole = static_cast<int>(std::clamp(std::floor(seconds), 0.0, 1e6));
    const int minutes = whole / 60;
    const int rest = whole % 60;
    std::string out = std::to_string(minutes);
    if (minutes < 10) out.insert(0, "0");
    return out + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

SeanceReading readingFromJson(const core::Json& value) {
    SeanceReading r;
    // A non-object leaves every field at SeanceReading's own defaults.
    if (!value.is_object()) return r;
    r.motility = measured(value, "motility", UNREAD.motility, 0, 1);
    r.lux = measured(value, "lux", UNREAD.lux, 0, 1);
    r.warmth = measured(value, "warmth", UNREAD.warmth, -1, 1);
    // Respiration is set only when it is positive. Zero, negatives, absent members and non-numbers
    // leave it empty, and an empty value stops composeSeance from rescaling the breath.
    const double respiration = measured(value, "respiration", 0, 0, 1e6);
    if (respiration > 0) r.respiration = respiration;
    r.respConfidence = measured(value, "respConfidence", UNREAD.respConfidence, 0, 1);
    r.hour = measured(value, "hour", UNREAD.hour, 0, 24);
    const core::Json* takenAt = core::jsonMember(value, "takenAt");
    // takenAt is kept as given when it is a string, and stays empty otherwise.
    if (takenAt != nullptr && takenAt->is_string()) r.takenAt = takenAt->get<std::string>();
    return r;
}

core::Json readingToJson(const SeanceReading& r) {
    // Missing respiration and takenAt are written as null, not left out.
    return core::Json{
        {"motility", r.motility},
        {"lux", r.lux},
        {"warmth", r.warmth},
        {"respiration", r.respiration ? core::Json(*r.respiration) : core::Json(nullptr)},
        {"respConfidence", r.respConfidence},
        {"hour", r.hour},
        {"takenAt", r.takenAt ? core::Json(*r.takenAt) : core::Json(nullptr)}};
}

std::string readingHashText(const SeanceReading& r) {
    const auto part = [](double v) {
        // Each value is taken in hundredths, rounded half up, so readings that agree to two places
        // give the same text. The hour is floored first and then also taken ×100: motility 0.5,
        // lux 0.123, warmth −0.2, no respiration and hour 21.7 give "50|12|-20|0|2100".
        const double rounded = roundHalfUp(v * 100);
        return std::to_string(static_cast<long long>(rounded == 0 ? 0 : rounded));
    };
    return part(r.motility) + "|" + part(r.lux) + "|" + part(r.warmth) + "|" +
           part(r.respiration.value_or(0)) + "|" + part(std::floor(r.hour));
}

SeanceSeed seanceSeed(const SeanceReading& reading, double minutes) {
    SeanceSeed s;
    s.text = readingHashText(reading);
    s.hash = core::fnv1a(s.text);
    // The hash depends only on the reading. The session length then changes the seed, so one
    // reading draws different movements for 20 and for 30 minutes.
    s.seed = s.hash ^ minutesTerm(minutes);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Protocols

const std::array<SeanceProtocol, 6>& seanceProtocols() {
    static const std::array<SeanceProtocol, 6> PROTOCOLS{{
        {"descente",
         "DESCENTE",
         "the long exhale — the beat drifts α→θ, the field settles",
         {"noct", "berc", "pedal", "march"},
         "deep",
         {{0, 4, 0, 4}, {0.4, 4, 0, 6}, {1, 4, 2, 8}},
         {3, 1},
         {{0, 2600}, {1, 900}},
         {{0, 8}, {1, 5}},
         {{0, 0.35}, {1, 0.52}},
         {{0, 76}, {1, 60}}},
        {"immobile",
         "IMMOBILE",
         "stillness study — a steady θ field, almost nothing moves",
         {"organ", "pedal", "chrom"},
         "grain",
         {{0, 5, 2, 7}, {1, 6, 3, 9}},
         {2, 1},
         {{0, 1400}, {1, 1000}},
         {{0, 6}, {1, 6}},
         {{0, 0.45}, {1, 0.5}},
         {{0, 60}, {1, 54}}},
        {"aube",
         "AUBE",
         "activation, gently — the beat climbs θ→β, the field brightens",
         {"prel", "valse", "etud"},
         "glass",
         {{0, 5, 0, 5}, {1, 4, 0, 4}},
         {2, 4},
         {{0, 1200}, {1, 4200}},
         {{0, 6}, {0.6, 10}, {1, 14}},
         {{0, 0.32}, {1, 0.24}},
         {{0, 84}, {1, 96}}},
        {"continuum",
         "CONTINUUM",
         "held attention — a level α line",
         {"etud", "ball", "mazur"},
         "synth",
         {{0, 4, 4, 4}, {1, 4, 4, 4}},
         {3, 3},
         {{0, 2000}, {1, 2400}},
         {{0, 10}, {1, 10}},
         {{0, 0.30}, {1, 0.30}},
         {{0, 84}, {1, 84}}},
        {"sommeil",
         "SOMMEIL",
         "a descent toward delta — the sleep-onset entrainment technique (α→θ→δ); promising, "
         "not proven",
         {"berc", "pedal", "noct", "organ"},
         "deep",
         {{0, 4, 0, 6}, {0.35, 4, 2, 8}, {0.7, 5, 2, 10}, {1, 5, 3, 12}},
         {2, 1},
         {{0, 2200}, {0.5, 1200}, {1, 560}},
         {{0, 10}, {0.3, 6}, {0.65, 3}, {1, 2}},
         {{0, 0.38}, {1, 0.58}},
         {{0, 66}, {1, 48}}},
        {"genus",
         "GENUS",
         "40 Hz — the most-studied sensory line (GENUS lineage); a binaural analog, promising, "
         "not proven",
         {"etud", "ball", "mazur"},
         "glass",
         {{0, 4, 1, 5}, {1, 4, 1, 5}},
         {3, 4},
         {{0, 2400}, {1, 3200}},
         {{0, 40}, {1, 40}},
         {{0, 0.26}, {1, 0.30}},
         {{0, 80}, {1, 80}}},
    }};
    return PROTOCOLS;
}

const SeanceProtocol& protocolOrFirst(std::string_view id) {
    // An unknown id falls back to the first protocol, descente.
    for (const SeanceProtocol& p : seanceProtocols())
        if (p.id == id) return p;
    return seanceProtocols().front();
}

// ---------------------------------------------------------------------------------------------
// Composing

SeancePlan composeSeance(std::string_view protocolId, double minutes, const SeanceReading& vector) {
    // Non-finite, zero or negative lengths become 20 minutes.
    if (!std::isfinite(minutes) || minutes <= 0) minutes = 20;
    const SeanceProtocol& protocol = protocolOrFirst(protocolId);
    const double total = minutes * 60;

    SeancePlan plan;
    plan.protocol = std::string(protocol.id);
    plan.name = std::string(protocol.name);
    plan.minutes = minutes;
    plan.vector = vector;
    plan.chamberIR = std::string(protocol.chamberIR);

    core::Mulberry32 random(seanceSeed(vector, minutes).seed);

    // Movements: drawn from the protocol's families in library order, never the same suite
    // twice running unless the second draw repeats it.
    const int count = static_cast<int>(std::clamp(roundHalfUp(minutes / 4), 3.0, 8.0));
    // The pool keeps library order, so the same draw picks the same suite on every run.
    std::vector<const Suite*> pool;
    for (const Suite& suite : suiteLibrary()) {
        if (std::find(protocol.families.begin(), protocol.families.end(), suite.family) !=
            protocol.families.end())
            pool.push_back(&suite);
    }
    const Suite* previous = nullptr;
    // An empty pool leaves the plan with no segments.
    for (int i = 0; i < count && !pool.empty(); ++i) {
        const auto draw = [&] {
            // The min keeps a draw of exactly 1 on the last suite.
            const auto at = static_cast<std::size_t>(std::floor(random.next() * pool.size()));
            return pool[std::min(at, pool.size() - 1)];
        };
        const Suite* pick = draw();
        // There is only one redraw, and it may land on the same suite again. A pool of one suite
        // always repeats.
        if (pick == previous) pick = draw();
        previous = pick;
        // u runs from 0 to 1 across the movements. count is at least 3, so count − 1 is never
        // zero.
        const double u = static_cast<double>(i) / (count - 1);
        // Only the opening movement gets the motility lift: motility 0.7 adds round(1.05) = 1.
        const double lift = i == 0 ? roundHalfUp(1.5 * vector.motility) : 0;
        const auto [first, last] = protocol.complexityArc;
        // The protocol arc is rounded half up, the lift is added, and the result is held to 1–5.
        // Descente's 3 → 1 over five movements gives 3, 3 (2.5), 2, 2 (1.5), 1.
        const double complexity =
            std::clamp(roundHalfUp(first + (last - first) * u) + lift, 1.0, 5.0);
        plan.segments.push_back(
            {static_cast<double>(i) / count * total, pick->id, static_cast<int>(complexity)});
    }

    for (const ProtocolBreath& s : protocol.breath)
        plan.breath.push_back({s.frac * total, s.frac, s.inhale, s.hold, s.exhale});
    // The session opens at the measured breathing rate when the camera resolved one.
    if (vector.respiration && vector.respConfidence >= 0.35 && !plan.breath.empty()) {
        // Only the first station is fitted. Its inhale, hold and exhale are scaled together, so
        // their ratio holds. Descente's (4, 0, 4) at 10 breaths a minute has a 6 s cycle and
        // becomes (3, 0, 3). At 15 a minute the 4 s cycle is raised to the 6 s floor.
        const double cycle = std::clamp(60 / *vector.respiration, 6.0, 14.0);
        SeanceBreathStation& first = plan.breath.front();
        const double sum = first.inhale + first.hold + first.exhale;
        const double k = cycle / sum;
        first.inhale *= k;
        first.hold *= k;
        first.exhale *= k;
    }

    // Night runs from 21:00 to just before 06:00.
    const bool night = vector.hour >= 21 || vector.hour < 6;
    // Warmth from −1 to 1 maps to −2 to 2 steps, with 2 taken off at night, held to ±4: warmth 0.3
    // at hour 22 gives round(0.6) − 2 = −1.
    plan.pitch =
        static_cast<int>(std::clamp(roundHalfUp(2 * vector.warmth) - (night ? 2 : 0), -4.0, 4.0));

    // A dark room keeps a dark aperture.
    plan.cutoff = placeStations(protocol.cutoff, total, 0.75 + 0.5 * vector.lux);
    plan.beat = placeStations(protocol.beat, total, 1);
    plan.chamber = placeStations(protocol.chamber, total, 1);
    plan.bpm = placeStations(protocol.bpm, total, 1);
    return plan;
}

core::Json planToJson(const SeancePlan& plan) {
    const auto stations = [](const std::vector<SeanceStation>& list) {
        core::Json out = core::Json::array();
        for (const SeanceStation& s : list) out.push_back(core::Json{{"at", s.at}, {"v", s.v}});
        return out;
    };
    core::Json segments = core::Json::array();
    for (const SeanceMovement& m : plan.segments)
        segments.push_back(core::Json{{"at", m.at},
                                      {"suiteId", m.suiteId},
                                      {"complexity", static_cast<double>(m.complexity)}});
    core::Json breath = core::Json::array();
    for (const SeanceBreathStation& s : plan.breath)
        breath.push_back(core::Json{{"at", s.at},
                                    {"frac", s.frac},
                                    {"inhale", s.inhale},
                                    {"hold", s.hold},
                                    {"exhale", s.exhale}});
    return core::Json{
        {"protocol", plan.protocol},         {"name", plan.name},
        {"minutes", plan.minutes},           {"vector", readingToJson(plan.vector)},
        {"chamberIR", plan.chamberIR},       {"pitch", static_cast<double>(plan.pitch)},
        {"segments", std::move(segments)},   {"breath", std::move(breath)},
        {"cutoff", stations(plan.cutoff)},   {"beat", stations(plan.beat)},
        {"chamber", stations(plan.chamber)}, {"bpm", stations(plan.bpm)}};
}

double interpolateStations(const std::vector<SeanceStation>& stations, double t) {
    return interpolate(stations, t,
                       [](const SeanceStation& a, const SeanceStation& b, double k) {
                           // The result keeps a's time, and only its value is used.
                           return SeanceStation{a.at, lerp(a.v, b.v, k)};
                       })
        .v;
}

SeanceBreathStation interpolateStations(const std::vector<SeanceBreathStation>& stations,
                                        double t) {
    return interpolate(
        stations, t, [](const SeanceBreathStation& a, const SeanceBreathStation& b, double k) {
            // frac and time stay those of the earlier station. Only the three phase lengths are
            // blended.
            return SeanceBreathStation{a.at, a.frac, lerp(a.inhale, b.inhale, k),
                                       lerp(a.hold, b.hold, k), lerp(a.exhale, b.exhale, k)};
        });
}

// ---------------------------------------------------------------------------------------------
// Conducting

SeanceEngine::SeanceEngine(SeanceTarget& target, SuiteEngine& suite, Arranger& arranger,
                           BreathClock& breath)
    : target_(target), suite_(suite), arranger_(arranger), breath_(breath) {}

void SeanceEngine::begin(SeancePlan plan) {
    // A running plan is replaced without calling end, so a restart rings no bell.
    plan_ = std::move(plan);
    elapsed_ = 0;
    // At −1, the first update selects movement 0 even though its start is 0.
    movement_ = -1;
    // The arcs land on the first tick.
    arcTimer_ = SEANCE_ARC_PERIOD;
    const SeancePlan& p = *plan_;
    // Opening values come from each curve's first station. An empty curve leaves the target's
    // current value alone.
    target_.engage(SEANCE_SWELL);
    suite_.setClock(SuiteClock::breath());
    suite_.setPitch(p.pitch);
    target_.setChamberIR(p.chamberIR);
    if (!p.beat.empty()) target_.setBeat(p.beat.front().v);
    if (!p.chamber.empty()) target_.setChamber(p.chamber.front().v);
    if (!p.cutoff.empty()) target_.setCutoff(p.cutoff.front().v);
    if (!p.bpm.empty()) suite_.setBpm(p.bpm.front().v);
}

void SeanceEngine::end() {
    // Without a plan this returns at once, so a second end rings no second bell.
    if (!plan_) return;
    plan_.reset();
    movement_ = -1;
    target_.bell(SEANCE_BELL_HZ, 0, SEANCE_BELL_LEVEL);
    target_.standby(SEANCE_FADE);
    suite_.selectNone();
}

void SeanceEngine::update(double dt) {
    if (!plan_) return;
    // Non-finite or non-positive dt leaves time unchanged, but the movement check still runs. The
    // first update after begin applies the arcs even at dt 0.
    if (std::isfinite(dt) && dt > 0) elapsed_ += dt;
    const SeancePlan& p = *plan_;
    if (elapsed_ >= p.total()) {
        // end resets plan_, which p refers into, so update must return straight away.
        end();
        return;
    }
    int current = -1;
    // Segments are in start order, so the last one whose start has passed is current.
    for (std::size_t i = 0; i < p.segments.size(); ++i)
        if (p.segments[i].at <= elapsed_) current = static_cast<int>(i);
    if (current != movement_ && current >= 0) {
        movement_ = current;
        const SeanceMovement& m = p.segments[static_cast<std::size_t>(current)];
        suite_.select(m.suiteId);
        suite_.setPitch(p.pitch);
        arranger_.setComplexity(m.complexity);
    }
    // The timer is reset to 0 rather than reduced by the period, so the arcs run at most once per
    // update, however large dt is.
    arcTimer_ += std::isfinite(dt) && dt > 0 ? dt : 0;
    if (arcTimer_ >= SEANCE_ARC_PERIOD) {
        arcTimer_ = 0;
        applyArcs();
    }
}

void SeanceEngine::applyArcs() {
    const SeancePlan& p = *plan_;
    const double t = elapsed_;
    if (!p.breath.empty()) {
        const SeanceBreathStation b = interpolateStations(p.breath, t);
        // Only the exhale takes the bias multiplier, which changes the breath ratio without
        // touching inhale or hold.
        breath_.setRatio(b.inhale, b.hold, b.exhale * bias_.exhaleMul);
    }
    if (!p.cutoff.empty())
        target_.setCutoff(roundHalfUp(interpolateStations(p.cutoff, t) * bias_.cutoffMul));
    if (!p.beat.empty()) target_.setBeat(roundTo2(interpolateStations(p.beat, t)));
    if (!p.chamber.empty()) target_.setChamber(roundTo2(interpolateStations(p.chamber, t)));
    if (!p.bpm.empty()) suite_.setBpm(roundHalfUp(interpolateStations(p.bpm, t)));
}

std::optional<std::string> SeanceEngine::status() const {
    if (!plan_) return std::nullopt;
    const std::string elapsed = clockText(elapsed_);
    const std::string total = clockText(plan_->total());
    char beat[32];
    std::snprintf(beat, sizeof beat, "%.1f", target_.beat());
    // A movement_ of −1 before the first selection shows as MVT 1, and the beat is shown to one
    // decimal.
    return plan_->name + " · " + elapsed + " / " + total + " · MVT " +
           std::to_string(std::max(0, movement_) + 1) + "/" +
           std::to_string(plan_->segments.size()) + " · BEAT " + beat + " Hz";
}

}  // namespace tovu::engine
