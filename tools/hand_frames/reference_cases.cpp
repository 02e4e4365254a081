/*
 * Lists the reference cases and renders each case's model input from the drawn test frames.
 * handReferenceCases walks the frames in order, adding one palm case over the whole letterboxed
 * frame and one landmark case per drawn hand, then a final landmark case with no hand. Each case
 * keeps its frame by index, so referenceInput redraws that frame and crops the case's region into
 * a square tensor.
 */
#include "reference_cases.h"

#include <cmath>

#include "engine/hand/detector/hand_landmarker.h"
#include "engine/hand/detector/image_crop.h"
#include "engine/hand/detector/palm_decoding.h"

namespace tovu::tools {

using engine::hand::RotatedRect;

RotatedRect regionAround(const DrawnHand& hand, int width, int height) {
    // The drawn hand reaches about 1.2 palm widths above its palm centre and 0.85 below.
    const double side = 2.6 * hand.palmWidth;
    // The offset moves the region's centre toward the fingers. For example, with palm width 100 at
    // rotation 0 on a 480-high frame, side is 260 px and centerY becomes centerY − 20/480.
    const double shift = -0.2 * hand.palmWidth;
    RotatedRect r;
    r.centerX = hand.centerX - shift * std::sin(hand.rotation) / width;
    r.centerY = hand.centerY + shift * std::cos(hand.rotation) / height;
    r.width = side / width;
    r.height = side / height;
    r.rotation = hand.rotation;
    return r;
}

std::vector<ReferenceCase> handReferenceCases() {
    const auto frames = handTestFrames();
    std::vector<ReferenceCase> cases;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        cases.push_back({"palm/" + f.name, ReferenceModel::Palm, i,
                         engine::hand::letterboxRegion(f.width, f.height)});
        for (std::size_t h = 0; h < f.hands.size(); ++h) {
            cases.push_back({"landmark/" + f.name + "/" + std::to_string(h),
                             ReferenceModel::Landmark, i,
                             regionAround(f.hands[h], f.width, f.height)});
        }
    }
    // The landmark model on a region with no hand in it.
    cases.push_back({"landmark/plain/empty", ReferenceModel::Landmark, 0,
                     regionAround(DrawnHand{0.5, 0.5, 120, 0.3, false}, 640, 480)});
    return cases;
}

std::vector<float> referenceInput(const ReferenceCase& c) {
    // Each call redraws the frame from its description; at() throws if the index is past the last
    // frame.
    const auto frame = renderTestFrame(handTestFrames().at(c.frame));
    const bool palm = c.model == ReferenceModel::Palm;
    const int side = palm ? engine::hand::PALM_INPUT_SIZE : engine::hand::LANDMARK_INPUT_SIZE;
    std::vector<float> input(static_cast<std::size_t>(side) * side * 3);
    // The palm input is padded with black outside the frame, and the landmark input repeats the
    // frame's edge pixels.
    engine::hand::cropToTensor(
        frame, c.region, side,
        palm ? engine::hand::CropBorder::Black : engine::hand::CropBorder::Edge, input);
    return input;
}

}  // namespace tovu::tools
