// Element-by-element operators: broadcasting binary arithmetic and the activations.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/onnx/Broadcast.h"
#include "analysis/onnx/FastMath.h"
#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/Operator.h"

namespace velvane::ai::onnx {

namespace {

constexpr size_t kParallelElements = 1 << 15;

template <typename T, typename F>
void binaryLoop(const T* a, const T* b, T* out, const BroadcastPlan& plan, const ExecutionContext& context, F f) {
    const int64_t inner = plan.inner(), rows = plan.rows();
    const int64_t sa = plan.innerStrideA(), sb = plan.innerStrideB();
    auto doRow = [&](int64_t row, int64_t from, int64_t to) {
        int64_t oa, ob;
        plan.rowOffsets(row, oa, ob);
        const T* pa = a + oa;
        const T* pb = b + ob;
        T* po = out + row * inner;
        if (sa == 1 && sb == 1) {
            for (int64_t i = from; i < to; ++i) po[i] = f(pa[i], pb[i]);
        } else if (sa == 1) {
            const T vb = pb[0];
            for (int64_t i = from; i < to; ++i) po[i] = f(pa[i], vb);
        } else if (sb == 1) {
            const T va = pa[0];
            for (int64_t i = from; i < to; ++i) po[i] = f(va, pb[i]);
        } else {
            const T v = f(pa[0], pb[0]);
            for (int64_t i = from; i < to; ++i) po[i] = v;
        }
    };
    size_t total = size_t(inner * rows);
    if (total < kParallelElements) {
        for (int64_t r = 0; r < rows; ++r) doRow(r, 0, inner);
    } else if (rows >= 16) {
        size_t minRows = std::max<size_t>(1, kParallelElements / 4 / size_t(std::max<int64_t>(inner, 1)));
        context.parallelFor(size_t(rows), minRows, [&](size_t r0, size_t r1) {
            for (size_t r = r0; r < r1; ++r) doRow(int64_t(r), 0, inner);
        });
    } else {
        for (int64_t r = 0; r < rows; ++r)
            context.parallelFor(size_t(inner), kParallelElements / 4, [&](size_t i0, size_t i1) { doRow(r, int64_t(i0), int64_t(i1)); });
    }
}

enum class BinaryKind { add, sub, mul, div, pow };

class BinaryOperator : public Operator {
public:
    explicit BinaryOperator(BinaryKind kind) : kind_(kind) {}

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& a = in.at(0);
        const Tensor& b = in.at(1);
        Shape shape = broadcastShapes(a.shape(), b.shape());
        BroadcastPlan plan = planBroadcast(a.shape(), b.shape(), shape);
        if (a.isFloat() != b.isFloat()) throw ModelError("二元運算的兩個輸入型別不同。");
        if (!a.isFloat()) {
            std::vector<int64_t> values(elementCount(shape));
            const int64_t* pa = a.ints().data();
            const int64_t* pb = b.ints().data();
            switch (kind_) {
            // Integer tensors wrap as two's complement, as the exporters' runtimes do, rather than
            // overflow (undefined in C++).
            case BinaryKind::add: binaryLoop<int64_t>(pa, pb, values.data(), plan, context, [](int64_t x, int64_t y) { return int64_t(uint64_t(x) + uint64_t(y)); }); break;
            case BinaryKind::sub: binaryLoop<int64_t>(pa, pb, values.data(), plan, context, [](int64_t x, int64_t y) { return int64_t(uint64_t(x) - uint64_t(y)); }); break;
            case BinaryKind::mul: binaryLoop<int64_t>(pa, pb, values.data(), plan, context, [](int64_t x, int64_t y) { return int64_t(uint64_t(x) * uint64_t(y)); }); break;
            case BinaryKind::div:
                binaryLoop<int64_t>(pa, pb, values.data(), plan, context, [](int64_t x, int64_t y) {
                    if (y == 0) return int64_t(0);
                    if (y == -1) return int64_t(uint64_t(0) - uint64_t(x));  // INT64_MIN / -1 traps
                    return x / y;
                });
                break;
            case BinaryKind::pow:
                binaryLoop<int64_t>(pa, pb, values.data(), plan, context, [](int64_t x, int64_t y) {
                    double p = std::pow(double(x), double(y));
                    // Saturate: a double outside int64 has no integer conversion.
                    if (!(p > -9.2e18)) return std::numeric_limits<int64_t>::min();
                    if (!(p < 9.2e18)) return std::numeric_limits<int64_t>::max();
                    return int64_t(p);
                });
                break;
            }
            out[0] = Tensor::integers(shape, std::move(values));
            return;
        }
        // Write over an input that dies here and already has the output's shape.
        Tensor result = a.shape() == shape ? in.outputReusing(0, shape, context.workspace)
                        : b.shape() == shape ? in.outputReusing(1, shape, context.workspace)
                                             : context.workspace.allocate(shape);
        const float* pa = a.data();
        const float* pb = b.data();
        float* po = result.data();
        switch (kind_) {
        case BinaryKind::add: binaryLoop<float>(pa, pb, po, plan, context, [](float x, float y) { return x + y; }); break;
        case BinaryKind::sub: binaryLoop<float>(pa, pb, po, plan, context, [](float x, float y) { return x - y; }); break;
        case BinaryKind::mul: binaryLoop<float>(pa, pb, po, plan, context, [](float x, float y) { return x * y; }); break;
        case BinaryKind::div: binaryLoop<float>(pa, pb, po, plan, context, [](float x, float y) { return x / y; }); break;
        case BinaryKind::pow:
            if (b.size() == 1 && pb[0] == 2.0f)
                binaryLoop<float>(pa, pb, po, plan, context, [](float x, float) { return x * x; });
            else
                binaryLoop<float>(pa, pb, po, plan, context, [](float x, float y) { return std::pow(x, y); });
            break;
        }
        out[0] = std::move(result);
    }

private:
    BinaryKind kind_;
};

float scalarOf(const Tensor& t) {
    if (t.size() == 0) throw ModelError("Clip 的上下限是空的張量。");
    return t.toVector()[0];
}

template <typename F>
void unaryApply(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context, F f) {
    const Tensor& x = in.at(0);
    if (!x.isFloat()) throw ModelError("此運算只接受浮點張量。");
    Tensor result = in.outputReusing(0, x.shape(), context.workspace);
    const float* px = x.data();
    float* po = result.data();
    size_t n = x.size();
    context.parallelFor(n, kParallelElements, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) po[i] = f(px[i]);
    });
    out[0] = std::move(result);
}

class UnaryOperator : public Operator {
public:
    enum class Kind { relu, sigmoid, hardSigmoid, sqrt, clip, exp, neg, abs, tanh };
    UnaryOperator(Kind kind, float a = 0, float b = 0) : kind_(kind), a_(a), b_(b) {}

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        switch (kind_) {
        case Kind::relu: unaryApply(in, out, context, [](float v) { return v > 0 ? v : 0.0f; }); break;
        case Kind::sigmoid: unaryApply(in, out, context, [](float v) { return fastSigmoid(v); }); break;
        case Kind::hardSigmoid: {
            float alpha = a_, beta = b_;
            unaryApply(in, out, context, [=](float v) { return std::clamp(alpha * v + beta, 0.0f, 1.0f); });
            break;
        }
        case Kind::sqrt: unaryApply(in, out, context, [](float v) { return std::sqrt(v); }); break;
        case Kind::exp: unaryApply(in, out, context, [](float v) { return std::exp(v); }); break;
        case Kind::neg: unaryApply(in, out, context, [](float v) { return -v; }); break;
        case Kind::abs: unaryApply(in, out, context, [](float v) { return std::fabs(v); }); break;
        case Kind::tanh: unaryApply(in, out, context, [](float v) { return std::tanh(v); }); break;
        case Kind::clip: {
            float lo = a_, hi = b_;
            // Opset 11 and later give the bounds as optional inputs.
            if (in.has(1)) lo = scalarOf(in.at(1));
            if (in.has(2)) hi = scalarOf(in.at(2));
            unaryApply(in, out, context, [=](float v) { return std::min(std::max(v, lo), hi); });
            break;
        }
        }
    }

private:
    Kind kind_;
    float a_, b_;
};

template <BinaryKind K>
std::unique_ptr<Operator> makeBinary(const GraphNode&, const Graph&) {
    return std::make_unique<BinaryOperator>(K);
}

template <UnaryOperator::Kind K>
std::unique_ptr<Operator> makeUnary(const GraphNode&, const Graph&) {
    return std::make_unique<UnaryOperator>(K);
}

}  // namespace

void addElementwiseOperators(std::map<std::string, OperatorFactory>& t) {
    t["Add"] = makeBinary<BinaryKind::add>;
    t["Sub"] = makeBinary<BinaryKind::sub>;
    t["Mul"] = makeBinary<BinaryKind::mul>;
    t["Div"] = makeBinary<BinaryKind::div>;
    t["Pow"] = makeBinary<BinaryKind::pow>;
    t["Relu"] = makeUnary<UnaryOperator::Kind::relu>;
    t["Sigmoid"] = makeUnary<UnaryOperator::Kind::sigmoid>;
    t["Sqrt"] = makeUnary<UnaryOperator::Kind::sqrt>;
    t["Exp"] = makeUnary<UnaryOperator::Kind::exp>;
    t["Neg"] = makeUnary<UnaryOperator::Kind::neg>;
    t["Abs"] = makeUnary<UnaryOperator::Kind::abs>;
    t["Tanh"] = makeUnary<UnaryOperator::Kind::tanh>;
    t["HardSigmoid"] = [](const GraphNode& n, const Graph&) {
        return std::make_unique<UnaryOperator>(UnaryOperator::Kind::hardSigmoid, attributeFloat(n, "alpha", 0.2f),
                                               attributeFloat(n, "beta", 0.5f));
    };
    t["Clip"] = [](const GraphNode& n, const Graph&) {
        return std::make_unique<UnaryOperator>(UnaryOperator::Kind::clip, attributeFloat(n, "min", -INFINITY),
                                               attributeFloat(n, "max", INFINITY));
    };
}

}  // namespace velvane::ai::onnx
