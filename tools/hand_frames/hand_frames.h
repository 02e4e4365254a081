#pragma once
// Camera frames made without a camera: an open hand drawn as a shaded skin-toned silhouette
// (palm, four fingers of three joints, a thumb) on a plain or graded background, and frames
// with no hand at all. Everything is computed from the frame's description, so the frames are
// the same on every machine; the hand sensor's reference outputs were made from these frames
// and the tests draw them again.
//
// Thread contract: pure functions; call them from any thread.
#include <array>
#include <string>
#include <vector>

#include "engine/hand/hand_sensor.h"

namespace tovu::tools {

// One drawn hand: where its palm centre lies (normalised image coordinates), its palm's width
// in pixels, and its turn (radians, clockwise; 0 is fingers up).
struct DrawnHand {
    double centerX = 0.5;
    double centerY = 0.5;
    double palmWidth = 100;
    double rotation = 0;
    bool mirrored = false;  // the other hand: the thumb on the right
};

enum class Backdrop { Plain, Graded };

struct TestFrameSpec {
    std::string name;
    int width = 640;
    int height = 480;
    Backdrop backdrop = Backdrop::Plain;
    std::vector<DrawnHand> hands;
};

// The fixed set of test frames, hands and no hands.
std::vector<TestFrameSpec> handTestFrames();

engine::hand::VideoFrame renderTestFrame(const TestFrameSpec& spec);

// Where a drawn hand's wrist and its five fingertips are, in normalised image coordinates
// (wrist, thumb, index, middle, ring, pinky): the standard landmarks 0, 4, 8, 12, 16, 20.
std::array<engine::hand::HandPoint, 6> drawnHandPoints(const DrawnHand& hand, int width,
                                                       int height);

}  // namespace tovu::tools
