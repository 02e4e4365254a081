#include "ui/player_style.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <optional>
#include <utility>
#include <vector>

namespace tovu::ui {
namespace {

std::optional<double> parseNumber(std::string text) {
    if (!text.empty() && text.back() == 's') text.pop_back();  // seconds: "8.889s"
    bool ok = false;
    const double value = QString::fromStdString(text).toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Reads every variable or fails as a whole.
class ContextReader {
  public:
    explicit ContextReader(const model::ClimateVisualContext& context) : context_(context) {}

    QColor colour(std::string_view name) {
        const QColor c = parseContextColour(context_.cssValue(name));
        if (!c.isValid()) ok_ = false;
        return c;
    }
    double number(std::string_view name) {
        const auto n = parseNumber(context_.cssValue(name));
        if (!n) ok_ = false;
        return n.value_or(0);
    }
    bool ok() const { return ok_; }

  private:
    const model::ClimateVisualContext& context_;
    bool ok_ = true;
};

std::optional<PlayerStyle> readStyle(const model::ClimateVisualContext& context) {
    ContextReader r(context);
    PlayerStyle s;
    s.vessel = r.colour("--pl-vessel");
    s.field = r.colour("--pl-field");
    s.ink = r.colour("--pl-ink");
    s.trace = r.colour("--pl-trace");
    s.accent = r.colour("--pl-accent");
    s.typeAccent = r.colour("--pl-type-accent");
    s.portalInk = r.colour("--pl-portal-ink");
    s.hair = r.colour("--pl-hair");
    s.hairStrong = r.colour("--pl-hair-strong");
    s.accentA28 = r.colour("--pl-compat-accent-a28");
    s.accentA34 = r.colour("--pl-compat-accent-a34");
    s.accentA22 = r.colour("--pl-compat-accent-a22");
    s.stage = r.colour("--pl-compat-stage");
    s.fieldA08 = r.colour("--pl-compat-field-a08");
    s.fieldA22 = r.colour("--pl-compat-field-a22");
    s.fieldA72 = r.colour("--pl-compat-field-a72");
    s.fieldBlack88 = r.colour("--pl-compat-field-black88");
    s.portalA18 = r.colour("--pl-compat-portal-a18");
    s.portalA38 = r.colour("--pl-compat-portal-a38");
    s.portalA42 = r.colour("--pl-compat-portal-a42");
    s.portalA44 = r.colour("--pl-compat-portal-a44");
    s.portalA68 = r.colour("--pl-compat-portal-a68");
    s.portalA88 = r.colour("--pl-compat-portal-a88");
    s.inkTrace68 = r.colour("--pl-compat-ink-trace68");
    s.inkTrace64 = r.colour("--pl-compat-ink-trace64");
    s.inkTrace70 = r.colour("--pl-compat-ink-trace70");
    s.accentInk80 = r.colour("--pl-compat-accent-ink80");
    s.vesselAccent82 = r.colour("--pl-compat-vessel-accent82");
    s.daylightGround = r.colour("--pl-compat-daylight");
    s.ambientOpacity = r.number("--pl-ambient-opacity");
    s.lensTint = r.number("--pl-lens-tint");
    s.grainOpacity = r.number("--pl-grain-opacity");
    s.bloomStandby = r.number("--pl-bloom-standby");
    s.saturation = r.number("--pl-saturation");
    s.contrast = r.number("--pl-contrast");
    s.breath = r.number("--pl-breath");
    s.arrival = r.number("--pl-arrival");
    s.dissolve = r.number("--pl-dissolve");
    if (!r.ok()) return std::nullopt;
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

QColor parseContextColour(const std::string& text) {
    const QString s = QString::fromStdString(text);
    static const QRegularExpression HEX("^#[0-9A-Fa-f]{6}$");
    if (HEX.match(s).hasMatch()) return QColor(s);
    static const QRegularExpression RGBA(
        R"(^rgba\((\d{1,3}), (\d{1,3}), (\d{1,3}), ([0-9]*\.?[0-9]+)\)$)");
    const auto m = RGBA.match(s);
    if (!m.hasMatch()) return {};
    const int r = m.captured(1).toInt(), g = m.captured(2).toInt(), b = m.captured(3).toInt();
    const double a = m.captured(4).toDouble();
    if (r > 255 || g > 255 || b > 255 || a > 1) return {};
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(a));
    return c;
}

PlayerStyle playerStyleFromContext(const model::ClimateVisualContext& context, bool daylight) {
    auto style = readStyle(context);
    if (!style) style = readStyle(model::createClimateVisualContext());
    style->daylight = daylight;
    return *style;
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
