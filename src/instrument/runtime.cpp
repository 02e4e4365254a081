/*
 * Defines the runtime profiles and the checks that gate capabilities, sessions, materials and
 * played instruments by profile. Each profile holds a capability map, optional session and
 * material allowlists, and a list of excluded played instruments. PROFILES builds them once, in a
 * function-local static. runtimeProfile picks player when the surface resolved to player;
 * otherwise it reads the profile query parameter, where only "player" changes the outcome and
 * anything else, "web-demo" included, gives full.
 */
#include "instrument/runtime.h"

#include <algorithm>

namespace tovu::instrument {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// With full, every capability is true; player adds only fileAssociations and documentRead; with
// both flags false, as for web-demo, every capability is false.
std::map<std::string, bool> capabilitiesOf(bool full, bool player) {
    // Capabilities the player keeps: opening documents handed over and reading Editions.
    return {
        {"permanentMoments", full},
        {"libraryAuthoring", full},
        {"stemsExport", full},
        {"recordingExport", full},
        {"mixExport", full},
        {"fileAssociations", full || player},
        {"documentRead", full || player},
        {"documentWrite", full},
        {"localDocuments", full},
        {"developerMaterials", full},
        {"completeInstrument", full},
    };
}

// A nullopt allowlist lets every session or material through; web-demo limits both lists and
// excludes three played instruments.
std::map<std::string, Profile> makeProfiles() {
    std::map<std::string, Profile> profiles;
    profiles["full"] = Profile{"full", capabilitiesOf(true, false), std::nullopt, std::nullopt, {}};
    profiles["player"] =
        Profile{"player", capabilitiesOf(false, true), std::nullopt, std::nullopt, {}};
    profiles["web-demo"] = Profile{
        "web-demo",
        capabilitiesOf(false, false),
        std::vector<std::string>{"cf-aube", "cf-orage", "ri-copper-dome", "ri-stone-chapel",
                                 "ri-glass-glacier", "dr-meridian"},
        std::vector<std::string>{"dawn-chorus", "water-trickle", "thunder-rain", "brown-smooth",
                                 "wind-trees", "lake-lapping", "singing-ice"},
        {"prophet1", "prophet2", "steinway"},
    };
    return profiles;
}

// Value of the query parameter `name` in a query string such as "?a=1&profile=player".
std::optional<std::string> queryParameter(const std::string& search, const std::string& name) {
    // For "?a=1&profile=player" the leading '?' is dropped and the pairs "a=1" and
    // "profile=player" are scanned, giving "player". A bare "profile" with no '=' gives "", and
    // the first matching pair wins.
    std::string query = search;
    if (!query.empty() && query.front() == '?') query.erase(0, 1);
    std::size_t start = 0;
    // The <= lets an empty trailing pair be examined; after the last pair, start becomes size + 1
    // and the loop ends.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

const char* const PROFILE_IDS[3] = {"full", "web-demo", "player"};

const char* surfaceName(Surface surface) {
    return surface == Surface::player ? "player" : "studio";
}

// If nothing has resolved the surface yet, the first call fixes it to player, and later calls
// return that same value.
Surface SurfaceResolver::appMode() {
    if (!resolved_) resolved_ = Surface::player;
    return *resolved_;
}

const std::map<std::string, Profile>& PROFILES() {
    static const std::map<std::string, Profile> profiles = makeProfiles();
    return profiles;
}

std::optional<std::string> parseProfile(const std::string& search) {
    const auto value = queryParameter(search, "profile");
    if (value && (*value == "web-demo" || *value == "player" || *value == "full")) return value;
    return std::nullopt;
}

const Profile& runtimeProfile(std::optional<Surface> resolved, const std::string& search) {
    if (resolved == Surface::player) return PROFILES().at("player");
    return PROFILES().at(parseProfile(search) == "player" ? "player" : "full");
}

bool hasCapability(const Profile& profile, const std::string& name) {
    const auto found = profile.capabilities.find(name);
    return found != profile.capabilities.end() && found->second;
}

// A profile with no material allowlist allows every material.
bool materialAllowedForProfile(const Profile& profile, const std::string& materialId) {
    return !profile.materialAllowlist || contains(*profile.materialAllowlist, materialId);
}

bool sessionAllowedForProfile(const Profile& profile, const std::string& sessionId,
                              const std::vector<std::string>& ambienceMaterials) {
    // A session passes only if it is on the allowlist, when one exists, and every ambience
    // material is allowed; an empty material list passes the second test.
    if (profile.sessionAllowlist && !contains(*profile.sessionAllowlist, sessionId)) return false;
    return std::all_of(
        ambienceMaterials.begin(), ambienceMaterials.end(),
        [&](const std::string& id) { return materialAllowedForProfile(profile, id); });
}

std::vector<std::string> instrumentsForProfile(const Profile& profile,
                                               const std::vector<std::string>& instruments) {
    std::vector<std::string> allowed;
    // Keeps the input order and drops only the ids listed in playedExcluded.
    for (const auto& id : instruments)
        if (!contains(profile.playedExcluded, id)) allowed.push_back(id);
    return allowed;
}

}  // namespace tovu::instrument
