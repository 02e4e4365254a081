#pragma once
// The session catalogue: the instrument's repertoire of built-in sessions, each a reproducible
// configuration with a code, a revision and a spec sheet, sorted into nine categories by what
// kind of thing it is (never by what it promises); the one-tap experiences; the user's own
// saved sessions and the recently played fields kept in the key-value store.
//
// Thread contract: interface thread only. The built-in list is built once, on first use, and
// is immutable afterwards.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "core/kv_store.h"

namespace tovu::model {

inline constexpr std::string_view LIBRARY_REVISION = "3.2";
inline constexpr std::string_view LIBRARY_STORE_KEY = "tovutone.library.v1";
inline constexpr std::string_view MOMENT_BANK_STORE_KEY = "tovutone.bank.v1";
inline constexpr std::string_view RECENT_FIELDS_STORE_KEY = "tovutone.catalogue.recents.v1";
inline constexpr std::size_t MAX_RECENT_FIELDS = 8;
inline constexpr double DEFAULT_SESSION_CARRIER = 136.10;
inline constexpr int DEFAULT_SEANCE_MINUTES = 20;

struct Category {
    std::string_view name;
    std::string_view line;  // the register line
};

inline constexpr std::array<Category, 9> CATEGORIES{{
    {"NATURAL FIELDS", "recordings · facts only — where and what, no adjectives"},
    {"ROOM INTENTIONS",
     "atmospheres poured into a room · the field library, curved through a chosen space"},
    {"SIGNALS", "engineered tones and broadband masks · a parameter, not a promise"},
    {"RESEARCH", "protocols with a literature · tap SOURCES for the papers"},
    {"EXPEDITIONS", "data made audible · the far places, where beauty is allowed"},
    {"INSTRUMENTS", "owned instrument recordings, played · the machine’s own voice, two ways"},
    {"DRIFTS",
     "ambient chord fields · a progression turning on the breath, voiced by the instrument"},
    {"NAPPES",
     "five-voice fields · one harmonic organism — the voices hold, move few at a time, and "
     "bloom in turn"},
    {"COMPOSITIONS", "scored programmes · protocol × duration × reading"},
}};

inline constexpr std::array<std::string_view, 7> FEATURED_SESSION_IDS{
    "cf-aube",          "cf-orage",       "ri-copper-dome", "ri-stone-chapel",
    "ri-glass-glacier", "ri-rain-atrium", "dr-cristal"};

struct DiscoveryFacet {
    std::string_view name;
    std::vector<std::string_view> tags;
};
// ENERGY, CHARACTER, SPACE, CONTEXT: tags describe sound and setting, never a health outcome.
const std::array<DiscoveryFacet, 4>& discoveryFacets();

// One bed layer from the sample bank.
struct BedLayer {
    std::string id;
    std::string file;  // inside the bank folder
    double level = 0.5;
    bool operator==(const BedLayer&) const = default;
};

// How a "compose" session voices the instrument.
struct ComposeConfig {
    double carrier = DEFAULT_SESSION_CARRIER;
    bool drone = true;                  // false: the three bank voices off
    std::optional<std::string> wave{};  // bank voice wave
    std::optional<std::string> suiteId{};
    std::optional<std::string> suiteWave{};
    std::optional<double> spread{};
    std::optional<double> cutoff{};
    double beat = 0;
    std::string beatMode = "binaural";
    int pitch = 0;
    double shimmer = 0;
    std::string chamber = "synth";
    std::optional<int> lens{};
    std::vector<BedLayer> ambience{};
    bool operator==(const ComposeConfig&) const = default;
};

struct DiscoverTags {
    std::vector<std::string> energy;
    std::vector<std::string> character;
    std::vector<std::string> space;
    std::vector<std::string> context;
    bool operator==(const DiscoverTags&) const = default;
};

using SpecLines = std::vector<std::pair<std::string, std::string>>;

struct CatalogueSession {
    std::string id;
    std::string kind;  // "compose", "experience", "seance" or "recipe"
    std::string code;
    std::string name;
    std::string meta;
    std::string rev;
    std::string tier;
    std::string note;
    std::optional<ComposeConfig> config;   // compose
    std::string ref;                       // experience id, or protocol id
    int minutes = DEFAULT_SEANCE_MINUTES;  // seance
    core::Json recipe = nullptr;           // recipe
    std::vector<std::string> sources;      // research literature
    std::string category;
    std::optional<DiscoverTags> discover;
    SpecLines spec;
};

// One-tap experiences: a complete deterministic setup around a binaural beat (headphones
// required).
struct Experience {
    std::string_view id;
    std::string_view name;
    std::string_view band;
    double beat;
    double carrier;
    std::string_view suite;
    std::string_view chamber;
    int pitch;
    double shimmer;
    int lens;
    std::string_view note;
};
const std::vector<Experience>& experiences();
const Experience* findExperience(std::string_view id);

// The built-in list in order, as a profile that drops nothing builds it (53 sessions).
const std::vector<CatalogueSession>& builtinSessions();
// The built-in list filtered by a runtime profile: `allowed` says whether a session stays
// (the web build keeps only sessions whose every bed is deployed); empty keeps all.
std::vector<CatalogueSession> buildSessions(
    const std::function<bool(const CatalogueSession&)>& allowed);

// The spec-sheet lines of a compose configuration, in order.
SpecLines composeSpec(const ComposeConfig& config);
SpecLines experienceSpec(const Experience* experience);
SpecLines scoredProgrammeSpec();

core::Json sessionToJson(const CatalogueSession& session);
// A stored session (saved by the user); nullopt when it is not an object with a string id.
std::optional<CatalogueSession> sessionFromJson(const core::Json& value);
std::optional<ComposeConfig> composeConfigFromJson(const core::Json& value);

// ---- Saved sessions, recent fields and the moment bank over the key-value store --------------

// A store that refused a save (full or failing).
class LibraryStorageError : public core::TypedError {
  public:
    using TypedError::TypedError;
    std::string errorClass() const override { return "QuotaExceededError"; }
};

// The stored array (empty when missing or unreadable; entries that are not sessions skipped).
std::vector<CatalogueSession> savedSessions(core::KeyValueStore& storage);
std::vector<CatalogueSession> allSessions(core::KeyValueStore& storage);
// The first session with that id, built-ins first.
std::optional<CatalogueSession> getSession(std::string_view id, core::KeyValueStore& storage);
bool isBuiltin(std::string_view id);
// Replaces the saved session with the same id in place, or puts the new one first; throws
// LibraryStorageError when the store refuses.
void saveSession(const CatalogueSession& session, core::KeyValueStore& storage);
void deleteSession(std::string_view id, core::KeyValueStore& storage);

struct RecentField {
    std::string id;
    double at = 0;  // ms
};
// At most eight, newest first; a refused write is ignored.
void rememberField(std::string_view id, core::KeyValueStore& storage, double at);
std::vector<RecentField> recentFieldEntries(core::KeyValueStore& storage);
// The entries mapped to sessions, ids that no longer exist dropped.
std::vector<CatalogueSession> recentFields(core::KeyValueStore& storage);
// The Studio's sealed moments: entries with a string token.
std::vector<core::Json> savedMoments(core::KeyValueStore& storage);

}  // namespace tovu::model
