#pragma once
// Cuts a model's input out of a camera frame: the pixels under a rotated rectangle, resampled
// bilinearly to the model's square and scaled to 0..1, in RGB order. Outside the frame the
// image is either black (the palm model's letterbox) or its nearest edge pixel (the landmark
// model's crops reaching past the frame).
//
// Thread contract: pure functions; call them from any thread.
#include <span>

#include "engine/hand/detector/hand_geometry.h"

namespace tovu::engine::hand {

enum class CropBorder { Black, Edge };

// `out` holds size × size × 3 floats.
void cropToTensor(const VideoFrame& frame, const RotatedRect& region, int size, CropBorder border,
                  std::span<float> out);

// The square around the whole frame, centred, whose side is the frame's longer side: the palm
// model sees the frame letterboxed in it.
RotatedRect letterboxRegion(int imageWidth, int imageHeight);

// A point of the region's own unit square (0..1 across its width and height) in normalised
// image coordinates.
HandPoint fromRegion(const RotatedRect& region, int imageWidth, int imageHeight, double u,
                     double v);

}  // namespace tovu::engine::hand
