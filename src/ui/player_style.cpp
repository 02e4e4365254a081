/*
 * Builds the player's whole look from the climate's visual values: playerStyleFromContext copies
 * the values into a PlayerStyle of QColors, then resolveText works out what each text colour is
 * drawn over and moves any text that falls short of its contrast ratio to the nearest lightness
 * that reaches it. The resolved colours and the ground accessors are then written as hex into the
 * SHEET template by playerStyleSheet. textPairs reports each text colour with the background it
 * was resolved against, so the two lists must stay in step. setStyleState re-polishes a widget
 * after a dynamic property change so property selectors such as [lit="true"] in the sheet take
 * effect, and PlayerFonts picks and caches installed font families.
 */
#include "ui/player_style.h"

#include <QFontDatabase>
#include <QStringList>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace tovu::ui {
namespace {

// The red, green and blue channels go in as given; the context's alpha is a fraction, narrowed to
// float for setAlphaF.
QColor qcolour(const model::ContextColour& c) {
    QColor colour(c.r, c.g, c.b);
    colour.setAlphaF(static_cast<float>(c.alpha));
    return colour;
}

// A field-by-field copy; daylight and the resolved text colours stay at their defaults here and
// are filled in by playerStyleFromContext.
PlayerStyle readStyle(const model::ClimateVisualValues& v) {
    PlayerStyle s;
    s.vessel = qcolour(v.vessel);
    s.field = qcolour(v.field);
    s.ink = qcolour(v.ink);
    s.trace = qcolour(v.trace);
    s.accent = qcolour(v.accent);
    s.typeAccent = qcolour(v.typeAccent);
    s.portalInk = qcolour(v.portalInk);
    s.hair = qcolour(v.hair);
    s.hairStrong = qcolour(v.hairStrong);
    s.accentA28 = qcolour(v.accentA28);
    s.accentA34 = qcolour(v.accentA34);
    s.accentA22 = qcolour(v.accentA22);
    s.stage = qcolour(v.stage);
    s.fieldA08 = qcolour(v.fieldA08);
    s.fieldA22 = qcolour(v.fieldA22);
    s.fieldA72 = qcolour(v.fieldA72);
    s.fieldBlack88 = qcolour(v.fieldBlack88);
    s.portalA18 = qcolour(v.portalA18);
    s.portalA38 = qcolour(v.portalA38);
    s.portalA42 = qcolour(v.portalA42);
    s.portalA44 = qcolour(v.portalA44);
    s.portalA68 = qcolour(v.portalA68);
    s.portalA88 = qcolour(v.portalA88);
    s.inkTrace68 = qcolour(v.inkTrace68);
    s.inkTrace64 = qcolour(v.inkTrace64);
    s.inkTrace70 = qcolour(v.inkTrace70);
    s.accentInk80 = qcolour(v.accentInk80);
    s.vesselAccent82 = qcolour(v.vesselAccent82);
    s.daylightGround = qcolour(v.daylight);
    s.ambientOpacity = v.ambientOpacity;
    s.lensTint = v.lensTint;
    s.grainOpacity = v.grainOpacity;
    s.bloomStandby = v.bloomStandby;
    s.saturation = v.saturation;
    s.contrast = v.contrast;
    s.breath = v.breath;
    s.arrival = v.arrival;
    s.dissolve = v.dissolve;
    return s;
}

// Returns the first candidate, in list order, that the font database lists, matched
// case-insensitively, else the generic fallback; it queries the database on every call, which is
// why callers keep the result in a static.
QString firstInstalled(const QStringList& candidates, const QString& fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const auto& name : candidates)
        if (installed.contains(name, Qt::CaseInsensitive)) return name;
    return fallback;
}

// Scales the colour's existing alpha rather than replacing it: groundHair in daylight has alpha
// 0.32, so the groundWash entry (0.25) comes out at 0.08.
QString withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return styleColour(colour);
}

// Substitutes every "{name}" in `text`.
QString fill(QString text, const std::vector<std::pair<QString, QString>>& values) {
    // Braces are part of the match, so a name that prefixes another (tBand and tBandLit) never
    // replaces part of the longer one; a placeholder with no entry is left in the text as written.
    for (const auto& [name, value] : values) text.replace("{" + name + "}", value);
    return text;
}

// Focus is drawn here, in the accent, for every control: the style's own focus frame (the
// desktop's colour) is switched off with `outline`.
constexpr const char* SHEET = R"(
* { outline: none; }
QWidget#playerShell { background: transparent; }
QScrollArea#plScroll, QWidget#plScrollBody { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 9px; margin: 2px; }
QScrollBar::handle:vertical { background: {groundHair}; border-radius: 2px; min-height: 48px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QToolTip { color: {ink}; background: {stage}; border: 1px solid {hairStrong}; padding: 6px 8px; }

QLabel { color: {ink}; background: transparent; }
QLabel#plMark { color: {tMark}; }
QLabel#plTag { color: {tTag}; }
QLabel#plEyebrow { color: {tEyebrow}; }
QLabel#plAuthor { color: {tAuthor}; }
QLabel#plClock { color: {tClock}; }
QLabel#plBeatLabel, QLabel#plNote, QLabel#plProvenance, QLabel#plFixed { color: {tLabel}; }
QLabel#plStatus { color: {tStatus}; }
QLabel#plStatus[tone="warn"] { color: {tWarn}; }
QLabel#plArtwork { border: 1px solid {hair}; }
QFrame#plRule { background: {hair}; border: none; }
QLabel#plPlaceholder { color: {portalA38}; }

QPushButton { color: {tButton}; background: transparent; border: 1px solid {hairStrong};
              padding: 9px 14px; }
QPushButton:hover { border-color: {accent}; }
QPushButton:focus { border-color: {accent}; background: {accentA22}; }
QPushButton:disabled { color: {trace}; border-color: {hair}; }
QPushButton#plDaylight, QPushButton[plRole="comfort"] { color: {tDaylight};
              border: 1px solid {groundHair}; padding: 4px 10px; }
QPushButton#plDaylight:hover, QPushButton[plRole="comfort"]:hover { color: {groundInk};
              border-color: {groundTrace}; }
QPushButton#plDaylight:focus, QPushButton[plRole="comfort"]:focus { color: {groundInk};
              border-color: {accent}; }
QPushButton[plRole="comfort"][lit="true"] { color: {groundInk}; }
QMenu#plOutputMenu { color: {ink}; background: {stage}; border: 1px solid {hairStrong};
              padding: 4px 0; }
QMenu#plOutputMenu::item { padding: 6px 16px 6px 10px; background: transparent; }
QMenu#plOutputMenu::item:selected { background: {accentA22}; }
QMenu#plOutputMenu::item:disabled { color: {trace}; }
QPushButton#plPlay { border: 1px solid {accent}; padding: 14px 26px; }
QPushButton#plPlay:hover, QPushButton#plPlay:focus { background: {accent}; color: {tPlayFocus}; }
QPushButton#plPlay:disabled { border-color: {hair}; color: {trace}; background: transparent; }
QPushButton[plRole="band"] { color: {tBand}; border: 1px solid {hair}; padding: 0 4px;
              min-height: 34px; }
QPushButton[plRole="band"][compact="true"] { min-height: 24px; }
QPushButton[plRole="band"]:hover { border-color: {hairStrong}; }
QPushButton[plRole="band"][lit="true"] { border-color: {accent}; color: {tBandLit};
              background: {accentA22}; }
QPushButton[plRole="band"]:focus { border: 2px solid {accent}; padding: 0 3px; }

QLabel#plPortal { color: {tPortal}; }
QLabel#plCredit { color: {tCredit}; }
QPushButton#plLens, QPushButton#plFullscreen, QPushButton#plExit { border: none; padding: 0;
              background: transparent; border-bottom: 1px solid transparent; }
QPushButton#plLens { color: {tLens}; }
QPushButton#plLens:hover { color: {tLensHover}; }
QPushButton#plLens[lit="true"] { color: {tLensLit}; }
QPushButton#plFullscreen, QPushButton#plExit { color: {tCorner}; }
QPushButton#plFullscreen:hover, QPushButton#plExit:hover { color: {portalA88}; }
QPushButton#plLens:focus, QPushButton#plFullscreen:focus, QPushButton#plExit:focus
              { color: {tLensLit}; border-bottom: 1px solid {accent}; }

QLabel#plReceivedHeading, QLabel#plGroupName, QLabel#plEmpty, QLabel#plRowAuthor
              { color: {tGroundLabel}; }
QLabel#plRowTitle { color: {tRowTitle}; }
QPushButton#plOpenReceived { color: {tOpenReceived}; border: 1px solid {groundHair}; }
QPushButton#plOpenReceived:hover { border-color: {accent}; }
QPushButton#plOpenReceived:focus { border-color: {accent}; background: {accentA22}; }
QFrame#plRow { border: none; border-bottom: 1px solid {groundHair}; background: transparent; }
QFrame#plRow:hover { background: {groundWash}; }
QFrame#plRow:focus { border-bottom: 1px solid {accent}; background: {accentA22}; }
QPushButton#plRemove { color: {tGroundLabel}; border: none; padding: 4px 8px; }
QPushButton#plRemove:hover { color: {accent}; }
QPushButton#plRemove:focus { color: {groundInk}; background: {accentA22}; }
)";

// Unlike withAlpha, this replaces the alpha outright and keeps the result a QColor.
QColor withAlphaF(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The sRGB transfer curve: turns a gamma-encoded channel in 0..1 into linear light, linear below
// 0.04045; for example 0.5 gives ((0.555)/1.055)^2.4, about 0.214.
double channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The lightest or darkest this colour can go (in that direction) while keeping hue and
// saturation, and whether that reaches `ratio`.
QColor searchLightness(const QColor& colour, const QColor& behind, double ratio, bool lighter) {
    // The source alpha is read only to complete the call; every candidate built by at is opaque.
    float h = 0, sat = 0, l = 0, a = 0;
    colour.getHslF(&h, &sat, &l, &a);
    // low starts at the colour's own lightness, which the caller has found short of the ratio, and
    // high at pure white or black in the chosen direction; the bisection keeps high on the passing
    // side.
    double low = l, high = lighter ? 1.0 : 0.0;
    // In the 8-bit channels the stylesheet and the painter will use, so the ratio holds for
    // what is drawn.
    auto at = [&](double lightness) {
        // rgb() returns an opaque 8-bit value, so the ratio is measured on exactly the colour that
        // will be painted.
        return QColor(QColor::fromHslF(h, sat, static_cast<float>(lightness), 1.0f).rgb());
    };
    // When even the extreme fails, that extreme is returned unchanged; legible measures the result
    // again to tell success from failure.
    if (contrastRatio(at(high), behind) < ratio) return at(high);
    // The smallest move that reaches the ratio.
    for (int i = 0; i < 24; ++i) {
        // Twenty-four halvings shrink the interval by a factor of about sixteen million, far finer
        // than one 8-bit step, so the result is the passing colour closest to the original.
        const double mid = (low + high) / 2;
        (contrastRatio(at(mid), behind) >= ratio ? high : low) = mid;
    }
    // high, not the last midpoint, because only high is known to meet the ratio.
    return at(high);
}

}  // namespace

// Weights the linearised channels by 0.2126, 0.7152 and 0.0722; alpha is ignored, so pass colours
// already composited with over. White gives 1, black 0.
double relativeLuminance(const QColor& colour) {
    const QColor c = colour.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Symmetric in its arguments; runs from 1 for equal luminances to 21 for black against white ((1 +
// 0.05) / (0 + 0.05)).
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Source-over blending of top onto bottom, treating bottom as opaque; the result is opaque. A red
// channel of 255 at alpha 0.5 over 0 gives lround(127.5) = 128.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    const QColor t = top.toRgb(), b = bottom.toRgb();
    auto mix = [a](int x, int y) { return static_cast<int>(std::lround(x * a + y * (1 - a))); };
    return QColor(mix(t.red(), b.red()), mix(t.green(), b.green()), mix(t.blue(), b.blue()));
}

// Judges the text as it looks once blended over its background; a passing colour is returned as
// given, alpha included, while a moved one comes back opaque.
QColor legible(const QColor& text, const QColor& behind, double ratio) {
    const QColor drawn = over(text, behind);
    if (contrastRatio(drawn, behind) >= ratio) return text;
    // Keep the text on its side of the ground (light on dark stays light); when that side
    // cannot reach the ratio, the other one can (one of black and white always does).
    const bool lighter = relativeLuminance(drawn) >= relativeLuminance(behind);
    // Searches from the blended colour, not the translucent one, so the returned colour already
    // includes the effect of the ground showing through.
    const QColor moved = searchLightness(drawn, behind, ratio, lighter);
    if (contrastRatio(moved, behind) >= ratio) return moved;
    // The opposite direction is tried only when the preferred side cannot reach the ratio, for
    // example mid-grey text on a mid-grey ground at a high ratio.
    return searchLightness(drawn, behind, ratio, !lighter);
}

// Each entry pairs a resolved text colour with the background resolveText used for it, a readable
// label, and whether it is large text; only the title is, since it alone is resolved at
// LARGE_TEXT_RATIO.
std::vector<PlayerStyle::TextPair> PlayerStyle::textPairs() const {
    const QColor g = groundBehind, st = stageBehind, f = field;
    return {
        {"mark", text.mark, g, false},
        {"surface tag", text.tag, g, false},
        {"daylight button", text.daylightButton, g, false},
        {"received labels", text.groundLabel, g, false},
        {"received title", text.rowTitle, g, false},
        {"received open button", text.openReceived, g, false},
        {"eyebrow", text.eyebrow, st, false},
        {"title", text.title, st, true},
        {"author line", text.author, st, false},
        {"description", text.description, st, false},
        {"status", text.status, st, false},
        {"status warning", text.warn, st, false},
        {"clock", text.clock, st, false},
        {"beat label, note, provenance, fixed line", text.label, st, false},
        {"buttons", text.button, st, false},
        {"play button focused", text.playFocus, accent, false},
        {"beat buttons", text.band, st, false},
        {"beat button lit", text.bandLit, bandLitBehind, false},
        {"field word arriving", text.wordArriving, st, false},
        {"field word held", text.wordHeld, st, false},
        {"field word settling", text.wordSettling, st, false},
        {"field word standby", text.wordStandby, st, false},
        {"fader label", text.faderLabel, st, false},
        {"fader value", text.faderValue, st, false},
        {"fader word", text.faderWord, st, false},
        {"portal label", text.portal, f, false},
        {"lens buttons", text.lens, f, false},
        {"lens button hovered", text.lensHover, f, false},
        {"lens button lit", text.lensLit, f, false},
        {"fullscreen and exit", text.corner, f, false},
        {"fullscreen credit", text.credit, f, false},
    };
}

namespace {

// The three backgrounds are worked out first because the text colours below are resolved against
// them; an accentA22 alpha of 0.22 with ambientOpacity 0.5 puts a 0.11 accent wash over the
// ground.
void resolveText(PlayerStyle& s) {
    s.groundBehind =
        over(withAlphaF(s.accentA22, s.accentA22.alphaF() * s.ambientOpacity), s.ground());
    // The stage wash is scaled again by HALO_OPACITY_HIGH, so stage text is checked against the
    // accent-tinted stage rather than the bare stage colour.
    s.stageBehind =
        over(withAlphaF(s.accentA34, s.accentA34.alphaF() * s.ambientOpacity * HALO_OPACITY_HIGH),
             s.stage);
    // Unscaled, matching the lit band rule in the sheet, which paints {accentA22} over the stage.
    s.bandLitBehind = over(s.accentA22, s.stage);
    auto small = [](const QColor& c, const QColor& behind) {
        return legible(c, behind, SMALL_TEXT_RATIO);
    };
    const QColor g = s.groundBehind, st = s.stageBehind;
    PlayerStyle::Text& t = s.text;
    t.mark = small(s.groundTrace(), g);
    t.tag = small(s.typeAccent, g);
    t.daylightButton = small(s.groundTrace(), g);
    t.groundLabel = small(s.groundTrace(), g);
    t.rowTitle = small(s.groundInk(), g);
    t.openReceived = small(s.groundInk(), g);
    t.eyebrow = small(s.typeAccent, st);
    t.title = legible(s.ink, st, LARGE_TEXT_RATIO);
    t.author = small(s.inkTrace68, st);
    t.description = small(s.trace, st);
    t.status = small(s.inkTrace70, st);
    t.warn = small(s.accent, st);
    t.clock = small(s.trace, st);
    t.label = small(s.trace, st);
    t.button = small(s.ink, st);
    // Judged against the accent because the focused or hovered play button fills with {accent} in
    // the sheet.
    t.playFocus = small(s.vessel, s.accent);
    t.band = small(s.inkTrace70, st);
    t.bandLit = small(s.ink, s.bandLitBehind);
    t.wordArriving = small(s.accent, st);
    t.wordHeld = small(s.ink, st);
    t.wordSettling = small(s.inkTrace64, st);
    t.wordStandby = small(s.trace, st);
    t.faderLabel = small(s.inkTrace70, st);
    t.faderValue = small(s.trace, st);
    t.faderWord = small(s.inkTrace64, st);
    // The portal and lens texts sit on the field, so they are resolved against field with no
    // accent wash.
    t.portal = small(s.portalA44, s.field);
    t.lens = small(s.portalA38, s.field);
    t.lensHover = small(s.portalA68, s.field);
    t.lensLit = small(s.portalInk, s.field);
    t.corner = small(s.portalA44, s.field);
    t.credit = small(s.portalA44, s.field);
}

}  // namespace

// At night this is the climate's hair; in daylight it is the fixed DAYLIGHT_HEAD_MARK at 32%
// alpha, whatever the climate.
QColor PlayerStyle::groundHair() const {
    if (!daylight) return hair;
    QColor c = DAYLIGHT_HEAD_MARK;
    c.setAlphaF(0.32f);
    return c;
}

// An empty css string marks a context that was never built; daylight is stored before resolveText
// runs, so every accessor it reads, groundHair among them, sees the chosen mode.
PlayerStyle playerStyleFromContext(const model::ClimateVisualContext& context, bool daylight) {
    // A context that was never built carries no values: the neutral one stands in whole.
    PlayerStyle style = readStyle(context.css.empty() ? model::createClimateVisualContext().values
                                                      : context.values);
    style.daylight = daylight;
    resolveText(style);
    return style;
}

// HexArgb writes #AARRGGBB with alpha first, a form QColor parses, so translucent colours survive
// the round trip through the stylesheet.
QString styleColour(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

// Returns early on an unchanged value to skip a needless re-polish; setProperty alone does not
// make Qt re-evaluate property selectors, so unpolish and polish are required.
void setStyleState(QWidget* widget, const char* name, const QVariant& value) {
    if (widget->property(name) == value) return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The static is initialised once, on the first call, so fonts installed after that are never
// picked up.
QString PlayerFonts::serifFamily() {
    static const QString family =
        firstInstalled({"EB Garamond", "EB Garamond 12", "EB Garamond 08"}, "serif");
    return family;
}

QString PlayerFonts::monoFamily() {
    static const QString family = firstInstalled({"JetBrains Mono"}, "monospace");
    return family;
}

QFont PlayerFonts::serif(double pixels, bool italic, int weight) {
    QFont f(serifFamily());
    f.setStyleHint(QFont::Serif);
    f.setPixelSize(qRound(pixels));
    f.setItalic(italic);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// Spacing is given in em and turned into absolute pixels, so 0.1 em at 11 px adds 1.1 px between
// letters; upper-casing happens at draw time and leaves the text itself unchanged.
QFont PlayerFonts::mono(double pixels, double spacingEm, bool upper) {
    QFont f(monoFamily());
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qRound(pixels));
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacingEm * pixels);
    if (upper) f.setCapitalization(QFont::AllUppercase);
    return f;
}

// Every placeholder in SHEET needs an entry here, or it stays in the sheet as written; groundWash
// is the ground hair at a quarter of its alpha.
QString playerStyleSheet(const PlayerStyle& s) {
    return fill(QString::fromLatin1(SHEET), {
                                                {"ink", styleColour(s.ink)},
                                                {"trace", styleColour(s.trace)},
                                                {"accent", styleColour(s.accent)},
                                                {"vessel", styleColour(s.vessel)},
                                                {"stage", styleColour(s.stage)},
                                                {"typeAccent", styleColour(s.typeAccent)},
                                                {"portalInk", styleColour(s.portalInk)},
                                                {"hairStrong", styleColour(s.hairStrong)},
                                                {"hair", styleColour(s.hair)},
                                                {"accentA22", styleColour(s.accentA22)},
                                                {"inkTrace68", styleColour(s.inkTrace68)},
                                                {"inkTrace70", styleColour(s.inkTrace70)},
                                                {"portalA38", styleColour(s.portalA38)},
                                                {"portalA44", styleColour(s.portalA44)},
                                                {"portalA68", styleColour(s.portalA68)},
                                                {"portalA88", styleColour(s.portalA88)},
                                                {"groundInk", styleColour(s.groundInk())},
                                                {"groundTrace", styleColour(s.groundTrace())},
                                                {"groundHair", styleColour(s.groundHair())},
                                                {"groundWash", withAlpha(s.groundHair(), 0.25)},
                                                {"tMark", styleColour(s.text.mark)},
                                                {"tTag", styleColour(s.text.tag)},
                                                {"tDaylight", styleColour(s.text.daylightButton)},
                                                {"tGroundLabel", styleColour(s.text.groundLabel)},
                                                {"tRowTitle", styleColour(s.text.rowTitle)},
                                                {"tOpenReceived", styleColour(s.text.openReceived)},
                                                {"tEyebrow", styleColour(s.text.eyebrow)},
                                                {"tAuthor", styleColour(s.text.author)},
                                                {"tStatus", styleColour(s.text.status)},
                                                {"tWarn", styleColour(s.text.warn)},
                                                {"tClock", styleColour(s.text.clock)},
                                                {"tLabel", styleColour(s.text.label)},
                                                {"tButton", styleColour(s.text.button)},
                                                {"tPlayFocus", styleColour(s.text.playFocus)},
                                                {"tBandLit", styleColour(s.text.bandLit)},
                                                {"tBand", styleColour(s.text.band)},
                                                {"tPortal", styleColour(s.text.portal)},
                                                {"tCredit", styleColour(s.text.credit)},
                                                {"tLensHover", styleColour(s.text.lensHover)},
                                                {"tLensLit", styleColour(s.text.lensLit)},
                                                {"tLens", styleColour(s.text.lens)},
                                                {"tCorner", styleColour(s.text.corner)},
                                            });
}

}  // namespace tovu::ui
