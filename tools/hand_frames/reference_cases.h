#pragma once
// The cases the hand models' reference outputs were made for: each is one model's input cut out
// of one drawn test frame, the palm model's from the whole frame letterboxed, the landmark
// model's from a region around a drawn hand (or an empty one). make_hand_inputs writes these
// inputs, a reference TFLite runtime turns them into tests/data/hand/reference.json
// (tools/hand_frames/make_reference.sh), and the tests compare our runner with it.
//
// Thread contract: pure functions; call them from any thread.
#include <string>
#include <vector>

#include "engine/hand/detector/hand_geometry.h"
#include "hand_frames.h"

namespace tovu::tools {

enum class ReferenceModel { Palm, Landmark };

struct ReferenceCase {
    std::string name;
    ReferenceModel model = ReferenceModel::Palm;
    std::size_t frame = 0;  // index into handTestFrames()
    engine::hand::RotatedRect region;
};

std::vector<ReferenceCase> handReferenceCases();

// The model input of a case: side × side × 3 floats in 0..1.
std::vector<float> referenceInput(const ReferenceCase& c);

// A region around a drawn hand that holds all of it, turned like it.
engine::hand::RotatedRect regionAround(const DrawnHand& hand, int width, int height);

}  // namespace tovu::tools
