#include "analysis/onnx/Graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>
#include <set>

#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/Operator.h"
#include "analysis/onnx/ProtobufReader.h"

namespace velvane::ai::onnx {

namespace {

size_t rawWidth(DataType type) {
    switch (type) {
    case DataType::float64: case DataType::int64: return 8;
    case DataType::float32: case DataType::int32: case DataType::uint32: return 4;
    case DataType::int16: case DataType::uint16: return 2;
    default: return 1;
    }
}

}  // namespace

Tensor tensorFromProto(const TensorProto& p) {
    if (p.hasExternalData) throw ModelError("不支援外部存放權重的 ONNX 模型（" + p.name + "）。");
    const size_t count = elementCount(p.dims);
    const bool isFloat = p.dataType == DataType::float32 || p.dataType == DataType::float64;
    switch (p.dataType) {
    case DataType::float32: case DataType::float64: case DataType::int64: case DataType::int32: case DataType::boolean:
    case DataType::int8: case DataType::uint8: case DataType::int16: case DataType::uint16: case DataType::uint32: break;
    default:
        throw ModelError("不支援 ONNX 張量 " + p.name + " 的資料型別 " + std::to_string(int(p.dataType)) + "。");
    }
    // The file must hold the data its dims promise before anything of that size is allocated.
    const size_t width = rawWidth(p.dataType);
    const size_t typed = p.dataType == DataType::float32   ? p.floatData.size()
                         : p.dataType == DataType::float64 ? p.doubleData.size()
                                                           : p.int64Data.size();
    const bool raw = !p.rawData.empty();
    if (raw ? p.rawData.size() != count * width : typed != count)
        throw ModelError("ONNX 張量 " + p.name + " 的資料長度與形狀不符。");
    if (isFloat) {
        std::vector<float> values(count);
        if (p.dataType == DataType::float32) {
            if (!raw) values = p.floatData;
            else if (count) std::memcpy(values.data(), p.rawData.data(), count * 4);
        } else {
            for (size_t i = 0; i < count; ++i) {
                double d;
                if (raw) std::memcpy(&d, p.rawData.data() + i * 8, 8);
                else d = p.doubleData[i];
                values[i] = float(d);
            }
        }
        return Tensor::floats(p.dims, values);
    }
    if (!raw) return Tensor::integers(p.dims, p.int64Data);
    std::vector<int64_t> values(count);
    for (size_t i = 0; i < count; ++i) {
        const char* b = p.rawData.data() + i * width;
        switch (p.dataType) {
        case DataType::int64: { int64_t v; std::memcpy(&v, b, 8); values[i] = v; break; }
        case DataType::int32: { int32_t v; std::memcpy(&v, b, 4); values[i] = v; break; }
        case DataType::uint32: { uint32_t v; std::memcpy(&v, b, 4); values[i] = v; break; }
        case DataType::int16: { int16_t v; std::memcpy(&v, b, 2); values[i] = v; break; }
        case DataType::uint16: { uint16_t v; std::memcpy(&v, b, 2); values[i] = v; break; }
        case DataType::int8: values[i] = int8_t(*b); break;
        default: values[i] = uint8_t(*b); break;
        }
    }
    return Tensor::integers(p.dims, std::move(values));
}

namespace {

Tensor constantFromNode(const NodeProto& node) {
    for (const auto& a : node.attributes) {
        if (a.name == "value" && a.t) return tensorFromProto(*a.t);
        if (a.name == "value_float") return Tensor::floats({}, std::vector<float>{a.f});
        if (a.name == "value_floats") return Tensor::floats({int64_t(a.floats.size())}, a.floats);
        if (a.name == "value_int") return Tensor::integers({}, {a.i});
        if (a.name == "value_ints") return Tensor::integers({int64_t(a.ints.size())}, a.ints);
    }
    throw ModelError("ONNX 常數節點 " + node.name + " 沒有可讀的值。");
}

class GraphBuilder {
public:
    explicit GraphBuilder(Graph& g) : g_(g) {}

    // -1 for an empty name, which only a node's omitted optional input or output may have.
    int valueID(const std::string& name) {
        if (name.empty()) return -1;
        auto it = ids_.find(name);
        if (it != ids_.end()) return it->second;
        int id = int(g_.valueNames.size());
        g_.valueNames.push_back(name);
        g_.constants.emplace_back();
        ids_[name] = id;
        return id;
    }

    // A value the graph itself names (initialiser, graph input or output, constant).
    int namedValue(const std::string& name) {
        if (name.empty()) throw damagedModel("有未命名的值");
        return valueID(name);
    }

    int newConstant(const std::string& base, Tensor t) {
        int id = valueID(base + "#fused" + std::to_string(g_.valueNames.size()));
        g_.constants[size_t(id)] = std::move(t);
        return id;
    }

    void build() {
        for (const auto& o : g_.model.opsetImports)
            if (o.domain.empty() || o.domain == "ai.onnx") g_.opsetVersion = o.version;
        const GraphProto& gp = g_.model.graph;
        for (const auto& init : gp.initializers) g_.constants[size_t(namedValue(init.name))] = tensorFromProto(init);
        for (const auto& in : gp.inputs) {
            int id = namedValue(in.name);
            if (!g_.isConstant(id)) g_.inputs.push_back(id);
        }
        std::set<std::string> unsupported;
        std::vector<GraphNode> pending;
        for (const auto& np : gp.nodes) {
            if (np.opType == "Constant" && (np.domain.empty() || np.domain == "ai.onnx")) {
                if (np.outputs.size() != 1) throw ModelError("ONNX 常數節點的輸出數目無效。");
                g_.constants[size_t(namedValue(np.outputs[0]))] = constantFromNode(np);
                continue;
            }
            if (!isSupportedOperator(np.opType) || (!np.domain.empty() && np.domain != "ai.onnx"))
                unsupported.insert(np.domain.empty() ? np.opType : np.domain + "." + np.opType);
            GraphNode n;
            n.opType = np.opType;
            n.name = np.name.empty() ? (np.outputs.empty() ? np.opType : np.outputs[0]) : np.name;
            n.proto = &np;
            for (const auto& i : np.inputs) n.inputs.push_back(valueID(i));
            for (const auto& o : np.outputs) n.outputs.push_back(valueID(o));
            pending.push_back(std::move(n));
        }
        if (!unsupported.empty()) {
            std::string list;
            for (const auto& u : unsupported) list += (list.empty() ? "" : "、") + u;
            throw ModelError("不支援此 ONNX 模型的運算子：" + list + "。");
        }
        for (const auto& n : pending) checkNodeArity(n);
        for (const auto& out : gp.outputs) g_.outputs.push_back(namedValue(out.name));
        if (g_.inputs.empty() || g_.outputs.empty()) throw ModelError("ONNX 模型沒有輸入或輸出。");
        order(std::move(pending));
        foldConstants();
        fuseConvolutions();
    }

private:
    // Kahn's order: a node runs once every input it names has been produced. Of the ready
    // nodes the earliest in the file goes first, so a file already in order keeps it; the cost
    // stays near linear however the file orders its nodes.
    void order(std::vector<GraphNode> pending) {
        std::vector<bool> available(g_.valueNames.size(), false);
        for (size_t v = 0; v < available.size(); ++v) available[v] = g_.isConstant(int(v));
        for (int v : g_.inputs) available[size_t(v)] = true;
        std::vector<std::vector<size_t>> readers(g_.valueNames.size());
        std::vector<size_t> waiting(pending.size(), 0);  // inputs not yet produced
        std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
        for (size_t i = 0; i < pending.size(); ++i) {
            for (int v : pending[i].inputs)
                if (v >= 0 && !available[size_t(v)]) {
                    readers[size_t(v)].push_back(i);
                    ++waiting[i];
                }
            if (waiting[i] == 0) ready.push(i);
        }
        while (!ready.empty()) {
            const size_t i = ready.top();
            ready.pop();
            for (int o : pending[i].outputs) {
                if (o < 0 || available[size_t(o)]) continue;
                available[size_t(o)] = true;
                for (size_t reader : readers[size_t(o)])
                    if (--waiting[reader] == 0) ready.push(reader);
            }
            g_.nodes.push_back(std::move(pending[i]));
        }
        if (g_.nodes.size() != pending.size()) throw ModelError("ONNX 模型的計算圖有未定義的輸入或循環。");
        for (int o : g_.outputs)
            if (!available[size_t(o)]) throw ModelError("ONNX 模型的輸出 " + g_.valueNames[size_t(o)] + " 沒有來源。");
    }

    void foldConstants() {
        Workspace workspace;
        ExecutionContext context{workspace, nullptr};
        std::vector<GraphNode> kept;
        for (auto& n : g_.nodes) {
            bool allConstant = std::all_of(n.inputs.begin(), n.inputs.end(), [&](int v) { return v < 0 || g_.isConstant(v); });
            bool isOutput = std::any_of(n.outputs.begin(), n.outputs.end(),
                                        [&](int o) { return std::find(g_.outputs.begin(), g_.outputs.end(), o) != g_.outputs.end(); });
            if (!allConstant || isOutput || n.inputs.empty()) {
                kept.push_back(std::move(n));
                continue;
            }
            auto op = makeOperator(n, g_);
            NodeInputs in;
            for (int v : n.inputs) {
                in.values.push_back(v < 0 ? nullptr : &*g_.constants[size_t(v)]);
                in.reusable.push_back(false);
            }
            std::vector<Tensor> outs(n.outputs.size());
            op->run(in, outs, context);
            for (size_t k = 0; k < n.outputs.size(); ++k)
                if (n.outputs[k] >= 0) g_.constants[size_t(n.outputs[k])] = std::move(outs[k]);
        }
        g_.nodes = std::move(kept);
    }

    // --- Convolution fusion ---

    std::vector<std::vector<size_t>> consumers() const {
        std::vector<std::vector<size_t>> c(g_.valueNames.size());
        for (size_t i = 0; i < g_.nodes.size(); ++i)
            for (int v : g_.nodes[i].inputs)
                if (v >= 0 && (c[size_t(v)].empty() || c[size_t(v)].back() != i)) c[size_t(v)].push_back(i);
        return c;
    }

    bool isGraphOutput(int v) const { return std::find(g_.outputs.begin(), g_.outputs.end(), v) != g_.outputs.end(); }

    // A float constant that broadcasts per channel over [N, C, H, W]: one value or C values.
    std::optional<std::vector<float>> perChannel(int v, int64_t channels) const {
        if (!g_.isConstant(v)) return std::nullopt;
        const Tensor& t = g_.constant(v);
        if (!t.isFloat() || t.rank() > 4) return std::nullopt;
        if (t.size() == 1) return t.toVector();
        Shape s(4 - t.rank(), 1);
        s.insert(s.end(), t.shape().begin(), t.shape().end());
        if (s[0] == 1 && s[1] == channels && s[2] == 1 && s[3] == 1) return t.toVector();
        return std::nullopt;
    }

    std::optional<float> scalarConstant(int v) const {
        if (!g_.isConstant(v)) return std::nullopt;
        const Tensor& t = g_.constant(v);
        if (t.size() != 1) return std::nullopt;
        return t.toVector()[0];
    }

    // The one live consumer of a value, when it has exactly one and is not a graph output.
    std::optional<size_t> soleConsumer(int v) const {
        if (v < 0 || isGraphOutput(v)) return std::nullopt;
        const auto& c = uses_[size_t(v)];
        size_t live = 0, found = 0;
        for (size_t i : c)
            if (!removed_[i]) { ++live; found = i; }
        if (live != 1) return std::nullopt;
        return found;
    }

    std::vector<size_t> liveConsumers(int v) const {
        std::vector<size_t> out;
        for (size_t i : uses_[size_t(v)])
            if (!removed_[i]) out.push_back(i);
        return out;
    }

    // The operand of a binary node that is not `v`.
    static int otherInput(const GraphNode& n, int v) {
        if (n.inputs.size() != 2) return -2;
        if (n.inputs[0] == v && n.inputs[1] != v) return n.inputs[1];
        if (n.inputs[1] == v && n.inputs[0] != v) return n.inputs[0];
        return -2;
    }

    std::optional<std::pair<float, float>> clipBounds(const GraphNode& n) const {
        float lo = attributeFloat(n, "min", -INFINITY), hi = attributeFloat(n, "max", INFINITY);
        if (n.inputs.size() > 1 && n.inputs[1] >= 0) {
            auto v = scalarConstant(n.inputs[1]);
            if (!v) return std::nullopt;
            lo = *v;
        }
        if (n.inputs.size() > 2 && n.inputs[2] >= 0) {
            auto v = scalarConstant(n.inputs[2]);
            if (!v) return std::nullopt;
            hi = *v;
        }
        return std::make_pair(lo, hi);
    }

    // Folds a per-channel scale and shift into the convolution's weights and bias.
    void foldAffine(GraphNode& conv, const std::vector<float>& scale, const std::vector<float>& shift) {
        const Tensor w = g_.constant(conv.inputs[1]);
        const bool transposed = conv.opType == "ConvTranspose";
        const int64_t channels = transposed ? w.dim(1) : w.dim(0);
        std::vector<float> weights = w.toVector();
        std::vector<float> bias(size_t(channels), 0.0f);
        if (conv.inputs.size() > 2 && conv.inputs[2] >= 0) bias = g_.constant(conv.inputs[2]).toVector();
        const size_t per = w.size() / size_t(w.dim(0) * w.dim(1));
        for (int64_t c = 0; c < channels; ++c) {
            float s = scale.size() == 1 ? scale[0] : scale[size_t(c)];
            float t = shift.size() == 1 ? shift[0] : shift[size_t(c)];
            bias[size_t(c)] = bias[size_t(c)] * s + t;
            if (!transposed) {
                for (size_t k = 0; k < size_t(w.dim(1)) * per; ++k) weights[size_t(c) * size_t(w.dim(1)) * per + k] *= s;
            } else {
                for (int64_t ci = 0; ci < w.dim(0); ++ci)
                    for (size_t k = 0; k < per; ++k) weights[(size_t(ci) * size_t(channels) + size_t(c)) * per + k] *= s;
            }
        }
        conv.inputs[1] = newConstant(conv.name + ".weight", Tensor::floats(w.shape(), weights));
        int b = newConstant(conv.name + ".bias", Tensor::floats({channels}, bias));
        if (conv.inputs.size() > 2) conv.inputs[2] = b;
        else conv.inputs.push_back(b);
    }

    // Tries to absorb the node(s) after the convolution's output; true when something was.
    bool absorbNext(size_t convIndex) {
        GraphNode& conv = g_.nodes[convIndex];
        const int t = conv.outputs[0];
        if (t < 0) return false;  // an absorbed node's output may be unnamed
        const Shape weightShape = g_.constant(conv.inputs[1]).shape();
        const int64_t channels = conv.opType == "ConvTranspose" ? weightShape[1] : weightShape[0];
        const bool foldable = conv.epilogue.empty();
        auto finish = [&](std::initializer_list<size_t> nodes, int newOutput) {
            for (size_t i : nodes) removed_[i] = true;
            conv.outputs[0] = newOutput;
            return true;
        };
        auto sole = soleConsumer(t);
        if (sole) {
            GraphNode& n = g_.nodes[*sole];
            const std::string& op = n.opType;
            if (op == "BatchNormalization" && n.inputs.size() == 5 && n.outputs.size() == 1 && foldable) {
                bool constantParams = true;
                for (size_t k = 1; k < 5; ++k) constantParams = constantParams && g_.isConstant(n.inputs[k]);
                if (constantParams && n.inputs[0] == t) {
                    auto scale = g_.constant(n.inputs[1]).toVector(), bias = g_.constant(n.inputs[2]).toVector();
                    auto mean = g_.constant(n.inputs[3]).toVector(), var = g_.constant(n.inputs[4]).toVector();
                    if (scale.size() == size_t(channels) && bias.size() == scale.size() && mean.size() == scale.size() &&
                        var.size() == scale.size()) {
                        float eps = attributeFloat(n, "epsilon", 1e-5f);
                        std::vector<float> m(scale.size()), o(scale.size());
                        for (size_t c = 0; c < scale.size(); ++c) {
                            m[c] = scale[c] / std::sqrt(var[c] + eps);
                            o[c] = bias[c] - mean[c] * m[c];
                        }
                        foldAffine(conv, m, o);
                        return finish({*sole}, n.outputs[0]);
                    }
                }
            }
            if ((op == "Mul" || op == "Add" || op == "Sub") && n.outputs.size() == 1) {
                int other = otherInput(n, t);
                bool order = op != "Sub" || (n.inputs[0] == t);
                auto values = other >= 0 && order ? perChannel(other, channels) : std::nullopt;
                if (values) {
                    std::vector<float> scale{1.0f}, shift{0.0f};
                    if (op == "Mul") scale = *values;
                    else if (op == "Add") shift = *values;
                    else {
                        shift = *values;
                        for (float& s : shift) s = -s;
                    }
                    if (foldable) {
                        foldAffine(conv, scale, shift);
                    } else {
                        EpilogueStep step;
                        step.kind = EpilogueStep::Kind::affine;
                        step.scale = scale;
                        step.shift = shift;
                        conv.epilogue.push_back(step);
                    }
                    return finish({*sole}, n.outputs[0]);
                }
            }
            EpilogueStep step;
            bool simple = true;
            if (op == "Relu") step.kind = EpilogueStep::Kind::relu;
            else if (op == "Sigmoid") step.kind = EpilogueStep::Kind::sigmoid;
            else if (op == "HardSigmoid") {
                step.kind = EpilogueStep::Kind::hardSigmoid;
                step.a = attributeFloat(n, "alpha", 0.2f);
                step.b = attributeFloat(n, "beta", 0.5f);
            } else if (op == "Clip") {
                auto bounds = clipBounds(n);
                if (!bounds) simple = false;
                else {
                    step.kind = EpilogueStep::Kind::clip;
                    step.a = bounds->first;
                    step.b = bounds->second;
                }
            } else {
                simple = false;
            }
            if (simple && n.inputs[0] == t && n.outputs.size() == 1) {
                conv.epilogue.push_back(step);
                return finish({*sole}, n.outputs[0]);
            }
            return false;
        }
        // Two consumers: x · clip(x + 3, 0, 6) ÷ 6 (hard swish) or x · sigmoid(x) (swish).
        auto users = liveConsumers(t);
        if (users.size() != 2 || isGraphOutput(t)) return false;
        for (int pass = 0; pass < 2; ++pass) {
            size_t first = users[size_t(pass)], second = users[size_t(1 - pass)];
            GraphNode& a = g_.nodes[first];
            GraphNode& mul = g_.nodes[second];
            if (mul.opType != "Mul" || mul.outputs.size() != 1) continue;
            if (a.opType == "Sigmoid" && a.outputs.size() == 1 && otherInput(mul, t) == a.outputs[0] &&
                soleConsumer(a.outputs[0]) == second) {
                EpilogueStep step;
                step.kind = EpilogueStep::Kind::swish;
                conv.epilogue.push_back(step);
                return finish({first, second}, mul.outputs[0]);
            }
            if (a.opType != "Add" || a.outputs.size() != 1) continue;
            int three = otherInput(a, t);
            auto threeValue = three >= 0 ? scalarConstant(three) : std::nullopt;
            if (!threeValue || *threeValue != 3.0f) continue;
            auto clipIndex = soleConsumer(a.outputs[0]);
            if (!clipIndex || g_.nodes[*clipIndex].opType != "Clip") continue;
            GraphNode& clip = g_.nodes[*clipIndex];
            auto bounds = clipBounds(clip);
            if (!bounds || bounds->first != 0.0f || bounds->second != 6.0f || clip.inputs[0] != a.outputs[0]) continue;
            // Mul(x, clip) then Div by 6.
            if (otherInput(mul, t) == clip.outputs[0] && soleConsumer(clip.outputs[0]) == second) {
                auto divIndex = soleConsumer(mul.outputs[0]);
                if (!divIndex) continue;
                GraphNode& div = g_.nodes[*divIndex];
                if (div.opType != "Div" || div.inputs[0] != mul.outputs[0]) continue;
                auto six = scalarConstant(div.inputs[1]);
                if (!six || *six != 6.0f) continue;
                EpilogueStep step;
                step.kind = EpilogueStep::Kind::hardSwish;
                conv.epilogue.push_back(step);
                return finish({first, *clipIndex, second, *divIndex}, div.outputs[0]);
            }
        }
        return false;
    }

    void fuseConvolutions() {
        uses_ = consumers();
        removed_.assign(g_.nodes.size(), false);
        for (size_t i = 0; i < g_.nodes.size(); ++i) {
            GraphNode& n = g_.nodes[i];
            if (removed_[i] || (n.opType != "Conv" && n.opType != "ConvTranspose")) continue;
            if (n.inputs.size() < 2 || !g_.isConstant(n.inputs[1]) || !g_.constant(n.inputs[1]).isFloat() ||
                g_.constant(n.inputs[1]).rank() != 4 || n.outputs.size() != 1 || n.outputs[0] < 0)
                continue;
            const Shape& weightShape = g_.constant(n.inputs[1]).shape();
            if (std::any_of(weightShape.begin(), weightShape.end(), [](int64_t d) { return d < 1; })) continue;
            // A bias of the wrong length is left for the operator to refuse; folding would index past it.
            if (n.inputs.size() > 2 && n.inputs[2] >= 0) {
                const int64_t channels = n.opType == "ConvTranspose" ? weightShape[1] : weightShape[0];
                if (!g_.isConstant(n.inputs[2]) || int64_t(g_.constant(n.inputs[2]).size()) != channels) continue;
            }
            if (n.opType == "ConvTranspose" && attributeInt(n, "group", 1) != 1) continue;
            while (absorbNext(i)) {
            }
        }
        std::vector<GraphNode> kept;
        for (size_t i = 0; i < g_.nodes.size(); ++i)
            if (!removed_[i]) kept.push_back(std::move(g_.nodes[i]));
        g_.nodes = std::move(kept);
    }

    Graph& g_;
    std::map<std::string, int> ids_;
    std::vector<std::vector<size_t>> uses_;
    std::vector<bool> removed_;
};

}  // namespace

Graph buildGraph(ModelProto model) {
    Graph g;
    g.model = std::move(model);
    GraphBuilder(g).build();
    return g;
}

}  // namespace velvane::ai::onnx
