#pragma once
// The Player's look, resolved from one climate visual context: every colour and number the
// shell's stylesheet and its painted elements use comes from the context's variables, so an
// Edition's climate reaches every surface at once and never half.
//
// Thread contract: interface thread only (fonts are looked up in the application's database).
#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <vector>

#include "model/climate.h"

namespace tovu::ui {

// The warm stone the daylight ground mixes the vessel into, and the dark head inks over it.
inline const QColor DAYLIGHT_HEAD_INK{0x28, 0x23, 0x1F};
inline const QColor DAYLIGHT_HEAD_MARK{0x62, 0x58, 0x4E};
// The title's halo at the top of its breath, as a share of the ambient opacity.
inline constexpr double HALO_OPACITY_HIGH = 0.72;

struct PlayerStyle {
    // Palette roles.
    QColor vessel, field, ink, trace, accent;
    QColor typeAccent;  // the eyebrow and the surface tag
    QColor portalInk;   // everything drawn over the visual
    // Derived shades, as the context computed them.
    QColor hair, hairStrong;
    QColor accentA28, accentA34, accentA22;
    QColor stage;
    QColor fieldA08, fieldA22, fieldA72, fieldBlack88;
    QColor portalA18, portalA38, portalA42, portalA44, portalA68, portalA88;
    QColor inkTrace68, inkTrace64, inkTrace70;
    QColor accentInk80, vesselAccent82;
    QColor daylightGround;
    // Opacities and filter amounts, 0 … 1 unless noted.
    double ambientOpacity = 0;
    double lensTint = 0;
    double grainOpacity = 0;
    double bloomStandby = 0;
    double saturation = 1;  // around 1
    double contrast = 1;    // around 1
    // Seconds.
    double breath = 8;
    double arrival = 1.7;
    double dissolve = 2.4;

    bool daylight = false;

    // Every text colour, lifted or deepened from its palette role (hue and saturation kept,
    // lightness moved) until it stands out from what it is drawn on by the published web
    // accessibility guidelines' ratios: 4.5:1 for small text, 3:1 for large. Filled by
    // playerStyleFromContext from the colours above.
    struct Text {
        // On the shell's ground (the head and the received list).
        QColor mark, tag, daylightButton, groundLabel, rowTitle, openReceived;
        // On the stage.
        QColor eyebrow, title, author, description, status, warn, clock, label, button, playFocus,
            band, bandLit;
        QColor wordArriving, wordHeld, wordSettling, wordStandby;
        QColor faderLabel, faderValue, faderWord;
        // Over the visual, on the field.
        QColor portal, lens, lensHover, lensLit, corner, credit;
    } text;
    // Behind the text as the worst case: the ground under the top glow, the stage under the
    // title's halo, a lit band, the play button's accent fill, the field.
    QColor groundBehind, stageBehind, bandLitBehind;

    // One row per text colour and what it stands on, for the checks and the report.
    struct TextPair {
        const char* name;
        QColor text;
        QColor behind;
        bool large;  // at least 24 px, or 18.66 px bold
    };
    std::vector<TextPair> textPairs() const;

    // The shell's ground: the vessel, or in daylight the vessel mixed into the warm stone.
    QColor ground() const { return daylight ? daylightGround : vessel; }
    // Text standing directly on the ground (head, received list): dark in daylight.
    QColor groundInk() const { return daylight ? DAYLIGHT_HEAD_INK : ink; }
    QColor groundTrace() const { return daylight ? DAYLIGHT_HEAD_MARK : trace; }
    QColor groundHair() const;
};

// From the context's values (never its style text); a context that was never built is
// replaced as a whole by the neutral one.
PlayerStyle playerStyleFromContext(const model::ClimateVisualContext& context, bool daylight);

// The bundled faces: an italic serif for titles and words, a monospace for controls. Sizes are
// in pixels, letter spacing in em as the design states it.
struct PlayerFonts {
    static QString serifFamily();
    static QString monoFamily();
    static QFont serif(double pixels, bool italic = true, int weight = QFont::Normal);
    static QFont mono(double pixels, double spacingEm = 0, bool upper = false);
};

// The stylesheet of the shell's standard widgets (labels and buttons) in this style. Painted
// elements (veil, halos, grain, corner marks, faders, seams) take their colours from the
// PlayerStyle directly.
QString playerStyleSheet(const PlayerStyle& style);

// Relative luminance and contrast ratio as the published web accessibility guidelines define
// them (sRGB channels linearised).
double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& a, const QColor& b);
// `top` laid over the opaque `bottom` (source-over), opaque.
QColor over(const QColor& top, const QColor& bottom);
// `text` as drawn over `behind`, moved in lightness (hue and saturation kept) just far enough
// to reach `ratio`; already legible colours come back unchanged (and keep their alpha).
QColor legible(const QColor& text, const QColor& behind, double ratio);
inline constexpr double SMALL_TEXT_RATIO = 4.5;
inline constexpr double LARGE_TEXT_RATIO = 3.0;

// "#AARRGGBB", the form stylesheets read without ambiguity about the alpha scale.
QString styleColour(const QColor& colour);

// Sets a dynamic property the stylesheet selects on ("lit", "tone") and re-polishes the widget
// when the value changed.
void setStyleState(QWidget* widget, const char* name, const QVariant& value);

}  // namespace tovu::ui
