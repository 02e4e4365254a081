#include "lenses/field_lens.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "lenses/common.h"
#include "lenses/lens_list.h"
#include "lenses/noise.h"

namespace tovu::lenses {
namespace {

using Point = FieldLens::Point;
constexpr double TAU = 2 * std::numbers::pi;

// The figure, right side, stature units; mirrored for the left.
constexpr Point HEAD_CENTRE{0, 0.062};
constexpr double HEAD_RX = 0.042;
constexpr double HEAD_RY = 0.060;

constexpr Point JAW[] = {{0.038, 0.085}, {0.030, 0.105}, {0.016, 0.119}, {0, 0.123}};
constexpr Point SHOULDER_ARM[] = {{0.024, 0.112}, {0.030, 0.132}, {0.034, 0.150}, {0.058, 0.158},
                                  {0.092, 0.163}, {0.116, 0.172}, {0.132, 0.198}, {0.146, 0.243},
                                  {0.157, 0.293}, {0.171, 0.348}, {0.187, 0.404}, {0.201, 0.449},
                                  {0.211, 0.474}};
constexpr Point HAND[] = {{0.211, 0.474}, {0.219, 0.489}, {0.216, 0.501},
                          {0.203, 0.504}, {0.190, 0.492}, {0.180, 0.468}};
constexpr Point INNER_ARM[] = {{0.093, 0.213}, {0.109, 0.252}, {0.124, 0.301}, {0.140, 0.352},
                               {0.157, 0.403}, {0.170, 0.442}, {0.180, 0.468}};
constexpr Point TORSO[] = {{0.093, 0.213}, {0.089, 0.252}, {0.079, 0.300}, {0.071, 0.340},
                           {0.076, 0.382}, {0.089, 0.422}, {0.097, 0.455}};
constexpr Point OUTER_LEG[] = {{0.097, 0.455}, {0.099, 0.502}, {0.091, 0.560}, {0.076, 0.640},
                               {0.064, 0.708}, {0.059, 0.748}, {0.064, 0.798}, {0.056, 0.858},
                               {0.047, 0.918}, {0.045, 0.944}};
constexpr Point INNER_LEG[] = {{0.013, 0.508}, {0.031, 0.560}, {0.039, 0.622}, {0.031, 0.700},
                               {0.027, 0.742}, {0.031, 0.798}, {0.025, 0.870}, {0.023, 0.940}};
constexpr Point FOOT[] = {{0.045, 0.944}, {0.054, 0.964}, {0.078, 0.978}, {0.072, 0.986},
                          {0.032, 0.987}, {0.023, 0.960}, {0.023, 0.940}};
constexpr Point CLAVICLE[] = {{0.014, 0.168}, {0.064, 0.175}, {0.108, 0.170}};
constexpr Point CHEST[] = {{0.016, 0.238}, {0.058, 0.256}, {0.090, 0.244}};
constexpr Point WAIST[] = {{0.008, 0.340}, {0.038, 0.346}};

struct Contour {
    std::span<const Point> points;
    bool faint;  // study lines: first pass only, at 0.55 of its opacity
};
constexpr Contour CONTOURS[] = {
    {JAW, false},     {SHOULDER_ARM, false}, {HAND, false},      {INNER_ARM, false},
    {TORSO, false},   {OUTER_LEG, false},    {INNER_LEG, false}, {FOOT, false},
    {CLAVICLE, true}, {CHEST, true},         {WAIST, true},
};

constexpr int CENTRAL[] = {0, 1, 2, 3, 4, 5, 6};
constexpr int LEFT_ARM[] = {2, 7, 9};
constexpr int RIGHT_ARM[] = {2, 8, 10};
constexpr int LEFT_LEG[] = {6, 11};
constexpr int RIGHT_LEG[] = {6, 12};
constexpr int LEFT_COLLATERAL[] = {1, 7, 3};
constexpr int RIGHT_COLLATERAL[] = {1, 8, 3};
constexpr std::span<const int> PATHS[] = {CENTRAL,   LEFT_ARM,        RIGHT_ARM,       LEFT_LEG,
                                          RIGHT_LEG, LEFT_COLLATERAL, RIGHT_COLLATERAL};

struct InkPass {
    canvas::Colour colour;
    double alpha;
    double seed;
};
constexpr InkPass PASSES[] = {
    {PIG.ivory, 0.20, 0.0}, {PIG.ivory, 0.11, 3.7}, {PIG.amber, 0.07, 8.1}};

constexpr const char* CANON_LABELS[] = {"", "M·1", "M·2", "M·3", "M·4", "M·5", "M·6", "M·7"};
constexpr canvas::Font LABEL_FONT{9, canvas::FontFamily::Monospace, false};

// The stature-to-layer mapping of one frame.
struct Frame {
    double bh;
    double oy;
    double cx;
    double navelY;
    Point map(double x, double y) const { return {cx + x * bh, oy + y * bh}; }
};

Frame frameFor(double w, double h, double breath) {
    Frame f{};
    f.bh = h * 0.82 * (1 + 0.006 * breath);
    f.oy = h * 0.075;
    f.cx = w / 2;
    f.navelY = f.oy + 0.375 * f.bh;
    return f;
}

void line(canvas::Canvas2D& ctx, double x0, double y0, double x1, double y1) {
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    ctx.stroke();
}

void drawReticle(canvas::Canvas2D& ctx, double w, const Frame& f, double overlayTop) {
    ctx.setLineWidth(1);
    ctx.setStrokeStyle(wash(PIG.ash, 0.10));
    ctx.beginPath();
    ctx.arc(f.cx, f.navelY, 0.302 * f.bh, 0, TAU);
    ctx.stroke();

    if (w > f.bh + 32) {
        ctx.setStrokeStyle(wash(PIG.ash, 0.07));
        ctx.beginPath();
        ctx.rect(f.cx - f.bh / 2, f.oy, f.bh, f.bh);
        ctx.stroke();
    }

    const double rx = std::max(18.0, f.cx - 0.335 * f.bh);
    ctx.setStrokeStyle(wash(PIG.ash, 0.12));
    line(ctx, rx, f.oy, rx, f.oy + f.bh);
    for (int k = 0; k <= 8; ++k) {
        const double y = f.oy + k / 8.0 * f.bh;
        line(ctx, rx - 5, y, rx + 5, y);
    }
    ctx.setFillStyle(wash(PIG.ash, 0.45));
    ctx.setFont(LABEL_FONT);
    for (int k = 1; k <= 7; ++k) {
        ctx.fillText(CANON_LABELS[k], rx - 36, f.oy + k / 8.0 * f.bh + 3);
    }
    // Above the rule, unless the host's overlays reach that low on a short aperture: then
    // under the rule's foot, where nothing else is drawn (9 px: the label font's ascent).
    const double above = f.oy - 8;
    ctx.fillText("CANON 1/8 · SPAN = STATURA", rx - 36,
                 above - 9 >= overlayTop ? above : f.oy + f.bh + 16);

    ctx.setStrokeStyle(wash(PIG.ash, 0.25));
    ctx.beginPath();
    ctx.moveTo(f.cx - 4, f.navelY);
    ctx.lineTo(f.cx + 4, f.navelY);
    ctx.moveTo(f.cx, f.navelY - 4);
    ctx.lineTo(f.cx, f.navelY + 4);
    ctx.stroke();
}

// One retrace of a contour: every point trembles by value noise drifting slowly in time.
void ink(canvas::Canvas2D& ctx, const Frame& f, std::span<const Point> points, double side,
         double seed, double t) {
    auto at = [&](std::size_t i) {
        const double di = static_cast<double>(i);
        const double jx = (noise2(0.83 * di + seed, 0.03 * t + seed) - 0.5) * 0.0036 * f.bh;
        const double jy = (noise2(0.83 * di + seed + 11.7, 0.03 * t + seed) - 0.5) * 0.0036 * f.bh;
        const Point p = f.map(points[i].x * side, points[i].y);
        return Point{p.x + jx, p.y + jy};
    };
    const std::size_t n = points.size();
    ctx.beginPath();
    const Point first = at(0);
    ctx.moveTo(first.x, first.y);
    Point current = n > 1 ? at(1) : first;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Point next = at(i + 1);
        ctx.quadraticCurveTo(current.x, current.y, (current.x + next.x) / 2,
                             (current.y + next.y) / 2);
        current = next;
    }
    if (n > 1) ctx.lineTo(current.x, current.y);
    ctx.stroke();
}

void drawFigure(canvas::Canvas2D& ctx, const Frame& f, double t) {
    ctx.setLineWidth(1);
    for (std::size_t pass = 0; pass < std::size(PASSES); ++pass) {
        const InkPass& p = PASSES[pass];
        for (const double side : {1.0, -1.0}) {
            for (const Contour& contour : CONTOURS) {
                if (contour.faint && pass != 0) continue;
                ctx.setStrokeStyle(wash(p.colour, contour.faint ? 0.55 * p.alpha : p.alpha));
                ink(ctx, f, contour.points, side, p.seed, t);
            }
        }
        const double j = noise2(2.3 * p.seed, 0.03 * t) * 0.0018 * f.bh;
        const Point head = f.map(HEAD_CENTRE.x, HEAD_CENTRE.y);
        ctx.setStrokeStyle(wash(p.colour, p.alpha));
        ctx.beginPath();
        ctx.ellipse(head.x + j, head.y - j, HEAD_RX * f.bh, HEAD_RY * f.bh, 0, 0, TAU);
        ctx.stroke();
    }
}

void drawMeridians(canvas::Canvas2D& ctx, const Frame& f, double t, double b, double amp) {
    const double drift = 0.010 + 0.014 * b;
    ctx.setLineWidth(1);
    ctx.setStrokeStyle(wash(PIG.copper, 0.15 + 0.13 * b + 0.25 * amp));
    for (std::size_t pi = 0; pi < std::size(PATHS); ++pi) {
        const double p = static_cast<double>(pi);
        auto drifted = [&](int node) {
            const Point n = FieldLens::NODES[static_cast<std::size_t>(node)];
            const double jx = fbm3(2 * n.x + p, 3 * n.y, 0.08 * t + p) * drift;
            const double jy = fbm3(2 * n.y - p, 3 * n.x, 0.06 * t - p) * drift;
            return f.map(n.x + jx, n.y + jy);
        };
        const auto channel = PATHS[pi];
        ctx.beginPath();
        const Point start = drifted(channel[0]);
        ctx.moveTo(start.x, start.y);
        for (std::size_t i = 1; i < channel.size(); ++i) {
            const Point prev = FieldLens::NODES[static_cast<std::size_t>(channel[i - 1])];
            const Point from = f.map(prev.x, prev.y);
            const Point to = drifted(channel[i]);
            const double bend = fbm3(static_cast<double>(i) + 7 * p, 0.05 * t, p) * 10 * (0.5 + b);
            ctx.quadraticCurveTo((from.x + to.x) / 2 + bend, (from.y + to.y) / 2, to.x, to.y);
        }
        ctx.stroke();
    }
}

}  // namespace

const std::array<Point, FieldLens::NODE_COUNT> FieldLens::NODES{{
    {0, 0.008},       // crown
    {0, 0.072},       // brow
    {0, 0.143},       // throat
    {0, 0.268},       // heart centre
    {0, 0.358},       // solar node
    {0, 0.448},       // lower centre
    {0, 0.512},       // root of the trunk
    {-0.116, 0.172},  // left shoulder
    {0.116, 0.172},   // right shoulder
    {-0.203, 0.492},  // left palm
    {0.203, 0.492},   // right palm
    {-0.048, 0.965},  // left sole
    {0.048, 0.965},   // right sole
}};

FieldLens::FieldLens() : Lens(LENSES[FIELD_LENS]) {}

void FieldLens::init() {
    for (std::size_t i = 0; i < NODE_COUNT; ++i) phases_[i] = 1.7 * static_cast<double>(i);
}

FieldLens::NodeLook FieldLens::nodeLook(std::size_t node, const LiveState& state, double phase) {
    std::size_t sounding = 0;
    for (const auto& v : state.voices) sounding += v.on ? 1 : 0;
    double rate = 0.5;
    if (sounding > 0) {
        std::size_t wanted = node % sounding;
        for (const auto& v : state.voices) {
            if (!v.on) continue;
            if (wanted-- == 0) {
                rate = visualHz(v.freq);
                break;
            }
        }
    }
    const double pulse = 0.5 + 0.5 * std::sin(TAU * rate * state.t + phase);
    const double b = state.breath.value;
    NodeLook look;
    look.brightness = 0.12 + 0.22 * b + state.amp * (0.35 + 0.5 * pulse);
    look.radius = 3 + 2.5 * state.amp * pulse + (node < CENTRAL_NODES ? 1 : 0);
    return look;
}

FieldLens::Point FieldLens::nodePosition(std::size_t node, double w, double h, double breath) {
    const Frame f = frameFor(w, h, breath);
    return f.map(NODES[node].x, NODES[node].y);
}

void FieldLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double b = state.breath.value;
    const Frame f = frameFor(w, h, b);

    dissolve(ctx, w, h, 0.35);
    drawReticle(ctx, w, f, state.overlayTop);
    drawFigure(ctx, f, state.t);
    drawMeridians(ctx, f, state.t, b, state.amp);

    for (std::size_t i = 0; i < NODE_COUNT; ++i) {
        const NodeLook look = nodeLook(i, state, phases_[i]);
        const Point p = f.map(NODES[i].x, NODES[i].y);
        star(ctx, p.x, p.y, look.radius, i < CENTRAL_NODES ? PIG.amber : PIG.copper,
             look.brightness);
    }

    for (const Poke& poke : state.pokes) {
        const double fade = std::max(0.0, 1 - poke.age / 1.6);
        star(ctx, poke.x, poke.y, 5 + 10 * poke.age, PIG.amber, 0.6 * fade);
    }
}

}  // namespace tovu::lenses
