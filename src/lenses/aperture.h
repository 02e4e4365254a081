#pragma once
// The aperture's lens layers: one persistent canvas per lens, sized to the aperture's backing
// store, and the two steps of the frame loop that touch them (render the active and the
// outgoing lens, composite them over the void). No widget here: the aperture view, the
// snapshot tool and the tests all drive the same object.
//
// Thread contract: interface thread only.
#include <QImage>
#include <functional>
#include <memory>
#include <vector>

#include "canvas/image_canvas.h"
#include "lenses/lens.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {

// Sharper than 2 device pixels per CSS pixel costs four times the fill for nothing visible.
inline constexpr double MAX_DEVICE_PIXEL_RATIO = 2;
inline constexpr canvas::Colour VOID_COLOUR = canvas::rgbHex(0x141218);

struct ApertureGeometry {
    int width = 1;   // CSS pixels, at least 1
    int height = 1;  // CSS pixels, at least 1
    double dpr = 1;  // min(2, device pixel ratio), 1 when unknown
    int backingWidth() const;
    int backingHeight() const;
};

// The resize rule: rounded CSS size of at least 1, the device pixel ratio capped at 2 (1 when
// unknown or not positive).
ApertureGeometry apertureGeometry(double cssWidth, double cssHeight, double devicePixelRatio);

class Aperture {
  public:
    // Takes the lenses (already bound) and initialises each once, in list order.
    explicit Aperture(std::vector<std::unique_ptr<Lens>> lenses);
    ~Aperture();
    Aperture(const Aperture&) = delete;
    Aperture& operator=(const Aperture&) = delete;

    std::size_t size() const { return lenses_.size(); }
    Lens& lens(int index) { return *lenses_.at(static_cast<std::size_t>(index)); }
    canvas::ImageCanvas& layer(int index) { return *layers_.at(static_cast<std::size_t>(index)); }
    const canvas::ImageCanvas& layer(int index) const {
        return *layers_.at(static_cast<std::size_t>(index));
    }
    const ApertureGeometry& geometry() const { return geometry_; }

    // Every layer becomes W·DPR × H·DPR, scaled by DPR and filled with the void, so trails
    // restart on every resize.
    void resize(double cssWidth, double cssHeight, double devicePixelRatio);

    // The active lens draws; while fading (fade < 1) the outgoing one draws too so it keeps
    // moving as it fades. Other lenses stand still. Indices outside the list are skipped.
    void render(int active, int previous, double fade, const LiveState& state);

    // Onto a target of backing-store size: identity transform, the void, the outgoing layer at
    // 1 − fade (while fading), the active layer at fade, opacity restored to 1.
    void composite(canvas::Canvas2D& target, int active, int previous, double fade) const;

    // Offers a pointer event (aperture CSS pixels) to the active lens; true when it consumed
    // it. An unconsumed `down` becomes a poke at the point, which is the caller's to add.
    bool offerPointer(int active, PointerType type, double x, double y);

  private:
    bool valid(int index) const { return index >= 0 && index < static_cast<int>(size()); }

    std::vector<std::unique_ptr<Lens>> lenses_;
    std::vector<std::unique_ptr<canvas::ImageCanvas>> layers_;
    ApertureGeometry geometry_;
};

// One lens rendered headlessly: a fresh set of lenses on a w × h CSS-pixel aperture at the
// given DPR, `frames` frames, each with the state `stateAt(frame, state)` fills in (t and dt
// advance by 1/60 s unless it sets them). Returns a copy of that lens's layer.
QImage renderLensFrames(int lensIndex, int width, int height, double dpr, int frames,
                        const std::function<void(int frame, LiveState& state)>& stateAt,
                        const LensOptions& options = {});
// A single frame of one lens for the given state.
QImage renderLensFrame(int lensIndex, const LiveState& state, int width, int height, double dpr,
                       const LensOptions& options = {});

}  // namespace tovu::lenses
