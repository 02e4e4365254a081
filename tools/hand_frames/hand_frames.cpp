/*
 * Draws synthetic camera frames of flat cartoon hands and reports where each drawn hand's wrist
 * and fingertips land. A hand is a fixed set of capsules in its own frame, measured in palm
 * widths; renderTestFrame maps every pixel centre into each hand's frame with toHand, takes the
 * nearest capsule's signed distance and blends skin over the backdrop by coverage. drawnHandPoints
 * walks the same finger shapes the other way with toImage, so its six points (wrist, then thumb to
 * little finger) sit on the picture. That agreement holds only while toImage and toHand stay exact
 * inverses.
 */
#include "hand_frames.h"

#include <algorithm>
#include <cmath>

namespace tovu::tools {
namespace {

using engine::hand::HandPoint;

struct Vec {
    double x;
    double y;
};

// A capsule: a segment with a radius (a finger bone, the palm's body).
struct Capsule {
    Vec a;
    Vec b;
    double radius;
};

// The hand in its own frame, in palm widths: wrist at the origin, fingers towards −y.
struct FingerShape {
    Vec base;
    double angle;  // radians from straight up, clockwise
    std::array<double, 3> lengths;
    double radius;
};
// Order matters: drawnHandPoints numbers the tips by this order, thumb first. A negative angle
// leans the finger towards −x.
constexpr std::array<FingerShape, 5> FINGERS{{
    {{-0.42, -0.42}, -0.5, {0.34, 0.30, 0.26}, 0.13},  // thumb
    {{-0.30, -1.00}, -0.16, {0.42, 0.26, 0.20}, 0.105},
    {{-0.09, -1.06}, -0.03, {0.46, 0.29, 0.21}, 0.11},
    {{0.13, -1.02}, 0.10, {0.43, 0.27, 0.20}, 0.105},
    {{0.33, -0.92}, 0.24, {0.34, 0.21, 0.18}, 0.09},
}};
constexpr Capsule PALM_BODY{{0.0, -0.25}, {0.0, -0.80}, 0.40};
constexpr Capsule WRIST{{0.0, 0.25}, {0.0, -0.2}, 0.30};

// Chains three bones from the base. Example for the second entry (angle −0.16): joints at −0.16,
// −0.184 and −0.208 radians, radii 0.105, 0.0966 and 0.0882. With a null bones pointer only the
// tip is computed.
Vec fingerTip(const FingerShape& f, std::vector<Capsule>* bones) {
    Vec at = f.base;
    for (std::size_t i = 0; i < f.lengths.size(); ++i) {
        // Each joint bends a little further towards the palm's midline.
        const double angle = f.angle * (1.0 + 0.15 * static_cast<double>(i));
        const Vec next{at.x + std::sin(angle) * f.lengths[i],
                       at.y - std::cos(angle) * f.lengths[i]};
        if (bones) bones->push_back({at, next, f.radius * (1.0 - 0.08 * static_cast<double>(i))});
        at = next;
    }
    return at;
}

std::vector<Capsule> handShape() {
    std::vector<Capsule> shape{PALM_BODY, WRIST};
    for (const auto& f : FINGERS) fingerTip(f, &shape);
    return shape;
}

// Signed distance: the clamp of t to 0..1 rounds the ends, and subtracting the radius makes points
// inside the capsule negative.
double capsuleDistance(const Capsule& c, Vec p) {
    const Vec ab{c.b.x - c.a.x, c.b.y - c.a.y};
    const Vec ap{p.x - c.a.x, p.y - c.a.y};
    const double t =
        std::clamp((ap.x * ab.x + ap.y * ab.y) / (ab.x * ab.x + ab.y * ab.y), 0.0, 1.0);
    return std::hypot(ap.x - t * ab.x, ap.y - t * ab.y) - c.radius;
}

// From the hand's own frame to image pixels.
Vec toImage(const DrawnHand& hand, int width, int height, Vec local) {
    // The palm centre sits 0.55 palm widths above the wrist.
    const double x = (hand.mirrored ? -local.x : local.x) * hand.palmWidth;
    // Must mirror the −0.55 in toHand; changing one without the other shifts the reported points
    // off the drawing.
    const double y = (local.y + 0.55) * hand.palmWidth;
    const double c = std::cos(hand.rotation);
    const double s = std::sin(hand.rotation);
    return {hand.centerX * width + x * c - y * s, hand.centerY * height + x * s + y * c};
}

Vec toHand(const DrawnHand& hand, int width, int height, Vec image) {
    const double dx = image.x - hand.centerX * width;
    const double dy = image.y - hand.centerY * height;
    const double c = std::cos(hand.rotation);
    const double s = std::sin(hand.rotation);
    const double x = (dx * c + dy * s) / hand.palmWidth;
    // Undoes toImage: rotates by −rotation, divides by palm width, then mirrors.
    return {hand.mirrored ? -x : x, (-dx * s + dy * c) / hand.palmWidth - 0.55};
}

std::array<double, 3> backdropColour(const TestFrameSpec& spec, int x, int y) {
    if (spec.backdrop == Backdrop::Plain) return {96, 104, 112};
    const double u = static_cast<double>(x) / spec.width;
    const double v = static_cast<double>(y) / spec.height;
    // Graded ramps red with x, green with y and blue against x, so every pixel of a graded frame
    // differs from its neighbours.
    return {40 + 120 * u, 60 + 80 * v, 90 + 40 * (1 - u)};
}

// Skin lit from above: lighter in the middle of each shape, darker towards its edges.
std::array<double, 3> skinColour(double depth) {
    const double shade = 0.72 + 0.28 * std::clamp(depth, 0.0, 1.0);
    return {224 * shade, 172 * shade, 140 * shade};
}

}  // namespace

std::vector<TestFrameSpec> handTestFrames() {
    return {
        {"plain", 640, 480, Backdrop::Plain, {}},
        {"graded", 640, 480, Backdrop::Graded, {}},
        {"hand-upright", 640, 480, Backdrop::Plain, {{0.5, 0.55, 120, 0.0, false}}},
        {"hand-turned", 640, 480, Backdrop::Graded, {{0.4, 0.5, 110, 0.5, false}}},
        {"hand-small-left", 640, 480, Backdrop::Plain, {{0.3, 0.6, 80, -0.3, false}}},
        {"two-hands",
         640,
         480,
         Backdrop::Plain,
         {{0.27, 0.58, 95, -0.15, true}, {0.73, 0.58, 95, 0.15, false}}},
    };
}

engine::hand::VideoFrame renderTestFrame(const TestFrameSpec& spec) {
    engine::hand::VideoFrame frame;
    frame.width = spec.width;
    frame.height = spec.height;
    frame.rgb.resize(static_cast<std::size_t>(spec.width) * spec.height * 3);
    const auto shape = handShape();
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            auto colour = backdropColour(spec, x, y);
            // Hands are blended in list order, so a later hand paints over an earlier one where
            // they overlap.
            for (const auto& hand : spec.hands) {
                const Vec p = toHand(hand, spec.width, spec.height, {x + 0.5, y + 0.5});
                // Starts huge so the first capsule always wins the min; the union of capsules is
                // the minimum distance.
                double inside = 1e9;
                for (const auto& c : shape) inside = std::min(inside, capsuleDistance(c, p));
                // One pixel of antialiasing at the outline.
                const double cover = std::clamp(0.5 - inside * hand.palmWidth, 0.0, 1.0);
                if (cover <= 0) continue;
                // Depth reaches 1 at 0.12 palm widths inside, so shade runs from 0.72 at the edge
                // to 1.
                const auto skin = skinColour(-inside / 0.12);
                for (int k = 0; k < 3; ++k) colour[k] = colour[k] * (1 - cover) + skin[k] * cover;
            }
            // Rows are packed top to bottom, three bytes per pixel.
            auto* o = frame.rgb.data() + (static_cast<std::size_t>(y) * spec.width + x) * 3;
            for (int k = 0; k < 3; ++k) {
                o[k] = static_cast<std::uint8_t>(std::lround(std::clamp(colour[k], 0.0, 255.0)));
            }
        }
    }
    return frame;
}

std::array<HandPoint, 6> drawnHandPoints(const DrawnHand& hand, int width, int height) {
    std::array<HandPoint, 6> points{};
    const auto put = [&](std::size_t i, Vec local) {
        const auto p = toImage(hand, width, height, local);
        // Points are in fractions of the image size, with depth always 0.
        points[i] = {p.x / width, p.y / height, 0.0};
    };
    put(0, {0.0, 0.0});
    for (std::size_t f = 0; f < FINGERS.size(); ++f) put(f + 1, fingerTip(FINGERS[f], nullptr));
    return points;
}

}  // namespace tovu::tools
