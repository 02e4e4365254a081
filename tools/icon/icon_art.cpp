#include "icon_art.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tovu::icon {
namespace {

struct Rgb {
    int r, g, b;
};

// The Player's own colours: the void of the lens ground, a deeper violet for its lit centre, the
// amber accent and the ivory ink.
constexpr Rgb VOID_RGB{0x14, 0x12, 0x18};
constexpr Rgb DEEP_RGB{0x2a, 0x24, 0x33};
constexpr Rgb AMBER_RGB{0xc4, 0xa0, 0x6a};
constexpr Rgb IVORY_RGB{0xe6, 0xe1, 0xd3};

constexpr double CENTRE = ICON_UNITS / 2.0;
// The vessel: a disc lit a little above its middle, as the field is lit from the breath.
constexpr double DISC_RADIUS = 120;
constexpr double GLOW_Y = 112;
constexpr double GLOW_RADIUS = 132;

// Rings of the field around a still core, fainter outward: the picture of a breath held.
struct Ring {
    double radius;
    double width;
    Rgb colour;
    double opacity;
};
constexpr std::array<Ring, 4> RINGS{{
    {118.5, 3, AMBER_RGB, 0.40},
    {88, 5, AMBER_RGB, 0.30},
    {62, 5, AMBER_RGB, 0.52},
    {37, 6, IVORY_RGB, 0.80},
}};
constexpr double CORE_RADIUS = 13;

// A stroke never thinner than one device pixel and a core at least three across, so the rings
// and the lit centre survive at 16 px.
constexpr double MIN_STROKE_PIXELS = 1.0;
constexpr double MIN_CORE_RADIUS_PIXELS = 1.6;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

QColor colour(Rgb c, double opacity = 1) {
    return QColor(c.r, c.g, c.b, static_cast<int>(std::lround(opacity * 255)));
}

}  // namespace

std::string iconSvg() {
    const std::string units = number(ICON_UNITS);
    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + units + "\" height=\"" + units +
           "\" viewBox=\"0 0 " + units + " " + units + "\">\n";
    svg += "  <defs>\n";
    svg += "    <radialGradient id=\"ground\" gradientUnits=\"userSpaceOnUse\" cx=\"" +
           number(CENTRE) + "\" cy=\"" + number(GLOW_Y) + "\" r=\"" + number(GLOW_RADIUS) + "\">\n";
    svg += "      <stop offset=\"0\" stop-color=\"" + hex(DEEP_RGB) + "\"/>\n";
    svg += "      <stop offset=\"1\" stop-color=\"" + hex(VOID_RGB) + "\"/>\n";
    svg += "    </radialGradient>\n";
    svg += "  </defs>\n";
    svg += "  <circle cx=\"" + number(CENTRE) + "\" cy=\"" + number(CENTRE) + "\" r=\"" +
           number(DISC_RADIUS) + "\" fill=\"url(#ground)\"/>\n";
    for (const Ring& ring : RINGS) {
        svg += "  <circle cx=\"" + number(CENTRE) + "\" cy=\"" + number(CENTRE) + "\" r=\"" +
               number(ring.radius) + "\" fill=\"none\" stroke=\"" + hex(ring.colour) +
               "\" stroke-opacity=\"" + number(ring.opacity) + "\" stroke-width=\"" +
               number(ring.width) + "\"/>\n";
    }
    svg += "  <circle cx=\"" + number(CENTRE) + "\" cy=\"" + number(CENTRE) + "\" r=\"" +
           number(CORE_RADIUS) + "\" fill=\"" + hex(AMBER_RGB) + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}

QImage iconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double scale = static_cast<double>(size) / ICON_UNITS;
    painter.scale(scale, scale);
    const QPointF centre(CENTRE, CENTRE);

    QRadialGradient ground(QPointF(CENTRE, GLOW_Y), GLOW_RADIUS);
    ground.setColorAt(0, colour(DEEP_RGB));
    ground.setColorAt(1, colour(VOID_RGB));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawEllipse(centre, DISC_RADIUS, DISC_RADIUS);

    painter.setBrush(Qt::NoBrush);
    for (const Ring& ring : RINGS) {
        QPen pen(colour(ring.colour, ring.opacity));
        pen.setWidthF(std::max(ring.width, MIN_STROKE_PIXELS / scale));
        painter.setPen(pen);
        painter.drawEllipse(centre, ring.radius, ring.radius);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(AMBER_RGB));
    const double core = std::max(CORE_RADIUS, MIN_CORE_RADIUS_PIXELS / scale);
    painter.drawEllipse(centre, core, core);
    painter.end();
    return image;
}

}  // namespace tovu::icon
