#pragma once
// Turning the palm model's raw outputs into palms: the anchor grid the model predicts against,
// the decoding of each anchor's box and keypoints, and the weighted non-maximum suppression
// that merges the many anchors firing on one palm into one detection.
//
// Thread contract: pure functions; call them from any thread.
#include <span>
#include <vector>

#include "engine/hand/detector/hand_geometry.h"

namespace tovu::engine::hand {

// The palm model's input side (pixels) and its outputs per anchor: 4 box values and 7 × 2
// keypoint values.
inline constexpr int PALM_INPUT_SIZE = 192;
inline constexpr int PALM_VALUES_PER_ANCHOR = 18;
// Anchors whose boxes overlap more than this are one palm.
inline constexpr double PALM_MERGE_OVERLAP = 0.3;

struct Anchor {
    float centerX = 0;
    float centerY = 0;
};

// The model's 2016 anchors in its output order: 2 per cell of the 24 × 24 grid (stride 8),
// then 6 per cell of the 12 × 12 grid (three layers of stride 16 merged).
std::vector<Anchor> palmAnchors();

// Every anchor whose score (a logistic of the raw score clipped to ±100) reaches `minScore`,
// decoded into the model's input frame (0..1 of its 192 × 192 square). `out` is cleared first.
void decodePalms(std::span<const float> boxes, std::span<const float> scores,
                 std::span<const Anchor> anchors, double minScore, std::vector<PalmDetection>& out);

// Weighted non-maximum suppression: from the best-scoring palm down, each palm absorbs the
// remaining ones that overlap it by more than PALM_MERGE_OVERLAP, its box and keypoints
// becoming their score-weighted mean and its score its own. At most `maxPalms` are kept.
// `palms` is consumed (reordered); the merged palms go to `out` (cleared first).
void mergePalms(std::vector<PalmDetection>& palms, int maxPalms, std::vector<PalmDetection>& out);

}  // namespace tovu::engine::hand
