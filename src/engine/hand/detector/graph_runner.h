#pragma once
// Runs a TFLite model's graph with our own kernels. Preparing checks every operator against
// what the runner implements, packs the weights for the kernels, fuses a convolution with the
// residual addition and PReLU that follow it (their sums never make a trip through memory) and
// places every intermediate tensor in one arena (tensors whose lifetimes do not overlap share
// memory); running then only calls the kernels, allocating nothing.
//
// Thread contract: one thread at a time per runner; runners do not share state.
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/hand/detector/kernels.h"
#include "engine/hand/detector/tflite_model.h"

namespace tovu::engine::hand::tflite {

// The graph cannot be prepared: an operator the runner does not implement, or shapes and types
// it does not accept.
class GraphError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class GraphRunner {
  public:
    explicit GraphRunner(Model model);

    std::size_t inputCount() const { return model_.inputs.size(); }
    std::size_t outputCount() const { return model_.outputs.size(); }
    const std::vector<int>& inputShape(std::size_t i) const;
    const std::vector<int>& outputShape(std::size_t i) const;
    // Where the caller writes input i before run().
    std::span<float> input(std::size_t i);
    // Output i of the last run.
    std::span<const float> output(std::size_t i) const;

    void run();

  private:
    // How many operators from each one run as one step: a convolution (or a depthwise
    // convolution and the 1 × 1 convolution that alone reads it) followed by the residual
    // addition and/or the PReLU that alone read its result.
    std::vector<int> planFusions() const;
    void planArena();
    float* data(int tensor);
    const float* constant(int tensor) const;
    void prepare(const Operator& op);
    // A convolution's weights packed for the kernels, its bias padded to match.
    struct PackedConv {
        Shape4 in, out;
        int kernelH, kernelW;
        const float* weights;
        const float* bias;
        bool pointwise;  // 1 × 1, stride 1
    };
    PackedConv packConv(const Operator& op);
    // A convolution whose sums go through `epilogue` into `output` (the last fused operator's).
    void prepareConv(const Operator& op, const Epilogue& epilogue, int output);
    void prepareDepthwiseThenPointwise(const Operator& depthwise, const Operator& conv,
                                       const Epilogue& epilogue, int output);
    // The operators from `first` that run as one step (see planFusions()).
    void prepareFused(std::size_t first, int count);
    void prepareDepthwise(const Operator& op);
    void preparePool(const Operator& op);
    void prepareElementwise(const Operator& op);
    void preparePad(const Operator& op);
    void prepareResize(const Operator& op);
    void prepareCopy(const Operator& op);
    void prepareConcatenation(const Operator& op);
    void prepareMean(const Operator& op);
    void prepareFullyConnected(const Operator& op);

    Model model_;
    std::vector<float> arena_;
    std::vector<std::ptrdiff_t> offsets_;  // per tensor, into arena_; -1 for constants
    std::vector<int> fused_;               // per operator, see planFusions()
    std::vector<std::vector<float>> packed_;
    std::vector<std::function<void()>> steps_;
};

}  // namespace tovu::engine::hand::tflite
