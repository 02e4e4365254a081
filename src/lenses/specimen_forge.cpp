#include "lenses/specimen_forge.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tovu::lenses {
namespace {

constexpr double PI = std::numbers::pi;
constexpr int RINGS = 18;      // lines of latitude
constexpr int MERIDIANS = 24;  // lines of longitude
constexpr int STEPS = 72;      // points along each line
// Seen from a little above the equator, so the poles' structure shows.
constexpr double TILT = 0.38;
// The lines' one colour, a warm ivory the lens tints over.
constexpr int LINE_R = 235;
constexpr int LINE_G = 230;
constexpr int LINE_B = 218;

// P_l^m(x) by the standard recurrence (without the Condon–Shortley sign).
double legendre(int l, int m, double x) {
    double pmm = 1;
    const double s = std::sqrt(std::max(0.0, 1 - x * x));
    for (int i = 1; i <= m; ++i) pmm *= (2 * i - 1) * s;
    if (l == m) return pmm;
    double pmm1 = x * (2 * m + 1) * pmm;
    if (l == m + 1) return pmm1;
    double pll = 0;
    for (int ll = m + 2; ll <= l; ++ll) {
        pll = (x * (2 * ll - 1) * pmm1 - (ll + m - 1) * pmm) / (ll - m);
        pmm = pmm1;
        pmm1 = pll;
    }
    return pll;
}

// The peak of |P_l^m| over the sphere, so every harmonic weighs about the same.
double peak(int l, int m) {
    double most = 1e-12;
    for (int i = 0; i <= 400; ++i) most = std::max(most, std::fabs(legendre(l, m, -1 + i / 200.0)));
    return most;
}

struct Harmonic {
    int l, m;
};
constexpr std::array<Harmonic, 4> METAMORPH{{{3, 2}, {5, 3}, {6, 4}, {4, 0}}};
constexpr std::array<Harmonic, 3> TURNTABLE{{{3, 2}, {4, 0}, {5, 3}}};

// The surface radius at (θ, φ) for one frame.
double radius(int form, int index, double theta, double phi) {
    const double f = static_cast<double>(index) / SPECIMEN_FRAMES;
    if (form == 0) {
        // Each factor's phase flows at its own whole number of turns per loop, so the loop
        // closes while no two frames share a silhouette.
        double product = 1;
        for (std::size_t k = 0; k < METAMORPH.size(); ++k) {
            const auto& y = METAMORPH[k];
            const double flow = 2 * PI * f * static_cast<double>(k + 1);
            product *= 0.55 + 0.45 * sphericalHarmonic(y.l, y.m, theta, phi + flow / (y.m + 1));
        }
        return 0.62 + 0.5 * product;
    }
    double sum = 0;
    for (const auto& y : TURNTABLE) sum += sphericalHarmonic(y.l, y.m, theta, phi);
    return 0.78 + 0.16 * sum;
}

}  // namespace

QImage specimenInk(const QImage& frame) {
    const QImage argb = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage ink(argb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = ink.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) out[x] = static_cast<uchar>(qAlpha(in[x]));
    }
    return ink;
}

QImage specimenFromInk(const QImage& ink) {
    const QImage grey = ink.convertToFormat(QImage::Format_Grayscale8);
    QImage frame(grey.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const int a = in[x];
            out[x] = qRgba(LINE_R * a / 255, LINE_G * a / 255, LINE_B * a / 255, a);
        }
    }
    return frame;
}

double sphericalHarmonic(int l, int m, double theta, double phi) {
    return legendre(l, m, std::cos(theta)) / peak(l, m) * std::cos(m * phi);
}

QString specimenFrameName(int index) {
    return QStringLiteral("frame_%1.png").arg(index + 1, 4, 10, QChar('0'));
}

QImage forgeSpecimenFrame(int form, int index) {
    const int side = SPECIMEN_FRAME_SIDE;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double turn = 2 * PI * index / SPECIMEN_FRAMES;
    const double scale = 0.44 * side;
    const double centre = side / 2.0;
    auto project = [&](double theta, double phi, double& depth) {
        const double r = radius(form, index, theta, phi);
        const double x0 = r * std::sin(theta) * std::cos(phi + turn);
        const double y0 = r * std::cos(theta);
        const double z0 = r * std::sin(theta) * std::sin(phi + turn);
        const double y = y0 * std::cos(TILT) - z0 * std::sin(TILT);
        depth = y0 * std::sin(TILT) + z0 * std::cos(TILT);
        return QPointF(centre + scale * x0, centre - scale * y);
    };
    // Short pieces, each as bright as its nearness: the far side of the lattice stays dim.
    auto line = [&](auto pointAt, int steps, bool closed) {
        double depthA = 0;
        QPointF a = pointAt(0, depthA);
        for (int i = 1; i <= steps; ++i) {
            double depthB = 0;
            const QPointF b = pointAt(closed ? i % steps : i, depthB);
            const double near = std::clamp(0.5 + 0.5 * (depthA + depthB) / 2, 0.0, 1.0);
            painter.setPen(
                QPen(QColor(LINE_R, LINE_G, LINE_B, static_cast<int>(60 + 170 * near)), 0.9));
            painter.drawLine(a, b);
            a = b;
            depthA = depthB;
        }
    };
    for (int ring = 1; ring < RINGS; ++ring) {
        const double theta = PI * ring / RINGS;
        line([&](int i, double& d) { return project(theta, 2 * PI * i / STEPS, d); }, STEPS, true);
    }
    for (int meridian = 0; meridian < MERIDIANS; ++meridian) {
        const double phi = 2 * PI * meridian / MERIDIANS;
        line([&](int i, double& d) { return project(PI * i / STEPS, phi, d); }, STEPS, false);
    }
    painter.end();
    return image;
}

}  // namespace tovu::lenses
