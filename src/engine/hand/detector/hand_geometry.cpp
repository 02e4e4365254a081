/*
 * Builds rotated crop rectangles for a hand in normalized image coordinates, from a palm detection
 * or from landmarks, and scores the overlap of rectangles or landmark sets. Both builders take a
 * rotation that puts the wrist straight below a reference point and size a box in the hand's own
 * frame. They then pass it to transformRect(), which shifts it along its rotated axes, makes it
 * square in pixels and scales it. Overlap is intersection over union of axis-aligned boxes, so
 * rotation is ignored there.
 */
#include "engine/hand/detector/hand_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tovu::engine::hand {
namespace {

constexpr double PALM_RECT_SCALE = 2.6;
// A negative Y shift moves the centre toward the fingers at rotation 0, since image y grows
// downward: a palm 0.1 tall moves up by 0.05.
constexpr double PALM_RECT_SHIFT_Y = -0.5;
constexpr double TRACK_RECT_SCALE = 2.0;
constexpr double TRACK_RECT_SHIFT_Y = -0.1;
// The wrist and the bases of the fingers (and the thumb's joints): the points that keep their
// place on the hand whatever the fingers do.
constexpr std::array<int, 12> PALM_POINTS{0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};

// The hand points up (the wrist below the reference point) at rotation 0.
double uprightRotation(double wristX, double wristY, double pointX, double pointY) {
    // y is negated because image y grows downward. A point straight above the wrist gives atan2 =
    // π/2 and so rotation 0; a point to its right gives π/2.
    return normalizeRadians(std::numbers::pi / 2 - std::atan2(-(pointY - wristY), pointX - wristX));
}

struct Box {
    // The box starts inverted, so a box with no points has area 0 through the max(0, …) below.
    double x0 = std::numeric_limits<double>::infinity();
    double y0 = std::numeric_limits<double>::infinity();
    double x1 = -std::numeric_limits<double>::infinity();
    double y1 = -std::numeric_limits<double>::infinity();
    void include(double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    double area() const { return std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0); }
};

double boxOverlap(const Box& a, const Box& b) {
    Box both{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
             std::min(a.y1, b.y1)};
    // Two unit boxes offset by half a side share 0.5 out of a union of 1.5, which gives 1/3; a
    // zero union gives 0.
    const double shared = (both.x1 > both.x0 && both.y1 > both.y0) ? both.area() : 0.0;
    const double all = a.area() + b.area() - shared;
    return all > 0 ? shared / all : 0.0;
}

Box boxOf(const RotatedRect& r) {
    return {r.centerX - r.width / 2, r.centerY - r.height / 2, r.centerX + r.width / 2,
            r.centerY + r.height / 2};
}

}  // namespace

double normalizeRadians(double angle) {
    const double turn = 2 * std::numbers::pi;
    // Maps into [-π, π): for example, 3π/2 gives floor(1.25) = 1 and so -π/2.
    return angle - turn * std::floor((angle + std::numbers::pi) / turn);
}

RotatedRect transformRect(const RotatedRect& rect, int imageWidth, int imageHeight, double scale,
                          double shiftX, double shiftY) {
    const double w = imageWidth;
    const double h = imageHeight;
    RotatedRect out = rect;
    const double c = std::cos(rect.rotation);
    const double s = std::sin(rect.rotation);
    // The shift is in units of the rect's own size along its rotated axes. It is worked out in
    // pixels so that it is correct on a non-square image.
    out.centerX += (w * rect.width * shiftX * c - h * rect.height * shiftY * s) / w;
    out.centerY += (w * rect.width * shiftX * s + h * rect.height * shiftY * c) / h;
    // Both sides become the longer side in pixels times scale. On a 640 × 480 image, a rect 0.1
    // wide and 0.2 tall (64 and 96 px) with scale 2 becomes 0.3 by 0.4.
    const double longSide = std::max(rect.width * w, rect.height * h);
    out.width = longSide / w * scale;
    out.height = longSide / h * scale;
    return out;
}

RotatedRect handRectFromPalm(const PalmDetection& palm, int imageWidth, int imageHeight) {
    RotatedRect rect;
    rect.centerX = palm.xMin + palm.width / 2;
    rect.centerY = palm.yMin + palm.height / 2;
    rect.width = palm.width;
    rect.height = palm.height;
    const auto& wrist = palm.keypoints[0];
    const auto& middle = palm.keypoints[2];
    // Keypoints 0 and 2 are taken as the wrist and the reference point, and are scaled to pixels
    // so that the angle is right on a non-square image.
    rect.rotation = uprightRotation(wrist[0] * imageWidth, wrist[1] * imageHeight,
                                    middle[0] * imageWidth, middle[1] * imageHeight);
    return transformRect(rect, imageWidth, imageHeight, PALM_RECT_SCALE, 0.0, PALM_RECT_SHIFT_Y);
}

RotatedRect handRectFromLandmarks(const HandLandmarks& hand, int imageWidth, int imageHeight) {
    const double w = imageWidth;
    const double h = imageHeight;
    const auto px = [&](int i) { return hand[static_cast<std::size_t>(i)].x * w; };
    const auto py = [&](int i) { return hand[static_cast<std::size_t>(i)].y * h; };
    // The reference point: halfway between the middle finger's base and the midpoint of the
    // index and ring fingers' bases.
    const double refX = ((px(5) + px(13)) / 2 + px(9)) / 2;
    const double refY = ((py(5) + py(13)) / 2 + py(9)) / 2;
    const double rotation = uprightRotation(px(0), py(0), refX, refY);

    Box upright;
    for (const int i : PALM_POINTS) upright.include(px(i), py(i));
    const double cx = (upright.x0 + upright.x1) / 2;
    const double cy = (upright.y0 + upright.y1) / 2;
    // The box in the hand's own frame, then its centre back in the image.
    const double c = std::cos(-rotation);
    const double s = std::sin(-rotation);
    Box turned;
    for (const int i : PALM_POINTS) {
        const double x = px(i) - cx;
        const double y = py(i) - cy;
        turned.include(x * c - y * s, x * s + y * c);
    }
    const double tx = (turned.x0 + turned.x1) / 2;
    const double ty = (turned.y0 + turned.y1) / 2;
    RotatedRect rect;
    rect.rotation = rotation;
    // The box centre is turned back by rotation and offset by the pivot, then normalized per axis.
    rect.centerX = (tx * std::cos(rotation) - ty * std::sin(rotation) + cx) / w;
    rect.centerY = (tx * std::sin(rotation) + ty * std::cos(rotation) + cy) / h;
    rect.width = (turned.x1 - turned.x0) / w;
    rect.height = (turned.y1 - turned.y0) / h;
    return transformRect(rect, imageWidth, imageHeight, TRACK_RECT_SCALE, 0.0, TRACK_RECT_SHIFT_Y);
}

double rectOverlap(const RotatedRect& a, const RotatedRect& b) {
    return boxOverlap(boxOf(a), boxOf(b));
}

double landmarkOverlap(const HandLandmarks& a, const HandLandmarks& b) {
    Box boxA;
    Box boxB;
    // Landmarks are compared as the axis-aligned boxes around all their points, in their own
    // units.
    for (const auto& p : a) boxA.include(p.x, p.y);
    for (const auto& p : b) boxB.include(p.x, p.y);
    return boxOverlap(boxA, boxB);
}

}  // namespace tovu::engine::hand
