#include "lenses/resting_lens.h"

#include <algorithm>
#include <numbers>

#include "lenses/common.h"

namespace tovu::lenses {

void RestingLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    dissolve(ctx, w, h);
    reticle(ctx, w, h);
    const double radius = 0.18 * std::min(w, h) * (1 + 0.04 * state.breath.value);
    ctx.setStrokeStyle(wash(PIG.ash, 0.06 + 0.04 * state.breath.value));
    ctx.setLineWidth(1);
    ctx.beginPath();
    ctx.arc(w / 2, h / 2, radius, 0, 2 * std::numbers::pi);
    ctx.stroke();
}

}  // namespace tovu::lenses
