/*
 * Parses a TFLite flatbuffer into the Model structures. parseModel checks the length and the file
 * identifier. readModel then walks the first subgraph and reads every tensor with its constant
 * data widened to float, the graph's inputs and outputs, and each operator's code, tensor indices
 * and options. Tensor indices are range-checked as they are read. A dequantisation of a constant
 * float16 tensor is folded into its output tensor instead of being kept as an operator. Flatbuffer
 * format errors are rethrown as ModelFileError, which readModelFile also throws for unreadable or
 * empty files.
 */
#include "engine/hand/detector/tflite_model.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/hand/detector/flatbuffer_view.h"

namespace tovu::engine::hand::tflite {
namespace {

using flatbuffer::Bytes;
using flatbuffer::Table;
using flatbuffer::VectorRef;

// Field numbers of the format's tables (their order in the schema).
namespace field {
constexpr int MODEL_OPERATOR_CODES = 1, MODEL_SUBGRAPHS = 2, MODEL_BUFFERS = 4;
// An operator code table carries its builtin number in two fields, an int8 and an int32; readModel
// takes the larger of the two.
constexpr int CODE_DEPRECATED_BUILTIN = 0, CODE_CUSTOM = 1, CODE_BUILTIN = 3;
constexpr int GRAPH_TENSORS = 0, GRAPH_INPUTS = 1, GRAPH_OUTPUTS = 2, GRAPH_OPERATORS = 3;
constexpr int TENSOR_SHAPE = 0, TENSOR_TYPE = 1, TENSOR_BUFFER = 2, TENSOR_NAME = 3;
constexpr int BUFFER_DATA = 0;
constexpr int OP_CODE_INDEX = 0, OP_INPUTS = 1, OP_OUTPUTS = 2, OP_OPTIONS = 4;
}  // namespace field

// Copies each int32 element into a std::vector<int>, keeping the order.
std::vector<int> intVector(const VectorRef& v) {
    std::vector<int> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v.scalar<std::int32_t>(i);
    return out;
}

// Maps the file's tensor type numbers to the three element types handled here. Every other code
// becomes Other, whose data readConstant skips.
ElementType elementType(std::int8_t code) {
    switch (code) {
        case 0:
            return ElementType::Float32;
        case 1:
            return ElementType::Float16;
        case 2:
            return ElementType::Int32;
        default:
            return ElementType::Other;
    }
}

// Marks the tensor constant even for Other, which keeps no data. A byte count that is not a
// multiple of the element size drops the trailing bytes: a 10-byte float32 buffer yields 2 values.
void readConstant(Tensor& tensor, std::span<const std::uint8_t> data) {
    tensor.constant = true;
    switch (tensor.type) {
        case ElementType::Float32:
            tensor.values.resize(data.size() / 4);
            std::memcpy(tensor.values.data(), data.data(), tensor.values.size() * 4);
            break;
        case ElementType::Float16:
            tensor.values.resize(data.size() / 2);
            for (std::size_t i = 0; i < tensor.values.size(); ++i) {
                std::uint16_t half;
                // Copied byte by byte, so a buffer position that is not 2-byte aligned is read
                // without a misaligned access.
                std::memcpy(&half, data.data() + 2 * i, 2);
                tensor.values[i] = halfToFloat(half);
            }
            break;
        case ElementType::Int32:
            tensor.indices.resize(data.size() / 4);
            std::memcpy(tensor.indices.data(), data.data(), tensor.indices.size() * 4);
            break;
        case ElementType::Other:
            break;
    }
}

// Buffer index 0, an index past the buffer list and an empty data vector all leave the tensor
// non-constant, with no values.
Tensor readTensor(const Table& t, const VectorRef& buffers) {
    Tensor tensor;
    tensor.shape = intVector(t.vector(field::TENSOR_SHAPE));
    tensor.type = elementType(t.scalar<std::int8_t>(field::TENSOR_TYPE, 0));
    tensor.name = std::string(t.string(field::TENSOR_NAME));
    const auto buffer = t.scalar<std::uint32_t>(field::TENSOR_BUFFER, 0);
    if (buffer != 0 && buffer < buffers.size()) {
        const auto data = buffers.table(buffer).vector(field::BUFFER_DATA);
        if (data.size() > 0) readConstant(tensor, data.raw(1));
    }
    return tensor;
}

// The options table of each supported operator, read into the flat Operator record.
void readOptions(Operator& op, const Table& o) {
    // Options are read by field position in each operator's options table, falling back to the
    // given defaults when a field is absent. A padding field of 0 sets samePadding, and strides
    // and dilations default to 1.
    switch (static_cast<OpCode>(op.code)) {
        case OpCode::Conv2D:
            op.samePadding = o.scalar<std::int8_t>(0, 0) == 0;
            op.strideW = o.scalar<std::int32_t>(1, 1);
            op.strideH = o.scalar<std::int32_t>(2, 1);
            op.activation = static_cast<Activation>(o.scalar<std::int8_t>(3, 0));
            op.dilationW = o.scalar<std::int32_t>(4, 1);
            op.dilationH = o.scalar<std::int32_t>(5, 1);
            break;
        case OpCode::DepthwiseConv2D:
            op.samePadding = o.scalar<std::int8_t>(0, 0) == 0;
            op.strideW = o.scalar<std::int32_t>(1, 1);
            op.strideH = o.scalar<std::int32_t>(2, 1);
            op.depthMultiplier = o.scalar<std::int32_t>(3, 1);
            op.activation = static_cast<Activation>(o.scalar<std::int8_t>(4, 0));
            op.dilationW = o.scalar<std::int32_t>(5, 1);
            op.dilationH = o.scalar<std::int32_t>(6, 1);
            break;
        case OpCode::MaxPool2D:
            op.samePadding = o.scalar<std::int8_t>(0, 0) == 0;
            op.strideW = o.scalar<std::int32_t>(1, 1);
            op.strideH = o.scalar<std::int32_t>(2, 1);
            op.filterW = o.scalar<std::int32_t>(3, 1);
            op.filterH = o.scalar<std::int32_t>(4, 1);
            op.activation = static_cast<Activation>(o.scalar<std::int8_t>(5, 0));
            break;
        case OpCode::Add:
        case OpCode::FullyConnected:
            op.activation = static_cast<Activation>(o.scalar<std::int8_t>(0, 0));
            break;
        case OpCode::Concatenation:
            op.axis = o.scalar<std::int32_t>(0, 0);
            op.activation = static_cast<Activation>(o.scalar<std::int8_t>(1, 0));
            break;
        case OpCode::ResizeBilinear:
            // ResizeBilinear's flags are fields 2 and 3 of its table; fields 0 and 1 are not read.
            op.alignCorners = o.scalar<std::uint8_t>(2, 0) != 0;
            op.halfPixelCenters = o.scalar<std::uint8_t>(3, 0) != 0;
            break;
        case OpCode::Mean:
            op.keepDims = o.scalar<std::uint8_t>(0, 0) != 0;
            break;
        // Logistic, Reshape, Pad, Prelu, Dequantize and unsupported codes have no options read, so
        // their Operator keeps its defaults.
        default:
            break;
    }
}

// A dequantisation of a constant float16 tensor is done once here: its output becomes a
// constant and the operator disappears from the run.
bool foldConstantDequantize(Model& model, const Operator& op) {
    // Only a one-input, one-output Dequantize with a present input qualifies; -1 marks an omitted
    // input.
    if (op.code != static_cast<int>(OpCode::Dequantize) || op.inputs.size() != 1 ||
        op.outputs.size() != 1 || op.inputs[0] < 0) {
        return false;
    }
    const auto& source = model.tensors.at(static_cast<std::size_t>(op.inputs[0]));
    if (!source.constant || source.type != ElementType::Float16) return false;
    auto& target = model.tensors.at(static_cast<std::size_t>(op.outputs[0]));
    target.constant = true;
    target.type = ElementType::Float32;
    // The float16 source was already widened in readConstant, so its values copy straight over and
    // the target is marked float32.
    target.values = source.values;
    return true;
}

// Valid indices run from -1 (an omitted optional input) to tensors.size() - 1: with 10 tensors, -1
// passes and 10 throws.
void checkIndices(const Model& model, const std::vector<int>& indices) {
    for (const int i : indices) {
        if (i < -1 || i >= static_cast<int>(model.tensors.size())) {
            throw ModelFileError("tflite: an operator names a tensor that does not exist");
        }
    }
}

Model readModel(const Bytes& bytes) {
    const auto root = bytes.root();
    const auto codes = root.vector(field::MODEL_OPERATOR_CODES);
    const auto graphs = root.vector(field::MODEL_SUBGRAPHS);
    const auto buffers = root.vector(field::MODEL_BUFFERS);
    // Only the first subgraph is read; any others are ignored.
    if (graphs.size() == 0) throw ModelFileError("tflite: the model has no graph");
    const auto graph = graphs.table(0);

    Model model;
    const auto tensors = graph.vector(field::GRAPH_TENSORS);
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        model.tensors.push_back(readTensor(tensors.table(i), buffers));
    }
    model.inputs = intVector(graph.vector(field::GRAPH_INPUTS));
    model.outputs = intVector(graph.vector(field::GRAPH_OUTPUTS));
    checkIndices(model, model.inputs);
    checkIndices(model, model.outputs);

    const auto operators = graph.vector(field::GRAPH_OPERATORS);
    for (std::size_t i = 0; i < operators.size(); ++i) {
        const auto t = operators.table(i);
        const auto codeIndex = t.scalar<std::uint32_t>(field::OP_CODE_INDEX, 0);
        // codeIndex indexes the model's operator code table; an index past its end fails the load.
        if (codeIndex >= codes.size()) throw ModelFileError("tflite: an unknown operator code");
        const auto code = codes.table(codeIndex);
        Operator op;
        // The larger of the two fields yields the builtin number whichever field holds it, as long
        // as the other field is 0.
        op.code = std::max<int>(code.scalar<std::int8_t>(field::CODE_DEPRECATED_BUILTIN, 0),
                                code.scalar<std::int32_t>(field::CODE_BUILTIN, 0));
        op.customName = std::string(code.string(field::CODE_CUSTOM));
        op.inputs = intVector(t.vector(field::OP_INPUTS));
        op.outputs = intVector(t.vector(field::OP_OUTPUTS));
        checkIndices(model, op.inputs);
        checkIndices(model, op.outputs);
        // Options are read after op.code is set, because readOptions switches on it.
        readOptions(op, t.table(field::OP_OPTIONS));
        // Folded dequantisations are dropped here, so model.operators lists only the operators
        // that still have to run.
        if (!foldConstantDequantize(model, op)) model.operators.push_back(std::move(op));
    }
    return model;
}

}  // namespace

// Widening at the bit level: half 0x3C00 has exponent 15 and mantissa 0, which gives float
// exponent 15 + 112 = 127, i.e. 1.0.
float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = (half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    // An all-ones exponent is infinity (mantissa 0) or NaN; the float keeps those mantissa bits at
    // the top of its 23-bit field.
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // Rebiases the exponent from 15 to 127 (a difference of 112) and widens the 10-bit
        // mantissa to 23 bits.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // A subnormal half is a normal float: shift the mantissa up to its leading one.
        exponent = 113;
        // Each shift halves the scale. The smallest half, 0x0001, needs ten shifts, which gives
        // exponent 103 and the float 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(bits);
}

Model parseModel(std::span<const std::uint8_t> data) {
    // At least 8 bytes are needed: the identifier sits at offset 4, after the 4-byte root offset.
    if (data.size() < 8) throw ModelFileError("tflite: the file is empty or too short");
    if (std::memcmp(data.data() + 4, "TFL3", 4) != 0) {
        throw ModelFileError("tflite: the file is not a TFLite model");
    }
    // Format errors from the flatbuffer reader become ModelFileError, so callers catch a single
    // type.
    try {
        const Bytes bytes(data);
        return readModel(bytes);
    } catch (const flatbuffer::FormatError& e) {
        throw ModelFileError(std::string("tflite: ") + e.what());
    }
}

// Reads the whole file into memory before parsing; its error messages name only the file name, not
// the full path.
Model readModelFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ModelFileError("tflite: cannot read " + file.filename().string());
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // An empty file gets its own message here instead of parseModel's length error.
    if (bytes.empty()) throw ModelFileError("tflite: " + file.filename().string() + " is empty");
    return parseModel(bytes);
}

}  // namespace tovu::engine::hand::tflite
