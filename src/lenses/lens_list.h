#pragma once
// The ordered lens list. Its index is the number a recipe stores in its `lens` field and the
// number every caller uses to name a lens.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/vocabulary.h"
#include "lenses/lens.h"

namespace tovu::lenses {

// The engine checks a recipe's lens index against the same count.
using engine::LENS_COUNT;
inline constexpr int FIELD_LENS = 0;
inline constexpr int TOPOLOGY_LENS = 1;
inline constexpr int ORBITAL_LENS = 2;
inline constexpr int CYMATICS_LENS = 3;
inline constexpr int NEURAL_LENS = 4;
inline constexpr int FOLDED_LENS = 5;
inline constexpr int MAGNETIC_LENS = FOLDED_LENS;
inline constexpr int BREATH_LENS = 6;
inline constexpr int SPECIMEN_LENS = 7;
inline constexpr int CONSOLE_LENS = 8;
inline constexpr int CYCLE_LENS = 9;
inline constexpr int CHAIN_LENS = 10;
inline constexpr int SPATIAL_LENS = 11;
inline constexpr int HANDMADE_LENS = 12;

extern const std::array<LensInfo, LENS_COUNT> LENSES;

// The lens a digit key selects: '1' ... '9' select n − 1, '0' the tenth; the folded lens's
// key ('6') and anything else select nothing.
std::optional<int> lensForKey(char key);

// Sources of randomness for the lenses that use any; unset fields are drawn from the
// system's random device at construction (the NEURAL arbor differs on every launch).
struct LensOptions {
    std::optional<int> neuralSeed;                    // 0 ... 999
    std::optional<std::uint32_t> neuralRandomSeed;    // path choice and pulse speeds
    std::optional<std::uint32_t> cymaticsRandomSeed;  // grain jitter
    // The shipped assets' root, holding SPECIMEN's frame folders. The Player passes the root
    // it found from its own location; a bench or tool run in the source folder may keep this.
    std::filesystem::path assetsDir = "assets";
};

// One lens object per entry of LENSES, in list order (not yet initialised). Lenses without
// their own drawing yet show a quiet resting field.
std::vector<std::unique_ptr<Lens>> createLenses(const LensOptions& options = {});
// The same, with every lens that binds handed `bindings` (which must outlive the lenses).
std::vector<std::unique_ptr<Lens>> createLenses(const LensOptions& options, LensBindings& bindings);

}  // namespace tovu::lenses
