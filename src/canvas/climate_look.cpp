#include "canvas/climate_look.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tovu::canvas {
namespace {

// Lum(C) of the Compositing and Blending specification.
constexpr double LUM_R = 0.3;
constexpr double LUM_G = 0.59;
constexpr double LUM_B = 0.11;

double lum(const Rgb& c) {
    return LUM_R * c.r + LUM_G * c.g + LUM_B * c.b;
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// ClipColor as written in the specification: both corrections are decided on the colour as it
// came in (n and x are read before either is applied).
Rgb clipColour(Rgb c) {
    const double l = lum(c);
    const double n = std::min({c.r, c.g, c.b});
    const double x = std::max({c.r, c.g, c.b});
    const auto scale = [&c, l](double factor) {
        c = {l + (c.r - l) * factor, l + (c.g - l) * factor, l + (c.b - l) * factor};
    };
    if (n < 0) scale(l / (l - n));
    if (x > 1) scale((1 - l) / (x - l));
    return c;
}

Rgb setLum(const Rgb& c, double l) {
    const double d = l - lum(c);
    return clipColour({c.r + d, c.g + d, c.b + d});
}

// Pixels are processed in runs of this many, unpacked into plain float arrays the compiler
// can vectorise over.
constexpr int RUN = 64;

// Branch-free forms the compiler turns into vector min and max (std::clamp's references and
// two comparisons keep it from doing so).
inline float minOf(float a, float b) {
    return b < a ? b : a;
}
inline float maxOf(float a, float b) {
    return a < b ? b : a;
}
inline float unit(float v) {
    return minOf(maxOf(v, 0.0f), 1.0f);
}

struct Run {
    float r[RUN];
    float g[RUN];
    float b[RUN];
};

void unpack(const std::uint32_t* px, int n, Run& run) {
    constexpr float scale = 1.0f / 255.0f;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t p = px[i];
        run.r[i] = static_cast<float>((p >> 16) & 0xFFu) * scale;
        run.g[i] = static_cast<float>((p >> 8) & 0xFFu) * scale;
        run.b[i] = static_cast<float>(p & 0xFFu) * scale;
    }
}

std::uint32_t channelByte(float v) {
    // Through a signed integer: the unsigned conversion has no vector form.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(unit(v) * 255.0f + 0.5f));
}

void pack(const Run& run, const std::uint32_t* source, int n, std::uint32_t* out) {
    for (int i = 0; i < n; ++i) {
        out[i] = (source[i] & 0xFF000000u) | (channelByte(run.r[i]) << 16) |
                 (channelByte(run.g[i]) << 8) | channelByte(run.b[i]);
    }
}

struct FilterCoefficients {
    float m[9];
    float slope;
    float intercept;
};

FilterCoefficients filterCoefficients(double saturation, double contrastAmount) {
    FilterCoefficients f{};
    const auto matrix = saturateMatrix(saturation);
    for (int i = 0; i < 9; ++i) f.m[i] = static_cast<float>(matrix[static_cast<std::size_t>(i)]);
    f.slope = static_cast<float>(contrastAmount);
    f.intercept = static_cast<float>(0.5 - 0.5 * contrastAmount);
    return f;
}

// saturate() then contrast(), each clamped, as two chained filter primitives.
void filterRun(const FilterCoefficients& f, int n, Run& run) {
    for (int i = 0; i < n; ++i) {
        const float r = run.r[i], g = run.g[i], b = run.b[i];
        const float sr = unit(f.m[0] * r + f.m[1] * g + f.m[2] * b);
        const float sg = unit(f.m[3] * r + f.m[4] * g + f.m[5] * b);
        const float sb = unit(f.m[6] * r + f.m[7] * g + f.m[8] * b);
        run.r[i] = unit(f.slope * sr + f.intercept);
        run.g[i] = unit(f.slope * sg + f.intercept);
        run.b[i] = unit(f.slope * sb + f.intercept);
    }
}

// The `color` blend of a premultiplied wash over an opaque backdrop, in one step:
//   result = Cb + αs·(B − Cb),  B = ClipColor(Lum(Cb) + chroma(Cs)),
// where chroma(C) = C − Lum(C). With the wash premultiplied, αs·chroma(Cs) = chroma(Ps), and
// ClipColor's two corrections each scale the chroma about Lum(Cb) = L:
//   k = min(1, L / −min chroma(Cs)) × min(1, (1 − L) / max chroma(Cs)),
// (a factor below 1 exactly when its correction applies), so the result is
// Cb·(1 − αs) + αs·L + k·chroma(Ps) without a division by αs.
void tintRun(const std::uint32_t* tint, int n, Run& run) {
    constexpr float scale = 1.0f / 255.0f;
    constexpr float tiny = 1e-12f;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t p = tint[i];
        const float pa = static_cast<float>(p >> 24) * scale;
        const float pr = static_cast<float>((p >> 16) & 0xFFu) * scale;
        const float pg = static_cast<float>((p >> 8) & 0xFFu) * scale;
        const float pb = static_cast<float>(p & 0xFFu) * scale;
        const float lp = 0.3f * pr + 0.59f * pg + 0.11f * pb;
        const float cr = pr - lp, cg = pg - lp, cb = pb - lp;
        const float mn = minOf(cr, minOf(cg, cb));  // ≤ 0: the chroma averages to 0
        const float mx = maxOf(cr, maxOf(cg, cb));  // ≥ 0
        const float r = run.r[i], g = run.g[i], b = run.b[i];
        const float l = 0.3f * r + 0.59f * g + 0.11f * b;
        const float k =
            minOf(1.0f, pa * l / maxOf(-mn, tiny)) * minOf(1.0f, pa * (1.0f - l) / maxOf(mx, tiny));
        const float keep = 1.0f - pa;
        const float grey = pa * l;
        run.r[i] = r * keep + grey + k * cr;
        run.g[i] = g * keep + grey + k * cg;
        run.b[i] = b * keep + grey + k * cb;
    }
}

// White at `alpha` in the soft-light blend depends on the backdrop channel alone: one table.
std::array<std::uint8_t, 256> softLightWhiteTable(double alpha) {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        const double cb = v / 255.0;
        const double out = cb + alpha * (blendSoftLight(cb, 1.0) - cb);
        table[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(std::lround(clamp01(out) * 255));
    }
    return table;
}

// The soft-light white of the grain on one pixel.
inline std::uint32_t grained(const std::array<std::uint8_t, 256>& table, std::uint32_t p) {
    return (p & 0xFF000000u) | (std::uint32_t{table[(p >> 16) & 0xFFu]} << 16) |
           (std::uint32_t{table[(p >> 8) & 0xFFu]} << 8) | table[p & 0xFFu];
}

// Marks the rows (or columns) a grain dot covers: one device pixel (or the device pixel
// ratio's worth) in the middle of every `cell` CSS pixels.
void markGrainSpans(int extent, int cell, double dpr, std::vector<std::uint8_t>& covered) {
    covered.assign(static_cast<std::size_t>(std::max(0, extent)), 0);
    const int size = std::max(1, static_cast<int>(std::lround(dpr)));
    const auto device = [dpr](int css) { return static_cast<int>(std::lround(css * dpr)); };
    for (int c = cell / 2; device(c) < extent; c += cell) {
        const int end = std::min(extent, device(c) + size);
        for (int i = device(c); i < end; ++i) covered[static_cast<std::size_t>(i)] = 1;
    }
}

// One call's worth of the look, worked out before the rows.
struct PassPlan {
    int width = 0;
    int height = 0;
    bool filter = false;
    bool tint = false;
    FilterCoefficients coefficients{};
    raster::Pixels wash;
    std::array<std::uint8_t, 256> grainTable{};
    const std::uint8_t* grainRows = nullptr;  // null: no grain
    const std::uint8_t* grainColumns = nullptr;
    std::uint32_t* seen = nullptr;  // the memory's copy of the source, width × height; or null
    bool recall = false;            // whether `seen` holds what the target shows
};

// The look of one run of pixels from `in` into `out` (which may be the same pixels), the
// grain included on a grain row.
[[gnu::always_inline]] inline void dressRun(const PassPlan& plan, const std::uint32_t* in,
                                            const std::uint32_t* wash, int x, int n, bool grainRow,
                                            std::uint32_t* out, Run& run) {
    if (plan.filter || plan.tint) {
        unpack(in + x, n, run);
        if (plan.filter) filterRun(plan.coefficients, n, run);
        if (plan.tint) tintRun(wash + x, n, run);
        pack(run, in + x, n, out + x);
    } else if (in != out) {
        std::copy_n(in + x, n, out + x);
    }
    if (!grainRow) return;
    for (int i = x; i < x + n; ++i)
        if (plan.grainColumns[i]) out[i] = grained(plan.grainTable, out[i]);
}

// The pixels of a recalled pass that changed since the memory saw them, gathered from any
// rows into one run so that only they are dressed: a lens changes a scattered tenth of its
// pixels from frame to frame, yet touches most runs of the picture.
struct Gathered {
    std::uint32_t in[RUN];
    std::uint32_t wash[RUN];
    std::uint32_t out[RUN];
    std::uint32_t* to[RUN];
    bool grain[RUN];
    int n = 0;
};

// Dresses the gathered pixels and puts each where it belongs in the target.
[[gnu::always_inline]] inline void dressGathered(const PassPlan& plan, Gathered& g, Run& run) {
    if (plan.filter || plan.tint) {
        unpack(g.in, g.n, run);
        if (plan.filter) filterRun(plan.coefficients, g.n, run);
        if (plan.tint) tintRun(g.wash, g.n, run);
        pack(run, g.in, g.n, g.out);
    } else {
        std::copy_n(g.in, g.n, g.out);
    }
    for (int i = 0; i < g.n; ++i)
        *g.to[i] = g.grain[i] ? grained(plan.grainTable, g.out[i]) : g.out[i];
    g.n = 0;
}

// Gathers the pixels of one run that differ from what the memory saw (dressing a batch
// whenever it might overflow) and remembers the run. Branch-free within a block of eight: every
// pixel is written to the batch's next place, and the place advances only for a changed one,
// since which pixels of a lens frame change is anybody's guess.
[[gnu::always_inline]] inline void gatherChanged(const PassPlan& plan, const std::uint32_t* in,
                                                 const std::uint32_t* wash, int x, int n,
                                                 bool grainRow, std::uint32_t* out,
                                                 std::uint32_t* seen, Gathered& g, Run& run) {
    constexpr int BLOCK = 8;
    for (int b = x; b < x + n; b += BLOCK) {
        const int end = std::min(x + n, b + BLOCK);
        std::uint32_t differs = 0;
        for (int i = b; i < end; ++i) differs |= in[i] ^ seen[i];
        if (differs == 0) continue;
        if (g.n > RUN - BLOCK) dressGathered(plan, g, run);
        for (int i = b; i < end; ++i) {
            g.in[g.n] = in[i];
            g.wash[g.n] = wash ? wash[i] : 0;
            g.to[g.n] = out + i;
            g.grain[g.n] = grainRow && plan.grainColumns[i] != 0;
            g.n += in[i] != seen[i] ? 1 : 0;
        }
    }
    std::copy_n(in + x, n, seen + x);
}

// A run with more than one pixel in this many changed is dressed whole: gathering costs more
// per pixel than dressing does.
constexpr int DENSE_SHARE = 4;

inline int changedPixels(const std::uint32_t* in, const std::uint32_t* seen, int n) {
    int changed = 0;
    for (int i = 0; i < n; ++i) changed += in[i] != seen[i] ? 1 : 0;
    return changed;
}

// The wash and the target are read and written only where pixels changed, too sparsely for the
// processor to see a stream: a changed run asks for the next run's lines of both ahead of time.
inline void prefetchNextRun(const std::uint32_t* wash, const std::uint32_t* out, int x, int width) {
    constexpr int LINE = 16;  // pixels in a 64-byte cache line
    for (int i = x; i < std::min(width, x + RUN); i += LINE) {
        if (wash) __builtin_prefetch(wash + i, 0);
        __builtin_prefetch(out + i, 1);
    }
}

// Every row, run by run: a run equal to what the memory saw is skipped; in a recalled pass the
// changed pixels of any other are gathered and dressed, else the whole run is dressed; either
// way it is remembered.
[[gnu::always_inline]] inline void dressRows(const PassPlan& plan, const raster::Pixels& source,
                                             const raster::Pixels& target) {
    Run run;
    Gathered gathered;
    for (int y = 0; y < plan.height; ++y) {
        const std::uint32_t* in = source.row(y);
        std::uint32_t* out = target.row(y);
        std::uint32_t* seen =
            plan.seen ? plan.seen + static_cast<std::ptrdiff_t>(y) * plan.width : nullptr;
        const std::uint32_t* wash = plan.tint ? plan.wash.row(y) : nullptr;
        const bool grainRow = plan.grainRows != nullptr && plan.grainRows[y] != 0;
        for (int x = 0; x < plan.width; x += RUN) {
            const int n = std::min(RUN, plan.width - x);
            if (plan.recall) {
                if (std::equal(in + x, in + x + n, seen + x)) continue;
                if (changedPixels(in + x, seen + x, n) * DENSE_SHARE > n) {
                    // Mostly changed: the whole run is dressed at once.
                    dressRun(plan, in, wash, x, n, grainRow, out, run);
                    std::copy_n(in + x, n, seen + x);
                    continue;
                }
                prefetchNextRun(wash, out, x + RUN, plan.width);
                gatherChanged(plan, in, wash, x, n, grainRow, out, seen, gathered, run);
                continue;
            }
            dressRun(plan, in, wash, x, n, grainRow, out, run);
            if (seen) std::copy_n(in + x, n, seen + x);
        }
    }
    if (gathered.n > 0) dressGathered(plan, gathered, run);
}

// The same rows compiled for AVX2 (eight floats a step instead of four), chosen at run time.
__attribute__((target("avx2"))) void dressRowsAvx2(const PassPlan& plan,
                                                   const raster::Pixels& source,
                                                   const raster::Pixels& target) {
    dressRows(plan, source, target);
}

void dressRowsBaseline(const PassPlan& plan, const raster::Pixels& source,
                       const raster::Pixels& target) {
    dressRows(plan, source, target);
}

}  // namespace

std::array<double, 9> saturateMatrix(double s) {
    return {0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
            0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
            0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s};
}

Rgb saturate(const Rgb& c, double amount) {
    const auto m = saturateMatrix(amount);
    return {clamp01(m[0] * c.r + m[1] * c.g + m[2] * c.b),
            clamp01(m[3] * c.r + m[4] * c.g + m[5] * c.b),
            clamp01(m[6] * c.r + m[7] * c.g + m[8] * c.b)};
}

Rgb contrast(const Rgb& c, double amount) {
    // feFuncX type="linear" with slope = amount and intercept = −(0.5 × amount) + 0.5.
    const double intercept = -(0.5 * amount) + 0.5;
    return {clamp01(amount * c.r + intercept), clamp01(amount * c.g + intercept),
            clamp01(amount * c.b + intercept)};
}

Rgb blendColour(const Rgb& backdrop, const Rgb& source) {
    return setLum(source, lum(backdrop));
}

double blendSoftLight(double cb, double cs) {
    if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
    const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    return cb + (2 * cs - 1) * (d - cb);
}

Rgb overOpaque(const Rgb& backdrop, const Rgb& blended, double alpha) {
    return {backdrop.r + alpha * (blended.r - backdrop.r),
            backdrop.g + alpha * (blended.g - backdrop.g),
            backdrop.b + alpha * (blended.b - backdrop.b)};
}

void LookMemory::prepare(const Key& key) {
    if (key_ == key) return;
    key_ = key;
    recall_ = false;
    seen_.assign(static_cast<std::size_t>(key.width) * static_cast<std::size_t>(key.height), 0);
    if (key.grainAlpha > 0) {
        const double dpr = key.devicePixelRatio > 0 ? key.devicePixelRatio : 1;
        const int cell = std::max(1, key.grainCell);
        markGrainSpans(key.height, cell, dpr, grainRows_);
        markGrainSpans(key.width, cell, dpr, grainColumns_);
    }
}

void applyLensLook(const LensLook& look, const raster::Pixels& source, const raster::Pixels& target,
                   LookMemory* memory) {
    PassPlan plan;
    plan.width = std::min(source.width, target.width);
    plan.height = std::min(source.height, target.height);
    plan.filter = !look.filtersIdentity();
    plan.tint = look.tint.bits != nullptr && look.tint.width >= plan.width &&
                look.tint.height >= plan.height;
    plan.wash = look.tint;
    plan.coefficients = filterCoefficients(look.saturation, look.contrast);
    const bool inPlace = source.bits == target.bits;
    if (look.identity() && inPlace) return;

    std::vector<std::uint8_t> rows, columns;  // without a memory only
    if (memory) {
        memory->prepare({look.saturation, look.contrast, look.tint.bits, look.tint.stride,
                         look.grainAlpha, look.grainCell, look.devicePixelRatio, plan.width,
                         plan.height});
        // In place, the target no longer holds what the memory saw.
        plan.seen = inPlace ? nullptr : memory->seen_.data();
        plan.recall = memory->recall_ && !inPlace;
    }
    if (look.grainAlpha > 0) {
        plan.grainTable = softLightWhiteTable(look.grainAlpha);
        if (!memory) {
            const double dpr = look.devicePixelRatio > 0 ? look.devicePixelRatio : 1;
            markGrainSpans(plan.height, std::max(1, look.grainCell), dpr, rows);
            markGrainSpans(plan.width, std::max(1, look.grainCell), dpr, columns);
        }
        plan.grainRows = memory ? memory->grainRows_.data() : rows.data();
        plan.grainColumns = memory ? memory->grainColumns_.data() : columns.data();
    }

    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        dressRowsAvx2(plan, source, target);
    else
        dressRowsBaseline(plan, source, target);
    if (memory) memory->recall_ = !inPlace;
}

}  // namespace tovu::canvas
