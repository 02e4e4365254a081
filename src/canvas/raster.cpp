/*
 * Scanline drawing on premultiplied ARGB32 rows. It has per-pixel source-over arithmetic and row
 * blends that pick AVX2 or SSE2 at run time, antialiased fills of polygons, rectangles and radial
 * gradients, a thick-stroke rasterizer that collects byte coverage before compositing it, a
 * fixed-point walk for thin segments, and a bilinear scaler for images. Every drawing routine
 * takes a DirtyTiles and marks the device area it may have changed. DirtyTiles also lets a
 * repeated translucent solid fill skip whole tiles that the last identical fill left unchanged.
 * StrokeRasterizer's coverage buffer is all zero between strokes: addPolyline/addSegment fill it,
 * and composite() or keep() must follow to zero it again.
 */
#include "canvas/raster.h"

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVU_RASTER_X86 1
#endif

namespace tovu::canvas::raster {
namespace {

// x · a / 255 per 8-bit channel, two channels per multiply (the usual premultiplied trick).
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    // Red and blue (bits 0–7 and 16–23) are multiplied together. With a ≤ 255 each product fits in
    // its own 16 bits, so the two channels do not spill into each other.
    std::uint32_t t = (x & 0xff00ffu) * a;
    // (t + t/256 + 128) / 256 is a rounded t/255. For example, channel 255 with a = 255 gives
    // 65025 + 254 + 128 = 65407, and 65407 >> 8 = 255.
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    // The same is done for alpha and green after shifting them down one byte.
    x = ((x >> 8) & 0xff00ffu) * a;
    // The division by 256 is left out and the mask keeps the high byte of each 16-bit lane, so the
    // result lands back in bits 8–15 and 24–31.
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// Source-over of a premultiplied pixel.
inline void blendPixel(std::uint32_t& dst, std::uint32_t src) {
    // The destination keeps the share of itself that the source's alpha leaves uncovered; the
    // premultiplied source is added as it is.
    dst = src + byteMul(dst, 255 - (src >> 24));
}

// `src` at `coverage` (0 ... 255) over dst.
inline void blendCovered(std::uint32_t& dst, std::uint32_t src, std::uint32_t coverage) {
    // At full coverage the multiply is skipped and the source is used unchanged.
    blendPixel(dst, coverage >= 255 ? src : byteMul(src, coverage));
}

// Clamps to [0, 1] and rounds to the nearest byte: 0.5 gives 127.5 + 0.5, which is 128.
inline std::uint32_t toByte(double coverage) {
    return static_cast<std::uint32_t>(std::clamp(coverage, 0.0, 1.0) * 255 + 0.5);
}

// The scalar blend over row[from, count). It serves as the tail after the vector loops and as the
// whole-row fallback. The XOR of old and new pixels is ORed together, so the result is nonzero
// exactly when some pixel changed.
std::uint32_t blendTail(std::uint32_t* row, int from, int count, std::uint32_t src,
                        std::uint32_t inverseAlpha) {
    std::uint32_t changed = 0;
    for (int i = from; i < count; ++i) {
        const std::uint32_t out = src + byteMul(row[i], inverseAlpha);
        changed |= out ^ row[i];
        row[i] = out;
    }
    return changed;
}

#ifdef TOVU_RASTER_X86
// Eight pixels per step where the processor has AVX2 (chosen once at run time).
__attribute__((target("avx2"))) bool blendRowAvx2(std::uint32_t* row, int count, std::uint32_t src,
                                                  std::uint32_t inverseAlpha) {
    // Each byte is widened to a 16-bit lane and multiplied by the inverse alpha, then rounded to
    // /255 as in byteMul. Unpack and pack both work within 128-bit halves, so the pixels come back
    // in their order.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ia = _mm256_set1_epi16(static_cast<short>(inverseAlpha));
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i s = _mm256_set1_epi32(static_cast<int>(src));
    __m256i differs = zero;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* p = reinterpret_cast<__m256i*>(row + i);
        const __m256i d = _mm256_loadu_si256(p);
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), ia);
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), ia);
        lo = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), half), 8);
        hi = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), half), 8);
        const __m256i out = _mm256_add_epi8(_mm256_packus_epi16(lo, hi), s);
        differs = _mm256_or_si256(differs, _mm256_xor_si256(out, d));
        _mm256_storeu_si256(p, out);
    }
    // cmpeq against zero gives all ones (mask −1) only when every byte of `differs` is zero, that
    // is, when no pixel changed.
    const bool changed = _mm256_movemask_epi8(_mm256_cmpeq_epi8(differs, zero)) != -1;
    const bool tailChanged = blendTail(row, i, count, src, inverseAlpha) != 0;
    return changed || tailChanged;
}

// The four-pixel version for processors without AVX2. It has no target attribute, so it relies on
// SSE2 being in the compiler's baseline for the x86 build.
bool blendRowSse2(std::uint32_t* row, int count, std::uint32_t src, std::uint32_t inverseAlpha) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ia = _mm_set1_epi16(static_cast<short>(inverseAlpha));
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i s = _mm_set1_epi32(static_cast<int>(src));
    __m128i differs = zero;
    auto mul = [&](__m128i v) {
        v = _mm_mullo_epi16(v, ia);
        v = _mm_add_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), half);
        return _mm_srli_epi16(v, 8);
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(row + i);
        const __m128i d = _mm_loadu_si128(p);
        const __m128i lo = mul(_mm_unpacklo_epi8(d, zero));
        const __m128i hi = mul(_mm_unpackhi_epi8(d, zero));
        const __m128i out = _mm_add_epi8(_mm_packus_epi16(lo, hi), s);
        differs = _mm_or_si128(differs, _mm_xor_si128(out, d));
        _mm_storeu_si128(p, out);
    }
    // 16 bytes per vector, so 0xffff is the all-equal mask here.
    const bool changed = _mm_movemask_epi8(_mm_cmpeq_epi8(differs, zero)) != 0xffff;
    const bool tailChanged = blendTail(row, i, count, src, inverseAlpha) != 0;
    return changed || tailChanged;
}
#endif

#ifdef TOVU_RASTER_X86
// Opaque fill eight pixels per store, then the remaining pixels one at a time.
__attribute__((target("avx2"))) void fillRowAvx2(std::uint32_t* row, int count, std::uint32_t src) {
    const __m256i s = _mm256_set1_epi32(static_cast<int>(src));
    int i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), s);
    for (; i < count; ++i) row[i] = src;
}
#endif

// Every pixel of the row set to `src` (an opaque fill), eight at a time where it can.
void fillRow(std::uint32_t* row, int count, std::uint32_t src) {
#ifdef TOVU_RASTER_X86
    // A function-local static, so the processor is queried once and initialised safely even from
    // several threads.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        fillRowAvx2(row, count, src);
        return;
    }
#endif
    // The portable path for builds that are not x86.
    std::fill_n(row, count, src);
}

// dst = src + dst · (255 − srcAlpha) / 255 over one row; true when any pixel changed.
bool blendRow(std::uint32_t* row, int count, std::uint32_t src, std::uint32_t inverseAlpha) {
#ifdef TOVU_RASTER_X86
    // Same one-time check as fillRow, kept separately for this function.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? blendRowAvx2(row, count, src, inverseAlpha)
                : blendRowSse2(row, count, src, inverseAlpha);
#else
    return blendTail(row, 0, count, src, inverseAlpha) != 0;
#endif
}

// A pixel seen across a line at some angle: the unit square projected onto the line's normal
// spreads over a trapezoid (the sum of two uniform spreads, of widths |ux| and |uy|). The share
// of the pixel inside the band t ≤ x is this trapezoid's cumulative distribution at x.
class PixelAcross {
  public:
    // narrow_ and wide_ are the pixel's projections onto the line's normal. halfSpan_ is half the
    // trapezoid's base. curve_ gives the quadratic ends and is 0 for an axis-aligned line: with ux
    // = 1, uy = 0 the spread is uniform over width 1 and below(x) = x + 0.5.
    PixelAcross(double ux, double uy)
        : narrow_(std::min(std::fabs(ux), std::fabs(uy))),
          wide_(std::max(std::fabs(ux), std::fabs(uy))),
          halfSpan_((narrow_ + wide_) / 2),
          curve_(narrow_ > 1e-9 ? 1 / (2 * narrow_ * wide_) : 0) {}

    double halfSpan() const { return halfSpan_; }
    // The share of the pixel within the band |t| ≤ halfWidth, its centre at distance d.
    double covered(double d, double halfWidth) const {
        // For a horizontal band with halfWidth 0.5: at d = 0 the share is below(0.5) − below(−0.5)
        // = 1. At d = 0.5 it is below(0) − below(−1) = 0.5.
        return below(halfWidth - d) - below(-halfWidth - d);
    }

  private:
    // Piecewise: it rises quadratically over the first `narrow_`, linearly through the middle,
    // then falls quadratically. The pieces meet at u = narrow_, where both give narrow_ /
    // (2·wide_). At 45° both widths are √½ and below(0) = 0.5.
    double below(double x) const {
        const double u = x + halfSpan_;
        if (u <= 0) return 0;
        if (u >= narrow_ + wide_) return 1;
        if (u < narrow_) return u * u * curve_;
        if (u <= wide_) return (u - narrow_ / 2) / wide_;
        const double v = narrow_ + wide_ - u;
        return 1 - v * v * curve_;
    }

    double narrow_;
    double wide_;
    double halfSpan_;
    double curve_;
};

// The share of the unit interval [p, p + 1) inside [a, b).
inline double overlap(int p, double a, double b) {
    // Example: p = 2, a = 2.3, b = 5 gives min(5, 3) − max(2.3, 2) = 0.7. Disjoint ranges give 0.
    return std::max(0.0, std::min(b, p + 1.0) - std::max(a, static_cast<double>(p)));
}

#ifdef TOVU_RASTER_X86
// Four pixels `across` apart (contiguous when across is 1), loaded and stored as one vector.
inline __m128i loadAcross(const std::uint32_t* p, std::ptrdiff_t across) {
    // For a column walk `across` is the row stride, so the four pixels are gathered one by one.
    if (across == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_setr_epi32(static_cast<int>(p[0]), static_cast<int>(p[across]),
                          static_cast<int>(p[2 * across]), static_cast<int>(p[3 * across]));
}

inline void storeAcross(std::uint32_t* p, std::ptrdiff_t across, __m128i v) {
    if (across == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        return;
    }
    // The four lanes are written back one at a time to their strided addresses.
    p[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    p[across] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
    p[2 * across] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    p[3 * across] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
}

// Source-over of four premultiplied pixels, channel by channel exactly as blendPixel.
inline __m128i blendFour(__m128i dst, __m128i src) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    // Each pixel's inverse alpha goes in its low 16 bits, then is copied to the high 16 bits.
    __m128i inverse = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(src, 24));
    inverse = _mm_or_si128(inverse, _mm_slli_epi32(inverse, 16));
    auto mul = [&](__m128i v, __m128i a) {
        v = _mm_mullo_epi16(v, a);
        v = _mm_add_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), half);
        return _mm_srli_epi16(v, 8);
    };
    // unpacklo/hi_epi32 spread pixel 0's and 1's (then 2's and 3's) inverse over all four 16-bit
    // channels of that pixel, so each pixel is scaled by its own alpha.
    const __m128i lo = mul(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi32(inverse, inverse));
    const __m128i hi = mul(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi32(inverse, inverse));
    return _mm_add_epi8(_mm_packus_epi16(lo, hi), src);
}

// One step of a thin segment's walk, four pixels at a time: pixel k (k = 0, 1, ...) spans
// [k, k + 1) across and is covered by the band [top, bottom) (16.16, from the first pixel's
// edge) times `share` of the step.
void blendAcross(std::uint32_t* p, std::ptrdiff_t across, int groups, std::int64_t top,
                 std::int64_t bottom, std::int64_t share, const CoverageShades& shades) {
    constexpr float UNIT = 1.0f / 65536;
    // top and bottom become pixels measured from the first pixel's edge. k holds the indices of
    // the four pixels of this group.
    const __m128 t = _mm_set1_ps(static_cast<float>(top) * UNIT);
    const __m128 b = _mm_set1_ps(static_cast<float>(bottom) * UNIT);
    // part · share / 2^24 of the fixed-point walk: the coverage byte, 256 at full.
    const __m128 scale = _mm_set1_ps(static_cast<float>(share) * (1.0f / 256));
    const __m128i full = _mm_set1_epi32(255);
    __m128 k = _mm_setr_ps(0, 1, 2, 3);
    alignas(16) std::int32_t c[4];
    for (int g = 0; g < groups; ++g, p += 4 * across, k = _mm_add_ps(k, _mm_set1_ps(4))) {
        // Overlap of pixel [k, k + 1) with the band [t, b), never negative. Pixels the band misses
        // get coverage 0, and their shade is then zero.
        const __m128 part =
            _mm_max_ps(_mm_setzero_ps(),
                       _mm_sub_ps(_mm_min_ps(b, _mm_add_ps(k, _mm_set1_ps(1))), _mm_max_ps(t, k)));
        // min(255, c) on 32-bit lanes whose upper halves are zero.
        _mm_store_si128(reinterpret_cast<__m128i*>(c),
                        _mm_min_epi16(_mm_cvttps_epi32(_mm_mul_ps(part, scale)), full));
        // shades[c] is the source already scaled by coverage c/255 (coverageShades), so the table
        // lookup replaces a per-pixel multiply.
        const __m128i src =
            _mm_setr_epi32(static_cast<int>(shades[static_cast<std::size_t>(c[0])]),
                           static_cast<int>(shades[static_cast<std::size_t>(c[1])]),
                           static_cast<int>(shades[static_cast<std::size_t>(c[2])]),
                           static_cast<int>(shades[static_cast<std::size_t>(c[3])]));
        storeAcross(p, across, blendFour(loadAcross(p, across), src));
    }
}
#endif

}  // namespace

// Alpha becomes a byte and the colour is scaled by it: pure red at alpha 0.5 gives a = 128 and a
// red byte of 128.
std::uint32_t premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, double alpha) {
    const std::uint32_t a = toByte(alpha);
    const std::uint32_t rgb = (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    return byteMul(rgb, a) | (a << 24);
}

// The tile counts round up, so a partial tile at the right or bottom edge counts as one. Every
// tile starts as not clean (0), and the remembered fill colour is forgotten.
void DirtyTiles::reset(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    columns_ = (width_ + TILE - 1) / TILE;
    rows_ = (height_ + TILE - 1) / TILE;
    clean_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0);
    hasFillColour_ = false;
}

// 1 means clean for the remembered fill colour, 0 means it may differ.
void DirtyTiles::setAll(bool value) {
    std::fill(clean_.begin(), clean_.end(), value ? 1 : 0);
}

void DirtyTiles::markAll() {
    setAll(false);
}

// x1 is inclusive here, unlike mark(). The span is clamped to the layer, and a row outside it
// marks nothing.
void DirtyTiles::markRow(int y, int x0, int x1) {
    if (y < 0 || y >= height_) return;
    x0 = std::max(0, x0);
    x1 = std::min(width_ - 1, x1);
    if (x0 > x1) return;
    const int ty = y / TILE;
    for (int tx = x0 / TILE; tx <= x1 / TILE; ++tx) clean(tx, ty) = 0;
}

// A half-open box [x0, x1) × [y0, y1), clamped to the layer. It marks every tile it touches.
void DirtyTiles::mark(int x0, int y0, int x1, int y1) {
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(width_, x1);
    y1 = std::min(height_, y1);
    if (x0 >= x1 || y0 >= y1) return;
    for (int ty = y0 / TILE; ty <= (y1 - 1) / TILE; ++ty) {
        for (int tx = x0 / TILE; tx <= (x1 - 1) / TILE; ++tx) clean(tx, ty) = 0;
    }
}

// A translucent solid fill that skips a whole tile when the same colour last left it unchanged.
// Unchanged pixels blended again give the same result, so that tile is settled. Because of
// rounding, repeated fades do settle. For black at alpha 32 (inverse 223), a channel of 1 stays 1
// (1·223/255 rounds to 1) and an alpha of 255 stays 32 + 223 = 255.
void DirtyTiles::blendSolid(const Pixels& pixels, int left, int top, int right, int bottom,
                            std::uint32_t src) {
    left = std::max(0, left);
    top = std::max(0, top);
    right = std::min(pixels.width, right);
    bottom = std::min(pixels.height, bottom);
    if (left >= right || top >= bottom) return;
    // Clean means clean for one fill colour only.
    if (!hasFillColour_ || fillColour_ != src) {
        setAll(false);
        fillColour_ = src;
        hasFillColour_ = true;
    }
    const std::uint32_t inverseAlpha = 255 - (src >> 24);
    for (int ty = top / TILE; ty <= (bottom - 1) / TILE; ++ty) {
        const int y0 = std::max(top, ty * TILE);
        const int y1 = std::min(bottom, (ty + 1) * TILE);
        // The tile counts as whole only when the fill covers all its rows and columns. The last
        // row and column of tiles are shorter, hence the min with the layer size.
        const bool fullRows = y0 == ty * TILE && y1 == std::min(height_, (ty + 1) * TILE);
        for (int tx = left / TILE; tx <= (right - 1) / TILE; ++tx) {
            const int x0 = std::max(left, tx * TILE);
            const int x1 = std::min(right, (tx + 1) * TILE);
            const bool whole =
                fullRows && x0 == tx * TILE && x1 == std::min(width_, (tx + 1) * TILE);
            std::uint8_t& isClean = clean(tx, ty);
            // Only a whole tile can be skipped; a partly covered one is always blended.
            if (whole && isClean != 0) continue;
            if (inverseAlpha == 0) {
                // Opaque: every pixel becomes the colour, so the tile is clean after it.
                for (int y = y0; y < y1; ++y) fillRow(pixels.row(y) + x0, x1 - x0, src);
                // An opaque fill leaves a whole tile settled. In a partial tile the pixels outside
                // the fill were not set, so it becomes not clean.
                isClean = whole ? 1 : 0;
                continue;
            }
            bool changed = false;
            for (int y = y0; y < y1; ++y) {
                changed |= blendRow(pixels.row(y) + x0, x1 - x0, src, inverseAlpha);
            }
            if (whole) {
                // A whole tile is clean exactly when this blend changed nothing. A partial tile
                // that did not change keeps its flag, because its pixels are as they were.
                isClean = changed ? 0 : 1;
            } else if (changed) {
                isClean = 0;
            }
        }
    }
}

// One rasterizer per thread, reused from stroke to stroke, so its coverage buffer is allocated
// only when a larger layer needs it.
StrokeRasterizer& StrokeRasterizer::forThread(int width, int height) {
    thread_local StrokeRasterizer rasterizer;
    rasterizer.resize(width, height);
    return rasterizer;
}

// The buffer only grows; all of it is zero between strokes, so a new layout needs no clearing.
void StrokeRasterizer::resize(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    const std::size_t area = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    // When the buffer is too small it is replaced and zeroed. Otherwise it is kept as it is,
    // relying on the last composite() or keep() having zeroed what it used.
    if (coverage_.size() < area) coverage_.assign(area, 0);
    spans_.clear();
    if (spans_.capacity() < SPAN_RESERVE) spans_.reserve(SPAN_RESERVE);
}

// Open ends get butt caps, and interior joints overlap their neighbours by half the width. A
// closed polyline adds the closing segment with no caps. A NaN or non-positive width draws
// nothing.
void StrokeRasterizer::addPolyline(std::span<const DevicePoint> points, bool closed,
                                   double halfWidth) {
    const std::size_t n = points.size();
    if (n < 2 || !(halfWidth > 0)) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        addSegment(points[i], points[i + 1], halfWidth, !closed && i == 0, !closed && i + 2 == n);
    }
    if (closed) addSegment(points[n - 1], points[0], halfWidth, false, false);
}

// The coverage of a segment's band: across it, the exact share of the pixel inside the band of
// an endless line at the segment's angle; along it, a butt cap ends the band at the end point and
// a joint extends it by half the width so the neighbour's band meets it without a notch.
void StrokeRasterizer::addSegment(DevicePoint a, DevicePoint b, double halfWidth, bool capA,
                                  bool capB) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    // Zero-length and NaN segments are dropped before dividing by the length.
    if (!(length > 1e-9)) return;
    const double ux = dx / length;
    const double uy = dy / length;
    const PixelAcross pixel(ux, uy);
    // Beyond the band's half-width plus half the pixel's projection, a pixel centre's coverage is
    // zero.
    const double reach = halfWidth + pixel.halfSpan();
    // The band's ends along the segment: a joint adds halfWidth, and the extra 0.5 lets in pixels
    // whose centres lie up to half a pixel past an end. Those pixels are tapered below.
    const double startAlong = -(capA ? 0.0 : halfWidth) - 0.5;
    const double endAlong = length + (capB ? 0.0 : halfWidth) + 0.5;

    // The end points of the extended band, which give its bounding box once widened by `reach`.
    const double ax = a.x + ux * startAlong;
    const double ay = a.y + uy * startAlong;
    const double bx = a.x + ux * endAlong;
    const double by = a.y + uy * endAlong;
    const double minX = std::min(ax, bx) - reach;
    const double maxX = std::max(ax, bx) + reach;
    const int yStart = std::max(0, static_cast<int>(std::floor(std::min(ay, by) - reach)));
    const int yEnd = std::min(height_ - 1, static_cast<int>(std::ceil(std::max(ay, by) + reach)));

    for (int y = yStart; y <= yEnd; ++y) {
        // The row's pixel-centre y relative to a; x positions below are also relative to a.
        const double yc = y + 0.5 - a.y;
        double lo = minX - a.x;
        double hi = maxX - a.x;
        // Across: |ux·yc − uy·xc| ≤ reach.
        if (std::fabs(uy) > 1e-12) {
            const double t1 = (ux * yc - reach) / uy;
            const double t2 = (ux * yc + reach) / uy;
            lo = std::max(lo, std::min(t1, t2));
            hi = std::min(hi, std::max(t1, t2));
        } else if (std::fabs(ux * yc) > reach) {
            continue;
        }
        // Along: startAlong ≤ ux·xc + uy·yc ≤ endAlong.
        if (std::fabs(ux) > 1e-12) {
            // Likewise for the along limits. A vertical segment (ux ≈ 0) has the same along
            // distance across the row, so it is checked once.
            const double s1 = (startAlong - uy * yc) / ux;
            const double s2 = (endAlong - uy * yc) / ux;
            lo = std::max(lo, std::min(s1, s2));
            hi = std::min(hi, std::max(s1, s2));
        } else if (uy * yc < startAlong || uy * yc > endAlong) {
            continue;
        }
        // Pixels whose centres x + 0.5 fall in [a.x + lo, a.x + hi], clamped to the layer.
        const int xStart = std::max(0, static_cast<int>(std::ceil(a.x + lo - 0.5)));
        const int xEnd = std::min(width_ - 1, static_cast<int>(std::floor(a.x + hi - 0.5)));
        if (xStart > xEnd) continue;
        std::uint8_t* row = coverage_.data() + static_cast<std::size_t>(y) * width_;
        int first = INT_MAX;
        int last = -1;
        // Across and along distances step by −uy and ux from one pixel to the next.
        double across = ux * yc - uy * (xStart + 0.5 - a.x);
        double along = ux * (xStart + 0.5 - a.x) + uy * yc;
        for (int x = xStart; x <= xEnd; ++x, across -= uy, along += ux) {
            double share = pixel.covered(std::fabs(across), halfWidth);
            if (share <= 0) continue;
            // Within one pixel of either end the coverage fades linearly. With a butt cap
            // startAlong is −0.5, so a pixel centred on the end point gets 0.5 of its across
            // share. A very short segment multiplies both fades.
            if (along - startAlong < 1 || endAlong - along < 1) {
                share *= std::clamp(along - startAlong, 0.0, 1.0) *
                         std::clamp(endAlong - along, 0.0, 1.0);
            }
            const auto c = static_cast<std::uint8_t>(share * 255 + 0.5);
            if (c == 0) continue;
            // The maximum, not a sum, so the overlapping bands at a joint do not darken it.
            row[x] = std::max(row[x], c);
            first = std::min(first, x);
            last = x;
        }
        // One span per row per segment. A row can appear several times in spans_ when segments
        // share it.
        if (last >= 0) spans_.push_back(Span{y, first, last});
    }
}

// Blends the collected coverage once and zeroes it as it goes, so the buffer is ready for the next
// stroke.
void StrokeRasterizer::composite(const Pixels& pixels, std::uint32_t src, DirtyTiles& tiles) {
    for (const Span& span : spans_) {
        std::uint8_t* cov = coverage_.data() + static_cast<std::size_t>(span.y) * width_;
        std::uint32_t* dst = pixels.row(span.y);
        for (int x = span.x0; x <= span.x1; ++x) {
            if (cov[x] == 0) continue;
            blendCovered(dst[x], src, cov[x]);
            cov[x] = 0;
        }
        tiles.markRow(span.y, span.x0, span.x1);
    }
    spans_.clear();
}

// Moves the coverage into `kept`, trimmed to its nonzero ends, and zeroes the buffer as
// composite() does, so the same stroke can be composited later without rasterizing it again.
void StrokeRasterizer::keep(KeptCoverage& kept) {
    kept.runs.clear();
    kept.bytes.clear();
    for (const Span& span : spans_) {
        std::uint8_t* cov = coverage_.data() + static_cast<std::size_t>(span.y) * width_;
        int x0 = span.x0;
        int x1 = span.x1;
        while (x0 <= x1 && cov[x0] == 0) ++x0;
        while (x1 >= x0 && cov[x1] == 0) --x1;
        if (x0 > x1) continue;
        // offset is where this run's bytes start in kept.bytes.
        kept.runs.push_back({span.y, x0, x1, kept.bytes.size()});
        kept.bytes.insert(kept.bytes.end(), cov + x0, cov + x1 + 1);
        std::fill(cov + x0, cov + x1 + 1, std::uint8_t{0});
    }
    spans_.clear();
}

// Blends the kept coverage without consuming it, so it can be drawn again. Runs outside a smaller
// layer are skipped whole.
void KeptCoverage::composite(const Pixels& pixels, std::uint32_t src, DirtyTiles& tiles) const {
    for (const Run& run : runs) {
        if (run.y >= pixels.height || run.x1 >= pixels.width) continue;
        // Biased by −x0 so that cov[x] is indexed by layer column.
        const std::uint8_t* cov = bytes.data() + run.offset - run.x0;
        std::uint32_t* dst = pixels.row(run.y);
        for (int x = run.x0; x <= run.x1; ++x) {
            if (cov[x] != 0) blendCovered(dst[x], src, cov[x]);
        }
        tiles.markRow(run.y, run.x0, run.x1);
    }
}

void PolygonFiller::addSpan(double a, double b, int left, int right) {
    constexpr float SUB_ROW = 0.25f;
    a = std::max(a, static_cast<double>(left));
    b = std::min(b, static_cast<double>(right + 1));
    if (!(b > a)) return;
    const int first = static_cast<int>(std::floor(a));
    const int last = static_cast<int>(std::ceil(b)) - 1;
    // acc is indexed by layer column; the span was clamped to [left, right + 1] above.
    float* acc = accumulated_.data() - left;
    if (first == last) {
        acc[first] += static_cast<float>(b - a) * SUB_ROW;
        return;
    }
    acc[first] += static_cast<float>(first + 1 - a) * SUB_ROW;
    for (int x = first + 1; x < last; ++x) acc[x] += SUB_ROW;
    acc[last] += static_cast<float>(b - last) * SUB_ROW;
}

// A nonzero-winding fill with four sample rows per pixel row. Each run of runLengths is one
// subpath, closed implicitly back to its first point; runs of fewer than 3 points add no edges but
// still advance `start`.
void PolygonFiller::fill(const Pixels& pixels, std::span<const DevicePoint> points,
                         std::span<const std::size_t> runLengths, std::uint32_t src,
                         DirtyTiles& tiles) {
    constexpr int SUB_ROWS = 4;
    edges_.clear();
    double minX = pixels.width, maxX = 0, minY = pixels.height, maxY = 0;
    std::size_t start = 0;
    for (const std::size_t n : runLengths) {
        for (std::size_t i = 0; i < n && n >= 3; ++i) {
            const DevicePoint& p = points[start + i];
            const DevicePoint& q = points[start + (i + 1) % n];
            minX = std::min({minX, p.x, q.x});
            maxX = std::max({maxX, p.x, q.x});
            minY = std::min({minY, p.y, q.y});
            maxY = std::max({maxY, p.y, q.y});
            // Horizontal edges never cross a sample row, so they are left out.
            if (p.y == q.y) continue;
            // Edges are stored top to bottom. The sign keeps the original direction for the
            // winding count.
            edges_.push_back(p.y < q.y ? Edge{p.x, p.y, q.x, q.y, 1}
                                       : Edge{q.x, q.y, p.x, p.y, -1});
        }
        start += n;
    }
    if (edges_.empty()) return;
    const int left = std::max(0, static_cast<int>(std::floor(minX)));
    const int right = std::min(pixels.width - 1, static_cast<int>(std::ceil(maxX)));
    const int top = std::max(0, static_cast<int>(std::floor(minY)));
    const int bottom = std::min(pixels.height - 1, static_cast<int>(std::ceil(maxY)));
    if (left > right || top > bottom) return;
    accumulated_.assign(static_cast<std::size_t>(right - left + 1), 0.0f);
    for (int y = top; y <= bottom; ++y) {
        for (int sub = 0; sub < SUB_ROWS; ++sub) {
            // The centre of sub-row `sub` within pixel row y.
            const double yc = y + (sub + 0.5) / SUB_ROWS;
            crossings_.clear();
            for (const Edge& e : edges_) {
                // Half-open in y, so a vertex shared by two edges is crossed once, not twice.
                if (yc < e.y0 || yc >= e.y1) continue;
                crossings_.push_back(
                    {e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.winding});
            }
            std::sort(crossings_.begin(), crossings_.end(),
                      [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
            int winding = 0;
            double spanStart = 0;
            // A span opens when the winding leaves zero and closes when it returns to zero (the
            // nonzero rule).
            for (const Crossing& c : crossings_) {
                const int before = winding;
                winding += c.winding;
                if (before == 0 && winding != 0) spanStart = c.x;
                if (before != 0 && winding == 0) addSpan(spanStart, c.x, left, right);
            }
        }
        // After the row's four sub-rows the accumulated coverage is blended and reset to zero,
        // ready for the next row.
        std::uint32_t* row = pixels.row(y);
        for (int x = left; x <= right; ++x) {
            float& a = accumulated_[static_cast<std::size_t>(x - left)];
            if (a <= 0) continue;
            blendCovered(row[x], src, toByte(a));
            a = 0;
        }
    }
    tiles.mark(left, top, right + 1, bottom + 1);
}

// Antialiased rectangle: each pixel's coverage is its row overlap times its column overlap. With
// x0 = 1.5 and x1 = 3, pixel 1 is half covered and pixel 2 fully covered.
void fillRect(const Pixels& pixels, double x0, double y0, double x1, double y1, std::uint32_t src,
              DirtyTiles& tiles) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    const int left = std::max(0, static_cast<int>(std::floor(x0)));
    // ceil(x1) − 1 is the last pixel the edge touches, so x1 = 3 ends at pixel 2.
    const int right = std::min(pixels.width - 1, static_cast<int>(std::ceil(x1)) - 1);
    const int top = std::max(0, static_cast<int>(std::floor(y0)));
    const int bottom = std::min(pixels.height - 1, static_cast<int>(std::ceil(y1)) - 1);
    // A fully transparent source changes nothing, so nothing is drawn or marked.
    if (left > right || top > bottom || (src >> 24) == 0) return;
    for (int y = top; y <= bottom; ++y) {
        const double cy = overlap(y, y0, y1);
        std::uint32_t* row = pixels.row(y);
        for (int x = left; x <= right; ++x) {
            const std::uint32_t c = toByte(cy * overlap(x, x0, x1));
            if (c != 0) blendCovered(row[x], src, c);
        }
    }
    tiles.mark(left, top, right + 1, bottom + 1);
}

void fillRadial(const Pixels& pixels, const RadialFill& fill, const GradientTable& table,
                DirtyTiles& tiles) {
    const double x0 = std::min(fill.x0, fill.x1);
    const double x1 = std::max(fill.x0, fill.x1);
    const double y0 = std::min(fill.y0, fill.y1);
    const double y1 = std::max(fill.y0, fill.y1);
    const int left = std::max(0, static_cast<int>(std::floor(x0)));
    const int right = std::min(pixels.width - 1, static_cast<int>(std::ceil(x1)) - 1);
    const int top = std::max(0, static_cast<int>(std::floor(y0)));
    const int bottom = std::min(pixels.height - 1, static_cast<int>(std::ceil(y1)) - 1);
    if (left > right || top > bottom || !(fill.r1 > fill.r0)) return;
    // Maps the radius range r0…r1 onto table indices 0…255. With r0 = 0 and r1 = 10, distance 5
    // gives t = 127.5, which is index 128.
    const double perUnit = 255 / (fill.r1 - fill.r0);
    for (int y = top; y <= bottom; ++y) {
        const double cy = overlap(y, y0, y1);
        // invScaleX/Y turn device offsets into gradient units, so the circle may be stretched into
        // an axis-aligned ellipse.
        const double uy = (y + 0.5 - fill.centreY) * fill.invScaleY;
        std::uint32_t* row = pixels.row(y);
        for (int x = left; x <= right; ++x) {
            const double ux = (x + 0.5 - fill.centreX) * fill.invScaleX;
            const double t = (std::sqrt(ux * ux + uy * uy) - fill.r0) * perUnit;
            const std::uint32_t colour =
                table[static_cast<std::size_t>(std::clamp(t + 0.5, 0.0, 255.0))];
            // Zero table entries are skipped without blending.
            if (colour == 0) continue;
            const double cx = overlap(x, x0, x1);
            // Interior pixels skip the coverage multiply; only edge pixels are scaled by their
            // overlap.
            blendCovered(row[x], colour, (cx >= 1 && cy >= 1) ? 255 : toByte(cx * cy));
        }
    }
    tiles.mark(left, top, right + 1, bottom + 1);
}

// Fills the table of `src` at every coverage byte, used by strokeSegment and blendAcross.
void coverageShades(std::uint32_t src, CoverageShades& shades) {
    for (std::uint32_t c = 0; c < 256; ++c) shades[c] = byteMul(src, c);
}

void strokeSegment(const Pixels& pixels, DevicePoint a, DevicePoint b, double halfWidth,
                   const CoverageShades& shades, DirtyTiles& tiles) {
    // Non-finite ends or a width that is not positive draw nothing.
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y) ||
        !(halfWidth > 0)) {
        return;
    }
    // Along the major axis one pixel per step; across it the band's extent at the step.
    const bool wide = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
    double m0 = wide ? a.x : a.y;
    double m1 = wide ? b.x : b.y;
    double n0 = wide ? a.y : a.x;
    double n1 = wide ? b.y : b.x;
    // Oriented so that m grows from the first end to the second.
    if (m0 > m1) {
        std::swap(m0, m1);
        std::swap(n0, n1);
    }
    const double length = m1 - m0;
    if (!(length > 1e-9)) return;
    const double slope = (n1 - n0) / length;
    const int majorSize = wide ? pixels.width : pixels.height;
    const int minorSize = wide ? pixels.height : pixels.width;
    // Cut to the layer along the major axis, so every coordinate below is small.
    if (m0 < -1) {
        n0 += (-1 - m0) * slope;
        m0 = -1;
    }
    if (m1 > majorSize + 1) {
        n1 -= (m1 - majorSize - 1) * slope;
        m1 = majorSize + 1;
    }
    // The band measured along the minor axis is wider than across it by √(1 + slope²).
    const double half = halfWidth * std::sqrt(1 + slope * slope);
    // Nothing is drawn when the band lies wholly above or below the layer across.
    if (!(m1 > m0) || std::max(n0, n1) + half < 0 || std::min(n0, n1) - half > minorSize) return;
    const int first = static_cast<int>(std::max(0.0, std::floor(m0)));
    const int last = static_cast<int>(std::min(majorSize - 1.0, std::floor(m1)));
    if (first > last) return;

    // In 16.16 fixed point from here: a step is a column of a wide segment or a row of a tall
    // one; `across` moves over the pixels of a step, `along` from one step to the next.
    using Fixed = std::int64_t;
    constexpr int SHIFT = 16;
    // Rounded to 1/65536 of a pixel.
    const auto fixed = [](double v) { return static_cast<Fixed>(std::llround(v * (1 << SHIFT))); };
    const Fixed m0F = fixed(m0);
    const Fixed m1F = fixed(m1);
    const Fixed n0F = fixed(n0);
    const Fixed slopeF = fixed(slope);
    const Fixed halfF = fixed(half);
    const Fixed limitF = Fixed{minorSize} << SHIFT;
    // Pointer steps: for a wide segment the across step is a row (the stride) and the along step
    // is a column.
    const std::ptrdiff_t across = wide ? pixels.stride : 1;
    const std::ptrdiff_t along = wide ? 1 : pixels.stride;
    // part and share are both 16.16, so their product has 32 fraction bits. Shifting by 24 leaves
    // coverage on a 0…256 scale, and the min caps it at 255. A full pixel over a full step gives
    // 2^32 >> 24 = 256, which becomes 255.
    auto blend = [&shades](std::uint32_t& dst, Fixed part, Fixed share) {
        const auto c = static_cast<std::uint32_t>((part * share) >> (2 * SHIFT - 8));
        const std::uint32_t shade = shades[std::min(255u, c)];
        if (shade != 0) blendPixel(dst, shade);
    };
    // The clamped walk for bands that reach the layer's edge across. Each step blends only the
    // pixels the band covers.
    auto walkNearEdges = [&] {
        for (int m = first; m <= last; ++m) {
            // Butt ends: the first and last steps count the part of the pixel the segment covers.
            const Fixed lo = std::max(m0F, Fixed{m} << SHIFT);
            const Fixed hi = std::min(m1F, Fixed{m + 1} << SHIFT);
            const Fixed share = hi - lo;
            if (share <= 0) continue;
            // The band's centre across, taken at the midpoint of the step's covered part along.
            const Fixed centre = n0F + ((((lo + hi) >> 1) - m0F) * slopeF >> SHIFT);
            // The band is cut to [0, limitF), so no pixel outside the layer is touched.
            const Fixed top = std::max(Fixed{0}, centre - halfF);
            const Fixed bottom = std::min(limitF, centre + halfF);
            if (bottom <= top) continue;
            const auto nFirst = static_cast<int>(top >> SHIFT);
            const int nLast = std::min(minorSize - 1, static_cast<int>(bottom >> SHIFT));
            std::uint32_t* p = pixels.bits + m * along + nFirst * across;
            // When the band lies within one pixel across, that pixel gets the band's whole width.
            if (nFirst == nLast) {
                blend(*p, bottom - top, share);
                continue;
            }
            // The first and last pixels get their partial overlap, and the pixels between get a
            // full pixel each.
            blend(*p, (Fixed{nFirst + 1} << SHIFT) - top, share);
            for (int n = nFirst + 1; n < nLast; ++n) {
                p += across;
                blend(*p, Fixed{1} << SHIFT, share);
            }
            p += across;
            blend(*p, bottom - (Fixed{nLast} << SHIFT), share);
        }
    };
    // Away from the layer's edges every step visits the same number of pixels across, each
    // weighed by its overlap with the band (none for the pixels it misses): no branches to
    // mispredict in the walk. Where four pixels are blended at once, the last group may reach
    // up to three pixels further, so the margin asked for is that of whole groups.
    const int reachRows = static_cast<int>(std::ceil(2 * half)) + 1;
    const int reachGroups = (reachRows + 3) / 4;
    // Only when the band stays at least one pixel inside the top and leaves room for whole groups
    // at the bottom. Then no pixel needs clamping.
    if (std::min(n0, n1) - half >= 1 && std::max(n0, n1) + half + 4 * reachGroups < minorSize - 1) {
        const Fixed one = Fixed{1} << SHIFT;
        for (int m = first; m <= last; ++m) {
            const Fixed lo = std::max(m0F, Fixed{m} << SHIFT);
            const Fixed hi = std::min(m1F, Fixed{m + 1} << SHIFT);
            const Fixed share = std::max(Fixed{0}, hi - lo);
            const Fixed centre = n0F + ((((lo + hi) >> 1) - m0F) * slopeF >> SHIFT);
            const Fixed top = centre - halfF;
            const Fixed bottom = centre + halfF;
            // top is positive here, so masking the fraction floors it to the first pixel row the
            // band can touch.
            const Fixed row = top & ~(one - 1);
            std::uint32_t* p = pixels.bits + m * along + (row >> SHIFT) * across;
#ifdef TOVU_RASTER_X86
            blendAcross(p, across, reachGroups, top - row, bottom - row, share, shades);
#else
            Fixed r = row;
            for (int k = 0; k < reachRows; ++k, r += one, p += across) {
                const Fixed part = std::max(Fixed{0}, std::min(bottom, r + one) - std::max(top, r));
                const auto c = static_cast<std::uint32_t>((part * share) >> (2 * SHIFT - 8));
                blendPixel(*p, shades[std::min(255u, c)]);
            }
#endif
        }
    } else {
        walkNearEdges();
    }
    // One pixel beyond the band's half-width so that partly covered pixels are included;
    // tiles.mark clamps the rest.
    const double reach = half + 1;
    const int nA = static_cast<int>(std::max(0.0, std::floor(std::min(n0, n1) - reach)));
    const int nB = static_cast<int>(
        std::min(static_cast<double>(minorSize), std::ceil(std::max(n0, n1) + reach)));
    if (wide) {
        tiles.mark(first, nA, last + 1, nB);
    } else {
        tiles.mark(nA, first, nB, last + 1);
    }
}

namespace {

// (a·(256 − w) + b·w) / 256 per channel, w in 0 ... 256.
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    // The weights are 256 − w and w, which sum to 256, so the shift by 8 divides by their sum. w =
    // 128 averages the two pixels.
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xff00ffu) * v + (b & 0xff00ffu) * w) >> 8) & 0xff00ffu;
    const std::uint32_t ag =
        (((a >> 8) & 0xff00ffu) * v + ((b >> 8) & 0xff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

// (a·wa + b·wb) / 256 per channel, wa + wb ≤ 256.
inline std::uint32_t weighPixels(std::uint32_t a, std::uint32_t wa, std::uint32_t b,
                                 std::uint32_t wb) {
    // With wa + wb below 256 the result is also scaled down, which is how global alpha enters.
    const std::uint32_t rb = (((a & 0xff00ffu) * wa + (b & 0xff00ffu) * wb) >> 8) & 0xff00ffu;
    const std::uint32_t ag =
        (((a >> 8) & 0xff00ffu) * wa + ((b >> 8) & 0xff00ffu) * wb) & 0xff00ff00u;
    return rb | ag;
}

}  // namespace

// Interpolates one source row horizontally into out[0 … x1_ − x0_) using the column taps set up by
// draw(). It returns the half-open range of columns that came out nonzero, which is (x1_, x0_) and
// so empty when all are transparent.
std::pair<int, int> ScaledImageDrawer::scaleRow(const SourcePixels& source, int sy,
                                                std::uint32_t* out) const {
    const std::uint32_t* in = source.row(sy);
    const std::uint32_t alpha = alpha_;
    int first = x1_;
    int last = x0_;
    for (int x = x0_; x < x1_; ++x) {
        const auto k = static_cast<std::size_t>(x - x0_);
        const std::int32_t i = columnIndex_[k];
        const std::uint32_t w = columnWeight_[k];
        const std::uint32_t left = in[i];
        const std::uint32_t right = in[std::min(i + 1, source.width - 1)];
        // A transparent pair is written as 0 so the vertical pass can read every column of the
        // buffer.
        if ((left | right) == 0) {
            out[k] = 0;
            continue;
        }
        // The global alpha is folded into the two weights.
        out[k] = weighPixels(left, alpha - w, right, w);
        first = std::min(first, x);
        last = x + 1;
    }
    return {first, last};
}

void ScaledImageDrawer::draw(const Pixels& target, const SourcePixels& source,
                             const ScaledDraw& how, DirtyTiles& tiles) {
    // An empty source, a scale that is not positive or NaN, or zero alpha draws nothing.
    if (source.width <= 0 || source.height <= 0 || !(how.scaleX > 0) || !(how.scaleY > 0) ||
        how.alpha == 0) {
        return;
    }
    const double right = how.x0 + source.width * how.scaleX;
    const double bottom = how.y0 + source.height * how.scaleY;
    if (!std::isfinite(right) || !std::isfinite(bottom) || !std::isfinite(how.x0) ||
        !std::isfinite(how.y0)) {
        return;
    }
    // The destination pixels whose centres fall inside the scaled image.
    x0_ = static_cast<int>(std::max(0.0, std::ceil(how.x0 - 0.5)));
    x1_ = static_cast<int>(std::min<double>(target.width, std::ceil(right - 0.5)));
    const int y0 = static_cast<int>(std::max(0.0, std::ceil(how.y0 - 0.5)));
    const int y1 = static_cast<int>(std::min<double>(target.height, std::ceil(bottom - 0.5)));
    if (x0_ >= x1_ || y0 >= y1) return;
    // The alpha is capped at 256, the value of full opacity in these weights.
    alpha_ = std::min<std::uint32_t>(256, how.alpha);

    // Pixel centres map to pixel centres; taps beyond the edge repeat the edge.
    const auto span = static_cast<std::size_t>(x1_ - x0_);
    columnIndex_.resize(span);
    columnWeight_.resize(span);
    for (int x = x0_; x < x1_; ++x) {
        // The source column under the destination pixel's centre, measured between source pixel
        // centres and clamped to the edge. With scaleX 2 and x0 0, pixel 1 maps to 0.25: tap 0
        // with a quarter of the weight on tap 1.
        const double u = std::clamp((x + 0.5 - how.x0) / how.scaleX - 0.5, 0.0,
                                    static_cast<double>(source.width - 1));
        const auto i = static_cast<std::int32_t>(u);
        const auto k = static_cast<std::size_t>(x - x0_);
        columnIndex_[k] = i;
        columnWeight_[k] = static_cast<std::uint16_t>(std::lround((u - i) * alpha_));
    }
    // Two scaled source rows are kept, the upper and the lower tap of the vertical interpolation.
    rows_.resize(2 * span);
    std::uint32_t* kept[2] = {rows_.data(), rows_.data() + span};
    int keptRow[2] = {-1, -1};
    std::pair<int, int> keptRange[2] = {{0, 0}, {0, 0}};
    // Moving down one source row, the lower kept row becomes the upper one.
    auto scaled = [&](int sy, int slot) {
        if (keptRow[slot] == sy) return;
        if (slot == 0 && keptRow[1] == sy) {
            std::swap(kept[0], kept[1]);
            std::swap(keptRow[0], keptRow[1]);
            std::swap(keptRange[0], keptRange[1]);
            return;
        }
        keptRange[slot] = scaleRow(source, sy, kept[slot]);
        keptRow[slot] = sy;
    };
    for (int y = y0; y < y1; ++y) {
        const double v = std::clamp((y + 0.5 - how.y0) / how.scaleY - 0.5, 0.0,
                                    static_cast<double>(source.height - 1));
        const auto j = static_cast<int>(v);
        // The vertical weight is out of 256 only, because the alpha is already in the scaled rows.
        const auto w = static_cast<std::uint32_t>(std::lround((v - j) * 256));
        scaled(j, 0);
        scaled(std::min(j + 1, source.height - 1), 1);
        // The union of both rows' nonzero ranges. Columns outside it are zero in both, so they are
        // skipped.
        const int from = std::min(keptRange[0].first, keptRange[1].first);
        const int to = std::max(keptRange[0].second, keptRange[1].second);
        if (from >= to) continue;
        const std::uint32_t* upper = kept[0];
        const std::uint32_t* lower = kept[1];
        std::uint32_t* dst = target.row(y);
        for (int x = from; x < to; ++x) {
            const auto k = static_cast<std::size_t>(x - x0_);
            const std::uint32_t a = upper[k];
            const std::uint32_t b = lower[k];
            if ((a | b) == 0) continue;
            const std::uint32_t p = lerpPixel(a, b, w);
            if (p != 0) blendPixel(dst[x], p);
        }
        // Marks only the columns that could have changed; markRow's end is inclusive, hence to −
        // 1.
        tiles.markRow(y, from, to - 1);
    }
}

}  // namespace tovu::canvas::raster
