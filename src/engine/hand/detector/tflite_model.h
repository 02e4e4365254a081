#pragma once
// A TFLite model file read into plain structures: the tensors (shapes, element types and the
// constant data), the operators in execution order with their options, and the graph's inputs
// and outputs. Only what the hand models need is understood: float32 activations, float16
// weights (dequantised to float32 here, once, so the runner never sees them) and int32
// constants (shapes, paddings, axes).
//
// Thread contract: the result is a plain value; read it from any thread.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovu::engine::hand::tflite {

// The file could not be read as a TFLite model (missing, empty, truncated, not TFLite).
class ModelFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The builtin operator codes of the format that the runner implements (the numbers are the
// format's own).
enum class OpCode : int {
    Add = 0,
    Concatenation = 2,
    Conv2D = 3,
    DepthwiseConv2D = 4,
    Dequantize = 6,
    FullyConnected = 9,
    Logistic = 14,
    MaxPool2D = 17,
    Reshape = 22,
    ResizeBilinear = 23,
    Pad = 34,
    Mean = 40,
    Prelu = 54,
};

enum class Activation : int { None = 0, Relu = 1, ReluN1To1 = 2, Relu6 = 3, Tanh = 4 };

enum class ElementType : int { Float32 = 0, Float16 = 1, Int32 = 2, Other = -1 };

struct Tensor {
    std::vector<int> shape;
    ElementType type = ElementType::Float32;
    std::string name;
    bool constant = false;
    std::vector<float> values;          // constant float data (float16 already widened)
    std::vector<std::int32_t> indices;  // constant int32 data
};

struct Operator {
    int code = -1;  // the builtin code as in the file; OpCode for the supported ones
    std::string customName;
    std::vector<int> inputs;  // tensor indices; -1 for an omitted optional input
    std::vector<int> outputs;
    bool samePadding = false;
    int strideW = 1;
    int strideH = 1;
    int dilationW = 1;
    int dilationH = 1;
    int filterW = 0;
    int filterH = 0;
    int depthMultiplier = 1;
    Activation activation = Activation::None;
    int axis = 0;
    bool keepDims = false;
    bool alignCorners = false;
    bool halfPixelCenters = false;
};

struct Model {
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;  // execution order, constant dequantisations folded away
    std::vector<int> inputs;
    std::vector<int> outputs;
};

// Reads a model from its bytes; throws ModelFileError when they are not a TFLite model.
Model parseModel(std::span<const std::uint8_t> bytes);
// Reads a model file; throws ModelFileError when it is missing, empty or not a TFLite model.
Model readModelFile(const std::filesystem::path& file);

// IEEE 754 half precision to single precision, exactly.
float halfToFloat(std::uint16_t half);

}  // namespace tovu::engine::hand::tflite
