/*
 * Reads, checks and renders the visual climate. normaliseClimate reads a block leniently through
 * readClimate, which accepts lower-case hex and stores it upper-cased. The
 * createClimateVisualContext overloads use the strict path (readCompleteClimate or
 * isCompleteClimate) and fall back to NEUTRAL_CLIMATE on any failure, so a context never holds
 * half a climate. buildContext takes the numeric values from contextValues and renders each as
 * text in the order of CLIMATE_VISUAL_CSS_VARIABLES. That order, and the 42-entry count, must stay
 * in step with the header list. The colour helpers read "#RRGGBB" one channel at a time, and
 * toFixed gives the shared number text.
 */
#include "model/climate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/errors.h"
#include "core/hash.h"
#include "core/json_read.h"
#include "core/text.h"

namespace tovu::model {
namespace {

// One bounded number of a climate: its JSON member name, an inclusive range and a pointer to the
// Climate field. The same table drives both reading and checking.
struct NumberBounds {
    std::string_view name;
    double min;
    double max;
    double Climate::*field;
};

// The motion range 0.5…1.25 is repeated in the std::clamp calls in contextValues and buildContext,
// so change all three together.
constexpr std::array<NumberBounds, 4> CLIMATE_NUMBERS{{
    {"ambient", 0, 1, &Climate::ambient},
    {"bloom", 0, 1, &Climate::bloom},
    {"grain", 0, 1, &Climate::grain},
    {"motion", 0.5, 1.25, &Climate::motion},
}};

// Any name other than the first four falls through to accent, so paletteRole with an unknown role
// yields the accent colour rather than failing.
std::string ClimatePalette::*roleMember(std::string_view role) {
    if (role == "vessel") return &ClimatePalette::vessel;
    if (role == "field") return &ClimatePalette::field;
    if (role == "ink") return &ClimatePalette::ink;
    if (role == "trace") return &ClimatePalette::trace;
    return &ClimatePalette::accent;
}

// With upperOnly set, 'a'…'f' are rejected, which is how the strict check refuses lower-case
// colours.
bool isHexDigit(char c, bool upperOnly) {
    if (c >= '0' && c <= '9') return true;
    if (c >= 'A' && c <= 'F') return true;
    return !upperOnly && c >= 'a' && c <= 'f';
}

// Exactly '#' plus six hex digits: "#a96d48" passes only when upperOnly is false, and "#A96D4" or
// "A96D48" never pass.
bool isColour(std::string_view text, bool upperOnly) {
    if (text.size() != 7 || text[0] != '#') return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [upperOnly](char c) { return isHexDigit(c, upperOnly); });
}

bool isAccentName(std::string_view name) {
    return std::find(TYPOGRAPHY_ACCENTS.begin(), TYPOGRAPHY_ACCENTS.end(), name) !=
           TYPOGRAPHY_ACCENTS.end();
}

// Rejects non-numbers, NaN and infinities; both bounds are inclusive, so motion 0.5 and 1.25 are
// accepted.
bool isNumberWithin(const Json& value, double min, double max) {
    if (!value.is_number()) return false;
    const double number = value.get<double>();
    return std::isfinite(number) && number >= min && number <= max;
}

// "v" must be present and a number equal to 1, so 1 and 1.0 both pass; a missing "v" or the string
// "1" does not.
bool isExactlyOne(const Json* value) {
    return value != nullptr && value->is_number() && value->get<double>() == 1.0;
}

// The climate a JSON block describes, read as `normaliseClimate` reads it (lower-case hex
// accepted and upper-cased), or nullopt on any violation.
std::optional<Climate> readClimate(const Json& input, bool upperCaseOnly) {
    // Any failure anywhere returns nullopt for the whole block, which is what keeps a climate from
    // being half applied.
    if (!input.is_object() || !isExactlyOne(core::jsonMember(input, "v"))) return std::nullopt;
    // Starting from the neutral climate means an omitted member keeps its neutral value, while a
    // present but bad member rejects the block.
    Climate climate = NEUTRAL_CLIMATE;
    if (const Json* palette = core::jsonMember(input, "palette")) {
        if (!palette->is_object()) return std::nullopt;
        // Only the five known roles are read; other keys in the palette object are ignored.
        for (std::string_view role : PALETTE_ROLES) {
            const Json* colour = core::jsonMember(*palette, role);
            if (colour == nullptr) continue;
            if (!colour->is_string()) return std::nullopt;
            const auto& text = colour->get_ref<const std::string&>();
            if (!isColour(text, upperCaseOnly)) return std::nullopt;
            // Stored upper-cased, so "#a96d48" becomes "#A96D48" and the result later passes
            // isCompleteClimate.
            climate.palette.*roleMember(role) = core::toUpperAscii(text);
        }
    }
    for (const NumberBounds& bounds : CLIMATE_NUMBERS) {
        const Json* value = core::jsonMember(input, bounds.name);
        if (value == nullptr) continue;
        if (!isNumberWithin(*value, bounds.min, bounds.max)) return std::nullopt;
        climate.*bounds.field = value->get<double>();
    }
    if (const Json* accent = core::jsonMember(input, "typographyAccent")) {
        if (!accent->is_string() || !isAccentName(accent->get_ref<const std::string&>())) {
            return std::nullopt;
        }
        climate.typographyAccent = accent->get<std::string>();
    }
    return climate;
}

// The same rules as the strict JSON read, applied to a Climate already in memory: five upper-case
// colours, finite numbers in range and a known accent name.
bool isCompleteClimate(const Climate& climate) {
    for (std::string_view role : PALETTE_ROLES) {
        if (!isColour(paletteRole(climate.palette, role), true)) return false;
    }
    for (const NumberBounds& bounds : CLIMATE_NUMBERS) {
        const double value = climate.*bounds.field;
        if (!std::isfinite(value) || value < bounds.min || value > bounds.max) return false;
    }
    return isAccentName(climate.typographyAccent);
}

// The strict check of the visual context: every role present, upper-case colours.
std::optional<Climate> readCompleteClimate(const Json& input) {
    // Presence of every member is checked here. The value checks, including "v", happen in
    // readClimate, which is called with upperCaseOnly set so lower-case hex is refused on this
    // path.
    if (!input.is_object()) return std::nullopt;
    const Json* palette = core::jsonMember(input, "palette");
    if (palette == nullptr || !palette->is_object()) return std::nullopt;
    for (std::string_view role : PALETTE_ROLES) {
        if (core::jsonMember(*palette, role) == nullptr) return std::nullopt;
    }
    for (const NumberBounds& bounds : CLIMATE_NUMBERS) {
        if (core::jsonMember(input, bounds.name) == nullptr) return std::nullopt;
    }
    if (core::jsonMember(input, "typographyAccent") == nullptr) return std::nullopt;
    return readClimate(input, true);
}

// Index 0, 1 or 2 picks characters 1–2, 3–4 or 5–6. For "#A96D48", index 1 gives 6×16+13 = 109.
// Strings shorter than 7 give 0, and a non-hex character counts as 0.
int channel(std::string_view hexColour, int index) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    if (hexColour.size() < 7) return 0;
    const auto at = static_cast<std::size_t>(1 + 2 * index);
    return digit(hexColour[at]) * 16 + digit(hexColour[at + 1]);
}

double linearChannel(int value) {
    // The sRGB transfer curve that turns an 8-bit channel into linear light between 0 and 1.
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double clamp01(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// Of vessel, ink, trace and accent, the one that reads best over the field; the earlier on a
// tie, so the choice is stable for symmetric palettes.
const std::string& portalInk(const ClimatePalette& palette) {
    const std::array<const std::string*, 4> candidates{&palette.vessel, &palette.ink,
                                                       &palette.trace, &palette.accent};
    const std::string* best = candidates[0];
    double bestRatio = contrastRatio(*best, palette.field);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const double ratio = contrastRatio(*candidates[i], palette.field);
        // Strict greater-than is what keeps the earlier candidate on a tie.
        if (ratio > bestRatio) {
            best = candidates[i];
            bestRatio = ratio;
        }
    }
    return *best;
}

// 8 / 0.9 gives "8.889s".
std::string seconds(double value) {
    return toFixed(value, 3) + "s";
}

ClimateVisualValues contextValues(const Climate& climate) {
    const ClimatePalette& p = climate.palette;
    const std::string& portal = portalInk(p);
    const double ambient = climate.ambient;
    const double bloom = climate.bloom;
    const double grain = climate.grain;
    // Clamped again so the durations below divide by at least 0.5, even for a climate that skipped
    // the checks.
    const double motion = std::clamp(climate.motion, 0.5, 1.25);
    ClimateVisualValues v;
    v.vessel = contextColour(p.vessel);
    v.field = contextColour(p.field);
    v.ink = contextColour(p.ink);
    v.trace = contextColour(p.trace);
    v.accent = contextColour(p.accent);
    // typographyAccent is one of ink, trace or accent after validation; roleMember maps any other
    // name to accent.
    v.typeAccent = contextColour(paletteRole(p, climate.typographyAccent));
    v.portalInk = contextColour(portal);
    // The two-letter-and-number names record their inputs: hair is trace at opacity 0.24, and
    // inkTrace68 below is 68% ink mixed with 32% trace.
    v.hair = contextColour(p.trace, 0.24);
    v.hairStrong = contextColour(p.trace, 0.42);
    v.accentA28 = contextColour(p.accent, 0.28);
    v.accentA34 = contextColour(p.accent, 0.34);
    v.accentA22 = contextColour(p.accent, 0.22);
    v.stage = mixedColour(p.vessel, 0.94, p.field);
    v.fieldA08 = contextColour(p.field, 0.08);
    v.fieldA22 = contextColour(p.field, 0.22);
    v.fieldA72 = contextColour(p.field, 0.72);
    v.fieldBlack88 = mixedColour(p.field, 0.88, "#000000");
    v.portalA18 = contextColour(portal, 0.18);
    v.portalA38 = contextColour(portal, 0.38);
    v.portalA42 = contextColour(portal, 0.42);
    v.portalA44 = contextColour(portal, 0.44);
    v.portalA68 = contextColour(portal, 0.68);
    v.portalA88 = contextColour(portal, 0.88);
    v.inkTrace68 = mixedColour(p.ink, 0.68, p.trace);
    v.inkTrace64 = mixedColour(p.ink, 0.64, p.trace);
    v.inkTrace70 = mixedColour(p.ink, 0.70, p.trace);
    v.accentInk80 = mixedColour(p.accent, 0.80, p.ink);
    v.vesselAccent82 = mixedColour(p.vessel, 0.82, p.accent);
    v.daylight = mixedColour(p.vessel, 0.38, "#F0E9DC");
    v.ambient = ambient;
    v.bloom = bloom;
    v.grain = grain;
    // For the neutral ambient of 0.25 this gives 0.18 + 0.18 = 0.36. With inputs in 0…1 the
    // results stay inside 0…1, so clamp01 only acts on out-of-range input.
    v.ambientOpacity = clamp01(0.18 + 0.72 * ambient);
    v.lensTint = clamp01(0.12 + 0.46 * ambient);
    v.grainOpacity = clamp01(0.03 + 0.85 * grain);
    v.bloomStandby = clamp01(0.70 + 0.28 * bloom);
    // Not clamped: ambient 0…1 gives a saturation of 0.90…1.30, and bloom 0…1 gives a contrast of
    // 0.95…1.13.
    v.saturation = 0.90 + 0.40 * ambient;
    v.contrast = 0.95 + 0.18 * bloom;
    v.motion = motion;
    // Durations shrink as motion rises: motion 0.5 gives 16 s and 1.25 gives 6.4 s.
    v.breath = 8 / motion;
    v.arrival = 1.7 / motion;
    v.dissolve = 2.4 / motion;
    return v;
}

// "#RRGGBB" for an opaque colour of the palette or a mix, "rgba(…)" for a shade.
std::string hexText(const ContextColour& c) {
    // Alpha is ignored. Each channel takes core::hex8's text from index 6 on, upper-cased.
    std::string text = "#";
    for (const int channel : {c.r, c.g, c.b}) {
        text += core::toUpperAscii(core::hex8(static_cast<unsigned>(channel)).substr(6));
    }
    return text;
}

// The alpha is given three decimals, so 0.24 becomes "0.240"; channels are plain decimal integers.
std::string rgbaText(const ContextColour& c) {
    return "rgba(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ", " + toFixed(c.alpha, 3) + ")";
}

ClimateVisualContext buildContext(const Climate& climate) {
    ClimateVisualContext context;
    context.palette = climate.palette;
    context.ambient = climate.ambient;
    context.bloom = climate.bloom;
    context.grain = climate.grain;
    context.motion = std::clamp(climate.motion, 0.5, 1.25);
    context.typographyAccent = climate.typographyAccent;
    const ClimateVisualValues v = contextValues(climate);
    context.values = v;
    // Must match CLIMATE_VISUAL_CSS_VARIABLES entry for entry. Opaque colours and mixes use
    // hexText, shaded colours use rgbaText, and numbers use three decimals.
    const std::array<std::string, 42> texts{
        hexText(v.vessel),         hexText(v.field),           hexText(v.ink),
        hexText(v.trace),          hexText(v.accent),          hexText(v.typeAccent),
        hexText(v.portalInk),      rgbaText(v.hair),           rgbaText(v.hairStrong),
        rgbaText(v.accentA28),     rgbaText(v.accentA34),      rgbaText(v.accentA22),
        hexText(v.stage),          rgbaText(v.fieldA08),       rgbaText(v.fieldA22),
        rgbaText(v.fieldA72),      hexText(v.fieldBlack88),    rgbaText(v.portalA18),
        rgbaText(v.portalA38),     rgbaText(v.portalA42),      rgbaText(v.portalA44),
        rgbaText(v.portalA68),     rgbaText(v.portalA88),      hexText(v.inkTrace68),
        hexText(v.inkTrace64),     hexText(v.inkTrace70),      hexText(v.accentInk80),
        hexText(v.vesselAccent82), hexText(v.daylight),        toFixed(v.ambient, 3),
        toFixed(v.bloom, 3),       toFixed(v.grain, 3),        toFixed(v.ambientOpacity, 3),
        toFixed(v.lensTint, 3),    toFixed(v.grainOpacity, 3), toFixed(v.bloomStandby, 3),
        toFixed(v.saturation, 3),  toFixed(v.contrast, 3),     toFixed(v.motion, 3),
        seconds(v.breath),         seconds(v.arrival),         seconds(v.dissolve),
    };
    context.css.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Pairs each name with its text by position, so css keeps the list order that
        // applyClimateVisualContext sets on the target.
        context.css.emplace_back(std::string(CLIMATE_VISUAL_CSS_VARIABLES[i]), texts[i]);
    }
    return context;
}

// Adds one to the decimal number written in `digits` (no sign, no point).
void incrementDigits(std::string& digits) {
    // Carries from the right: "129" becomes "130", and when every digit is 9 the loop zeroes them
    // all and the insert below turns "999" into "1000".
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

}  // namespace

std::string_view climateStatusName(ClimateStatus status) {
    switch (status) {
        case ClimateStatus::Absent:
            return "absent";
        case ClimateStatus::Valid:
            return "valid";
        case ClimateStatus::InvalidFallback:
            return "invalid-fallback";
    }
    // Reached only for a value outside the three enumerators.
    return "invalid-fallback";
}

NormalisedClimate normaliseClimate(const Json* input) {
    // A null input means the member was not given at all, which is reported differently from a
    // given but bad block.
    if (input == nullptr) return {NEUTRAL_CLIMATE, ClimateStatus::Absent};
    const std::optional<Climate> climate = readClimate(*input, false);
    if (!climate) return {NEUTRAL_CLIMATE, ClimateStatus::InvalidFallback};
    return {*climate, ClimateStatus::Valid};
}

const std::string& paletteRole(const ClimatePalette& palette, std::string_view role) {
    return palette.*roleMember(role);
}

// Writes "v" and every member, so a climate that passes isCompleteClimate comes back unchanged
// through readCompleteClimate.
Json climateToJson(const Climate& climate) {
    const ClimatePalette& p = climate.palette;
    return Json{{"v", CLIMATE_VERSION},
                {"palette",
                 {{"vessel", p.vessel},
                  {"field", p.field},
                  {"ink", p.ink},
                  {"trace", p.trace},
                  {"accent", p.accent}}},
                {"ambient", climate.ambient},
                {"bloom", climate.bloom},
                {"grain", climate.grain},
                {"motion", climate.motion},
                {"typographyAccent", climate.typographyAccent}};
}

// Returns a reference into the static PLAYER_V1_CLIMATES array, so it stays valid for the life of
// the program.
const Climate& playerV1Climate(std::string_view id) {
    for (const NamedClimate& named : PLAYER_V1_CLIMATES) {
        if (named.id == id) return named.climate;
    }
    throw core::RangeError("Unknown Player V1 climate: " + std::string(id));
}

// Linear scan of the css pairs; an unknown name gives an empty string rather than an error.
std::string ClimateVisualContext::cssValue(std::string_view name) const {
    for (const auto& [key, value] : css) {
        if (key == name) return value;
    }
    return {};
}

ClimateVisualContext createClimateVisualContext() {
    return buildContext(NEUTRAL_CLIMATE);
}

ClimateVisualContext createClimateVisualContext(const Climate& climate) {
    // A climate that fails any check is replaced whole by the neutral one, not repaired.
    return buildContext(isCompleteClimate(climate) ? climate : NEUTRAL_CLIMATE);
}

ClimateVisualContext createClimateVisualContext(const Json& climate) {
    const std::optional<Climate> complete = readCompleteClimate(climate);
    return buildContext(complete ? *complete : NEUTRAL_CLIMATE);
}

ClimateVisualContext applyClimateVisualContext(ClimateStyleTarget& target,
                                               const ClimateVisualContext& context) {
    // A default-constructed context has no css pairs and is swapped for the neutral one. Any
    // context with pairs is applied exactly as given.
    ClimateVisualContext used = context.css.empty() ? createClimateVisualContext() : context;
    for (const auto& [name, value] : used.css) target.setStyleProperty(name, value);
    return used;
}

std::string toFixed(double value, int digits) {
    // NaN, the infinities and magnitudes of 1e21 and above skip the digit work and use
    // core::numberToString.
    if (!std::isfinite(value) || std::fabs(value) >= 1e21) return core::numberToString(value);
    digits = std::clamp(digits, 0, 100);
    const bool negative = value < 0;
    // Every finite double has at most 1074 fraction digits, so this prints it exactly and the
    // rounding below sees the true decimal value.
    std::string exact(1200, '\0');
    // Prints the magnitude only; the sign is prepended at the end, so rounding on the magnitude
    // rounds halves away from zero.
    const int length = std::snprintf(exact.data(), exact.size(), "%.1100f", std::fabs(value));
    exact.resize(static_cast<std::size_t>(std::max(length, 0)));
    const std::size_t point = exact.find('.');
    // The integer digits followed by the first `digits` fraction digits, with no point. For 0.125
    // and 2 digits this is "012".
    std::string whole =
        exact.substr(0, point) + exact.substr(point + 1, static_cast<std::size_t>(digits));
    // Looks only at the next exact digit. 0.125 sees '5' and becomes "013", giving "0.13". 1.005
    // is stored as 1.00499999…, sees '4', and gives "1.00".
    if (exact[point + 1 + static_cast<std::size_t>(digits)] >= '5') incrementDigits(whole);
    // A carry can lengthen the digit string; taking the fraction length from the end absorbs it.
    // For 0.9996 with 3 digits, "0999" becomes "1000", giving "1.000".
    const std::size_t intLength = whole.size() - static_cast<std::size_t>(digits);
    // Tested before rounding, so -0.0001 with 3 digits prints "-0.000", while -0.0 prints without
    // a sign.
    std::string text = negative ? "-" : "";
    text += whole.substr(0, intLength);
    if (digits > 0) text += "." + whole.substr(intLength);
    return text;
}

// Weighted sum of the linear channels: black gives 0 and white gives 1.
double relativeLuminance(std::string_view hexColour) {
    return 0.2126 * linearChannel(channel(hexColour, 0)) +
           0.7152 * linearChannel(channel(hexColour, 1)) +
           0.0722 * linearChannel(channel(hexColour, 2));
}

double contrastRatio(std::string_view a, std::string_view b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Always between 1 and 21 and independent of argument order: white against black is 1.05 /
    // 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ContextColour contextColour(std::string_view hexColour, double alpha) {
    return {channel(hexColour, 0), channel(hexColour, 1), channel(hexColour, 2), alpha};
}

// Weight 1 gives a, weight 0 gives b, and alpha stays at the default of 1. For the neutral stage,
// red is 231×0.94 + 23×0.06 = 218.52, which rounds to 219.
ContextColour mixedColour(std::string_view a, double weight, std::string_view b) {
    ContextColour mixed;
    int* channels[] = {&mixed.r, &mixed.g, &mixed.b};
    for (int i = 0; i < 3; ++i) {
        const double value = channel(a, i) * weight + channel(b, i) * (1 - weight);
        *channels[i] = static_cast<int>(std::clamp(core::roundHalfUp(value), 0.0, 255.0));
    }
    return mixed;
}

// The rgbaText form, for example "rgba(141, 123, 106, 0.240)".
std::string alphaColour(std::string_view hexColour, double alpha) {
    return rgbaText(contextColour(hexColour, alpha));
}

// The hexText form of mixedColour, always upper-case "#RRGGBB".
std::string mixColours(std::string_view a, double weight, std::string_view b) {
    return hexText(mixedColour(a, weight, b));
}

}  // namespace tovu::model
