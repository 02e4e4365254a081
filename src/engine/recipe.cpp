/*
 * Writes a typed Recipe out as a JSON object and reads an untrusted recipe JSON into an ApplyPlan.
 * recipeToJson builds the object member by member, using small helpers for the nested parts, and
 * writes absent optionals as JSON null rather than dropping the key. planApply first requires a
 * voices array and normalises a version-1 recipe. It then fills each plan member through the
 * clamping and vocabulary readers above it. A value that is absent or unusable is left as nullopt,
 * so the apply path keeps the current setting.
 */
#include "engine/recipe.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/hash.h"
#include "core/js_value.h"
#include "engine/moment.h"
#include "engine/suites.h"

namespace tovu::engine {

using core::convertsToFinite;
using core::finiteOr;
using core::isFiniteNumber;
using core::isIntegerNumber;
using core::isTruthy;
using core::nonZeroNumberOr;
using core::numberOr;
using core::toNumber;
using core::toText;

namespace {

Json voiceToJson(const RecipeVoice& voice) {
    return Json{{"on", voice.on},
                {"freq", voice.freq},
                {"wave", voice.wave},
                {"level", voice.level},
                {"pan", voice.pan}};
}

Json playedToJson(const PlayedState& played) {
    // The chord stays JSON null unless a chord is held. Its index is cast to double so every
    // number in the object is a JSON double, as a parsed token would be.
    Json chord = nullptr;
    if (played.chord) {
        chord = Json{{"suite", played.chord->suite},
                     {"index", static_cast<double>(played.chord->index)}};
    }
    return Json{{"instrument", played.instrument}, {"mode", played.mode}, {"chord", chord}};
}

Json numbersToJson(const std::vector<double>& numbers) {
    Json out = Json::array();
    // An empty vector gives [] rather than null.
    for (double n : numbers) out.push_back(n);
    return out;
}

Json cycleToJson(const std::optional<CycleState>& cycle) {
    // An absent cycle is written as null, so the "cycle" key is always present in the output.
    if (!cycle) return nullptr;
    return Json{{"on", cycle->on}, {"grid", numbersToJson(cycle->grid)}};
}

Json suiteToJson(const std::optional<SuiteState>& suite) {
    if (!suite) return nullptr;
    return Json{{"id", suite->id},
                {"clock", suiteClockToJson(suite->clock)},
                {"chord", static_cast<double>(suite->chord)}};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Json suiteClockToJson(const SuiteClock& clock) {
    // Bpm and Breath are written as text and Seconds as a bare number, so planSuiteClock can tell
    // them apart by JSON type.
    switch (clock.kind) {
        case SuiteClock::Kind::Bpm:
            return "bpm";
        case SuiteClock::Kind::Seconds:
            return clock.seconds;
        case SuiteClock::Kind::Breath:
            break;
    }
    // Placed after the switch so that a Kind value outside the three cases also yields "breath".
    return "breath";
}

Json recipeToJson(const Recipe& r) {
    Json voices = Json::array();
    for (const RecipeVoice& voice : r.voices) voices.push_back(voiceToJson(voice));
    Json ambience = Json::array();
    for (const AmbienceLayer& layer : r.ambience) {
        ambience.push_back(Json{{"id", layer.id}, {"url", layer.url}, {"level", layer.level}});
    }
    // These assignments follow the capture key order documented in the header; a new member has to
    // be placed at its matching position.
    Json out = Json::object();
    // Integer fields (v, bpm, pitch, complexity, lens, and the arp and seance counts) are cast to
    // double on the way out.
    out["v"] = static_cast<double>(r.v);
    out["material"] = r.material;
    out["figure"] = r.figure;
    out["played"] = playedToJson(r.played);
    out["voices"] = std::move(voices);
    out["suiteSpread"] = r.suiteSpread;
    out["beat"] = r.beat;
    out["beatMode"] = r.beatMode;
    out["ambience"] = std::move(ambience);
    out["detune"] = r.detune;
    out["drive"] = r.drive;
    out["cutoff"] = r.cutoff;
    out["resonance"] = r.resonance;
    out["chamber"] = r.chamber;
    out["chamberIR"] = r.chamberIR;
    out["echo"] = r.echo;
    out["echoTime"] = r.echoTime;
    out["shimmer"] = r.shimmer;
    out["masterTune"] = r.masterTune;
    out["bedLevel"] = r.bedLevel;
    out["inputLevel"] = r.inputLevel;
    out["cycle"] = cycleToJson(r.cycle);
    out["sculpt"] = numbersToJson(r.sculpt);
    out["arp"] = Json{{"dir", r.arp.dir},
                      {"subdiv", static_cast<double>(r.arp.subdiv)},
                      {"span", static_cast<double>(r.arp.span)},
                      {"gate", r.arp.gate}};
    out["suite"] = suiteToJson(r.suite);
    out["bpm"] = static_cast<double>(r.bpm);
    out["pitch"] = static_cast<double>(r.pitch);
    out["click"] = r.click;
    out["complexity"] = static_cast<double>(r.complexity);
    out["stems"] = Json{{"pedal", r.stems.pedal},
                        {"field", r.stems.field},
                        {"bass", r.stems.bass},
                        {"figure", r.stems.figure},
                        {"air", r.stems.air}};
    out["suiteWave"] = r.suiteWave;
    out["prophetReal"] = r.prophetReal;
    out["seance"] = Json{{"protocol", r.seance.protocol},
                         {"minutes", static_cast<double>(r.seance.minutes)},
                         {"vector", r.seance.vector}};
    out["breath"] =
        Json{{"inhale", r.breath.inhale}, {"hold", r.breath.hold}, {"exhale", r.breath.exhale}};
    out["lens"] = static_cast<double>(r.lens);
    return out;
}

Json defaultRecipeJson() {
    return recipeToJson(Recipe{});
}

// ---------------------------------------------------------------------------------------------

bool isOneOf(std::string_view value, std::span<const std::string_view> names) {
    // Exact, case-sensitive comparison; an empty names span never matches.
    return std::find(names.begin(), names.end(), value) != names.end();
}

bool isOneOf(const Json* value, std::span<const std::string_view> names) {
    // A null pointer or a non-string value such as the number 1 gives false without throwing.
    return value != nullptr && value->is_string() &&
           isOneOf(std::string_view(value->get_ref<const std::string&>()), names);
}

double clampTo(double value, Range range) {
    // std::clamp would pass NaN through unchanged, because every comparison with NaN is false, so
    // NaN is mapped to the minimum here. Infinities clamp to the ends: clampTo(NaN, {30, 2000}) is
    // 30 and clampTo(+inf, {30, 2000}) is 2000.
    if (std::isnan(value)) return range.min;
    return std::clamp(value, range.min, range.max);
}

double roundTo2(double value) {
    // Example: 136.104 becomes 13610.4, rounds to 13610 and gives 136.1; 0.125 becomes 12.5,
    // rounds up to 13 and gives 0.13.
    return core::roundHalfUp(value * 100) / 100;
}

std::vector<double> sculptPartials(const Json& entries) {
    std::vector<double> partials;
    if (!entries.is_array()) return partials;
    for (const Json& entry : entries) {
        // Entries past the sixteenth are ignored, not rejected.
        if (partials.size() == MAX_SCULPT_PARTIALS) break;
        partials.push_back(clampTo(numberOr(&entry, 0), SCULPT_PARTIAL_RANGE));
    }
    // all_of over an empty range is true, so an empty array also counts as silent.
    const bool silent =
        std::all_of(partials.begin(), partials.end(), [](double p) { return p == 0; });
    if (silent) {
        // Example: [] becomes [0] and then [0.01]; [0, 0, 0] becomes [0.01, 0, 0].
        if (partials.empty()) partials.push_back(0);
        partials.front() = 0.01;
    }
    return partials;
}

BreathRatio breathRatio(const Json& breath) {
    const BreathRatio defaults;
    auto positiveOr = [&](std::string_view key, double fallback) {
        const double n = toNumber(jsonMember(breath, key));
        // Zero is refused here but accepted for hold below. For example, inhale 0 falls back to 4
        // and exhale -2 falls back to 6.
        return std::isfinite(n) && n > 0 ? n : fallback;
    };
    // Hold may be 0; a hold of -1 or a non-finite value falls back to the default of 0.
    const double hold = toNumber(jsonMember(breath, "hold"));
    return BreathRatio{positiveOr("inhale", defaults.inhale),
                       std::isfinite(hold) && hold >= 0 ? hold : defaults.hold,
                       positiveOr("exhale", defaults.exhale)};
}

// ---------------------------------------------------------------------------------------------
// The apply plan

namespace {

// The measured fields of a camera reading; the séance composition needs numbers there.
constexpr std::array<std::string_view, 7> READING_FIELDS{
    "motility", "lux", "warmth", "respiration", "respConfidence", "hour", "takenAt"};

std::optional<double> finiteClamped(const Json& recipe, std::string_view key, Range range) {
    const Json* value = jsonMember(recipe, key);
    // nullopt means the plan leaves the engine's current value. Otherwise the value is clamped, so
    // a detune of 35 becomes 20.
    if (!convertsToFinite(value)) return std::nullopt;
    return clampTo(toNumber(value), range);
}

std::optional<int> roundedClamped(const Json& recipe, std::string_view key, Range range) {
    const auto value = finiteClamped(recipe, key, range);
    if (!value) return std::nullopt;
    // The value is clamped, rounded half up, then clamped again so the rounded value also stays in
    // range. Example: bpm 99.5 becomes 100, and bpm 250 becomes 180.
    return static_cast<int>(clampTo(core::roundHalfUp(*value), range));
}

std::optional<std::string> oneOf(const Json* value, std::span<const std::string_view> names) {
    if (!isOneOf(value, names)) return std::nullopt;
    // Reading the string is sound here because isOneOf has already confirmed it is one.
    return value->get<std::string>();
}

// The enumerator a text value names in its table; nullopt for anything else.
template <typename Enum, std::size_t N>
std::optional<Enum> enumOf(const Json* value, const std::array<std::string_view, N>& names) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return enumNamed<Enum>(names, value->get_ref<const std::string&>());
}

std::optional<std::string> arpDirNamed(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    for (const ArpDirChoice& choice : ARP_DIRS) {
        // A match returns the table's own spelling of the direction.
        if (choice.name == value->get_ref<const std::string&>()) return std::string(choice.name);
    }
    return std::nullopt;
}

bool isOneOfNumbers(const Json* value, std::span<const int> numbers) {
    // The value must be a finite number equal to a listed integer: 2.0 matches 2, while 2.5
    // matches nothing.
    return isFiniteNumber(value) &&
           std::find(numbers.begin(), numbers.end(), value->get<double>()) != numbers.end();
}

RecipeVoice planVoice(const Json& entry) {
    RecipeVoice voice;
    // `on` follows truthiness, so an entry without "on" is switched off rather than taking the
    // Recipe default of true.
    voice.on = isTruthy(jsonMember(entry, "on"));
    // The fallback of 136.10 is applied before clamping to 30..2000, so a freq of 5000 becomes
    // 2000.
    voice.freq = clampTo(nonZeroNumberOr(jsonMember(entry, "freq"), 136.10), VOICE_FREQ_RANGE);
    voice.wave = oneOf(jsonMember(entry, "wave"), VOICE_WAVES).value_or("sine");
    // The level falls back to 0, not the Recipe default of 0.5, so an entry without a level is
    // silent.
    voice.level = clampTo(numberOr(jsonMember(entry, "level"), 0), VOICE_LEVEL_RANGE);
    voice.pan = clampTo(numberOr(jsonMember(entry, "pan"), 0), PAN_RANGE);
    return voice;
}

std::vector<AmbienceLayer> planAmbience(const Json* ambience) {
    std::vector<AmbienceLayer> layers;
    if (ambience == nullptr || !ambience->is_array()) return layers;
    // Only the first eight entries are looked at; an entry that is skipped still uses up one of
    // the eight.
    const std::size_t considered = std::min(ambience->size(), MAX_AMBIENCE_LAYERS);
    for (std::size_t i = 0; i < considered; ++i) {
        const Json& entry = (*ambience)[i];
        const Json* url = jsonMember(entry, "url");
        // A URL outside the assets/bank/ prefix drops that layer silently.
        if (url == nullptr || !url->is_string() ||
            !url->get_ref<const std::string&>().starts_with(AMBIENCE_URL_PREFIX)) {
            continue;
        }
        layers.push_back(
            {toText(jsonMember(entry, "id")), url->get<std::string>(),
             clampTo(nonZeroNumberOr(jsonMember(entry, "level"), 0.5), LAYER_LEVEL_RANGE)});
    }
    return layers;
}

std::optional<CyclePatch> planCycle(const Json* cycle) {
    // A null or absent cycle leaves the cycle alone; any other value yields a patch whose `on`
    // follows truthiness.
    if (cycle == nullptr || cycle->is_null()) return std::nullopt;
    CyclePatch patch;
    patch.on = isTruthy(jsonMember(*cycle, "on"));
    const Json* grid = jsonMember(*cycle, "grid");
    // The grid is taken only at exactly 96 cells (6 lanes × 16 steps). A grid of 95 cells is
    // ignored while `on` is still applied.
    if (grid != nullptr && grid->is_array() && grid->size() == CYCLE_GRID_SIZE) {
        std::vector<double> cells;
        // Each cell is made finite (0 otherwise) but is not range-limited here.
        for (const Json& cell : *grid) cells.push_back(finiteOr(&cell, 0));
        patch.grid = std::move(cells);
    }
    return patch;
}

ArpShape planArp(const Json& arp) {
    ArpShape shape;
    shape.dir = arpDirNamed(jsonMember(arp, "dir")).value_or("UP·DN");
    const Json* subdiv = jsonMember(arp, "subdiv");
    // Subdiv must be exactly 1, 2, 3 or 4, otherwise 2; span below must be 1 or 2, otherwise 1.
    shape.subdiv =
        isOneOfNumbers(subdiv, ARP_SUBDIVS) ? static_cast<int>(subdiv->get<double>()) : 2;
    const Json* span = jsonMember(arp, "span");
    constexpr std::array<int, 2> SPANS{1, 2};
    shape.span = isOneOfNumbers(span, SPANS) ? static_cast<int>(span->get<double>()) : 1;
    const Json* gate = jsonMember(arp, "gate");
    // The gate is limited to 0.2..1.5 and falls back to 0.9 when it is not a finite number.
    shape.gate = convertsToFinite(gate) ? clampTo(toNumber(gate), ARP_GATE_RANGE) : 0.9;
    return shape;
}

SuiteClock planSuiteClock(const Json* clock) {
    // Only the exact text "bpm" selects the bpm clock.
    if (clock != nullptr && *clock == "bpm") return {SuiteClock::Kind::Bpm, 0};
    const double seconds = toNumber(clock);
    const bool isText = clock != nullptr && clock->is_string();
    // A positive finite number selects Seconds: 12 gives a 12 s clock, while 0 or -3 fall to
    // Breath. The text "breath" is excluded explicitly so it always means Breath.
    if (std::isfinite(seconds) && seconds > 0 && !(isText && *clock == "breath")) {
        return {SuiteClock::Kind::Seconds, seconds};
    }
    return {SuiteClock::Kind::Breath, 0};
}

std::optional<SuiteSelection> planSuite(const Json& recipe) {
    const Json* suite = jsonMember(recipe, "suite");
    // A falsy suite, a non-string id, an unknown suite or a suite without chords each yield
    // nullopt.
    if (!isTruthy(suite)) return std::nullopt;
    const Json* id = jsonMember(*suite, "id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    const Suite* known = findSuite(id->get_ref<const std::string&>());
    if (known == nullptr || known->chords.empty()) return std::nullopt;
    SuiteSelection selection{known->id, planSuiteClock(jsonMember(*suite, "clock")), std::nullopt};
    const Json* chord = jsonMember(*suite, "chord");
    // When suite.chord is not an integer, the chord falls back to played.chord.index.
    if (!isIntegerNumber(chord))
        chord = jsonMember(jsonMember(jsonMember(recipe, "played"), "chord"), "index");
    if (isIntegerNumber(chord)) {
        // Example: with 5 chords, index 9 becomes 4 and index -2 becomes 0. With no integer in
        // either place, the chord stays nullopt.
        const double last = static_cast<double>(known->chords.size() - 1);
        selection.chord = static_cast<int>(std::clamp(chord->get<double>(), 0.0, last));
    }
    return selection;
}

std::optional<Json> planReading(const Json* vector) {
    // A reading needs an object whose motility converts to a finite number; anything else gives
    // nullopt.
    if (vector == nullptr || !vector->is_object() ||
        !convertsToFinite(jsonMember(*vector, "motility"))) {
        return std::nullopt;
    }
    // The copy keeps any extra members. The seven measured fields are then overwritten with finite
    // numbers, so a missing lux becomes 0.
    Json reading = *vector;
    for (std::string_view field : READING_FIELDS) {
        reading[std::string(field)] = finiteOr(jsonMember(*vector, field), 0);
    }
    return reading;
}

SeancePatch planSeance(const Json* seance) {
    SeancePatch patch;
    // A falsy seance leaves all three members nullopt.
    if (!isTruthy(seance)) return patch;
    patch.protocol = oneOf(jsonMember(*seance, "protocol"), SEANCE_PROTOCOLS);
    const Json* minutes = jsonMember(*seance, "minutes");
    // Minutes are accepted only as 10, 20, 30 or 45; any other value is ignored.
    if (isOneOfNumbers(minutes, SEANCE_MINUTES))
        patch.minutes = static_cast<int>(minutes->get<double>());
    patch.vector = planReading(jsonMember(*seance, "vector"));
    return patch;
}

// Step 1: a raw version-1 recipe is normalised here; one the strict open normalised already
// carries the marker and passes as it is.
Json legacyNormalised(const Json& recipe) {
    const Json* v = jsonMember(recipe, "v");
    // Only v equal to 1 is normalised. A truthy _legacyV1 marker lets an already normalised recipe
    // pass unchanged, so it is never normalised twice.
    const bool versionOne = isFiniteNumber(v) && v->get<double>() == 1;
    if (versionOne && !isTruthy(jsonMember(recipe, "_legacyV1")))
        return normalizeLegacyRecipe(recipe);
    return recipe;
}

}  // namespace

ApplyPlan planApply(const Json& input) {
    const Json* voicesIn = jsonMember(input, "voices");
    // The voices check runs on the raw input before normalisation, so a recipe without voices
    // throws before any plan member is built.
    if (voicesIn == nullptr || !voicesIn->is_array()) {
        throw core::TypeError("applyRecipe: the recipe has no voices array");
    }
    const Json recipe = legacyNormalised(input);
    const Json& voices = recipe["voices"];
    ApplyPlan plan;
    // At most BANK_SIZE entries are read. Missing positions stay nullopt and those voices are
    // untouched; extra entries are ignored.
    for (std::size_t i = 0; i < BANK_SIZE && i < voices.size(); ++i)
        plan.voices[i] = planVoice(voices[i]);
    plan.suiteSpread = finiteClamped(recipe, "suiteSpread", SUITE_SPREAD_RANGE);
    // Beat, detune, drive, click and prophetReal are always set. When absent, beat gives 0, detune
    // 8 and drive 1.15, each then limited to its range.
    plan.beat = clampTo(numberOr(jsonMember(recipe, "beat"), 0), BEAT_RANGE);
    plan.detune = finiteClamped(recipe, "detune", DETUNE_RANGE).value_or(8);
    plan.drive = clampTo(nonZeroNumberOr(jsonMember(recipe, "drive"), 1.15), DRIVE_RANGE);
    plan.cutoff = finiteClamped(recipe, "cutoff", CUTOFF_RANGE);
    plan.resonance = finiteClamped(recipe, "resonance", RESONANCE_RANGE);
    plan.chamber = finiteClamped(recipe, "chamber", CHAMBER_RANGE);
    plan.shimmer = finiteClamped(recipe, "shimmer", SHIMMER_RANGE);
    plan.masterTune = finiteClamped(recipe, "masterTune", MASTER_TUNE_RANGE);
    plan.beatMode = enumOf<BeatMode>(jsonMember(recipe, "beatMode"), BEAT_MODES);
    plan.ambience = planAmbience(jsonMember(recipe, "ambience"));
    plan.echo = finiteClamped(recipe, "echo", ECHO_RANGE);
    // Any string is accepted as the room here; it is not checked against CHAMBER_ROOMS.
    if (const Json* room = jsonMember(recipe, "chamberIR"); room != nullptr && room->is_string()) {
        plan.chamberIR = room->get<std::string>();
    }
    // The sculpt is replaced only when given as an array, so sculptPartials never sees a non-array
    // from this path.
    if (const Json* sculpt = jsonMember(recipe, "sculpt");
        sculpt != nullptr && sculpt->is_array()) {
        plan.sculpt = sculptPartials(*sculpt);
    }
    plan.cycle = planCycle(jsonMember(recipe, "cycle"));
    plan.bedLevel = finiteClamped(recipe, "bedLevel", BED_LEVEL_RANGE);
    plan.inputLevel = finiteClamped(recipe, "inputLevel", INPUT_LEVEL_RANGE);
    plan.echoTime = finiteClamped(recipe, "echoTime", ECHO_TIME_RANGE);
    // A falsy arp leaves the arpeggiator shape as it is; otherwise all four fields are set,
    // falling back to their defaults.
    if (const Json* arp = jsonMember(recipe, "arp"); isTruthy(arp)) plan.arp = planArp(*arp);
    if (const Json* wave = jsonMember(recipe, "suiteWave");
        wave != nullptr && wave->is_string() && isSuiteWave(wave->get_ref<const std::string&>())) {
        plan.suiteWave = wave->get<std::string>();
    }
    if (const Json* breath = jsonMember(recipe, "breath"); isTruthy(breath)) {
        plan.breath = breathRatio(*breath);
    }
    // Bpm, pitch and complexity become whole numbers through roundedClamped.
    plan.bpm = roundedClamped(recipe, "bpm", BPM_RANGE);
    plan.pitch = roundedClamped(recipe, "pitch", PITCH_RANGE);
    plan.click = isTruthy(jsonMember(recipe, "click"));
    plan.complexity = roundedClamped(recipe, "complexity", COMPLEXITY_RANGE);
    if (const Json* stems = jsonMember(recipe, "stems"); isTruthy(stems)) {
        // Stems are read by STEM_KEYS order. A missing or non-finite stem stays nullopt, so only
        // the named stems change.
        for (std::size_t i = 0; i < STEM_KEYS.size(); ++i) {
            plan.stems[i] = finiteClamped(*stems, STEM_KEYS[i], STEM_RANGE);
        }
    }
    plan.suite = planSuite(recipe);
    plan.seance = planSeance(jsonMember(recipe, "seance"));
    if (const Json* lens = jsonMember(recipe, "lens"); isIntegerNumber(lens)) {
        // A lens index outside LENS_RANGE is ignored rather than clamped, unlike the other numbers
        // in the plan.
        const double index = lens->get<double>();
        if (index >= LENS_RANGE.min && index <= LENS_RANGE.max) plan.lens = static_cast<int>(index);
    }
    plan.prophetReal = isTruthy(jsonMember(recipe, "prophetReal"));
    const Json* played = jsonMember(recipe, "played");
    // The instrument and mode stay nullopt when played is absent or they name nothing known.
    plan.playedInstrument = oneOf(jsonMember(played, "instrument"), PLAYED_INSTRUMENTS);
    plan.playMode = enumOf<PlayMode>(jsonMember(played, "mode"), PLAY_MODES);
    return plan;
}

}  // namespace tovu::engine
