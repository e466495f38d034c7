#include "analysis/onnx/Model.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include <cblas.h>

#include "analysis/onnx/Graph.h"
#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/Operator.h"
#include "analysis/onnx/ProtobufReader.h"

namespace velvane::ai::onnx {

namespace {
// The runner splits work itself; OpenBLAS threads on top of that would oversubscribe.
void useSingleThreadedBLAS() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}
}  // namespace

Model::~Model() = default;

std::shared_ptr<Model> Model::load(const std::filesystem::path& file, ModelOptions options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ModelError("無法讀取 ONNX 模型檔：" + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) throw ModelError("無法讀取 ONNX 模型檔：" + file.string());
    return fromBytes(bytes.str(), std::move(options));
}

std::shared_ptr<Model> Model::fromBytes(std::string_view bytes, ModelOptions options) {
    ModelProto proto;
    try {
        proto = parseModel(bytes);
    } catch (const ProtobufError& e) {
        throw ModelError(std::string("ONNX 模型檔格式錯誤：") + e.what());
    }
    std::shared_ptr<Model> model(new Model());
    try {
        model->graph_ = std::make_unique<Graph>(buildGraph(std::move(proto)));
        model->prepare(std::move(options));
    } catch (const ModelError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw ModelError("記憶體不足，無法載入 ONNX 模型。");
    }
    return model;
}

void Model::prepare(ModelOptions options) {
    useSingleThreadedBLAS();
    const Graph& g = *graph_;
    for (int v : g.inputs) inputNames_.push_back(g.valueNames[size_t(v)]);
    for (int v : g.outputs) outputNames_.push_back(g.valueNames[size_t(v)]);
    for (const auto& n : g.nodes) operators_.push_back(makeOperator(n, g));
    // Free each intermediate value right after its last reader.
    std::vector<int> lastUse(g.valueNames.size(), -1);
    for (size_t i = 0; i < g.nodes.size(); ++i)
        for (int v : g.nodes[i].inputs)
            if (v >= 0) lastUse[size_t(v)] = int(i);
    freeAfter_.resize(g.nodes.size());
    for (size_t v = 0; v < lastUse.size(); ++v)
        if (lastUse[v] >= 0 && !g.isConstant(int(v))) freeAfter_[size_t(lastUse[v])].push_back(int(v));
    retainedBytes_ = options.retainedBytesPerRun;
    pool_ = options.pool ? options.pool : std::make_shared<ThreadPool>(std::max(1, options.threads));
}

std::vector<std::string> Model::executedOperators() const {
    std::vector<std::string> ops;
    for (const auto& n : graph_->nodes) ops.push_back(n.opType);
    return ops;
}

std::unique_ptr<Workspace> Model::borrowWorkspace() const {
    std::lock_guard lock(workspaceMutex_);
    if (workspaces_.empty()) return std::make_unique<Workspace>(retainedBytes_);
    auto w = std::move(workspaces_.back());
    workspaces_.pop_back();
    return w;
}

void Model::returnWorkspace(std::unique_ptr<Workspace> workspace) const {
    std::lock_guard lock(workspaceMutex_);
    if (workspaces_.size() < 16) workspaces_.push_back(std::move(workspace));
}

std::map<std::string, Tensor> Model::run(const std::map<std::string, Tensor>& inputs,
                                         const std::vector<std::string>& outputs) const {
    const Graph& g = *graph_;
    std::vector<Tensor> values(g.valueNames.size());
    std::vector<bool> present(g.valueNames.size(), false);
    for (size_t v = 0; v < g.valueNames.size(); ++v) present[v] = g.isConstant(int(v));
    for (size_t k = 0; k < g.inputs.size(); ++k) {
        auto it = inputs.find(inputNames_[k]);
        if (it == inputs.end()) throw ModelError("ONNX 模型缺少輸入：" + inputNames_[k] + "。");
        values[size_t(g.inputs[k])] = it->second;
        present[size_t(g.inputs[k])] = true;
    }
    std::vector<int> wanted;
    for (const auto& name : outputs) {
        auto it = std::find(g.valueNames.begin(), g.valueNames.end(), name);
        if (it == g.valueNames.end()) throw ModelError("ONNX 模型沒有輸出：" + name + "。");
        wanted.push_back(int(it - g.valueNames.begin()));
    }
    std::vector<bool> keep(g.valueNames.size(), false);
    for (int v : wanted) keep[size_t(v)] = true;
    for (int v : g.inputs) keep[size_t(v)] = true;  // the caller's tensors are never written over

    auto workspace = borrowWorkspace();
    ExecutionContext context{*workspace, pool_.get()};
    for (size_t i = 0; i < g.nodes.size(); ++i) {
        const GraphNode& node = g.nodes[i];
        NodeInputs in;
        for (int v : node.inputs) {
            if (v < 0) {
                in.values.push_back(nullptr);
                in.reusable.push_back(false);
                continue;
            }
            if (!present[size_t(v)]) throw ModelError("ONNX 模型的值 " + g.valueNames[size_t(v)] + " 尚未計算。");
            bool constant = g.isConstant(v);
            in.values.push_back(constant ? const_cast<Tensor*>(&g.constant(v)) : &values[size_t(v)]);
            bool dies = std::find(freeAfter_[i].begin(), freeAfter_[i].end(), v) != freeAfter_[i].end();
            in.reusable.push_back(!constant && dies && !keep[size_t(v)]);
        }
        std::vector<Tensor> out(node.outputs.size());
        try {
            operators_[i]->run(in, out, context);
        } catch (const ModelError& e) {
            throw ModelError(std::string(e.what()) + "（" + node.opType + " " + node.name + "）");
        } catch (const std::bad_alloc&) {
            throw ModelError("記憶體不足，無法執行 ONNX 模型（" + node.opType + " " + node.name + "）。");
        }
        for (size_t k = 0; k < node.outputs.size(); ++k) {
            int v = node.outputs[k];
            if (v < 0) continue;
            values[size_t(v)] = std::move(out[k]);
            present[size_t(v)] = true;
        }
        for (int v : freeAfter_[i]) {
            if (keep[size_t(v)]) continue;
            auto storage = values[size_t(v)].storage();
            values[size_t(v)] = Tensor();
            workspace->give(std::move(storage));
        }
    }
    std::map<std::string, Tensor> result;
    for (size_t k = 0; k < wanted.size(); ++k) {
        int v = wanted[k];
        if (!present[size_t(v)]) throw ModelError("ONNX 模型沒有算出輸出：" + outputs[k] + "。");
        result[outputs[k]] = g.isConstant(v) ? g.constant(v) : values[size_t(v)];
    }
    values.clear();
    returnWorkspace(std::move(workspace));
    return result;
}

}  // namespace velvane::ai::onnx
