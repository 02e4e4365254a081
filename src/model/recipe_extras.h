#pragma once
// The recipe fields whose owners the instrument does not have yet: the played-instrument
// selection, the cycle, the séance desk, the recorded carrier pad. Apply stores them here and
// capture reads them back, so a recipe passes through the instrument whole; when an owner
// arrives it takes its field over from this object.
//
// Thread contract: interface thread only, like apply and capture.
#include <optional>
#include <string>
#include <vector>

#include "engine/recipe.h"

namespace tovu::model {

struct RecipeExtras {
    // The played instrument selected by a recipe or the operator; nullopt until one is chosen,
    // and capture then derives it from the carrier.
    std::optional<std::string> playedInstrument;
    engine::CycleState cycle;
    engine::SeanceSettings seance;
    // The recorded carrier pad's flag (the pad itself sounds only once built).
    bool prophetReal = false;
    bool operator==(const RecipeExtras&) const = default;
};

}  // namespace tovu::model
