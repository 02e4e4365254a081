#pragma once
#include "lenses/lens.h"

namespace tovu::lenses {

// A lens whose own drawing does not exist yet: a quiet field that only breathes, so selecting
// it never leaves the aperture frozen or blank.
class RestingLens final : public Lens {
  public:
    using Lens::Lens;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;
};

}  // namespace tovu::lenses
