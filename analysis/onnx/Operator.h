#pragma once
// The operator interface of the runner and the per-run scratch that kernels draw on.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/onnx/Graph.h"
#include "analysis/onnx/Tensor.h"
#include "analysis/onnx/ThreadPool.h"

namespace velvane::ai::onnx {

// Float buffers handed back by finished tensors and handed out again, so a run does not
// fault in fresh pages for every intermediate tensor. One workspace serves one run at a time.
class Workspace {
public:
    // Freed buffers are kept up to retainedBytes, largest first.
    explicit Workspace(size_t retainedBytes = size_t(256) << 20) : retainedBytes_(retainedBytes) {}
    std::shared_ptr<FloatStorage> take(size_t count);
    void give(std::shared_ptr<FloatStorage> storage);
    Tensor allocate(Shape shape);

private:
    size_t retainedBytes_;
    std::vector<std::shared_ptr<FloatStorage>> free_;
};

// Scratch memory of the calling thread for a kernel (im2col columns and the like); valid
// until the thread's next call.
float* threadScratch(size_t count);

struct ExecutionContext {
    Workspace& workspace;
    ThreadPool* pool = nullptr;
    // Runs body over chunks of [0, count) on the pool (inline when there is none).
    void parallelFor(size_t count, size_t minChunk, const std::function<void(size_t, size_t)>& body) const;
    int threads() const;
};

struct NodeInputs {
    std::vector<Tensor*> values;  // nullptr for an omitted optional input
    std::vector<bool> reusable;   // the tensor dies with this node and owns its storage
    size_t size() const { return values.size(); }
    bool has(size_t i) const { return i < values.size() && values[i] != nullptr; }
    const Tensor& at(size_t i) const;
    // A float tensor of `shape` for the result: input i's own storage when it may be
    // overwritten and is large enough, else a new one from the workspace.
    Tensor outputReusing(size_t i, Shape shape, Workspace& workspace);
};

class Operator {
public:
    virtual ~Operator() = default;
    virtual void run(NodeInputs& inputs, std::vector<Tensor>& outputs, ExecutionContext& context) const = 0;
};

// Creates the operator of a node; throws ModelError naming the operator when the runner
// lacks it or an attribute is outside what it supports.
std::unique_ptr<Operator> makeOperator(const GraphNode& node, const Graph& graph);
bool isSupportedOperator(const std::string& opType);
// Throws ModelError when a node of a supported operator has too few or too many inputs, or not
// exactly one output; the graph checks this before it fuses or runs anything.
void checkNodeArity(const GraphNode& node);

// Attribute readers with defaults.
int64_t attributeInt(const GraphNode& node, const char* name, int64_t fallback);
float attributeFloat(const GraphNode& node, const char* name, float fallback);
std::string attributeString(const GraphNode& node, const char* name, const std::string& fallback);
std::vector<int64_t> attributeInts(const GraphNode& node, const char* name);
bool hasAttribute(const GraphNode& node, const char* name);
[[noreturn]] void failNode(const GraphNode& node, const std::string& problem);

// Operator families, each defined in its own file.
using OperatorFactory = std::function<std::unique_ptr<Operator>(const GraphNode&, const Graph&)>;
void addElementwiseOperators(std::map<std::string, OperatorFactory>& table);
void addConvolutionOperators(std::map<std::string, OperatorFactory>& table);
void addShapeOperators(std::map<std::string, OperatorFactory>& table);
void addReductionOperators(std::map<std::string, OperatorFactory>& table);

}  // namespace velvane::ai::onnx
