#pragma once
// The recipe fields whose owners the instrument does not have yet: the cycle and the séance
// desk. Apply stores them here and capture reads them back, so a recipe passes through the
// instrument whole; when an owner arrives it takes its field over from this object.
//
// Thread contract: interface thread only, like apply and capture.
#include <optional>
#include <string>
#include <vector>

#include "engine/recipe.h"

namespace tovu::model {

struct RecipeExtras {
    engine::CycleState cycle;
    engine::SeanceSettings seance;
    bool operator==(const RecipeExtras&) const = default;
};

}  // namespace tovu::model
