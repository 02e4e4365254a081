/*
 * Turns a parsed model graph into a list of closures that call the kernels on one float arena,
 * then runs them in order. The constructor checks tensor types, lets planFusions() decide how many
 * operators each step covers, lets planArena() give every live tensor an offset, and then builds
 * one closure per step through prepare() or prepareFused(). That order is required: planArena()
 * reads fused_ to set lifetimes, and every prepare method calls data(), which reads offsets_. The
 * closures hold raw pointers into arena_, into packed_ and into model_ constants, none of which
 * are resized after the constructor. input() and output() hand out spans over that same arena.
 */
#include "engine/hand/detector/graph_runner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>

#include "engine/hand/detector/kernels.h"

namespace tovu::engine::hand::tflite {
namespace {

// Multiplies the dimensions, with a negative one counted as 0; an empty shape gives 1. For example
// {1, 4, 4, 8} gives 128.
std::size_t elementCount(const std::vector<int>& shape) {
    std::size_t n = 1;
    for (const int d : shape) n *= static_cast<std::size_t>(std::max(d, 0));
    return n;
}

// An NHWC shape of batch 1; lower ranks are read as [1, …, c].
Shape4 shape4(const Tensor& t) {
    const auto& s = t.shape;
    if (!s.empty() && s[0] != 1) throw GraphError("tflite: only batch 1 is supported");
    // Ranks 0 and 1 fall to the default and throw; for example {1, 10} becomes h 1, w 1, c 10.
    switch (s.size()) {
        case 4:
            return {s[1], s[2], s[3]};
        case 3:
            return {1, s[1], s[2]};
        case 2:
            return {1, 1, s[1]};
        default:
            throw GraphError("tflite: an unsupported tensor rank");
    }
}

std::string opName(int code) {
    return "operator " + std::to_string(code);
}

}  // namespace

GraphRunner::GraphRunner(Model model) : model_(std::move(model)) {
    for (const auto& t : model_.tensors) {
        // Constants may be of other types, since pad and mean read their integer indices; only
        // tensors that get arena memory must be float32.
        if (!t.constant && t.type != ElementType::Float32) {
            throw GraphError("tflite: tensor " + t.name + " is not float32");
        }
    }
    fused_ = planFusions();
    planArena();
    // The loop steps by each step's length, so the entries inside a fused run are never visited.
    // This is the same stepping that planFusions() used, so every visited entry is at least 1.
    for (std::size_t i = 0; i < model_.operators.size(); i += static_cast<std::size_t>(fused_[i])) {
        if (fused_[i] > 1) {
            prepareFused(i, fused_[i]);
        } else {
            prepare(model_.operators[i]);
        }
    }
}

std::vector<int> GraphRunner::planFusions() const {
    const auto& ops = model_.operators;
    // Counts input slots and model outputs per tensor, so a model output that an operator also
    // reads has 2 readers and is never fused away.
    std::vector<int> readers(model_.tensors.size(), 0);
    for (const auto& op : ops) {
        for (const int t : op.inputs) {
            // Negative indices are skipped; constant() also treats them as no tensor.
            if (t >= 0) ++readers[static_cast<std::size_t>(t)];
        }
    }
    for (const int t : model_.outputs) ++readers[static_cast<std::size_t>(t)];
    const auto tensor = [&](int t) -> const Tensor& {
        return model_.tensors.at(static_cast<std::size_t>(t));
    };
    // `op` reads `t` as its only reader.
    const auto alone = [&](const Operator& op, int t) {
        return readers[static_cast<std::size_t>(t)] == 1 &&
               std::find(op.inputs.begin(), op.inputs.end(), t) != op.inputs.end();
    };
    // An index past the end maps to Dequantize, so the comparisons below fail before ops[next] is
    // ever indexed.
    const auto code = [&](std::size_t i) {
        return i < ops.size() ? static_cast<OpCode>(ops[i].code) : OpCode::Dequantize;
    };
    // How many operators after the convolution at i take its sums: a residual addition and/or
    // a PReLU, each the only reader of what it takes.
    const auto chained = [&](std::size_t i) {
        // Only an unactivated convolution is chained, because prepareFused() replaces the
        // convolution's activation with the Add's in the single epilogue.
        if (ops[i].activation != Activation::None) return 0;
        int result = ops[i].outputs.at(0);
        std::size_t next = i + 1;
        if (code(next) == OpCode::Add && ops[next].inputs.size() == 2 && alone(ops[next], result)) {
            const int other =
                ops[next].inputs[0] == result ? ops[next].inputs[1] : ops[next].inputs[0];
            // The other operand must be an arena tensor, not the convolution's own result (as in x
            // + x), and must hold the same number of elements, because it becomes the residual
            // that the kernel reads element by element.
            if (!tensor(other).constant && other != result &&
                elementCount(tensor(other).shape) == elementCount(tensor(result).shape)) {
                result = ops[next].outputs.at(0);
                ++next;
            }
        }
        // When the Add already carries an activation, a following PReLU stays a separate step, so
        // the epilogue never holds both that activation and the slopes.
        const bool activated = next > i + 1 && ops[next - 1].activation != Activation::None;
        // The result must be the PReLU's data input 0, not its slopes.
        if (!activated && code(next) == OpCode::Prelu && ops[next].inputs.at(0) == result &&
            alone(ops[next], result)) {
            ++next;
        }
        // Returns 0, 1 or 2; for Conv, Add, Prelu, next ends at i + 3, which gives 2.
        return static_cast<int>(next - i - 1);
    };
    // A 1 × 1 convolution of stride 1 whose input is only the result of the operator before,
    // with weights small enough to be read again for every band of rows from the nearer caches
    // (larger ones would be streamed from memory once per band).
    constexpr std::size_t BANDED_WEIGHTS = 16384;
    // Called as pointwiseAfter(i + 1) for a depthwise convolution at i. The filter is laid out
    // [out, 1, 1, in], so 128 × 128 = 16384 weights qualify and 256 × 128 do not. Equal height and
    // width let each band of depthwise rows map straight onto the same output rows.
    const auto pointwiseAfter = [&](std::size_t i) {
        if (code(i) != OpCode::Conv2D || ops[i].inputs.at(0) != ops[i - 1].outputs.at(0) ||
            !alone(ops[i], ops[i - 1].outputs[0]))
            return false;
        const auto& filter = tensor(ops[i].inputs.at(1)).shape;
        const auto& in = tensor(ops[i].inputs[0]).shape;
        const auto& out = tensor(ops[i].outputs.at(0)).shape;
        return filter.size() == 4 && filter[1] == 1 && filter[2] == 1 &&
               static_cast<std::size_t>(filter[0]) * static_cast<std::size_t>(filter[3]) <=
                   BANDED_WEIGHTS &&
               ops[i].strideH == 1 && ops[i].strideW == 1 && in.size() == 4 && out.size() == 4 &&
               in[1] == out[1] && in[2] == out[2];
    };
    // Only step starts get a length above 1. For DW, Conv 1 × 1, Add, Conv, Prelu, when the checks
    // hold, the result is {3, 1, 1, 2, 1}.
    std::vector<int> length(ops.size(), 1);
    for (std::size_t i = 0; i < ops.size(); i += static_cast<std::size_t>(length[i])) {
        // A depthwise convolution without a qualifying 1 × 1 convolution after it keeps length 1
        // and runs alone.
        if (code(i) == OpCode::DepthwiseConv2D && pointwiseAfter(i + 1)) {
            length[i] = 2 + chained(i + 1);
        } else if (code(i) == OpCode::Conv2D) {
            length[i] = 1 + chained(i);
        }
    }
    return length;
}

const std::vector<int>& GraphRunner::inputShape(std::size_t i) const {
    return model_.tensors.at(static_cast<std::size_t>(model_.inputs.at(i))).shape;
}

const std::vector<int>& GraphRunner::outputShape(std::size_t i) const {
    return model_.tensors.at(static_cast<std::size_t>(model_.outputs.at(i))).shape;
}

std::span<float> GraphRunner::input(std::size_t i) {
    const int t = model_.inputs.at(i);
    // Model inputs are born at 0 in planArena(), so data() finds an offset for them unless they
    // are constants.
    return {data(t), elementCount(model_.tensors[static_cast<std::size_t>(t)].shape)};
}

std::span<const float> GraphRunner::output(std::size_t i) const {
    const int t = model_.outputs.at(i);
    // Reads offsets_ directly, since data() is not const. The output's lifetime covers the whole
    // run, so nothing overwrites it until the next run().
    const auto offset = offsets_[static_cast<std::size_t>(t)];
    return {arena_.data() + offset,
            elementCount(model_.tensors[static_cast<std::size_t>(t)].shape)};
}

void GraphRunner::run() {
    // Steps run in operator order, and each step's inputs were written by earlier steps or by the
    // caller.
    for (auto& step : steps_) step();
}

// Each intermediate tensor lives from the operator that writes it to the last that reads it
// (inputs and outputs for the whole run). Largest first, each takes the lowest offset that no
// tensor of an overlapping lifetime holds.
void GraphRunner::planArena() {
    const auto count = model_.tensors.size();
    const int last = static_cast<int>(model_.operators.size());
    std::vector<int> born(count, -1);
    std::vector<int> dies(count, -1);
    // born and dies hold operator indices, and -1 means never written or never read.
    for (const int t : model_.inputs) born[static_cast<std::size_t>(t)] = 0;
    for (int i = 0; i < last; ++i) {
        const auto& op = model_.operators[static_cast<std::size_t>(i)];
        for (const int t : op.outputs) {
            // A tensor's lifetime starts at its first writer and lasts at least to that writer, so
            // a result that nothing reads still gets a slot for its own step.
            if (born[static_cast<std::size_t>(t)] < 0) born[static_cast<std::size_t>(t)] = i;
            dies[static_cast<std::size_t>(t)] = std::max(dies[static_cast<std::size_t>(t)], i);
        }
        for (const int t : op.inputs) {
            // Operators are visited in increasing order, so this leaves the index of the last
            // reader.
            if (t >= 0) dies[static_cast<std::size_t>(t)] = i;
        }
    }
    // With dies at one past the last operator, inputs and outputs overlap every lifetime. No
    // intermediate shares their memory, so the caller's input survives the run and the outputs
    // survive until the next one.
    for (const int t : model_.outputs) dies[static_cast<std::size_t>(t)] = last;
    for (const int t : model_.inputs) dies[static_cast<std::size_t>(t)] = last;
    // A fused step writes only its last operator's result, while it still reads the first
    // one's inputs: that result lives from the first operator on, and the results in between
    // are never made.
    for (std::size_t i = 0; i < fused_.size(); ++i) {
        if (fused_[i] < 2) continue;
        // For a step at 3 of length 3, the outputs of operators 3 and 4 are never placed, and
        // operator 5's output is born at 3. It therefore cannot share memory with the inputs that
        // operator 3 still reads.
        const auto end = i + static_cast<std::size_t>(fused_[i]) - 1;
        for (std::size_t j = i; j < end; ++j) {
            born[static_cast<std::size_t>(model_.operators[j].outputs[0])] = -1;
        }
        born[static_cast<std::size_t>(model_.operators[end].outputs[0])] = static_cast<int>(i);
    }

    std::vector<std::size_t> order;
    for (std::size_t t = 0; t < count; ++t) {
        // Constants and tensors that are never born keep offset -1, so data() refuses them.
        if (!model_.tensors[t].constant && born[t] >= 0) order.push_back(t);
    }
    const auto size = [&](std::size_t t) {
        // Rounded up to 16 floats so that every tensor starts on a 64-byte boundary.
        return (elementCount(model_.tensors[t].shape) + 15) / 16 * 16;
    };
    // The stable sort keeps tensor index order among equal sizes, so the layout is the same on
    // every build.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return size(a) > size(b); });

    offsets_.assign(count, -1);
    std::vector<std::size_t> placed;
    std::size_t total = 0;
    for (const auto t : order) {
        std::vector<std::pair<std::size_t, std::size_t>> taken;
        for (const auto other : placed) {
            // The test is inclusive: an input that dies at operator i and an output born at i
            // overlap, because the kernel reads one while it writes the other.
            if (born[other] <= dies[t] && born[t] <= dies[other]) {
                const auto start = static_cast<std::size_t>(offsets_[other]);
                taken.emplace_back(start, start + size(other));
            }
        }
        // First fit over intervals sorted by start, and those intervals may overlap each other.
        // For size 64 with [0,64) and [128,192) taken, the offset moves to 64, then 64 + 64 <= 128
        // stops the search at 64.
        std::sort(taken.begin(), taken.end());
        std::size_t offset = 0;
        for (const auto& [start, end] : taken) {
            if (offset + size(t) <= start) break;
            offset = std::max(offset, end);
        }
        offsets_[t] = static_cast<std::ptrdiff_t>(offset);
        // The arena is as long as the highest end of any placement.
        total = std::max(total, offset + size(t));
        placed.push_back(t);
    }
    arena_.assign(total, 0.0f);
}

float* GraphRunner::data(int tensor) {
    const auto offset = offsets_.at(static_cast<std::size_t>(tensor));
    // Tensors with offset -1, which are constants or were never born, have no arena memory.
    if (offset < 0) throw GraphError("tflite: an operator writes into a constant or unused tensor");
    return arena_.data() + offset;
}

const float* GraphRunner::constant(int tensor) const {
    // A negative index stands for no tensor, for example an optional bias, and gives nullptr.
    if (tensor < 0) return nullptr;
    const auto& t = model_.tensors[static_cast<std::size_t>(tensor)];
    // Weights must be fully present as floats, one value per element of the shape.
    if (!t.constant || t.values.size() != elementCount(t.shape)) {
        throw GraphError("tflite: weights of tensor " + t.name + " are missing");
    }
    return t.values.data();
}

void GraphRunner::prepare(const Operator& op) {
    if (op.outputs.empty() || op.inputs.empty()) throw GraphError("tflite: an empty operator");
    switch (static_cast<OpCode>(op.code)) {
        case OpCode::Conv2D: {
            Epilogue epilogue;
            epilogue.activation = op.activation;
            // A convolution that runs alone writes its own output, with an epilogue that holds
            // only its activation.
            return prepareConv(op, epilogue, op.outputs[0]);
        }
        case OpCode::DepthwiseConv2D:
            return prepareDepthwise(op);
        case OpCode::MaxPool2D:
            return preparePool(op);
        case OpCode::Add:
        case OpCode::Prelu:
        case OpCode::Logistic:
            return prepareElementwise(op);
        case OpCode::Pad:
            return preparePad(op);
        case OpCode::ResizeBilinear:
            return prepareResize(op);
        case OpCode::Reshape:
            return prepareCopy(op);
        case OpCode::Concatenation:
            return prepareConcatenation(op);
        case OpCode::Mean:
            return prepareMean(op);
        case OpCode::FullyConnected:
            return prepareFullyConnected(op);
        // Dequantize, like any code not listed, leaves the switch and reaches the throw below.
        case OpCode::Dequantize:
            break;
    }
    throw GraphError("tflite: " + (op.customName.empty() ? opName(op.code) : op.customName) +
                     " is not supported");
}

namespace {
Window windowOf(const Operator& op, Shape4 in, Shape4 out, int kernelH, int kernelW) {
    // The product of the kernel sides is capped at 49 taps, so 5 × 9 passes as well as 7 × 7.
    if (kernelH < 1 || kernelW < 1 || kernelH * kernelW > 49) {
        throw GraphError("tflite: windows larger than 7 × 7 are not supported");
    }
    Window w;
    w.kernelH = kernelH;
    w.kernelW = kernelW;
    w.strideH = op.strideH;
    w.strideW = op.strideW;
    w.dilationH = op.dilationH;
    w.dilationW = op.dilationW;
    if (op.samePadding) {
        w.padTop = samePaddingBefore(in.h, out.h, kernelH, op.strideH, op.dilationH);
        w.padLeft = samePaddingBefore(in.w, out.w, kernelW, op.strideW, op.dilationW);
    }
    return w;
}
}  // namespace

// The filter is laid out [out, kh, kw, in]. The packed rows go into packed_, which owns them for
// as long as the closures that point into them.
GraphRunner::PackedConv GraphRunner::packConv(const Operator& op) {
    const auto& filter = model_.tensors.at(static_cast<std::size_t>(op.inputs.at(1)));
    const auto in = shape4(model_.tensors[static_cast<std::size_t>(op.inputs[0])]);
    const auto out = shape4(model_.tensors[static_cast<std::size_t>(op.outputs[0])]);
    if (filter.shape.size() != 4 || filter.shape[3] != in.c || filter.shape[0] != out.c) {
        throw GraphError("tflite: a convolution's filter does not fit its tensors");
    }
    const int kh = filter.shape[1];
    const int kw = filter.shape[2];
    const std::span filterValues(constant(op.inputs[1]), filter.values.size());
    const float* bias = op.inputs.size() > 2 ? constant(op.inputs[2]) : nullptr;
    const auto stride = static_cast<std::size_t>(paddedChannels(out.c));
    // Each output row is padded to paddedChannels(out.c) floats, with zeros in the padding.
    auto& weights = packed_.emplace_back(static_cast<std::size_t>(kh) * kw * in.c * stride, 0.0f);
    packConvWeights(filterValues, out.c, kh, kw, in.c, weights);
    // Taken before the next emplace_back: the rows' buffers stay put when packed_ grows,
    // references to its elements do not.
    const float* w = weights.data();
    // The bias is zero beyond out.c, and stays all zero when there is no bias tensor.
    auto& paddedBias = packed_.emplace_back(stride, 0.0f);
    if (bias) std::copy_n(bias, out.c, paddedBias.begin());
    const bool pointwise =
        kh == 1 && kw == 1 && op.strideH == 1 && op.strideW == 1 && in.h == out.h && in.w == out.w;
    return {in, out, kh, kw, w, paddedBias.data(), pointwise};
}

// When the convolution is fused, output is the last fused operator's tensor, not op.outputs[0].
void GraphRunner::prepareConv(const Operator& op, const Epilogue& epilogue, int output) {
    const auto conv = packConv(op);
    const float* src = data(op.inputs[0]);
    float* dst = data(output);
    const auto in = conv.in;
    const auto out = conv.out;
    const float* w = conv.weights;
    const float* b = conv.bias;
    // A 1 × 1 convolution of stride 1 over unchanged height and width treats the input as h × w
    // pixels of in.c values each.
    if (conv.pointwise) {
        const int pixels = in.h * in.w;
        steps_.emplace_back([=] { pointwiseConv(src, pixels, in.c, w, b, dst, out.c, epilogue); });
        return;
    }
    // Windows whose kh · kw · in.c exceeds MAX_WINDOW_ROW are refused before the kernel would see
    // them.
    if (conv.kernelH * conv.kernelW * in.c > MAX_WINDOW_ROW) {
        throw GraphError("tflite: a convolution window too deep");
    }
    const auto window = windowOf(op, in, out, conv.kernelH, conv.kernelW);
    steps_.emplace_back([=] { conv2d(src, in, w, b, dst, out, window, epilogue); });
}

// The depthwise result is made a band of rows at a time into a buffer that stays in the
// nearer caches, and the 1 × 1 convolution takes each band at once, instead of the whole
// tensor making a trip through memory between them.
void GraphRunner::prepareDepthwiseThenPointwise(const Operator& depthwise, const Operator& conv,
                                                const Epilogue& epilogue, int output) {
    const auto& filter = model_.tensors.at(static_cast<std::size_t>(depthwise.inputs.at(1)));
    const auto in = shape4(model_.tensors[static_cast<std::size_t>(depthwise.inputs[0])]);
    // With multiplier 1 the depthwise output keeps the input's channel count, which the check
    // below requires.
    const auto mid = shape4(model_.tensors[static_cast<std::size_t>(depthwise.outputs[0])]);
    if (filter.shape.size() != 4 || filter.shape[3] != mid.c || in.c != mid.c) {
        throw GraphError("tflite: only depthwise convolutions of multiplier 1 are supported");
    }
    const float* dwWeights = constant(depthwise.inputs[1]);
    const float* dwBias = depthwise.inputs.size() > 2 ? constant(depthwise.inputs[2]) : nullptr;
    const auto window = windowOf(depthwise, in, mid, filter.shape[1], filter.shape[2]);
    const auto dwActivation = depthwise.activation;
    const auto pw = packConv(conv);
    const float* w = pw.weights;
    const float* b = pw.bias;
    const auto out = pw.out;
    constexpr int BAND_FLOATS = 16384;
    const int rowFloats = mid.w * mid.c;
    // For example, mid.w 64 and mid.c 32 give 2048 floats a row, so the band is 8 rows. A row
    // wider than 16384 floats still gets a band of 1.
    const int band = std::max(1, BAND_FLOATS / std::max(1, rowFloats));
    // The scratch band is held in packed_, so it lives as long as the runner and each run reuses
    // it.
    float* scratch =
        packed_.emplace_back(static_cast<std::size_t>(band) * static_cast<std::size_t>(rowFloats))
            .data();
    const float* src = data(depthwise.inputs[0]);
    float* dst = data(output);
    steps_.emplace_back([=] {
        const auto outRow = static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.c);
        for (int first = 0; first < mid.h; first += band) {
            // The last band may be shorter: with 20 rows and band 8, the bands are 8, 8 and 4.
            const int rows = std::min(band, mid.h - first);
            depthwiseConv2d(src, in, dwWeights, dwBias, scratch, mid, window, dwActivation,
                            RowRange{first, rows});
            Epilogue part = epilogue;
            const auto offset = static_cast<std::size_t>(first) * outRow;
            // The residual has the output's element count and layout, so it moves by the same
            // offset as dst for each band.
            if (part.residual != nullptr) part.residual += offset;
            pointwiseConv(scratch, rows * mid.w, mid.c, w, b, dst + offset, out.c, part);
        }
    });
}

void GraphRunner::prepareFused(std::size_t first, int count) {
    const auto& ops = model_.operators;
    const bool afterDepthwise = static_cast<OpCode>(ops[first].code) == OpCode::DepthwiseConv2D;
    const std::size_t convAt = afterDepthwise ? first + 1 : first;
    const auto& conv = ops[convAt];
    Epilogue epilogue;
    epilogue.activation = conv.activation;
    int result = conv.outputs[0];
    // Walks the Add and/or PReLU that planFusions() chained after the convolution, building one
    // epilogue for the whole step.
    for (std::size_t i = convAt + 1; i < first + static_cast<std::size_t>(count); ++i) {
        const auto& op = ops[i];
        if (static_cast<OpCode>(op.code) == OpCode::Add) {
            // Picks the operand that is not the chained result, with the same rule planFusions()
            // used to accept it.
            const int other = op.inputs[0] == result ? op.inputs[1] : op.inputs[0];
            epilogue.residual = data(other);
            // The convolution's own activation is None here, so the Add's activation is the only
            // one the step applies.
            epilogue.activation = op.activation;
        } else {
            const auto channels = shape4(model_.tensors[static_cast<std::size_t>(result)]).c;
            const auto& slopes = model_.tensors.at(static_cast<std::size_t>(op.inputs.at(1)));
            if (elementCount(slopes.shape) != static_cast<std::size_t>(channels)) {
                throw GraphError("tflite: PReLU slopes must be one per channel");
            }
            epilogue.alpha = constant(op.inputs[1]);
        }
        result = op.outputs[0];
    }
    // The step writes only the last operator's output; planArena() never placed the results in
    // between.
    const int output = ops[first + static_cast<std::size_t>(count) - 1].outputs[0];
    if (afterDepthwise) {
        prepareDepthwiseThenPointwise(ops[first], conv, epilogue, output);
    } else {
        prepareConv(conv, epilogue, output);
    }
}

void GraphRunner::prepareDepthwise(const Operator& op) {
    const auto& filter = model_.tensors.at(static_cast<std::size_t>(op.inputs.at(1)));
    const auto in = shape4(model_.tensors[static_cast<std::size_t>(op.inputs[0])]);
    const auto out = shape4(model_.tensors[static_cast<std::size_t>(op.outputs[0])]);
    // Multiplier 1 is the only form accepted: the filter's last dimension and both channel counts
    // must be equal.
    if (filter.shape.size() != 4 || filter.shape[3] != out.c || in.c != out.c) {
        throw GraphError("tflite: only depthwise convolutions of multiplier 1 are supported");
    }
    const float* weights = constant(op.inputs[1]);
    const float* bias = op.inputs.size() > 2 ? constant(op.inputs[2]) : nullptr;
    const float* src = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    const auto window = windowOf(op, in, out, filter.shape[1], filter.shape[2]);
    const auto activation = op.activation;
    steps_.emplace_back(
        [=] { depthwiseConv2d(src, in, weights, bias, dst, out, window, activation); });
}

void GraphRunner::preparePool(const Operator& op) {
    const auto in = shape4(model_.tensors[static_cast<std::size_t>(op.inputs[0])]);
    const auto out = shape4(model_.tensors[static_cast<std::size_t>(op.outputs[0])]);
    auto window = windowOf(op, in, out, op.filterH, op.filterW);
    // Pooling windows are never dilated.
    window.dilationH = window.dilationW = 1;
    const float* src = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    const auto activation = op.activation;
    steps_.emplace_back([=] { maxPool2d(src, in, dst, out, window, activation); });
}

void GraphRunner::prepareElementwise(const Operator& op) {
    const auto& outTensor = model_.tensors[static_cast<std::size_t>(op.outputs[0])];
    const auto count = elementCount(outTensor.shape);
    const float* a = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    // Checked for every elementwise code, Logistic included.
    if (elementCount(model_.tensors[static_cast<std::size_t>(op.inputs[0])].shape) != count) {
        throw GraphError("tflite: broadcasting is not supported");
    }
    const auto code = static_cast<OpCode>(op.code);
    if (code == OpCode::Logistic) {
        steps_.emplace_back([=] { logistic(a, dst, count); });
        return;
    }
    const auto& second = model_.tensors.at(static_cast<std::size_t>(op.inputs.at(1)));
    if (code == OpCode::Prelu) {
        const auto channels = shape4(outTensor).c;
        if (elementCount(second.shape) != static_cast<std::size_t>(channels)) {
            throw GraphError("tflite: PReLU slopes must be one per channel");
        }
        const float* alpha = constant(op.inputs[1]);
        // One slope per channel, applied pixel by pixel: a 16 × 16 × 32 output with 32 slopes
        // gives 256 pixels.
        const auto pixels = count / static_cast<std::size_t>(channels);
        steps_.emplace_back([=] { prelu(a, alpha, dst, pixels, channels); });
        return;
    }
    if (elementCount(second.shape) != count) {
        throw GraphError("tflite: broadcasting is not supported");
    }
    // The second addend may be a constant or an arena tensor.
    const float* b = second.constant ? constant(op.inputs[1]) : data(op.inputs[1]);
    const auto activation = op.activation;
    steps_.emplace_back([=] { add(a, b, dst, count, activation); });
}

void GraphRunner::preparePad(const Operator& op) {
    const auto& paddings = model_.tensors.at(static_cast<std::size_t>(op.inputs.at(1)));
    // indices holds before and after pairs for N, H, W and C; the batch pair must be 0, 0. The
    // after amounts follow from the output shape.
    if (paddings.indices.size() != 8 || paddings.indices[0] != 0 || paddings.indices[1] != 0) {
        throw GraphError("tflite: only constant paddings of an NHWC tensor are supported");
    }
    const auto in = shape4(model_.tensors[static_cast<std::size_t>(op.inputs[0])]);
    const auto out = shape4(model_.tensors[static_cast<std::size_t>(op.outputs[0])]);
    // The array is captured by copy, so before.data() inside the closure points into the closure's
    // own array.
    const std::array<int, 3> before{paddings.indices[2], paddings.indices[4], paddings.indices[6]};
    const float* src = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    steps_.emplace_back([=] { pad(src, in, dst, out, before.data()); });
}

void GraphRunner::prepareResize(const Operator& op) {
    const auto in = shape4(model_.tensors[static_cast<std::size_t>(op.inputs[0])]);
    const auto out = shape4(model_.tensors[static_cast<std::size_t>(op.outputs[0])]);
    const float* src = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    const bool corners = op.alignCorners;
    const bool half = op.halfPixelCenters;
    steps_.emplace_back([=] { resizeBilinear(src, in, dst, out, corners, half); });
}

void GraphRunner::prepareCopy(const Operator& op) {
    const auto count = elementCount(model_.tensors[static_cast<std::size_t>(op.outputs[0])].shape);
    if (elementCount(model_.tensors[static_cast<std::size_t>(op.inputs[0])].shape) != count) {
        throw GraphError("tflite: a reshape changes the element count");
    }
    const float* src = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    // A reshape only copies the elements, since both tensors are stored flat in the same order.
    steps_.emplace_back([=] { std::memcpy(dst, src, count * sizeof(float)); });
}

void GraphRunner::prepareConcatenation(const Operator& op) {
    const auto& outTensor = model_.tensors[static_cast<std::size_t>(op.outputs[0])];
    const int rank = static_cast<int>(outTensor.shape.size());
    // A negative axis counts from the end, so -1 with rank 4 is 3.
    const int axis = op.axis < 0 ? op.axis + rank : op.axis;
    if (axis < 0 || axis >= rank) throw GraphError("tflite: a concatenation axis out of range");
    std::size_t outer = 1;
    // outer is the product of the dimensions before the axis, and each input contributes one
    // contiguous chunk per outer index.
    for (int d = 0; d < axis; ++d) outer *= static_cast<std::size_t>(outTensor.shape[d]);
    struct Part {
        const float* src;
        std::size_t inner;
    };
    std::vector<Part> parts;
    for (const int t : op.inputs) {
        const auto& shape = model_.tensors[static_cast<std::size_t>(t)].shape;
        // Concatenating [1,4,4,8] with [1,4,4,16] on axis 3 gives outer 16 and inners 8 and 16,
        // written in turn 16 times.
        parts.push_back({data(t), elementCount(shape) / outer});
    }
    float* dst = data(op.outputs[0]);
    const auto activation = op.activation;
    const auto total = elementCount(outTensor.shape);
    steps_.emplace_back([=] {
        float* o = dst;
        for (std::size_t i = 0; i < outer; ++i) {
            for (const auto& part : parts) {
                std::memcpy(o, part.src + i * part.inner, part.inner * sizeof(float));
                o += part.inner;
            }
        }
        // The activation is applied in place over the whole output after all the copies.
        for (std::size_t i = 0; i < total; ++i) dst[i] = activate(dst[i], activation);
    });
}

void GraphRunner::prepareMean(const Operator& op) {
    const auto& axes = model_.tensors.at(static_cast<std::size_t>(op.inputs.at(1)));
    const auto& inTensor = model_.tensors[static_cast<std::size_t>(op.inputs[0])];
    // The input must be rank 4, and the axes must be exactly {1, 2}, in that order.
    if (inTensor.shape.size() != 4 || axes.indices != std::vector<std::int32_t>{1, 2}) {
        throw GraphError("tflite: only a mean over height and width is supported");
    }
    const auto in = shape4(inTensor);
    const float* src = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    steps_.emplace_back([=] { meanOverSpace(src, in, dst); });
}

void GraphRunner::prepareFullyConnected(const Operator& op) {
    const auto& weights = model_.tensors.at(static_cast<std::size_t>(op.inputs.at(1)));
    // Weights are [outputs, inputs]. Because the element counts of the input and output tensors
    // must equal those sizes, only batch 1 passes.
    if (weights.shape.size() != 2) throw GraphError("tflite: fully connected weights not 2-D");
    const int outputs = weights.shape[0];
    const int inputs = weights.shape[1];
    if (elementCount(model_.tensors[static_cast<std::size_t>(op.inputs[0])].shape) !=
            static_cast<std::size_t>(inputs) ||
        elementCount(model_.tensors[static_cast<std::size_t>(op.outputs[0])].shape) !=
            static_cast<std::size_t>(outputs)) {
        throw GraphError("tflite: fully connected shapes do not fit (batch 1 only)");
    }
    const float* w = constant(op.inputs[1]);
    const float* bias = op.inputs.size() > 2 ? constant(op.inputs[2]) : nullptr;
    const float* src = data(op.inputs[0]);
    float* dst = data(op.outputs[0]);
    const auto activation = op.activation;
    steps_.emplace_back([=] { fullyConnected(src, inputs, w, bias, dst, outputs, activation); });
}

}  // namespace tovu::engine::hand::tflite
