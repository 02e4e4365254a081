/*
 * Builds, stores and describes catalogue sessions. Built-in sessions come from builtinSessions().
 * Saved sessions live as one JSON array under LIBRARY_STORE_KEY in a key-value store: readList
 * parses them through sessionFromJson, and writeList rewrites the whole array through
 * sessionToJson, so saveSession and deleteSession each read, change and rewrite the full list.
 * Recent fields are a separate list of id and time, newest first, capped at MAX_RECENT_FIELDS and
 * resolved to sessions through getSession. composeSpec, experienceSpec and scoredProgrammeSpec
 * produce the label and value lines shown for a session.
 */
#include "model/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/hash.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "engine/suites.h"

namespace tovu::model {
namespace {

using core::Json;

std::string number(double v) {
    return core::numberToString(v);
}

// "dawn-chorus" → "DAWN CHORUS".
std::string spokenId(std::string_view id) {
    std::string out(id);
    for (char& c : out) {
        if (c == '-' || c == '_') c = ' ';
        // Dashes and underscores become spaces before upper-casing. The cast to unsigned char
        // keeps bytes above 127 from reaching toupper as negative values.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Any chamber not named here, including "synth", the reader's default, is labelled SYNTHETIC.
std::string environment(std::string_view chamber) {
    if (chamber == "deep") return "DEEP CHAMBER";
    if (chamber == "glass") return "GLASS ROOM";
    if (chamber == "grain") return "GRAIN";
    if (chamber == "shimmer") return "SHIMMER";
    return "SYNTHETIC";
}

// Anything other than monaural or isochronic, including the reader's default "binaural", reads as
// BINAURAL.
std::string deliveryName(std::string_view mode) {
    if (mode == "monaural") return "MONAURAL";
    if (mode == "isochronic") return "ISOCHRONIC · gated";
    return "BINAURAL";
}

// Gives the member only when it is present and a string. A number or null under the key gives
// nullopt, which callers replace with their own defaults.
std::optional<std::string> text(const Json& object, std::string_view key) {
    const Json* v = core::jsonMember(object, key);
    if (v != nullptr && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Refuses missing, non-numeric and non-finite members, so no such value reaches a config field.
// Callers substitute a default or leave the optional empty.
std::optional<double> finite(const Json& object, std::string_view key) {
    const Json* v = core::jsonMember(object, key);
    if (v != nullptr && v->is_number() && std::isfinite(v->get<double>())) return v->get<double>();
    return std::nullopt;
}

Json textList(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(item);
    return out;
}

// Non-string items are skipped. A missing or non-array member yields an empty list.
std::vector<std::string> textsOf(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    const Json* list = core::jsonMember(object, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const Json& item : *list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// Optional fields are written only when set, so composeConfigFromJson reads them back as absent.
// Pitch and lens are stored as numbers; the reader rounds pitch half up and takes lens only when
// it is an integer.
Json configToJson(const ComposeConfig& c) {
    Json out{{"carrier", c.carrier}, {"drone", c.drone}};
    if (c.wave) out["wave"] = *c.wave;
    if (c.suiteId) out["suiteId"] = *c.suiteId;
    if (c.suiteWave) out["suiteWave"] = *c.suiteWave;
    if (c.spread) out["spread"] = *c.spread;
    if (c.cutoff) out["cutoff"] = *c.cutoff;
    out["beat"] = c.beat;
    out["beatMode"] = c.beatMode;
    out["pitch"] = static_cast<double>(c.pitch);
    out["shimmer"] = c.shimmer;
    out["chamber"] = c.chamber;
    if (c.lens) out["lens"] = static_cast<double>(*c.lens);
    Json beds = Json::array();
    for (const BedLayer& b : c.ambience)
        beds.push_back(Json{{"id", b.id}, {"file", b.file}, {"level", b.level}});
    out["ambience"] = std::move(beds);
    return out;
}

Json specToJson(const SpecLines& spec) {
    Json out = Json::array();
    // Each line becomes a two-string array, the only shape sessionFromJson accepts back.
    for (const auto& [name, value] : spec) out.push_back(Json::array({name, value}));
    return out;
}

// A missing key, a non-array value or a thrown parse error all give an empty list. Entries without
// a string id are dropped one by one.
std::vector<CatalogueSession> readList(core::KeyValueStore& storage, std::string_view key) {
    std::vector<CatalogueSession> out;
    const auto stored = storage.getItem(key);
    if (!stored) return out;
    try {
        const Json list = core::parseJson(*stored);
        if (!list.is_array()) return out;
        for (const Json& entry : list)
            if (auto session = sessionFromJson(entry)) out.push_back(std::move(*session));
    } catch (const std::exception&) {
        // Any exception while parsing or converting discards what was gathered, so a damaged store
        // reads as empty rather than partial.
        out.clear();
    }
    return out;
}

// Always writes under LIBRARY_STORE_KEY. A full store and any other failed write each raise
// LibraryStorageError, the full case with its own message, so a caller learns the save did not
// happen.
void writeList(const std::vector<CatalogueSession>& list, core::KeyValueStore& storage) {
    Json array = Json::array();
    for (const CatalogueSession& s : list) array.push_back(sessionToJson(s));
    const core::StoreWrite written = storage.setItem(LIBRARY_STORE_KEY, core::toJsonText(array));
    if (written == core::StoreWrite::Full)
        throw LibraryStorageError("The library could not be saved: the store is full.");
    if (written != core::StoreWrite::Stored)
        throw LibraryStorageError("The library could not be saved.");
}

}  // namespace

const std::array<DiscoveryFacet, 4>& discoveryFacets() {
    // Built once on first call. The four facet names match the keys sessionToJson writes under
    // discover.
    static const std::array<DiscoveryFacet, 4> FACETS{{
        {"ENERGY", {"STILL", "LOW", "MOVING", "INTENSE"}},
        {"CHARACTER", {"NATURAL", "HARMONIC", "TEXTURAL", "SIGNAL", "INSTRUMENTAL"}},
        {"SPACE", {"INTIMATE", "OPEN", "DEEP", "BRIGHT"}},
        {"CONTEXT", {"REST", "READING", "MOVEMENT", "GROUP SESSION", "EXPLORATION"}},
    }};
    return FACETS;
}

// Gives the first experience whose id matches, or nullptr when none does.
const Experience* findExperience(std::string_view id) {
    for (const Experience& e : experiences())
        if (e.id == id) return &e;
    return nullptr;
}

// An empty function keeps every built-in session; otherwise only those the predicate accepts, in
// built-in order.
std::vector<CatalogueSession> buildSessions(
    const std::function<bool(const CatalogueSession&)>& allowed) {
    std::vector<CatalogueSession> out;
    for (const CatalogueSession& s : builtinSessions())
        if (!allowed || allowed(s)) out.push_back(s);
    return out;
}

SpecLines composeSpec(const ComposeConfig& c) {
    SpecLines spec;
    // Without a drone, the carrier line reads as the suite's root when a suite is set, and as
    // field-only otherwise.
    if (!c.drone) {
        spec.emplace_back("CARRIER",
                          c.suiteId ? number(c.carrier) + " Hz · root" : "— (field only)");
    } else {
        spec.emplace_back("CARRIER", number(c.carrier) + " Hz");
    }
    if (c.wave || c.suiteWave) {
        // wave takes precedence over suiteWave when both are set.
        const std::string& wave = c.wave ? *c.wave : *c.suiteWave;
        spec.emplace_back("VOICE",
                          wave == "prophet" ? "PROPHET-5 · measured fingerprint" : spokenId(wave));
    }
    if (c.suiteId) {
        // Progression and clock lines appear only when the suite id resolves; an unknown id adds
        // nothing.
        if (const engine::Suite* suite = engine::findSuite(*c.suiteId)) {
            std::string labels;
            for (const engine::Chord& chord : suite->chords)
                labels += (labels.empty() ? "" : " · ") + chord.label;
            spec.emplace_back("PROGRESSION", labels);
            spec.emplace_back("CLOCK", "BREATH");
        }
    }
    // A beat of zero or less shows CONTINUOUS. A positive beat shows the delivery name followed by
    // the rate in Hz.
    spec.emplace_back("MODE", c.beat > 0 ? deliveryName(c.beatMode) + " · " + number(c.beat) + " Hz"
                                         : std::string("CONTINUOUS"));
    spec.emplace_back("ENVIRONMENT", environment(c.chamber));
    if (!c.ambience.empty()) {
        std::string beds;
        for (const BedLayer& b : c.ambience) beds += (beds.empty() ? "" : " · ") + spokenId(b.id);
        spec.emplace_back("FIELD", beds);
    }
    // Example: drone on with a carrier of 32 Hz passes 32 ≤ 40 and adds the tactile line; at 41 Hz
    // it is left out.
    if (c.drone && c.carrier <= 40) spec.emplace_back("LF TACTILE", "ENABLED · wants a transducer");
    return spec;
}

SpecLines experienceSpec(const Experience* e) {
    // A null experience gives no lines. Otherwise the mode is shown as binaural whatever the
    // experience holds.
    if (e == nullptr) return {};
    return {{"CARRIER", number(e->carrier) + " Hz"},
            {"MODE", "BINAURAL · " + number(e->beat) + " Hz"},
            {"BAND", std::string(e->band)},
            {"ENVIRONMENT", environment(e->chamber)}};
}

SpecLines scoredProgrammeSpec() {
    return {{"DURATION", "20:00"},
            {"ACOUSTIC FIELD", "ADAPTIVE"},
            {"CARRIER", "DRIFT (scored)"},
            {"BREATH", "GUIDED ARC"}};
}

Json sessionToJson(const CatalogueSession& s) {
    // The fields from id to note are always written. config, ref, sources and category are written
    // only when present, minutes only for kind seance and recipe only for kind recipe.
    Json out{{"id", s.id},     {"kind", s.kind}, {"code", s.code}, {"name", s.name},
             {"meta", s.meta}, {"rev", s.rev},   {"tier", s.tier}, {"note", s.note}};
    if (s.config) out["config"] = configToJson(*s.config);
    if (!s.ref.empty()) out["ref"] = s.ref;
    if (s.kind == "seance") out["minutes"] = static_cast<double>(s.minutes);
    if (s.kind == "recipe") out["recipe"] = s.recipe;
    if (!s.sources.empty()) out["sources"] = textList(s.sources);
    if (!s.category.empty()) out["category"] = s.category;
    if (s.discover) {
        out["discover"] = Json{{"ENERGY", textList(s.discover->energy)},
                               {"CHARACTER", textList(s.discover->character)},
                               {"SPACE", textList(s.discover->space)},
                               {"CONTEXT", textList(s.discover->context)}};
    } else {
        // An absent tag set is written as null, which sessionFromJson reads back as no tags
        // because it is not an object.
        out["discover"] = nullptr;
    }
    out["spec"] = specToJson(s.spec);
    return out;
}

std::optional<ComposeConfig> composeConfigFromJson(const Json& v) {
    // Only a non-object is refused. Every field falls back to a default when missing or mistyped,
    // so even an empty object yields a config.
    if (!v.is_object()) return std::nullopt;
    ComposeConfig c;
    c.carrier = finite(v, "carrier").value_or(DEFAULT_SESSION_CARRIER);
    if (const Json* drone = core::jsonMember(v, "drone"); drone != nullptr && drone->is_boolean())
        c.drone = drone->get<bool>();
    c.wave = text(v, "wave");
    c.suiteId = text(v, "suiteId");
    c.suiteWave = text(v, "suiteWave");
    c.spread = finite(v, "spread");
    c.cutoff = finite(v, "cutoff");
    c.beat = finite(v, "beat").value_or(0);
    c.beatMode = text(v, "beatMode").value_or("binaural");
    // Rounded half up, so a stored 2.5 becomes pitch 3.
    c.pitch = static_cast<int>(core::roundHalfUp(finite(v, "pitch").value_or(0)));
    c.shimmer = finite(v, "shimmer").value_or(0);
    c.chamber = text(v, "chamber").value_or("synth");
    if (const Json* lens = core::jsonMember(v, "lens"); core::isIntegerNumber(lens))
        c.lens = static_cast<int>(lens->get<double>());
    if (const Json* beds = core::jsonMember(v, "ambience"); beds != nullptr && beds->is_array()) {
        for (const Json& b : *beds) {
            const auto id = text(b, "id");
            const auto file = text(b, "file");
            // A bed needs both a string id and a string file, and beds lacking either are skipped.
            // A missing level defaults to 0.5.
            if (id && file) c.ambience.push_back({*id, *file, finite(b, "level").value_or(0.5)});
        }
    }
    return c;
}

std::optional<CatalogueSession> sessionFromJson(const Json& v) {
    const auto id = text(v, "id");
    // A string id is the only requirement; the name defaults to the id and the kind to recipe.
    if (!id) return std::nullopt;
    CatalogueSession s;
    s.id = *id;
    s.kind = text(v, "kind").value_or("recipe");
    s.code = text(v, "code").value_or("");
    s.name = text(v, "name").value_or(*id);
    s.meta = text(v, "meta").value_or("");
    s.rev = text(v, "rev").value_or("");
    s.tier = text(v, "tier").value_or("");
    s.note = text(v, "note").value_or("");
    if (const Json* config = core::jsonMember(v, "config"))
        s.config = composeConfigFromJson(*config);
    s.ref = text(v, "ref").value_or("");
    // The cast truncates toward zero, so 19.9 minutes becomes 19.
    if (const auto minutes = finite(v, "minutes")) s.minutes = static_cast<int>(*minutes);
    // The recipe member is kept as raw JSON of whatever type it holds.
    if (const Json* recipe = core::jsonMember(v, "recipe")) s.recipe = *recipe;
    s.sources = textsOf(v, "sources");
    s.category = text(v, "category").value_or("");
    if (const Json* spec = core::jsonMember(v, "spec"); spec != nullptr && spec->is_array()) {
        // Malformed spec lines are skipped one at a time.
        for (const Json& line : *spec)
            if (line.is_array() && line.size() == 2 && line[0].is_string() && line[1].is_string())
                s.spec.emplace_back(line[0].get<std::string>(), line[1].get<std::string>());
    }
    if (const Json* tags = core::jsonMember(v, "discover"); tags != nullptr && tags->is_object()) {
        s.discover = DiscoverTags{textsOf(*tags, "ENERGY"), textsOf(*tags, "CHARACTER"),
                                  textsOf(*tags, "SPACE"), textsOf(*tags, "CONTEXT")};
    }
    return s;
}

std::vector<CatalogueSession> savedSessions(core::KeyValueStore& storage) {
    return readList(storage, LIBRARY_STORE_KEY);
}

std::vector<CatalogueSession> allSessions(core::KeyValueStore& storage) {
    // Built-ins come first, then saved sessions in stored order. Ids are not compared, so a saved
    // session sharing a built-in id appears twice.
    std::vector<CatalogueSession> out = builtinSessions();
    for (CatalogueSession& s : savedSessions(storage)) out.push_back(std::move(s));
    return out;
}

std::optional<CatalogueSession> getSession(std::string_view id, core::KeyValueStore& storage) {
    // A built-in session wins over a saved one with the same id.
    for (const CatalogueSession& s : builtinSessions())
        if (s.id == id) return s;
    for (CatalogueSession& s : savedSessions(storage))
        if (s.id == id) return std::move(s);
    return std::nullopt;
}

bool isBuiltin(std::string_view id) {
    const auto& list = builtinSessions();
    return std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.id == id; });
}

void saveSession(const CatalogueSession& session, core::KeyValueStore& storage) {
    std::vector<CatalogueSession> list = savedSessions(storage);
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const CatalogueSession& s) { return s.id == session.id; });
    // A session whose id is already saved replaces it in place; a new one goes to the front.
    // LibraryStorageError from writeList propagates to the caller.
    if (same != list.end()) {
        *same = session;
    } else {
        list.insert(list.begin(), session);
    }
    writeList(list, storage);
}

void deleteSession(std::string_view id, core::KeyValueStore& storage) {
    std::vector<CatalogueSession> list = savedSessions(storage);
    // Removes every saved entry with the id and rewrites the list even when nothing matched.
    std::erase_if(list, [&](const CatalogueSession& s) { return s.id == id; });
    writeList(list, storage);
}

std::vector<RecentField> recentFieldEntries(core::KeyValueStore& storage) {
    std::vector<RecentField> out;
    const auto stored = storage.getItem(RECENT_FIELDS_STORE_KEY);
    if (!stored) return out;
    try {
        const Json list = core::parseJson(*stored);
        if (!list.is_array()) return out;
        for (const Json& entry : list) {
            // Accepts two entry shapes: a bare id string, given time 0, and an object with a
            // string id and an optional at.
            if (entry.is_string()) {
                out.push_back({entry.get<std::string>(), 0});
            } else if (const auto id = text(entry, "id")) {
                out.push_back({*id, finite(entry, "at").value_or(0)});
            }
        }
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

void rememberField(std::string_view id, core::KeyValueStore& storage, double at) {
    std::vector<RecentField> list = recentFieldEntries(storage);
    // Drops the id's older entry and puts it first with the new time, then trims the list to
    // MAX_RECENT_FIELDS.
    std::erase_if(list, [&](const RecentField& r) { return r.id == id; });
    list.insert(list.begin(), RecentField{std::string(id), at});
    if (list.size() > MAX_RECENT_FIELDS) list.resize(MAX_RECENT_FIELDS);
    Json array = Json::array();
    for (const RecentField& r : list) array.push_back(Json{{"id", r.id}, {"at", r.at}});
    storage.setItem(RECENT_FIELDS_STORE_KEY, core::toJsonText(array));
}

std::vector<CatalogueSession> recentFields(core::KeyValueStore& storage) {
    std::vector<CatalogueSession> out;
    // Ids that no longer resolve to a session are skipped, and recent order is kept. Each
    // getSession call reads the saved list again.
    for (const RecentField& r : recentFieldEntries(storage))
        if (auto session = getSession(r.id, storage)) out.push_back(std::move(*session));
    return out;
}

std::vector<Json> savedMoments(core::KeyValueStore& storage) {
    std::vector<Json> out;
    const auto stored = storage.getItem(MOMENT_BANK_STORE_KEY);
    if (!stored) return out;
    try {
        const Json list = core::parseJson(*stored);
        if (!list.is_array()) return out;
        for (const Json& entry : list)
            if (text(entry, "token")) out.push_back(entry);
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

}  // namespace tovu::model
