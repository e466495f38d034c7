// Operators that move data without arithmetic: shapes, reshapes, transposes, slices,
// concatenation and casts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/Operator.h"

namespace velvane::ai::onnx {

namespace {

int64_t normaliseAxis(int64_t axis, size_t rank, const char* op) {
    int64_t r = int64_t(rank);
    if (axis < -r || axis >= r) throw ModelError(std::string(op) + " 的軸超出範圍。");
    return axis < 0 ? axis + r : axis;
}

// Copies with a permutation of axes; works for float and integer tensors.
template <typename T>
void transposeInto(const T* src, T* dst, const Shape& shape, const std::vector<int64_t>& perm, const ExecutionContext& context) {
    const size_t rank = shape.size();
    std::vector<int64_t> inStrides(rank, 1);
    for (size_t i = rank; i-- > 1;) inStrides[i - 1] = inStrides[i] * shape[i];
    Shape outShape(rank);
    std::vector<int64_t> strides(rank);  // input stride of each output axis
    for (size_t i = 0; i < rank; ++i) {
        outShape[i] = shape[size_t(perm[i])];
        strides[i] = inStrides[size_t(perm[i])];
    }
    const int64_t inner = rank ? outShape[rank - 1] : 1;
    const int64_t innerStride = rank ? strides[rank - 1] : 1;
    int64_t rows = 1;
    for (size_t i = 0; i + 1 < rank; ++i) rows *= outShape[i];
    context.parallelFor(size_t(rows), std::max<size_t>(1, size_t(8192 / std::max<int64_t>(inner, 1))), [&](size_t r0, size_t r1) {
        for (size_t row = r0; row < r1; ++row) {
            int64_t offset = 0, rest = int64_t(row);
            for (size_t i = rank - 1; i-- > 0;) {
                offset += (rest % outShape[i]) * strides[i];
                rest /= outShape[i];
            }
            T* d = dst + int64_t(row) * inner;
            const T* s = src + offset;
            if (innerStride == 1) {
                if (inner) std::memcpy(d, s, size_t(inner) * sizeof(T));
            }
            else
                for (int64_t k = 0; k < inner; ++k) d[k] = s[k * innerStride];
        }
    });
}

class ShapeOperator : public Operator {
public:
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext&) const override {
        const Shape& s = in.at(0).shape();
        out[0] = Tensor::integers({int64_t(s.size())}, std::vector<int64_t>(s.begin(), s.end()));
    }
};

Tensor withShape(const Tensor& x, Shape shape) { return x.isFloat() ? x.reshaped(std::move(shape)) : Tensor::integers(std::move(shape), x.ints()); }

class ReshapeOperator : public Operator {
public:
    explicit ReshapeOperator(bool allowZero) : allowZero_(allowZero) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext&) const override {
        const Tensor& x = in.at(0);
        std::vector<int64_t> target = in.at(1).asIntegers();
        Shape shape(target.size());
        int64_t known = 1;
        int inferred = -1;
        for (size_t i = 0; i < target.size(); ++i) {
            int64_t d = target[i];
            if (d == 0 && !allowZero_) {
                if (i >= x.rank()) throw ModelError("Reshape 的目標形狀無效。");
                d = x.dim(i);
            }
            if (d == -1) {
                if (inferred >= 0) throw ModelError("Reshape 的目標形狀有多個 -1。");
                inferred = int(i);
                d = 1;
            } else if (d < 0) {
                throw ModelError("Reshape 的目標形狀無效。");
            }
            shape[i] = d;
            if (__builtin_mul_overflow(known, d, &known)) throw ModelError("Reshape 的目標形狀無效。");
        }
        if (inferred >= 0) {
            if (known == 0 || int64_t(x.size()) % known != 0)
                throw ModelError("無法將 " + shapeText(x.shape()) + " 重塑為所要求的形狀。");
            shape[size_t(inferred)] = int64_t(x.size()) / known;
        }
        out[0] = withShape(x, shape);
    }

private:
    bool allowZero_;
};

class FlattenOperator : public Operator {
public:
    explicit FlattenOperator(int64_t axis) : axis_(axis) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext&) const override {
        const Tensor& x = in.at(0);
        int64_t axis = axis_ < 0 ? axis_ + int64_t(x.rank()) : axis_;
        if (axis < 0 || axis > int64_t(x.rank())) throw ModelError("Flatten 的軸超出範圍。");
        int64_t outer = 1;
        for (int64_t i = 0; i < axis; ++i) outer *= x.dim(size_t(i));
        out[0] = withShape(x, {outer, outer ? int64_t(x.size()) / outer : 0});
    }

private:
    int64_t axis_;
};

class SqueezeOperator : public Operator {
public:
    SqueezeOperator(std::vector<int64_t> axes, bool unsqueeze) : axes_(std::move(axes)), unsqueeze_(unsqueeze) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext&) const override {
        const Tensor& x = in.at(0);
        std::vector<int64_t> axes = in.has(1) ? in.at(1).asIntegers() : axes_;
        Shape shape;
        if (unsqueeze_) {
            size_t rank = x.rank() + axes.size();
            std::vector<bool> inserted(rank, false);
            for (int64_t a : axes) {
                size_t axis = size_t(normaliseAxis(a, rank, "Unsqueeze"));
                if (inserted[axis]) throw ModelError("Unsqueeze 的軸重複。");
                inserted[axis] = true;
            }
            size_t k = 0;
            for (size_t i = 0; i < rank; ++i) shape.push_back(inserted[i] ? 1 : x.dim(k++));
        } else {
            std::vector<bool> removed(x.rank(), false);
            for (int64_t a : axes) {
                size_t axis = size_t(normaliseAxis(a, x.rank(), "Squeeze"));
                if (x.dim(axis) != 1) throw ModelError("Squeeze 的軸長度不是 1。");
                removed[axis] = true;
            }
            for (size_t i = 0; i < x.rank(); ++i)
                if (axes.empty() ? x.dim(i) != 1 : !removed[i]) shape.push_back(x.dim(i));
        }
        out[0] = withShape(x, shape);
    }

private:
    std::vector<int64_t> axes_;
    bool unsqueeze_;
};

class TransposeOperator : public Operator {
public:
    explicit TransposeOperator(std::vector<int64_t> perm) : perm_(std::move(perm)) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = in.at(0);
        if (x.rank() <= 1) {
            out[0] = x;
            return;
        }
        std::vector<int64_t> perm = perm_;
        if (perm.empty())
            for (size_t i = x.rank(); i-- > 0;) perm.push_back(int64_t(i));
        if (perm.size() != x.rank()) throw ModelError("Transpose 的軸順序與輸入維度不符。");
        std::vector<bool> seen(perm.size(), false);
        Shape shape;
        for (int64_t p : perm) {
            if (p < 0 || p >= int64_t(perm.size()) || seen[size_t(p)]) throw ModelError("Transpose 的軸順序無效。");
            seen[size_t(p)] = true;
            shape.push_back(x.dim(size_t(p)));
        }
        if (x.isFloat()) {
            Tensor y = context.workspace.allocate(shape);
            transposeInto<float>(x.data(), y.data(), x.shape(), perm, context);
            out[0] = std::move(y);
        } else {
            std::vector<int64_t> values(x.size());
            transposeInto<int64_t>(x.ints().data(), values.data(), x.shape(), perm, context);
            out[0] = Tensor::integers(shape, std::move(values));
        }
    }

private:
    std::vector<int64_t> perm_;
};

class SliceOperator : public Operator {
public:
    SliceOperator(std::vector<int64_t> starts, std::vector<int64_t> ends, std::vector<int64_t> axes)
        : starts_(std::move(starts)), ends_(std::move(ends)), axes_(std::move(axes)) {}

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = in.at(0);
        std::vector<int64_t> starts = starts_, ends = ends_, axes = axes_, steps;
        if (in.has(1)) {  // opset 10 and later
            starts = in.at(1).asIntegers();
            ends = in.at(2).asIntegers();
            axes = in.has(3) ? in.at(3).asIntegers() : std::vector<int64_t>{};
            if (in.has(4)) steps = in.at(4).asIntegers();
        }
        if (axes.empty())
            for (size_t i = 0; i < starts.size(); ++i) axes.push_back(int64_t(i));
        if (starts.size() != ends.size() || axes.size() != starts.size() || (!steps.empty() && steps.size() != starts.size()))
            throw ModelError("Slice 的參數長度不一致。");
        const size_t rank = x.rank();
        std::vector<int64_t> begin(rank, 0), step(rank, 1);
        Shape shape = x.shape();
        for (size_t i = 0; i < axes.size(); ++i) {
            size_t axis = size_t(normaliseAxis(axes[i], rank, "Slice"));
            int64_t dim = x.dim(axis), st = steps.empty() ? 1 : steps[i];
            if (st == 0) throw ModelError("Slice 的步長不可為 0。");
            // A step beyond the axis takes one element at most; clamping keeps the arithmetic in range.
            st = std::clamp<int64_t>(st, -dim - 1, dim + 1);
            int64_t s = starts[i], e = ends[i];
            if (s < 0) s += dim;
            if (e < 0) e += dim;
            if (dim == 0) {
                s = 0;
                shape[axis] = 0;
            } else if (st > 0) {
                s = std::clamp<int64_t>(s, 0, dim);
                e = std::clamp<int64_t>(e, 0, dim);
                shape[axis] = e > s ? (e - s + st - 1) / st : 0;
            } else {
                s = std::clamp<int64_t>(s, 0, dim - 1);
                e = std::clamp<int64_t>(e, -1, dim - 1);
                shape[axis] = s > e ? (s - e - st - 1) / -st : 0;
            }
            begin[axis] = s;
            step[axis] = st;
        }
        std::vector<int64_t> inStrides(rank, 1);
        for (size_t i = rank; i-- > 1;) inStrides[i - 1] = inStrides[i] * x.dim(i);
        const size_t count = elementCount(shape);
        auto copy = [&](auto* dst, const auto* src) {
            const int64_t inner = rank ? shape[rank - 1] : 1;
            const int64_t innerStep = rank ? step[rank - 1] : 1;
            const size_t rows = inner ? count / size_t(inner) : 0;
            context.parallelFor(rows, 256, [&](size_t r0, size_t r1) {
                for (size_t row = r0; row < r1; ++row) {
                    int64_t offset = rank ? begin[rank - 1] : 0, rest = int64_t(row);
                    for (size_t i = rank ? rank - 1 : 0; i-- > 0;) {  // a scalar has no outer axes
                        offset += (begin[i] + (rest % shape[i]) * step[i]) * inStrides[i];
                        rest /= shape[i];
                    }
                    for (int64_t k = 0; k < inner; ++k) dst[int64_t(row) * inner + k] = src[offset + k * innerStep];
                }
            });
        };
        if (x.isFloat()) {
            Tensor y = context.workspace.allocate(shape);
            if (count) copy(y.data(), x.data());
            out[0] = std::move(y);
        } else {
            std::vector<int64_t> values(count);
            if (count) copy(values.data(), x.ints().data());
            out[0] = Tensor::integers(shape, std::move(values));
        }
    }

private:
    std::vector<int64_t> starts_, ends_, axes_;
};

class ConcatOperator : public Operator {
public:
    explicit ConcatOperator(int64_t axis) : axis_(axis) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        std::vector<const Tensor*> parts;
        for (size_t i = 0; i < in.size(); ++i)
            if (in.has(i)) parts.push_back(&in.at(i));
        if (parts.empty()) throw ModelError("Concat 沒有輸入。");
        const Tensor& first = *parts[0];
        const size_t axis = size_t(normaliseAxis(axis_, first.rank(), "Concat"));
        Shape shape = first.shape();
        shape[axis] = 0;
        for (const Tensor* p : parts) {
            if (p->rank() != first.rank() || p->isFloat() != first.isFloat()) throw ModelError("Concat 的輸入維度或型別不一致。");
            for (size_t d = 0; d < first.rank(); ++d)
                if (d != axis && p->dim(d) != first.dim(d)) throw ModelError("Concat 的輸入形狀不一致。");
            shape[axis] += p->dim(axis);
        }
        int64_t outer = 1, inner = 1;
        for (size_t d = 0; d < axis; ++d) outer *= shape[d];
        for (size_t d = axis + 1; d < shape.size(); ++d) inner *= shape[d];
        auto gather = [&](auto* dst, auto data) {
            context.parallelFor(size_t(outer), 1, [&](size_t o0, size_t o1) {
                for (size_t o = o0; o < o1; ++o) {
                    auto* d = dst + int64_t(o) * shape[axis] * inner;
                    for (const Tensor* p : parts) {
                        int64_t n = p->dim(axis) * inner;
                        if (n) std::memcpy(d, data(*p) + int64_t(o) * n, size_t(n) * sizeof(*d));
                        d += n;
                    }
                }
            });
        };
        if (first.isFloat()) {
            Tensor y = context.workspace.allocate(shape);
            gather(y.data(), [](const Tensor& t) { return t.data(); });
            out[0] = std::move(y);
        } else {
            std::vector<int64_t> values(elementCount(shape));
            gather(values.data(), [](const Tensor& t) { return t.ints().data(); });
            out[0] = Tensor::integers(shape, std::move(values));
        }
    }

private:
    int64_t axis_;
};

class CastOperator : public Operator {
public:
    explicit CastOperator(DataType to) : to_(to) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = in.at(0);
        if (to_ == DataType::float32 || to_ == DataType::float64 || to_ == DataType::float16) {
            if (x.isFloat()) {
                out[0] = x;
                return;
            }
            Tensor y = context.workspace.allocate(x.shape());
            for (size_t i = 0; i < x.size(); ++i) y.data()[i] = float(x.ints()[i]);
            out[0] = std::move(y);
            return;
        }
        std::vector<int64_t> values = x.asIntegers();
        if (to_ == DataType::boolean)
            for (auto& v : values) v = v != 0;
        else if (to_ == DataType::int32)
            for (auto& v : values) v = int32_t(v);
        if (x.isFloat() && to_ == DataType::boolean)
            for (size_t i = 0; i < x.size(); ++i) values[i] = x.data()[i] != 0.0f;
        out[0] = Tensor::integers(x.shape(), std::move(values));
    }

private:
    DataType to_;
};

class IdentityOperator : public Operator {
public:
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext&) const override { out[0] = in.at(0); }
};

}  // namespace

void addShapeOperators(std::map<std::string, OperatorFactory>& t) {
    t["Shape"] = [](const GraphNode&, const Graph&) { return std::make_unique<ShapeOperator>(); };
    t["Reshape"] = [](const GraphNode& n, const Graph&) { return std::make_unique<ReshapeOperator>(attributeInt(n, "allowzero", 0) != 0); };
    t["Flatten"] = [](const GraphNode& n, const Graph&) { return std::make_unique<FlattenOperator>(attributeInt(n, "axis", 1)); };
    t["Squeeze"] = [](const GraphNode& n, const Graph&) { return std::make_unique<SqueezeOperator>(attributeInts(n, "axes"), false); };
    t["Unsqueeze"] = [](const GraphNode& n, const Graph&) { return std::make_unique<SqueezeOperator>(attributeInts(n, "axes"), true); };
    t["Transpose"] = [](const GraphNode& n, const Graph&) { return std::make_unique<TransposeOperator>(attributeInts(n, "perm")); };
    t["Slice"] = [](const GraphNode& n, const Graph&) {
        return std::make_unique<SliceOperator>(attributeInts(n, "starts"), attributeInts(n, "ends"), attributeInts(n, "axes"));
    };
    t["Concat"] = [](const GraphNode& n, const Graph&) {
        if (!hasAttribute(n, "axis")) failNode(n, "缺少 axis 屬性。");
        return std::make_unique<ConcatOperator>(attributeInt(n, "axis", 0));
    };
    t["Cast"] = [](const GraphNode& n, const Graph&) {
        auto to = DataType(attributeInt(n, "to", 0));
        switch (to) {
        case DataType::float32: case DataType::float64: case DataType::float16: case DataType::int64: case DataType::int32:
        case DataType::boolean: case DataType::int8: case DataType::uint8: case DataType::int16: break;
        default: failNode(n, "不支援轉換到型別 " + std::to_string(int(to)) + "。");
        }
        return std::make_unique<CastOperator>(to);
    };
    t["Identity"] = [](const GraphNode&, const Graph&) { return std::make_unique<IdentityOperator>(); };
}

}  // namespace velvane::ai::onnx
