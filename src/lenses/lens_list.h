#pragma once
// The ordered lens list. Its index is the number a recipe stores in its `lens` field and the
// number every caller uses to name a lens.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/vocabulary.h"
#include "lenses/lens.h"

namespace tovu::lenses {

// The engine checks a recipe's lens index against the same count.
using engine::LENS_COUNT;
inline constexpr int FIELD_LENS = 0;
inline constexpr int CYMATICS_LENS = 3;
inline constexpr int NEURAL_LENS = 4;
inline constexpr int FOLDED_LENS = 5;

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
};

// One lens object per entry of LENSES, in list order (not yet initialised). Lenses without
// their own drawing yet show a quiet resting field.
std::vector<std::unique_ptr<Lens>> createLenses(const LensOptions& options = {});

}  // namespace tovu::lenses
