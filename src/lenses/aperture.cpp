/*
 * Keeps one persistent canvas per lens sized from the aperture geometry; resize clears them all,
 * render lets the active lens and, during a fade, the outgoing one draw into their own layers, and
 * composite blends those two layers over the void colour. The headless helpers build a fresh
 * Aperture and read one layer back.
 */
#include "lenses/aperture.h"

#include <algorithm>
#include <cmath>

namespace tovu::lenses {

// Rounded to the nearest device pixel and never below 1: width 301 at dpr 1.5 gives 451.5, so 452.
int ApertureGeometry::backingWidth() const {
    return std::max(1, static_cast<int>(std::lround(width * dpr)));
}

int ApertureGeometry::backingHeight() const {
    return std::max(1, static_cast<int>(std::lround(height * dpr)));
}

ApertureGeometry apertureGeometry(double cssWidth, double cssHeight, double devicePixelRatio) {
    // A non-finite side becomes 1, and 0.4 rounds to 0 and is raised to 1; a dpr of 3 is capped at
    // 2, and NaN, zero or a negative one become 1.
    auto side = [](double css) {
        return std::isfinite(css) ? std::max(1, static_cast<int>(std::lround(css))) : 1;
    };
    const double dpr = std::isfinite(devicePixelRatio) && devicePixelRatio > 0
                           ? std::min(MAX_DEVICE_PIXEL_RATIO, devicePixelRatio)
                           : 1.0;
    return ApertureGeometry{side(cssWidth), side(cssHeight), dpr};
}

Aperture::Aperture(std::vector<std::unique_ptr<Lens>> lenses) : lenses_(std::move(lenses)) {
    layers_.reserve(lenses_.size());
    for (std::size_t i = 0; i < lenses_.size(); ++i) {
        layers_.push_back(std::make_unique<canvas::ImageCanvas>());
    }
    for (auto& lens : lenses_) lens->init();
    // A 1×1 resize gives every layer a backing store before the first real size is known.
    resize(1, 1, 1);
}

void Aperture::resize(double cssWidth, double cssHeight, double devicePixelRatio) {
    geometry_ = apertureGeometry(cssWidth, cssHeight, devicePixelRatio);
    for (auto& layer : layers_) {
        layer->resize(geometry_.backingWidth(), geometry_.backingHeight());
        layer->setFillStyle(VOID_COLOUR);
        // The fill spans the layer's own width and height before the scale is applied, so it
        // covers the whole backing store; later drawing then uses CSS units.
        layer->fillRect(0, 0, layer->width(), layer->height());
        layer->scale(geometry_.dpr, geometry_.dpr);
    }
}

void Aperture::render(int active, int previous, double fade, const LiveState& state) {
    const double w = geometry_.width;
    const double h = geometry_.height;
    // Drawn here, on the calling thread: the lenses' marks go onto the scanlines directly, and
    // what still goes through the painter is too small for it to share out over its pool.
    if (valid(active)) lens(active).render(layer(active), w, h, state);
    if (fade < 1 && valid(previous) && previous != active) {
        lens(previous).render(layer(previous), w, h, state);
    }
}

void Aperture::composite(canvas::Canvas2D& target, int active, int previous, double fade) const {
    target.resetTransform();
    target.setGlobalCompositeOperation(canvas::CompositeOp::SourceOver);
    target.setGlobalAlpha(1);
    target.setFillStyle(VOID_COLOUR);
    target.fillRect(0, 0, target.width(), target.height());
    // With fade 0.25 the outgoing layer is drawn at 0.75 and the active one at 0.25; from fade 1
    // on only the active layer is drawn.
    const double f = std::clamp(fade, 0.0, 1.0);
    if (f < 1 && valid(previous) && previous != active) {
        target.setGlobalAlpha(1 - f);
        target.drawCanvas(layer(previous), 0, 0);
    }
    if (valid(active)) {
        target.setGlobalAlpha(f);
        target.drawCanvas(layer(active), 0, 0);
    }
    target.setGlobalAlpha(1);
}

Aperture::~Aperture() = default;

bool Aperture::offerPointer(int active, PointerType type, double x, double y) {
    if (!valid(active)) return false;
    return lens(active).onPointer(type, x, y, geometry_.width, geometry_.height);
}

QImage renderLensFrames(int lensIndex, int width, int height, double dpr, int frames,
                        const std::function<void(int frame, LiveState& state)>& stateAt,
                        const LensOptions& options) {
    // A fresh set of lenses per call, so no trail from an earlier render carries in; state
    // persists between frames, and previous = -1 with fade 1 lets only the chosen lens draw. An
    // index outside the list makes layer's at throw std::out_of_range.
    Aperture aperture(createLenses(options));
    aperture.resize(width, height, dpr);
    LiveState state;
    constexpr double FRAME = 1.0 / 60;
    for (int frame = 0; frame < frames; ++frame) {
        state.dt = FRAME;
        state.t = frame * FRAME;
        if (stateAt) stateAt(frame, state);
        aperture.render(lensIndex, -1, 1, state);
    }
    return aperture.layer(lensIndex).image().copy();
}

QImage renderLensFrame(int lensIndex, const LiveState& state, int width, int height, double dpr,
                       const LensOptions& options) {
    // The given state replaces the whole per-frame state, its t and dt included.
    return renderLensFrames(
        lensIndex, width, height, dpr, 1, [&](int, LiveState& s) { s = state; }, options);
}

}  // namespace tovu::lenses
