#include "analysis/onnx/Operator.h"

#include <algorithm>
#include <map>

#include "analysis/onnx/ModelError.h"

namespace velvane::ai::onnx {

std::shared_ptr<FloatStorage> Workspace::take(size_t count) {
    // Best fit among the free buffers that are large enough but not wastefully so.
    size_t best = free_.size();
    for (size_t i = 0; i < free_.size(); ++i) {
        size_t cap = free_[i]->capacity;
        if (cap >= count && cap <= count * 2 + 4096 && (best == free_.size() || cap < free_[best]->capacity)) best = i;
    }
    if (best != free_.size()) {
        auto s = std::move(free_[best]);
        free_[best] = std::move(free_.back());
        free_.pop_back();
        return s;
    }
    return std::make_shared<FloatStorage>(count);
}

void Workspace::give(std::shared_ptr<FloatStorage> storage) {
    if (!storage || storage.use_count() != 1) return;
    free_.push_back(std::move(storage));
    std::sort(free_.begin(), free_.end(), [](const auto& a, const auto& b) { return a->capacity > b->capacity; });
    size_t bytes = 0, keep = 0;
    for (; keep < free_.size(); ++keep) {
        bytes += free_[keep]->capacity * sizeof(float);
        if (bytes > retainedBytes_ || keep >= 48) break;
    }
    free_.resize(keep);
}

Tensor Workspace::allocate(Shape shape) {
    size_t count = elementCount(shape);
    return Tensor::floats(std::move(shape), take(count));
}

float* threadScratch(size_t count) {
    thread_local std::unique_ptr<FloatStorage> scratch;
    if (!scratch || scratch->capacity < count) scratch = std::make_unique<FloatStorage>(count);
    return scratch->data.get();
}

void ExecutionContext::parallelFor(size_t count, size_t minChunk, const std::function<void(size_t, size_t)>& body) const {
    if (pool) pool->parallelFor(count, minChunk, body);
    else if (count) body(0, count);
}

int ExecutionContext::threads() const {
    if (!pool || ThreadPool::insideWorker()) return 1;
    return pool->threadCount();
}

const Tensor& NodeInputs::at(size_t i) const {
    if (!has(i)) throw ModelError("運算缺少必要的輸入（第 " + std::to_string(i + 1) + " 個）。");
    return *values[i];
}

Tensor NodeInputs::outputReusing(size_t i, Shape shape, Workspace& workspace) {
    if (has(i) && reusable[i] && values[i]->isFloat() && values[i]->uniquelyOwned() &&
        values[i]->storage()->capacity >= elementCount(shape)) {
        return Tensor::floats(std::move(shape), values[i]->storage());
    }
    return workspace.allocate(std::move(shape));
}

const AttributeProto* findAttribute(const GraphNode& node, const char* name) {
    return node.proto ? node.proto->attribute(name) : nullptr;
}

int64_t attributeInt(const GraphNode& node, const char* name, int64_t fallback) {
    auto* a = findAttribute(node, name);
    return a ? a->i : fallback;
}

float attributeFloat(const GraphNode& node, const char* name, float fallback) {
    auto* a = findAttribute(node, name);
    return a ? a->f : fallback;
}

std::string attributeString(const GraphNode& node, const char* name, const std::string& fallback) {
    auto* a = findAttribute(node, name);
    return a ? a->s : fallback;
}

std::vector<int64_t> attributeInts(const GraphNode& node, const char* name) {
    auto* a = findAttribute(node, name);
    return a ? a->ints : std::vector<int64_t>{};
}

bool hasAttribute(const GraphNode& node, const char* name) { return findAttribute(node, name) != nullptr; }

void failNode(const GraphNode& node, const std::string& problem) {
    throw ModelError("ONNX 運算子 " + node.opType + "（節點 " + node.name + "）" + problem);
}

namespace {
const std::map<std::string, OperatorFactory>& operatorTable() {
    static const std::map<std::string, OperatorFactory> table = [] {
        std::map<std::string, OperatorFactory> t;
        addElementwiseOperators(t);
        addConvolutionOperators(t);
        addShapeOperators(t);
        addReductionOperators(t);
        return t;
    }();
    return table;
}
}  // namespace

bool isSupportedOperator(const std::string& opType) { return operatorTable().count(opType) != 0; }

void checkNodeArity(const GraphNode& node) {
    struct Arity {
        size_t least, most;
    };
    constexpr size_t any = SIZE_MAX;
    static const std::map<std::string, Arity> inputs = {
        {"Add", {2, 2}}, {"Sub", {2, 2}}, {"Mul", {2, 2}}, {"Div", {2, 2}}, {"Pow", {2, 2}}, {"MatMul", {2, 2}},
        {"Relu", {1, 1}}, {"Sigmoid", {1, 1}}, {"Sqrt", {1, 1}}, {"Exp", {1, 1}}, {"Neg", {1, 1}}, {"Abs", {1, 1}},
        {"Tanh", {1, 1}}, {"HardSigmoid", {1, 1}}, {"Clip", {1, 3}}, {"Conv", {2, 3}}, {"ConvTranspose", {2, 3}},
        {"BatchNormalization", {5, 5}}, {"Shape", {1, 1}}, {"Reshape", {2, 2}}, {"Flatten", {1, 1}},
        {"Squeeze", {1, 2}}, {"Unsqueeze", {1, 2}}, {"Transpose", {1, 1}}, {"Slice", {1, 5}}, {"Concat", {1, any}},
        {"Cast", {1, 1}}, {"Identity", {1, 1}}, {"Softmax", {1, 1}}, {"ReduceMean", {1, 2}},
        {"GlobalAveragePool", {1, 1}}, {"AveragePool", {1, 1}}, {"MaxPool", {1, 1}}, {"Resize", {1, 4}},
    };
    auto it = inputs.find(node.opType);
    if (it == inputs.end()) failNode(node, "沒有登記輸入數目。");
    if (node.inputs.size() < it->second.least || node.inputs.size() > it->second.most || node.outputs.size() != 1)
        failNode(node, "的輸入或輸出數目不符。");
}

std::unique_ptr<Operator> makeOperator(const GraphNode& node, const Graph& graph) {
    if (node.proto && !node.proto->domain.empty() && node.proto->domain != "ai.onnx")
        throw ModelError("不支援此 ONNX 模型的運算子：" + node.proto->domain + "." + node.opType + "。");
    auto it = operatorTable().find(node.opType);
    if (it == operatorTable().end()) throw ModelError("不支援此 ONNX 模型的運算子：" + node.opType + "。");
    return it->second(node, graph);
}

}  // namespace velvane::ai::onnx
