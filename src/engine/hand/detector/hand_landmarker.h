#pragma once
// Our hand detector: the palm model finds palms in the whole frame, the landmark model reads
// 21 points from a rotated crop around each hand, and in video mode a hand found once is
// followed from its previous landmarks without searching again; the palm model runs only while
// fewer hands than asked for are followed. A followed hand is dropped when the landmark model's
// presence score falls below the presence confidence; a new palm counts as a hand already
// followed when its region overlaps that hand's by more than the tracking confidence.
//
// Both models come from files in one folder (scripts/fetch-hand-models.sh installs them) and
// run on our own TFLite runner. After the first frames nothing is allocated per frame inside
// the detector (the returned list is the caller's).
//
// Thread contract: one thread at a time (a HandDetector).
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/hand/detector/graph_runner.h"
#include "engine/hand/detector/hand_geometry.h"
#include "engine/hand/detector/palm_decoding.h"
#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand {

inline constexpr const char* PALM_MODEL_FILE = "palm_detection_full.tflite";
inline constexpr const char* LANDMARK_MODEL_FILE = "hand_landmark_full.tflite";
inline constexpr int LANDMARK_INPUT_SIZE = 224;
// Two hands whose landmark boxes overlap more than this are one hand seen twice.
inline constexpr double DUPLICATE_HAND_OVERLAP = 0.5;

// One hand with what the landmark model says about it.
struct HandObservation {
    HandLandmarks landmarks{};
    double presence = 0;    // the model's confidence that a hand is in the region
    double handedness = 0;  // the model's probability of its "Right" label
    RotatedRect region;     // where the landmark model looked
};

class HandLandmarker final : public HandDetector {
  public:
    // Throws tflite::GraphError when a model cannot be prepared.
    HandLandmarker(tflite::Model palmModel, tflite::Model landmarkModel,
                   const HandDetectorOptions& options);

    std::vector<HandLandmarks> detectForVideo(const VideoFrame& frame, double timestampMs) override;
    // The hands of the last detectForVideo, with their scores.
    const std::vector<HandObservation>& lastHands() const { return hands_; }
    // Forgets the followed hands: the next frame searches the whole image again.
    void reset();

    // The stages on their own (tests, the benchmark): palms in normalised image coordinates,
    // best first, merged, at most numHands; and the landmark model on one region.
    const std::vector<PalmDetection>& detectPalms(const VideoFrame& frame);
    HandObservation readLandmarks(const VideoFrame& frame, const RotatedRect& region);

    tflite::GraphRunner& palmRunner() { return palm_; }
    tflite::GraphRunner& landmarkRunner() { return landmark_; }

  private:
    void addNewPalms(const VideoFrame& frame);
    void keepIfPresent(HandObservation&& hand);

    HandDetectorOptions options_;
    tflite::GraphRunner palm_;
    tflite::GraphRunner landmark_;
    std::vector<Anchor> anchors_;
    std::vector<PalmDetection> candidates_;
    std::vector<PalmDetection> palms_;
    std::vector<RotatedRect> regions_;
    std::vector<HandObservation> hands_;
    std::optional<double> lastTimestamp_;
};

// The detector over the two model files in `modelDir`, or the stage that failed: "model" when a
// file is missing, empty or not a model, "engine" when our runner cannot prepare it.
DetectorOrFailure makeHandLandmarker(const std::filesystem::path& modelDir,
                                     const HandDetectorOptions& options);
HandDetectorFactory handLandmarkerFactory(std::filesystem::path modelDir);

}  // namespace tovu::engine::hand
