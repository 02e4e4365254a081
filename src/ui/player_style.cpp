#include "ui/player_style.h"

#include <QFontDatabase>
#include <QStringList>
#include <QStyle>
#include <optional>
#include <utility>
#include <vector>

namespace tovu::ui {
namespace {

QColor qcolour(const model::ContextColour& c) {
    QColor colour(c.r, c.g, c.b);
    colour.setAlphaF(static_cast<float>(c.alpha));
    return colour;
}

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

QString firstInstalled(const QStringList& candidates, const QString& fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const auto& name : candidates)
        if (installed.contains(name, Qt::CaseInsensitive)) return name;
    return fallback;
}

QString withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return styleColour(colour);
}

// Substitutes every "{name}" in `text`.
QString fill(QString text, const std::vector<std::pair<QString, QString>>& values) {
    for (const auto& [name, value] : values) text.replace("{" + name + "}", value);
    return text;
}

constexpr const char* SHEET = R"(
QWidget#playerShell { background: transparent; }
QScrollArea#plScroll, QWidget#plScrollBody { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 9px; margin: 2px; }
QScrollBar::handle:vertical { background: {groundHair}; border-radius: 2px; min-height: 48px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QToolTip { color: {ink}; background: {stage}; border: 1px solid {hairStrong}; padding: 6px 8px; }

QLabel { color: {ink}; background: transparent; }
QLabel#plMark { color: {groundTrace}; }
QLabel#plTag { color: {typeAccent}; }
QLabel#plEyebrow { color: {typeAccent}; }
QLabel#plAuthor { color: {inkTrace68}; }
QLabel#plClock { color: {trace}; }
QLabel#plBeatLabel, QLabel#plNote, QLabel#plProvenance, QLabel#plFixed { color: {trace}; }
QLabel#plStatus { color: {inkTrace70}; }
QLabel#plStatus[tone="warn"] { color: {accent}; }
QLabel#plArtwork { border: 1px solid {hair}; }
QFrame#plRule { background: {hair}; border: none; }
QLabel#plPlaceholder { color: {portalA38}; }

QPushButton { color: {ink}; background: transparent; border: 1px solid {hairStrong};
              padding: 9px 14px; }
QPushButton:hover, QPushButton:focus { border-color: {accent}; }
QPushButton:disabled { color: {trace}; border-color: {hair}; }
QPushButton#plDaylight { color: {groundTrace}; border: 1px solid {groundHair}; padding: 4px 10px; }
QPushButton#plDaylight:hover, QPushButton#plDaylight:focus { color: {groundInk};
              border-color: {groundTrace}; }
QPushButton#plPlay { border: 1px solid {accent}; padding: 14px 26px; }
QPushButton#plPlay:hover, QPushButton#plPlay:focus { background: {accent}; color: {vessel}; }
QPushButton#plPlay:disabled { border-color: {hair}; color: {trace}; background: transparent; }
QPushButton[plRole="band"] { color: {inkTrace70}; border: 1px solid {hair}; padding: 0 4px;
              min-height: 34px; }
QPushButton[plRole="band"]:hover, QPushButton[plRole="band"]:focus { border-color: {hairStrong};
              color: {ink}; }
QPushButton[plRole="band"][lit="true"] { border-color: {accent}; color: {ink};
              background: {accentA22}; }

QLabel#plPortal, QLabel#plCredit { color: {portalA44}; }
QPushButton#plLens, QPushButton#plFullscreen, QPushButton#plExit { border: none; padding: 0;
              background: transparent; }
QPushButton#plLens { color: {portalA38}; }
QPushButton#plLens:hover, QPushButton#plLens:focus { color: {portalA68}; }
QPushButton#plLens[lit="true"] { color: {portalInk}; }
QPushButton#plFullscreen, QPushButton#plExit { color: {portalA44}; }
QPushButton#plFullscreen:hover, QPushButton#plFullscreen:focus,
QPushButton#plExit:hover, QPushButton#plExit:focus { color: {portalA88}; }

QLabel#plReceivedHeading, QLabel#plGroupName, QLabel#plEmpty, QLabel#plRowAuthor
              { color: {groundTrace}; }
QLabel#plRowTitle { color: {groundInk}; }
QPushButton#plOpenReceived { color: {groundInk}; border: 1px solid {groundHair}; }
QPushButton#plOpenReceived:hover, QPushButton#plOpenReceived:focus { border-color: {accent}; }
QFrame#plRow { border: none; border-bottom: 1px solid {groundHair}; background: transparent; }
QFrame#plRow:hover { background: {groundWash}; }
QPushButton#plRemove { color: {groundTrace}; border: none; padding: 4px 8px; }
QPushButton#plRemove:hover, QPushButton#plRemove:focus { color: {accent}; }
)";

}  // namespace

QColor PlayerStyle::groundHair() const {
    if (!daylight) return hair;
    QColor c = DAYLIGHT_HEAD_MARK;
    c.setAlphaF(0.32f);
    return c;
}

PlayerStyle playerStyleFromContext(const model::ClimateVisualContext& context, bool daylight) {
    // A context that was never built carries no values: the neutral one stands in whole.
    PlayerStyle style = readStyle(context.css.empty() ? model::createClimateVisualContext().values
                                                      : context.values);
    style.daylight = daylight;
    return style;
}

QString styleColour(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

void setStyleState(QWidget* widget, const char* name, const QVariant& value) {
    if (widget->property(name) == value) return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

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

QFont PlayerFonts::mono(double pixels, double spacingEm, bool upper) {
    QFont f(monoFamily());
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qRound(pixels));
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacingEm * pixels);
    if (upper) f.setCapitalization(QFont::AllUppercase);
    return f;
}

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
                                            });
}

}  // namespace tovu::ui
