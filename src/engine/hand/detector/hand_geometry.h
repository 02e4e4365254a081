#pragma once
// The regions the hand models look at: rotated rectangles in normalised image coordinates, made
// from a palm detection (its box and the wrist-to-middle-finger direction) or from the previous
// frame's landmarks, then enlarged and squared so that the whole hand fits the landmark model's
// view. The enlargements are those the models were trained with.
//
// Thread contract: pure functions; call them from any thread.
#include <array>

#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand {

// Centre and size in normalised image coordinates (0..1 of the width and the height), rotation
// in radians, clockwise on screen (y points down).
struct RotatedRect {
    double centerX = 0.5;
    double centerY = 0.5;
    double width = 1.0;
    double height = 1.0;
    double rotation = 0.0;
};

inline constexpr int PALM_KEYPOINT_COUNT = 7;

// A palm found by the palm model: its box (normalised, axis-aligned), its seven keypoints
// (0 wrist, 2 middle finger base among them) and its score.
struct PalmDetection {
    double xMin = 0;
    double yMin = 0;
    double width = 0;
    double height = 0;
    std::array<std::array<double, 2>, PALM_KEYPOINT_COUNT> keypoints{};
    double score = 0;
};

// An angle brought into [-π, π).
double normalizeRadians(double angle);

// Moves, squares and scales a rectangle in its own rotated frame: shifts are fractions of its
// width and height, squaring makes the long side (in pixels) both sides.
RotatedRect transformRect(const RotatedRect& rect, int imageWidth, int imageHeight, double scale,
                          double shiftX, double shiftY);

// The landmark model's region for a palm: the palm box turned so that the wrist lies below
// the middle finger, enlarged 2.6 times and moved half a box towards the fingers.
RotatedRect handRectFromPalm(const PalmDetection& palm, int imageWidth, int imageHeight);

// The region for the next frame from a hand's landmarks: the box of the palm and finger-base
// points turned like the hand, enlarged 2 times and moved a tenth towards the fingers.
RotatedRect handRectFromLandmarks(const HandLandmarks& hand, int imageWidth, int imageHeight);

// Intersection over union of the axis-aligned boxes of two rectangles (rotation ignored).
double rectOverlap(const RotatedRect& a, const RotatedRect& b);

// Intersection over union of the bounding boxes of two hands' landmarks.
double landmarkOverlap(const HandLandmarks& a, const HandLandmarks& b);

}  // namespace tovu::engine::hand
