/*
 * Builds the anchor centres the palm model predicts against, decodes each anchor's raw box and
 * keypoint values into palms in the unit input square, and merges overlapping palms by weighted
 * non-maximum suppression. palmAnchors must list anchors in the model's output order, because
 * decodePalms pairs anchor i with score i and box row i. mergePalms then sorts and groups the
 * decoded palms, using overlap as its intersection-over-union test.
 */
#include "engine/hand/detector/palm_decoding.h"

#include <algorithm>
#include <cmath>

namespace tovu::engine::hand {
namespace {

// Raw scores are clipped to ±100 before the logistic, so the argument to exp stays within ±100.
constexpr double SCORE_CLIP = 100.0;

struct AnchorLayer {
    int gridSize;
    int anchorsPerCell;
};
// 24·24·2 + 12·12·6 = 1152 + 864 = 2016 anchors, in this order.
constexpr std::array<AnchorLayer, 2> PALM_ANCHOR_LAYERS{{{24, 2}, {12, 6}}};

// Intersection over union of two corner-plus-size boxes: two 1×1 boxes offset by 0.5 in x share
// 0.5 of a union of 1.5, giving 1/3. Disjoint or merely touching boxes give 0, and a zero union
// gives 0 rather than a division by zero.
double overlap(const PalmDetection& a, const PalmDetection& b) {
    const double x0 = std::max(a.xMin, b.xMin);
    const double y0 = std::max(a.yMin, b.yMin);
    const double x1 = std::min(a.xMin + a.width, b.xMin + b.width);
    const double y1 = std::min(a.yMin + a.height, b.yMin + b.height);
    if (x1 <= x0 || y1 <= y0) return 0.0;
    const double shared = (x1 - x0) * (y1 - y0);
    const double all = a.width * a.height + b.width * b.height - shared;
    return all > 0 ? shared / all : 0.0;
}

}  // namespace

std::vector<Anchor> palmAnchors() {
    std::vector<Anchor> anchors;
    for (const auto& layer : PALM_ANCHOR_LAYERS) {
        for (int y = 0; y < layer.gridSize; ++y) {
            for (int x = 0; x < layer.gridSize; ++x) {
                // Cell centres in 0..1: on the 24 grid, cell x=0 gives 0.5/24 ≈ 0.021. The same
                // centre is pushed anchorsPerCell times, one for each output the model has at that
                // cell.
                const Anchor a{(static_cast<float>(x) + 0.5f) / static_cast<float>(layer.gridSize),
                               (static_cast<float>(y) + 0.5f) / static_cast<float>(layer.gridSize)};
                for (int k = 0; k < layer.anchorsPerCell; ++k) anchors.push_back(a);
            }
        }
    }
    return anchors;
}

void decodePalms(std::span<const float> boxes, std::span<const float> scores,
                 std::span<const Anchor> anchors, double minScore,
                 std::vector<PalmDetection>& out) {
    out.clear();
    const double size = PALM_INPUT_SIZE;
    // Walks only as far as both anchors and scores reach; row i of boxes starts at i *
    // PALM_VALUES_PER_ANCHOR.
    for (std::size_t i = 0; i < anchors.size() && i < scores.size(); ++i) {
        const double raw = std::clamp(static_cast<double>(scores[i]), -SCORE_CLIP, SCORE_CLIP);
        const double score = 1.0 / (1.0 + std::exp(-raw));
        if (score < minScore) continue;
        const float* v = boxes.data() + i * PALM_VALUES_PER_ANCHOR;
        // Offsets are in input pixels. Dividing by 192 and adding the anchor centre gives unit
        // coordinates: v[0] = 19.2 on centre 0.5 gives 0.6.
        const double cx = v[0] / size + anchors[i].centerX;
        const double cy = v[1] / size + anchors[i].centerY;
        const double w = v[2] / size;
        const double h = v[3] / size;
        PalmDetection palm;
        // Converts centre and size to a top-left corner: the corner is the centre minus half the
        // size.
        palm.xMin = cx - w / 2;
        palm.yMin = cy - h / 2;
        palm.width = w;
        palm.height = h;
        // Keypoint k's x and y follow the four box values, at 4+2k and 5+2k, and are decoded
        // relative to the anchor like the centre.
        for (int k = 0; k < PALM_KEYPOINT_COUNT; ++k) {
            palm.keypoints[static_cast<std::size_t>(k)] = {
                v[4 + 2 * k] / size + anchors[i].centerX, v[5 + 2 * k] / size + anchors[i].centerY};
        }
        palm.score = score;
        out.push_back(palm);
    }
}

void mergePalms(std::vector<PalmDetection>& palms, int maxPalms, std::vector<PalmDetection>& out) {
    out.clear();
    const auto byScore = [](const PalmDetection& a, const PalmDetection& b) {
        return a.score > b.score;
    };
    // Descending score order, so each pass takes the highest-scoring palm still left as best.
    std::sort(palms.begin(), palms.end(), byScore);
    auto remaining = palms.begin();
    const auto end = palms.end();
    // Each pass consumes at least one palm, so the loop ends; it also stops once maxPalms merged
    // palms have been written.
    while (remaining != end && static_cast<int>(out.size()) < maxPalms) {
        // Copied because the partition below may move the element it was read from.
        const PalmDetection best = *remaining;
        // The palms this one absorbs move to the front of the remaining range; the rest are put
        // back in score order (sorting in place, so nothing is allocated).
        const auto absorbedEnd = std::partition(remaining, end, [&](const PalmDetection& p) {
            return overlap(best, p) > PALM_MERGE_OVERLAP;
        });
        // std::partition does not keep order, so the unabsorbed tail is re-sorted to bring the
        // next best to its front.
        std::sort(absorbedEnd, end, byScore);
        PalmDetection merged{};
        double total = 0;
        for (auto it = remaining; it != absorbedEnd; ++it) {
            const double w = it->score;
            total += w;
            // Score-weighted sums: scores 0.9 and 0.6 with xMin 0.2 and 0.3 give (0.18 + 0.18) /
            // 1.5 = 0.24.
            merged.xMin += w * it->xMin;
            merged.yMin += w * it->yMin;
            // width and height first accumulate the weighted right and bottom edges; after
            // division, subtracting the mean corner turns them back into sizes.
            merged.width += w * (it->xMin + it->width);
            merged.height += w * (it->yMin + it->height);
            for (std::size_t k = 0; k < merged.keypoints.size(); ++k) {
                merged.keypoints[k][0] += w * it->keypoints[k][0];
                merged.keypoints[k][1] += w * it->keypoints[k][1];
            }
        }
        // Best overlaps itself with IoU 1, so it is normally in its own group. A best with no area
        // overlaps nothing, absorbs nothing and is kept unchanged, as is a group whose scores sum
        // to zero.
        if (total > 0 && absorbedEnd != remaining) {
            merged.xMin /= total;
            merged.yMin /= total;
            merged.width = merged.width / total - merged.xMin;
            merged.height = merged.height / total - merged.yMin;
            for (auto& k : merged.keypoints) {
                k[0] /= total;
                k[1] /= total;
            }
            // The merged palm keeps the best member's score, not a mean.
            merged.score = best.score;
        } else {
            merged = best;
        }
        out.push_back(merged);
        // Skips past the absorbed group; when nothing was absorbed, steps over best alone so every
        // pass advances.
        remaining = absorbedEnd == remaining ? remaining + 1 : absorbedEnd;
    }
}

}  // namespace tovu::engine::hand
