#pragma once
// The visual climate an Edition carries: an inert palette and three atmosphere numbers that
// style the Player and never reach the engine. An Edition's block is untrusted, so it is
// normalised as a whole: a climate is either valid or replaced by the neutral one, never half
// applied. The climate visual context turns a climate into the Player's style variables.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tovu::model {

using Json = core::Json;

inline constexpr int CLIMATE_VERSION = 1;

struct ClimatePalette {
    std::string vessel;
    std::string field;
    std::string ink;
    std::string trace;
    std::string accent;

    bool operator==(const ClimatePalette&) const = default;
};

struct Climate {
    ClimatePalette palette;
    double ambient = 0;            // 0 … 1
    double bloom = 0;              // 0 … 1
    double grain = 0;              // 0 … 1
    double motion = 1;             // 0.5 … 1.25
    std::string typographyAccent;  // "ink", "trace" or "accent"

    bool operator==(const Climate&) const = default;
};

inline constexpr std::array<std::string_view, 5> PALETTE_ROLES{"vessel", "field", "ink", "trace",
                                                               "accent"};
inline constexpr std::array<std::string_view, 3> TYPOGRAPHY_ACCENTS{"ink", "trace", "accent"};

inline const Climate NEUTRAL_CLIMATE{
    {"#E7E0D2", "#171513", "#28231F", "#8D7B6A", "#A96D48"}, 0.25, 0.15, 0.08, 1, "accent"};

enum class ClimateStatus { Absent, Valid, InvalidFallback };
// "absent", "valid", "invalid-fallback".
std::string_view climateStatusName(ClimateStatus status);

struct NormalisedClimate {
    Climate climate;
    ClimateStatus status = ClimateStatus::Absent;
};

// `input` null: the member was absent. Any violation anywhere gives the neutral climate with
// "invalid-fallback"; unknown members are ignored.
NormalisedClimate normaliseClimate(const Json* input);

// {v, palette {vessel, field, ink, trace, accent}, ambient, bloom, grain, motion,
// typographyAccent}.
Json climateToJson(const Climate& climate);
const std::string& paletteRole(const ClimatePalette& palette, std::string_view role);

// The authored reference climates, for producers writing an Edition's climate block.
struct NamedClimate {
    std::string_view id;
    Climate climate;
};
inline const std::array<NamedClimate, 3> PLAYER_V1_CLIMATES{{
    {"threshold",
     {{"#100A06", "#000000", "#E7DEC9", "#6F6455", "#B5613A"}, 0.46, 0.62, 0.22, 0.90, "accent"}},
    {"observatory",
     {{"#060A11", "#000000", "#D6E0EC", "#57606E", "#6A9FC6"}, 0.50, 0.46, 0.14, 1.23, "accent"}},
    {"dream",
     {{"#0C0A10", "#000000", "#E4E0EA", "#6A6474", "#9A8BB0"}, 0.42, 0.54, 0.10, 1.07, "accent"}},
}};
inline constexpr std::array<std::string_view, 3> PLAYER_V1_CLIMATE_IDS{"threshold", "observatory",
                                                                       "dream"};
// Throws core::RangeError "Unknown Player V1 climate: <id>".
const Climate& playerV1Climate(std::string_view id);

// ---------------------------------------------------------------------------------------------
// Climate visual context

inline constexpr std::array<std::string_view, 42> CLIMATE_VISUAL_CSS_VARIABLES{
    "--pl-vessel",
    "--pl-field",
    "--pl-ink",
    "--pl-trace",
    "--pl-accent",
    "--pl-type-accent",
    "--pl-portal-ink",
    "--pl-hair",
    "--pl-hair-strong",
    "--pl-compat-accent-a28",
    "--pl-compat-accent-a34",
    "--pl-compat-accent-a22",
    "--pl-compat-stage",
    "--pl-compat-field-a08",
    "--pl-compat-field-a22",
    "--pl-compat-field-a72",
    "--pl-compat-field-black88",
    "--pl-compat-portal-a18",
    "--pl-compat-portal-a38",
    "--pl-compat-portal-a42",
    "--pl-compat-portal-a44",
    "--pl-compat-portal-a68",
    "--pl-compat-portal-a88",
    "--pl-compat-ink-trace68",
    "--pl-compat-ink-trace64",
    "--pl-compat-ink-trace70",
    "--pl-compat-accent-ink80",
    "--pl-compat-vessel-accent82",
    "--pl-compat-daylight",
    "--pl-ambient",
    "--pl-bloom",
    "--pl-grain",
    "--pl-ambient-opacity",
    "--pl-lens-tint",
    "--pl-grain-opacity",
    "--pl-bloom-standby",
    "--pl-saturation",
    "--pl-contrast",
    "--pl-motion",
    "--pl-breath",
    "--pl-arrival",
    "--pl-dissolve",
};

// A colour of the visual context as a value: 8-bit sRGB channels and an opacity.
struct ContextColour {
    int r = 0;
    int g = 0;
    int b = 0;
    double alpha = 1;

    bool operator==(const ContextColour&) const = default;
};

// The context's values as values, one per variable of CLIMATE_VISUAL_CSS_VARIABLES (the css
// map is their text), for what draws with them instead of reading a style sheet.
struct ClimateVisualValues {
    ContextColour vessel, field, ink, trace, accent;
    ContextColour typeAccent;  // the palette role named by typographyAccent
    ContextColour portalInk;
    ContextColour hair, hairStrong;
    ContextColour accentA28, accentA34, accentA22;
    ContextColour stage;
    ContextColour fieldA08, fieldA22, fieldA72, fieldBlack88;
    ContextColour portalA18, portalA38, portalA42, portalA44, portalA68, portalA88;
    ContextColour inkTrace68, inkTrace64, inkTrace70;
    ContextColour accentInk80, vesselAccent82;
    ContextColour daylight;
    double ambient = 0;
    double bloom = 0;
    double grain = 0;
    double ambientOpacity = 0;
    double lensTint = 0;
    double grainOpacity = 0;
    double bloomStandby = 0;
    double saturation = 1;
    double contrast = 1;
    double motion = 1;
    double breath = 8;  // seconds
    double arrival = 1.7;
    double dissolve = 2.4;
};

// Replaced, never edited: the Player builds a new one for every presented Edition.
struct ClimateVisualContext {
    ClimatePalette palette;
    double ambient = 0;
    double bloom = 0;
    double grain = 0;
    double motion = 1;
    std::string typographyAccent;
    ClimateVisualValues values;
    // Every variable of CLIMATE_VISUAL_CSS_VARIABLES with its text value, in that order.
    std::vector<std::pair<std::string, std::string>> css;

    // The value of one variable; empty when the name is not one of them.
    std::string cssValue(std::string_view name) const;
};

// The neutral context.
ClimateVisualContext createClimateVisualContext();
// From a climate that passes the strict check (v 1, all five roles as '#' and six upper-case
// hex digits, numbers finite within bounds, a known accent); anything else gives the neutral
// context. The JSON form accepts a climate object as an Edition or a producer writes it.
ClimateVisualContext createClimateVisualContext(const Climate& climate);
ClimateVisualContext createClimateVisualContext(const Json& climate);

// What the Player's style sheet is built from: receives every variable in list order.
class ClimateStyleTarget {
  public:
    virtual ~ClimateStyleTarget() = default;
    virtual void setStyleProperty(std::string_view name, std::string_view value) = 0;
};
// Sets every variable of `context` (a fresh neutral context when it carries none) on
// `target`; returns the context used.
ClimateVisualContext applyClimateVisualContext(ClimateStyleTarget& target,
                                               const ClimateVisualContext& context);

// ---------------------------------------------------------------------------------------------
// Colour and number text shared with the Player's displays

// Number.prototype.toFixed: the exact decimal value of `value` rounded to `digits` places,
// halves away from zero; non-finite values and magnitudes of 1e21 and above as
// Number::toString.
std::string toFixed(double value, int digits);

// WCAG relative luminance of a "#RRGGBB" colour, and the contrast ratio of two.
double relativeLuminance(std::string_view hexColour);
double contrastRatio(std::string_view a, std::string_view b);
// "rgba(r, g, b, 0.240)".
std::string alphaColour(std::string_view hexColour, double alpha);
// Per channel round(a × weight + b × (1 − weight)), as "#RRGGBB".
std::string mixColours(std::string_view a, double weight, std::string_view b);
// The same as values.
ContextColour contextColour(std::string_view hexColour, double alpha = 1);
ContextColour mixedColour(std::string_view a, double weight, std::string_view b);

}  // namespace tovu::model
