#include "canvas/climate_look.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

void grainDots(const LensLook& look, const raster::Pixels& target) {
    const auto table = softLightWhiteTable(look.grainAlpha);
    const double dpr = look.devicePixelRatio > 0 ? look.devicePixelRatio : 1;
    const int cell = std::max(1, look.grainCell);
    const int size = std::max(1, static_cast<int>(std::lround(dpr)));
    const auto device = [dpr](int css) { return static_cast<int>(std::lround(css * dpr)); };
    for (int cy = cell / 2; device(cy) < target.height; cy += cell) {
        const int y0 = device(cy);
        const int y1 = std::min(target.height, y0 + size);
        for (int y = y0; y < y1; ++y) {
            std::uint32_t* row = target.row(y);
            for (int cx = cell / 2; device(cx) < target.width; cx += cell) {
                const int x0 = device(cx);
                const int x1 = std::min(target.width, x0 + size);
                for (int x = x0; x < x1; ++x) {
                    const std::uint32_t p = row[x];
                    row[x] = (p & 0xFF000000u) | (std::uint32_t{table[(p >> 16) & 0xFFu]} << 16) |
                             (std::uint32_t{table[(p >> 8) & 0xFFu]} << 8) | table[p & 0xFFu];
                }
            }
        }
    }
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

void applyLensLook(const LensLook& look, const raster::Pixels& source,
                   const raster::Pixels& target) {
    const int width = std::min(source.width, target.width);
    const int height = std::min(source.height, target.height);
    const bool filter = !look.filtersIdentity();
    const bool tint =
        look.tint.bits != nullptr && look.tint.width >= width && look.tint.height >= height;
    const FilterCoefficients coefficients = filterCoefficients(look.saturation, look.contrast);
    if (filter || tint) {
        Run run;
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* in = source.row(y);
            std::uint32_t* out = target.row(y);
            const std::uint32_t* wash = tint ? look.tint.row(y) : nullptr;
            for (int x = 0; x < width; x += RUN) {
                const int n = std::min(RUN, width - x);
                unpack(in + x, n, run);
                if (filter) filterRun(coefficients, n, run);
                if (tint) tintRun(wash + x, n, run);
                pack(run, in + x, n, out + x);
            }
        }
    } else if (source.bits != target.bits) {
        for (int y = 0; y < height; ++y) std::copy_n(source.row(y), width, target.row(y));
    }
    if (look.grainAlpha > 0) {
        grainDots(look, {target.bits, width, height, target.stride});
    }
}

}  // namespace tovu::canvas
