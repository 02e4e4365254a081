/*
 * Turns a video frame into hand landmarks in two stages that share state from frame to frame. The
 * constructor checks both models' input and output shapes once and reserves the working lists.
 * Each detectForVideo call rejects timestamps that do not increase and incomplete frames, then
 * builds regions_ from the hands kept in the previous frame. The palm stage adds regions only
 * while fewer than numHands are followed, and every region goes through the landmark model before
 * keepIfPresent filters the result into hands_. That list becomes the next frame's input, and
 * reset clears it together with the timestamp.
 */
#include "engine/hand/detector/hand_landmarker.h"

#include <algorithm>
#include <stdexcept>

#include "engine/hand/detector/image_crop.h"

namespace tovu::engine::hand {
namespace {

// The landmark model's outputs in the file's order.
constexpr std::size_t LANDMARK_POINTS_OUTPUT = 0;
constexpr std::size_t LANDMARK_PRESENCE_OUTPUT = 1;
constexpr std::size_t LANDMARK_HANDEDNESS_OUTPUT = 2;

// The product of the dimensions; an empty shape (a scalar) counts as one element.
std::size_t elementCount(const std::vector<int>& shape) {
    std::size_t n = 1;
    for (const int d : shape) n *= static_cast<std::size_t>(d);
    return n;
}

// Checked once at construction, so each later cropToTensor into input(0) fills exactly size × size
// × 3 floats of a batch of one.
void requireInput(const tflite::GraphRunner& runner, int size, const char* model) {
    if (runner.inputCount() != 1 || runner.inputShape(0) != std::vector<int>{1, size, size, 3}) {
        throw tflite::GraphError(std::string(model) + ": the input is not " + std::to_string(size) +
                                 " × " + std::to_string(size) + " RGB");
    }
}

// Which of the palm model's two outputs holds the boxes (18 values per anchor) and which the
// scores (one per anchor).
std::pair<std::size_t, std::size_t> palmOutputs(const tflite::GraphRunner& runner,
                                                std::size_t anchors) {
    if (runner.outputCount() != 2) throw tflite::GraphError("palm model: not two outputs");
    // The order is read from the first output's last dimension and then confirmed by the element
    // counts: N anchors need N × PALM_VALUES_PER_ANCHOR box values and N scores, whichever output
    // holds them.
    const bool boxesFirst = runner.outputShape(0).back() == PALM_VALUES_PER_ANCHOR;
    const std::size_t boxes = boxesFirst ? 0 : 1;
    // The two indices are always 0 and 1, in one order or the other.
    const std::size_t scores = 1 - boxes;
    if (elementCount(runner.outputShape(boxes)) != anchors * PALM_VALUES_PER_ANCHOR ||
        elementCount(runner.outputShape(scores)) != anchors) {
        throw tflite::GraphError("palm model: the outputs do not match its anchors");
    }
    return {boxes, scores};
}

// A palm from the letterboxed square back into the frame.
PalmDetection toImage(const PalmDetection& p, const RotatedRect& square, int w, int h) {
    PalmDetection out = p;
    // The letterboxed square is never turned, so sizes scale by its width and height alone.
    // Example: a 640 × 480 frame gives a square of height 640/480 ≈ 1.33, so a box 0.3 tall in the
    // square becomes 0.4 of the image height.
    const auto corner = fromRegion(square, w, h, p.xMin, p.yMin);
    out.xMin = corner.x;
    out.yMin = corner.y;
    out.width = p.width * square.width;
    out.height = p.height * square.height;
    for (auto& k : out.keypoints) {
        const auto q = fromRegion(square, w, h, k[0], k[1]);
        k = {q.x, q.y};
    }
    return out;
}

}  // namespace

HandLandmarker::HandLandmarker(tflite::Model palmModel, tflite::Model landmarkModel,
                               const HandDetectorOptions& options)
    : options_(options),
      palm_(std::move(palmModel)),
      landmark_(std::move(landmarkModel)),
      anchors_(palmAnchors()) {
    requireInput(palm_, PALM_INPUT_SIZE, "palm model");
    requireInput(landmark_, LANDMARK_INPUT_SIZE, "landmark model");
    // Called here only for its checks; the indices are worked out again on each detectPalms call.
    palmOutputs(palm_, anchors_.size());
    // The landmark model needs at least three outputs: 21 × 3 point values, one presence value and
    // one handedness value.
    if (landmark_.outputCount() < 3 ||
        elementCount(landmark_.outputShape(LANDMARK_POINTS_OUTPUT)) != HAND_LANDMARK_COUNT * 3 ||
        elementCount(landmark_.outputShape(LANDMARK_PRESENCE_OUTPUT)) != 1 ||
        elementCount(landmark_.outputShape(LANDMARK_HANDEDNESS_OUTPUT)) != 1) {
        throw tflite::GraphError("landmark model: not 21 points, a presence and a handedness");
    }
    // A negative numHands counts as zero. Capacity for twice numHands leaves room for followed
    // hands plus new palms without regrowing the lists each frame.
    const auto hands = static_cast<std::size_t>(std::max(options_.numHands, 0));
    regions_.reserve(hands * 2);
    hands_.reserve(hands * 2);
    palms_.reserve(hands);
    candidates_.reserve(anchors_.size());
}

void HandLandmarker::reset() {
    regions_.clear();
    hands_.clear();
    // With no followed hands the next frame searches for palms again, and clearing the timestamp
    // lets the timestamps start over.
    lastTimestamp_.reset();
}

const std::vector<PalmDetection>& HandLandmarker::detectPalms(const VideoFrame& frame) {
    const auto square = letterboxRegion(frame.width, frame.height);
    // A black border fills the part of the square outside the frame.
    cropToTensor(frame, square, PALM_INPUT_SIZE, CropBorder::Black, palm_.input(0));
    palm_.run();
    const auto [boxes, scores] = palmOutputs(palm_, anchors_.size());
    decodePalms(palm_.output(boxes), palm_.output(scores), anchors_,
                options_.minHandDetectionConfidence, candidates_);
    mergePalms(candidates_, options_.numHands, palms_);
    // Converted in place; the returned reference stays valid only until the next detectPalms call.
    for (auto& p : palms_) p = toImage(p, square, frame.width, frame.height);
    return palms_;
}

HandObservation HandLandmarker::readLandmarks(const VideoFrame& frame, const RotatedRect& region) {
    cropToTensor(frame, region, LANDMARK_INPUT_SIZE, CropBorder::Edge, landmark_.input(0));
    landmark_.run();
    HandObservation hand;
    hand.region = region;
    hand.presence = landmark_.output(LANDMARK_PRESENCE_OUTPUT)[0];
    hand.handedness = landmark_.output(LANDMARK_HANDEDNESS_OUTPUT)[0];
    const auto points = landmark_.output(LANDMARK_POINTS_OUTPUT);
    const double size = LANDMARK_INPUT_SIZE;
    for (std::size_t i = 0; i < hand.landmarks.size(); ++i) {
        // The model gives points in input pixels. Dividing by 224 brings them into the region's
        // unit square, so (112, 112) becomes (0.5, 0.5), the region's centre.
        auto p = fromRegion(region, frame.width, frame.height, points[3 * i] / size,
                            points[3 * i + 1] / size);
        // Depth is scaled by the region's normalised width, which keeps it in the same units as x.
        p.z = points[3 * i + 2] / size * region.width;
        hand.landmarks[i] = p;
    }
    return hand;
}

void HandLandmarker::addNewPalms(const VideoFrame& frame) {
    const auto wanted = static_cast<std::size_t>(options_.numHands);
    for (const auto& palm : detectPalms(frame)) {
        // Stops once numHands regions exist. New regions join regions_ immediately, so two palms
        // on one hand give one region.
        if (regions_.size() >= wanted) break;
        const auto region = handRectFromPalm(palm, frame.width, frame.height);
        const bool followed = std::any_of(regions_.begin(), regions_.end(), [&](const auto& r) {
            return rectOverlap(r, region) > options_.minTrackingConfidence;
        });
        if (!followed) regions_.push_back(region);
    }
}

void HandLandmarker::keepIfPresent(HandObservation&& hand) {
    // A hand below the presence confidence is dropped. A hand whose landmark box overlaps a kept
    // hand by more than 0.5 IoU replaces that hand in its slot only if its presence is higher, for
    // example 0.9 against 0.7; otherwise it is discarded.
    if (hand.presence < options_.minHandPresenceConfidence) return;
    for (auto& kept : hands_) {
        if (landmarkOverlap(kept.landmarks, hand.landmarks) > DUPLICATE_HAND_OVERLAP) {
            if (hand.presence > kept.presence) kept = hand;
            return;
        }
    }
    hands_.push_back(hand);
}

std::vector<HandLandmarks> HandLandmarker::detectForVideo(const VideoFrame& frame,
                                                          double timestampMs) {
    // An equal timestamp is refused as well. The stored timestamp changes only after both checks
    // pass, so a rejected frame does not advance it.
    if (lastTimestamp_ && timestampMs <= *lastTimestamp_) {
        throw std::runtime_error("hand detector: timestamps must increase");
    }
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() != static_cast<std::size_t>(frame.width) * frame.height * 3) {
        throw std::runtime_error("hand detector: the frame is not a complete RGB image");
    }
    lastTimestamp_ = timestampMs;
    // The regions followed from the last frame's landmarks; palms only when hands are missing.
    regions_.clear();
    for (const auto& hand : hands_) {
        regions_.push_back(handRectFromLandmarks(hand.landmarks, frame.width, frame.height));
    }
    // With numHands 2 and one hand followed, the palm model runs; with two followed, it is
    // skipped.
    if (static_cast<int>(regions_.size()) < options_.numHands) addNewPalms(frame);

    // Cleared only now, because the regions above were built from it.
    hands_.clear();
    for (const auto& region : regions_) keepIfPresent(readLandmarks(frame, region));

    std::vector<HandLandmarks> result;
    result.reserve(hands_.size());
    // Only the landmarks are copied out; presence, handedness and regions stay available through
    // lastHands().
    for (const auto& hand : hands_) result.push_back(hand.landmarks);
    return result;
}

DetectorOrFailure makeHandLandmarker(const std::filesystem::path& modelDir,
                                     const HandDetectorOptions& options) {
    tflite::Model palm;
    tflite::Model landmark;
    // The palm file is read first; if it fails, the landmark file is not tried.
    try {
        palm = tflite::readModelFile(modelDir / PALM_MODEL_FILE);
        landmark = tflite::readModelFile(modelDir / LANDMARK_MODEL_FILE);
    } catch (const tflite::ModelFileError& e) {
        return DetectorFailure{"model", {"ModelLoadError", e.what()}};
    }
    // Any construction error, including a GraphError from a shape check, is reported as the
    // "engine" stage.
    try {
        return std::make_unique<HandLandmarker>(std::move(palm), std::move(landmark), options);
    } catch (const std::exception& e) {
        return DetectorFailure{"engine", {"EngineError", e.what()}};
    }
}

HandDetectorFactory handLandmarkerFactory(std::filesystem::path modelDir) {
    // The folder is captured by value, and each call builds a new detector with the options it is
    // given.
    return [dir = std::move(modelDir)](const HandDetectorOptions& options) {
        return makeHandLandmarker(dir, options);
    };
}

}  // namespace tovu::engine::hand
