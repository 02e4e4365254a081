// Our TFLite reader and runner on the hand models: what the files hold, how broken files and
// unsupported graphs are refused, and the outputs against those of TFLite's own runtime on the
// same inputs (tests/data/hand/reference.json, made by tools/hand_frames/make_reference.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/hand/detector/graph_runner.h"
#include "engine/hand/detector/hand_landmarker.h"
#include "reference_cases.h"

namespace tovu::engine::hand::tflite {
namespace {

// Directory of the hand models, taken from the TOVU_HAND_MODELS_DIR compile definition; every
// model this file reads is resolved against it.
const std::filesystem::path MODELS = TOVU_HAND_MODELS_DIR;
const std::filesystem::path REFERENCE =
    std::filesystem::path(TOVU_TEST_DATA_DIR) / "hand" / "reference.json";

// A missing file is recorded as a non-fatal failure with a hint, and readModelFile is still
// called, so the reader's own ModelFileError for a missing path (as RefusesFilesThatAreNotModels
// expects) ends the test.
Model readModel(const char* file) {
    const auto path = MODELS / file;
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << path << " is missing: scripts/install-deps.sh installs the hand models";
    }
    return readModelFile(path);
}

// Collects the distinct operator codes only, so the comparison below checks which kinds of
// operator the graph uses, not how often each one appears.
std::set<int> operatorCodes(const Model& m) {
    std::set<int> codes;
    for (const auto& op : m.operators) codes.insert(op.code);
    return codes;
}

TEST(HandRunner, ReadsTheModelsWithTheirWeightsWidenedOnce) {
    const auto palm = readModel(PALM_MODEL_FILE);
    const auto landmark = readModel(LANDMARK_MODEL_FILE);
    // Every float16 weight's dequantisation is folded at load: none is left to run.
    EXPECT_EQ(palm.operators.size(), 139u);
    EXPECT_EQ(landmark.operators.size(), 63u);
    // Together with the operator counts above, these sets pin each graph exactly as it stands
    // after loading.
    EXPECT_EQ(operatorCodes(palm), (std::set<int>{0, 2, 3, 4, 17, 22, 23, 34, 54}));
    EXPECT_EQ(operatorCodes(landmark), (std::set<int>{0, 3, 4, 9, 14, 40}));
    // palm.inputs holds tensor indices as int; the cast gives at() its size_t, and at() throws
    // instead of reading past the tensor list.
    const auto& input = palm.tensors.at(static_cast<std::size_t>(palm.inputs.at(0)));
    EXPECT_EQ(input.shape, (std::vector<int>{1, 192, 192, 3}));
    EXPECT_EQ(input.name, "input_1");
    // The first convolution's filter: 32 × 5 × 5 × 3 widened floats, no longer float16.
    const auto& filter = palm.tensors.at(static_cast<std::size_t>(palm.operators[0].inputs[1]));
    EXPECT_EQ(filter.shape, (std::vector<int>{32, 5, 5, 3}));
    EXPECT_EQ(filter.type, ElementType::Float32);
    EXPECT_EQ(filter.values.size(), 32u * 5 * 5 * 3);
    // At least one nonzero, finite value shows the widened buffer was really filled, not left
    // zeroed or full of NaN.
    EXPECT_TRUE(std::any_of(filter.values.begin(), filter.values.end(),
                            [](float v) { return v != 0.0f && std::isfinite(v); }));
}

TEST(HandRunner, RefusesFilesThatAreNotModels) {
    const auto folder = std::filesystem::temp_directory_path() / "tovu-hand-runner-test";
    std::filesystem::create_directories(folder);
    // Writes the bytes to the named file and returns its path; the temporary ofstream is flushed
    // and closed at the end of its statement, before the path is returned.
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    std::ifstream in(MODELS / LANDMARK_MODEL_FILE, std::ios::binary);
    std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The truncated case below cuts a real model to 4096 bytes, so the real file must be much
    // longer for that cut to lose most of it.
    ASSERT_GT(model.size(), 100000u);
    // Four inputs that must each throw ModelFileError: a path that does not exist, a zero-length
    // file, text and the start of a real model.
    const std::filesystem::path cases[] = {
        folder / "missing.tflite",
        write("empty.tflite", ""),
        write("text.tflite", "<html>not a model</html>"),
        write("truncated.tflite", model.substr(0, 4096)),
    };
    for (const auto& file : cases) {
        EXPECT_THROW(readModelFile(file), ModelFileError) << file.filename();
    }
    std::filesystem::remove_all(folder);
}

TEST(HandRunner, RefusesGraphsItCannotRun) {
    auto unsupported = readModel(LANDMARK_MODEL_FILE);
    // Replacing one operator's code with one outside the runner's set makes the whole graph
    // unrunnable, so construction must throw rather than fail later in run().
    unsupported.operators.at(5).code = 99;
    EXPECT_THROW(GraphRunner{std::move(unsupported)}, GraphError);
    auto batch = readModel(LANDMARK_MODEL_FILE);
    for (auto& t : batch.tensors) {
        // A leading dimension of 2 on every non-constant tensor makes a batch of two; constant
        // weights keep their shapes.
        if (!t.constant && !t.shape.empty()) t.shape[0] = 2;
    }
    EXPECT_THROW(GraphRunner{std::move(batch)}, GraphError);
}

// The largest difference from the reference, measured against tolerance atol + rtol × |ref|.
struct Agreement {
    double worst = 0;   // the largest |ours − ref|
    double excess = 0;  // the largest |ours − ref| − (atol + rtol × |ref|); ≤ 0 passes
    // Worked case: ours 1.0, ref 0.99, atol 0.005, rtol 5e-4 gives d = 0.01 against a tolerance of
    // 0.005495, so excess becomes 0.004505 and the check fails. Because excess starts at 0 it
    // never drops below 0, and it stays 0 only while every value is within its tolerance.
    void add(double ours, double ref, double atol, double rtol) {
        const double d = std::abs(ours - ref);
        worst = std::max(worst, d);
        excess = std::max(excess, d - (atol + rtol * std::abs(ref)));
    }
};

class HandRunnerReference : public ::testing::Test {
  protected:
    // Parses the reference once for the whole suite; each test then reads the shared static
    // reference_.
    static void SetUpTestSuite() {
        std::ifstream in(REFERENCE);
        ASSERT_TRUE(in) << REFERENCE;
        reference_ = nlohmann::json::parse(in);
    }
    // Linear search of the cases by name. It returns a reference into reference_ and throws when
    // no case has that name.
    static const nlohmann::json& referenceCase(const std::string& name) {
        for (const auto& c : reference_["cases"]) {
            if (c["name"] == name) return c;
        }
        throw std::runtime_error("no reference case " + name);
    }
    static nlohmann::json reference_;
};
nlohmann::json HandRunnerReference::reference_;

TEST_F(HandRunnerReference, WasMadeFromTheseModelFiles) {
    // The models' SHA-256 are pinned by scripts/fetch-hand-models.sh; the reference names the
    // same files.
    EXPECT_EQ(reference_["models"][PALM_MODEL_FILE],
              "2f25e740121983f68ffc05f99991d524dc0ea812134f6316a26125816941ee85");
    EXPECT_EQ(reference_["models"][LANDMARK_MODEL_FILE],
              "8c026882c9ec059ce0f8e75266bee5a9a23c341a40e0000df755374d3d1b9b68");
    // The reference must hold one case for each case the test tools generate, so none is skipped
    // or left over.
    EXPECT_EQ(reference_["cases"].size(), tools::handReferenceCases().size());
}

TEST_F(HandRunnerReference, MatchesTheReferenceRuntimeOnEveryCase) {
    GraphRunner palm(readModel(PALM_MODEL_FILE));
    GraphRunner landmark(readModel(LANDMARK_MODEL_FILE));
    Agreement scores, boxes, points, probabilities;
    for (const auto& c : tools::handReferenceCases()) {
        SCOPED_TRACE(c.name);
        const auto& ref = referenceCase(c.name);
        const auto input = tools::referenceInput(c);
        // The inputs are the ones the reference was made from (sums agree to float rounding).
        EXPECT_NEAR(std::accumulate(input.begin(), input.end(), 0.0), ref["inputSum"].get<double>(),
                    0.05);
        const bool isPalm = c.model == tools::ReferenceModel::Palm;
        auto& runner = isPalm ? palm : landmark;
        // Writes the case's input into the chosen runner's first input buffer, which run() then
        // reads.
        std::copy(input.begin(), input.end(), runner.input(0).begin());
        runner.run();
        if (isPalm) {
            const auto ourBoxes = runner.output(0);
            const auto ourScores = runner.output(1);
            const auto& refScores = ref["scores"];
            ASSERT_EQ(ourScores.size(), refScores.size());
            for (std::size_t i = 0; i < ourScores.size(); ++i) {
                scores.add(ourScores[i], refScores[i].get<double>(), 0.005, 5e-4);
            }
            // Only the anchors listed in the reference are compared. Anchor a reads
            // PALM_VALUES_PER_ANCHOR values starting at a × PALM_VALUES_PER_ANCHOR in the flat box
            // output.
            for (const auto& box : ref["boxes"]) {
                const auto anchor = box["anchor"].get<std::size_t>();
                for (std::size_t k = 0; k < PALM_VALUES_PER_ANCHOR; ++k) {
                    boxes.add(ourBoxes[anchor * PALM_VALUES_PER_ANCHOR + k],
                              box["values"][k].get<double>(), 0.005, 5e-4);
                }
            }
        } else {
            const auto ourPoints = runner.output(0);
            for (std::size_t i = 0; i < ourPoints.size(); ++i) {
                points.add(ourPoints[i], ref["landmarks"][i].get<double>(), 0.005, 5e-4);
            }
            // With rtol 0 the tolerance is a flat 1e-4 for each of the two single-value outputs.
            probabilities.add(runner.output(1)[0], ref["presence"].get<double>(), 1e-4, 0);
            probabilities.add(runner.output(2)[0], ref["handedness"].get<double>(), 1e-4, 0);
        }
    }
    // The worst differences are printed even when the test passes, so the headroom below each
    // tolerance can be seen.
    std::cout << "largest differences from the reference: palm scores (logits) " << scores.worst
              << ", palm boxes and keypoints (px of 192) " << boxes.worst
              << ", landmarks (px of 224) " << points.worst << ", presence and handedness "
              << probabilities.worst << "\n";
    // Each category fails if any one of its values went past its own tolerance.
    EXPECT_LE(scores.excess, 0.0) << scores.worst;
    EXPECT_LE(boxes.excess, 0.0) << boxes.worst;
    EXPECT_LE(points.excess, 0.0) << points.worst;
    EXPECT_LE(probabilities.excess, 0.0) << probabilities.worst;
}

}  // namespace
}  // namespace tovu::engine::hand::tflite
