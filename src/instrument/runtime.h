#pragma once
// Surfaces and runtime profiles. This build is player-only: the surface resolver answers
// `player` unconditionally, and the profile follows the surface.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovu::instrument {

enum class Surface { player, studio };
const char* surfaceName(Surface surface);

// The memoised surface. The first call to appMode() resolves it; later calls reuse it.
class SurfaceResolver {
  public:
    Surface appMode();
    std::optional<Surface> resolvedMode() const { return resolved_; }
    // The memoised surface, or the lower surface (`player`) while unresolved.
    Surface currentMode() const { return resolved_.value_or(Surface::player); }
    bool isStudio() const { return currentMode() == Surface::studio; }
    bool isPlayer() const { return currentMode() == Surface::player; }
    void invalidateMode() { resolved_.reset(); }

  private:
    std::optional<Surface> resolved_;
};

struct Profile {
    std::string id;
    std::map<std::string, bool> capabilities;
    // nullopt: every session / material is allowed.
    std::optional<std::vector<std::string>> sessionAllowlist;
    std::optional<std::vector<std::string>> materialAllowlist;
    std::vector<std::string> playedExcluded;
};

// The three profiles keyed by id: "full", "web-demo", "player".
const std::map<std::string, Profile>& PROFILES();
extern const char* const PROFILE_IDS[3];

// Accepts only "web-demo", "player" and "full" from the query parameter `profile`.
std::optional<std::string> parseProfile(const std::string& search);

// On the desktop the query string never changes the profile by itself: a resolved `player`
// surface gives `player`; otherwise the query may ask for `player`, else `full`.
const Profile& runtimeProfile(std::optional<Surface> resolved, const std::string& search);

// True only for a capability whose value is exactly true.
bool hasCapability(const Profile& profile, const std::string& name);

bool materialAllowedForProfile(const Profile& profile, const std::string& materialId);
// A session is allowed when inside the allowlist and every one of its ambience layers uses an
// allowed material.
bool sessionAllowedForProfile(const Profile& profile, const std::string& sessionId,
                              const std::vector<std::string>& ambienceMaterials);
std::vector<std::string> instrumentsForProfile(const Profile& profile,
                                               const std::vector<std::string>& instruments);

}  // namespace tovu::instrument
