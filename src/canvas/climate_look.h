#pragma once
// How an Edition's climate looks on the lens composite: the saturation and contrast filters
// of the lens canvas, then a wash laid over it in the `color` blend mode, then a dot grain in
// the `soft-light` blend mode. The formulas are those of the W3C Filter Effects (saturate(),
// contrast()) and Compositing and Blending (color, soft-light) specifications, in sRGB as the
// style filters work.
//
// The per-pixel pass works on premultiplied ARGB32 rows and assumes an opaque backdrop (the
// composite always is: it starts from the void). It is written branch-free over plain arrays
// so the compiler can vectorise it, and each stage is skipped when it would change nothing.
//
// Thread contract: pure functions; the pass touches only the pixels it is given.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "canvas/raster.h"

namespace tovu::canvas {

// A straight (not premultiplied) sRGB colour, channels 0 … 1.
struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// --- One colour at a time: the definitions, for the tests and the tables ---------------------

// The feColorMatrix "saturate" matrix of saturate(amount), row-major.
std::array<double, 9> saturateMatrix(double amount);
// saturate(amount) and contrast(amount) of one colour, each result clamped to 0 … 1 as a
// filter primitive's result is.
Rgb saturate(const Rgb& colour, double amount);
Rgb contrast(const Rgb& colour, double amount);
// The non-separable `color` blend: the source's hue and saturation with the backdrop's
// luminosity, B = SetLum(Cs, Lum(Cb)).
Rgb blendColour(const Rgb& backdrop, const Rgb& source);
// The separable `soft-light` blend of one channel.
double blendSoftLight(double backdrop, double source);
// A blend's result composited over an opaque backdrop with the source's opacity:
// Cb + αs × (B − Cb).
Rgb overOpaque(const Rgb& backdrop, const Rgb& blended, double sourceAlpha);

// --- The pass ----------------------------------------------------------------------------------

struct LensLook {
    double saturation = 1;
    double contrast = 1;
    // A wash of the composite's size, premultiplied, its opacity already in its alpha; laid on
    // in the `color` blend. Null bits: none.
    raster::Pixels tint;
    // White dots of one device pixel square (or the device pixel ratio's worth) every `cell`
    // CSS pixels, at `grainAlpha`, in the `soft-light` blend. 0: none.
    double grainAlpha = 0;
    int grainCell = 7;
    double devicePixelRatio = 1;

    bool filtersIdentity() const { return saturation == 1 && contrast == 1; }
    // True when the pass would leave every pixel as it is.
    bool identity() const { return filtersIdentity() && tint.bits == nullptr && grainAlpha <= 0; }
};

// What the pass keeps between calls that dress one source into one target, frame after frame:
// the source pixels it last dressed, so that runs of the source that did not change since are
// not dressed again (their dressed pixels are still in the target), and the grain's rows and
// columns. Lens frames change in a small part of the picture from one frame to the next, so
// this saves most of the pass. Sized on first use and when the size changes; no allocation
// otherwise.
class LookMemory {
  public:
    // The target was written by something else: the next pass dresses every pixel.
    void forget() { recall_ = false; }

  private:
    friend void applyLensLook(const LensLook&, const raster::Pixels&, const raster::Pixels&,
                              LookMemory*);
    struct Key {
        double saturation, contrast;
        const std::uint32_t* tint;
        std::ptrdiff_t tintStride;
        double grainAlpha;
        int grainCell;
        double devicePixelRatio;
        int width, height;
        bool operator==(const Key&) const = default;
    };
    // Makes the memory fit `key`; a different look or size forgets what was seen.
    void prepare(const Key& key);

    std::optional<Key> key_;
    bool recall_ = false;
    std::vector<std::uint32_t> seen_;
    std::vector<std::uint8_t> grainRows_;
    std::vector<std::uint8_t> grainColumns_;
};

// Reads `source` (opaque), writes the look into `target` of the same size; the two may be the
// same pixels. With a memory (and distinct pixels), runs of the source equal to those the
// memory saw last are left as the target holds them.
void applyLensLook(const LensLook& look, const raster::Pixels& source, const raster::Pixels& target,
                   LookMemory* memory = nullptr);

}  // namespace tovu::canvas
