#pragma once
// The model graph as the runner executes it: values by index, constants decoded, nodes in
// execution order. Loading folds constant sub-graphs, folds batch normalisation and
// per-channel scale and shift into the convolution before it, and moves activations that
// follow a convolution into its epilogue, where they run on data still in cache.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/onnx/ModelProto.h"
#include "analysis/onnx/Tensor.h"

namespace velvane::ai::onnx {

// One step applied to each output element of a convolution, channel by channel.
struct EpilogueStep {
    enum class Kind { affine, relu, clip, sigmoid, hardSigmoid, hardSwish, swish };
    Kind kind = Kind::relu;
    std::vector<float> scale, shift;  // affine: one value per channel, or one for all
    float a = 0, b = 0;               // clip: min, max; hardSigmoid: alpha, beta
};

struct GraphNode {
    std::string opType;
    std::string name;
    const NodeProto* proto = nullptr;
    std::vector<int> inputs;   // value indices; -1 for an omitted optional input
    std::vector<int> outputs;
    std::vector<EpilogueStep> epilogue;  // convolutions only
};

struct Graph {
    ModelProto model;
    int64_t opsetVersion = 0;
    std::vector<std::string> valueNames;
    std::vector<std::optional<Tensor>> constants;  // per value: set when constant
    std::vector<GraphNode> nodes;                   // in execution order
    std::vector<int> inputs;                        // graph inputs that are not constants
    std::vector<int> outputs;

    bool isConstant(int value) const { return value >= 0 && constants[size_t(value)].has_value(); }
    const Tensor& constant(int value) const { return *constants[size_t(value)]; }
};

// Decodes a TensorProto into a tensor (float32, or integers widened to int64).
Tensor tensorFromProto(const TensorProto& proto);

// Builds the executable graph: names resolved, nodes ordered, every operator checked.
// Throws ModelError for unsupported operators and malformed graphs.
Graph buildGraph(ModelProto model);

}  // namespace velvane::ai::onnx
