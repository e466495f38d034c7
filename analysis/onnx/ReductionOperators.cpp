// Operators that combine many elements: matrix products, softmax, means, pooling, resize.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <cblas.h>

#include "analysis/onnx/Broadcast.h"
#include "analysis/onnx/FastMath.h"
#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/Operator.h"

namespace velvane::ai::onnx {

namespace {

const Tensor& floatInput(NodeInputs& in, size_t i, const char* op) {
    const Tensor& t = in.at(i);
    if (!t.isFloat()) throw ModelError(std::string(op) + " 只接受浮點張量。");
    return t;
}

class MatMulOperator : public Operator {
public:
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& a = floatInput(in, 0, "MatMul");
        const Tensor& b = floatInput(in, 1, "MatMul");
        if (a.rank() < 1 || b.rank() < 1) throw ModelError("MatMul 的輸入不可為純量。");
        // Promote vectors to matrices as numpy does, remembering to drop the axes after.
        Shape sa = a.shape(), sb = b.shape();
        bool vecA = sa.size() == 1, vecB = sb.size() == 1;
        if (vecA) sa.insert(sa.begin(), 1);
        if (vecB) sb.push_back(1);
        const int64_t M = sa[sa.size() - 2], K = sa.back(), N = sb.back();
        if (sb[sb.size() - 2] != K) throw ModelError("MatMul 的內維度不符：" + shapeText(a.shape()) + " × " + shapeText(b.shape()));
        Shape batchA(sa.begin(), sa.end() - 2), batchB(sb.begin(), sb.end() - 2);
        Shape batch = broadcastShapes(batchA, batchB);
        Shape outShape = batch;
        if (!vecA) outShape.push_back(M);
        if (!vecB) outShape.push_back(N);
        Tensor y = context.workspace.allocate(outShape);
        const size_t batches = elementCount(batch);
        BroadcastPlan plan = planBroadcast(batchA, batchB, batch);
        // Batch offsets (in matrices) of A and B for each output batch.
        auto offsets = [&](size_t index, int64_t& oa, int64_t& ob) {
            if (batch.empty()) { oa = ob = 0; return; }
            int64_t inner = plan.inner();
            plan.rowOffsets(int64_t(index) / inner, oa, ob);
            int64_t k = int64_t(index) % inner;
            oa += k * plan.innerStrideA();
            ob += k * plan.innerStrideB();
        };
        const float* pa = a.data();
        const float* pb = b.data();
        float* py = y.data();
        auto multiply = [&](size_t i, int64_t rowBegin, int64_t rowEnd) {
            int64_t oa, ob;
            offsets(i, oa, ob);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rowEnd - rowBegin), int(N), int(K), 1.0f,
                        pa + oa * M * K + rowBegin * K, int(K), pb + ob * K * N, int(N), 0.0f,
                        py + int64_t(i) * M * N + rowBegin * N, int(N));
        };
        if (batches >= size_t(context.threads())) {
            context.parallelFor(batches, 1, [&](size_t i0, size_t i1) {
                for (size_t i = i0; i < i1; ++i) multiply(i, 0, M);
            });
        } else {
            const size_t rowChunk = 64;
            for (size_t i = 0; i < batches; ++i)
                context.parallelFor(size_t(M), rowChunk, [&](size_t r0, size_t r1) { multiply(i, int64_t(r0), int64_t(r1)); });
        }
        out[0] = std::move(y);
    }
};

class SoftmaxOperator : public Operator {
public:
    SoftmaxOperator(int64_t axis, bool flattenFromAxis) : axis_(axis), flatten_(flattenFromAxis) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = floatInput(in, 0, "Softmax");
        const int64_t rank = int64_t(x.rank());
        int64_t axis = axis_ < 0 ? axis_ + rank : axis_;
        if (axis < 0 || axis >= std::max<int64_t>(rank, 1)) throw ModelError("Softmax 的軸超出範圍。");
        // Older opsets normalise over everything from the axis on; newer ones over one axis.
        int64_t outer = 1, length = 1, inner = 1;
        for (int64_t i = 0; i < axis; ++i) outer *= x.dim(size_t(i));
        if (flatten_) {
            for (int64_t i = axis; i < rank; ++i) length *= x.dim(size_t(i));
        } else {
            length = rank ? x.dim(size_t(axis)) : 1;
            for (int64_t i = axis + 1; i < rank; ++i) inner *= x.dim(size_t(i));
        }
        Tensor y = in.outputReusing(0, x.shape(), context.workspace);
        const float* px = x.data();
        float* py = y.data();
        context.parallelFor(size_t(outer * inner), std::max<size_t>(1, size_t(4096 / std::max<int64_t>(length, 1))), [&](size_t i0, size_t i1) {
            for (size_t item = i0; item < i1; ++item) {
                int64_t o = int64_t(item) / inner, k = int64_t(item) % inner;
                const float* s = px + o * length * inner + k;
                float* d = py + o * length * inner + k;
                float maxValue = -std::numeric_limits<float>::infinity();
                for (int64_t j = 0; j < length; ++j) maxValue = std::max(maxValue, s[j * inner]);
                float sum = 0;
                if (inner == 1) {
                    expShifted(d, s, size_t(length), maxValue);
                    for (int64_t j = 0; j < length; ++j) sum += d[j];
                } else {
                    for (int64_t j = 0; j < length; ++j) {
                        float e = fastExp(s[j * inner] - maxValue);
                        d[j * inner] = e;
                        sum += e;
                    }
                }
                float scale = 1.0f / sum;
                for (int64_t j = 0; j < length; ++j) d[j * inner] *= scale;
            }
        });
        out[0] = std::move(y);
    }

private:
    int64_t axis_;
    bool flatten_;
};

class ReduceMeanOperator : public Operator {
public:
    ReduceMeanOperator(std::vector<int64_t> axes, bool keepDims) : axes_(std::move(axes)), keepDims_(keepDims) {}
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = floatInput(in, 0, "ReduceMean");
        std::vector<int64_t> axes = in.has(1) ? in.at(1).asIntegers() : axes_;
        const size_t rank = x.rank();
        std::vector<bool> reduce(rank, axes.empty());
        for (int64_t a : axes) {
            int64_t axis = a < 0 ? a + int64_t(rank) : a;
            if (axis < 0 || axis >= int64_t(rank)) throw ModelError("ReduceMean 的軸超出範圍。");
            reduce[size_t(axis)] = true;
        }
        Shape keptShape, outShape;
        for (size_t i = 0; i < rank; ++i) {
            keptShape.push_back(reduce[i] ? 1 : x.dim(i));
            if (!reduce[i]) outShape.push_back(x.dim(i));
            else if (keepDims_) outShape.push_back(1);
        }
        Tensor y = context.workspace.allocate(outShape);
        const float* px = x.data();
        float* py = y.data();
        const size_t count = y.size();
        // Fast path: reducing trailing axes only.
        size_t firstReduced = rank;
        for (size_t i = 0; i < rank; ++i)
            if (reduce[i]) { firstReduced = i; break; }
        bool trailing = true;
        for (size_t i = firstReduced; i < rank; ++i) trailing = trailing && reduce[i];
        if (trailing) {
            const size_t length = count ? x.size() / count : 0;
            context.parallelFor(count, std::max<size_t>(1, 4096 / std::max<size_t>(length, 1)), [&](size_t i0, size_t i1) {
                for (size_t i = i0; i < i1; ++i) {
                    float sum = 0;
                    const float* s = px + i * length;
                    for (size_t k = 0; k < length; ++k) sum += s[k];
                    py[i] = sum / float(length);
                }
            });
        } else {
            std::vector<double> sums(count, 0.0);
            BroadcastPlan plan = planBroadcast(x.shape(), keptShape, x.shape());
            for (int64_t r = 0; r < plan.rows(); ++r) {
                int64_t oa, ob;
                plan.rowOffsets(r, oa, ob);
                for (int64_t k = 0; k < plan.inner(); ++k) sums[size_t(ob + k * plan.innerStrideB())] += px[oa + k * plan.innerStrideA()];
            }
            const double length = double(x.size()) / double(std::max<size_t>(count, 1));
            for (size_t i = 0; i < count; ++i) py[i] = float(sums[i] / length);
        }
        out[0] = std::move(y);
    }

private:
    std::vector<int64_t> axes_;
    bool keepDims_;
};

class GlobalAveragePoolOperator : public Operator {
public:
    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = floatInput(in, 0, "GlobalAveragePool");
        if (x.rank() < 3) throw ModelError("GlobalAveragePool 的輸入維度不足。");
        Shape shape = x.shape();
        size_t spatial = 1;
        for (size_t i = 2; i < shape.size(); ++i) {
            spatial *= size_t(shape[i]);
            shape[i] = 1;
        }
        Tensor y = context.workspace.allocate(shape);
        const float* px = x.data();
        float* py = y.data();
        context.parallelFor(y.size(), std::max<size_t>(1, 16384 / std::max<size_t>(spatial, 1)), [&](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i) {
                float sum = 0;
                for (size_t k = 0; k < spatial; ++k) sum += px[i * spatial + k];
                py[i] = sum / float(spatial);
            }
        });
        out[0] = std::move(y);
    }
};

class PoolOperator : public Operator {
public:
    PoolOperator(const GraphNode& node, bool isMax) : max_(isMax) {
        auto k = attributeInts(node, "kernel_shape");
        if (k.size() != 2) failNode(node, "只支援二維池化。");
        kh_ = k[0];
        kw_ = k[1];
        auto s = attributeInts(node, "strides");
        if (s.size() == 2) { sh_ = s[0]; sw_ = s[1]; }
        auto p = attributeInts(node, "pads");
        if (p.size() == 4) { pt_ = p[0]; pl_ = p[1]; pb_ = p[2]; pr_ = p[3]; }
        std::string autoPad = attributeString(node, "auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID") failNode(node, "不支援 auto_pad=" + autoPad + "。");
        if (attributeInt(node, "ceil_mode", 0) != 0) failNode(node, "不支援 ceil_mode。");
        auto d = attributeInts(node, "dilations");
        for (auto v : d)
            if (v != 1) failNode(node, "不支援 dilations。");
        countPad_ = attributeInt(node, "count_include_pad", 0) != 0;
        constexpr int64_t most = 4096;  // keeps the output size arithmetic inside int64
        for (int64_t v : {kh_, kw_, sh_, sw_})
            if (v < 1 || v > most) failNode(node, "的屬性無效。");
        for (int64_t v : {pt_, pl_, pb_, pr_})
            if (v < 0 || v > most) failNode(node, "的屬性無效。");
    }

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = floatInput(in, 0, "Pool");
        if (x.rank() != 4) throw ModelError("池化的輸入必須是四維張量。");
        const int64_t N = x.dim(0), C = x.dim(1), H = x.dim(2), W = x.dim(3);
        const int64_t outH = (H + pt_ + pb_ - kh_) / sh_ + 1, outW = (W + pl_ + pr_ - kw_) / sw_ + 1;
        if (outH <= 0 || outW <= 0) throw ModelError("池化的輸入太小。");
        Tensor y = context.workspace.allocate({N, C, outH, outW});
        const float* px = x.data();
        float* py = y.data();
        context.parallelFor(size_t(N * C), 1, [&](size_t i0, size_t i1) {
            for (size_t plane = i0; plane < i1; ++plane) {
                const float* s = px + int64_t(plane) * H * W;
                float* d = py + int64_t(plane) * outH * outW;
                for (int64_t oy = 0; oy < outH; ++oy)
                    for (int64_t ox = 0; ox < outW; ++ox) {
                        int64_t y0 = oy * sh_ - pt_, x0 = ox * sw_ - pl_;
                        int64_t y1 = std::min(y0 + kh_, H), x1 = std::min(x0 + kw_, W);
                        int64_t padded = (std::min(y0 + kh_, H + pb_) - y0) * (std::min(x0 + kw_, W + pr_) - x0);
                        y0 = std::max<int64_t>(y0, 0);
                        x0 = std::max<int64_t>(x0, 0);
                        float acc = max_ ? -std::numeric_limits<float>::infinity() : 0.0f;
                        for (int64_t yy = y0; yy < y1; ++yy)
                            for (int64_t xx = x0; xx < x1; ++xx) acc = max_ ? std::max(acc, s[yy * W + xx]) : acc + s[yy * W + xx];
                        if (!max_) acc /= float(countPad_ ? padded : std::max<int64_t>(1, (y1 - y0) * (x1 - x0)));
                        d[oy * outW + ox] = acc;
                    }
            }
        });
        out[0] = std::move(y);
    }

private:
    bool max_;
    int64_t kh_ = 1, kw_ = 1, sh_ = 1, sw_ = 1, pt_ = 0, pl_ = 0, pb_ = 0, pr_ = 0;
    bool countPad_ = false;
};

// Nearest-neighbour resize of the two spatial axes (the upsampling of the detector's neck).
class ResizeOperator : public Operator {
public:
    explicit ResizeOperator(const GraphNode& node) {
        std::string mode = attributeString(node, "mode", "nearest");
        if (mode != "nearest") failNode(node, "只支援 mode=nearest。");
        transform_ = attributeString(node, "coordinate_transformation_mode", "half_pixel");
        nearest_ = attributeString(node, "nearest_mode", "round_prefer_floor");
        if (transform_ != "asymmetric" && transform_ != "half_pixel" && transform_ != "align_corners" &&
            transform_ != "pytorch_half_pixel")
            failNode(node, "不支援 coordinate_transformation_mode=" + transform_ + "。");
        if (nearest_ != "floor" && nearest_ != "ceil" && nearest_ != "round_prefer_floor" && nearest_ != "round_prefer_ceil")
            failNode(node, "不支援 nearest_mode=" + nearest_ + "。");
        // Opset 10 has (X, scales); later opsets (X, roi, scales, sizes).
        scalesIndex_ = node.inputs.size() == 2 ? 1 : 2;
    }

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = floatInput(in, 0, "Resize");
        if (x.rank() != 4) throw ModelError("Resize 只支援四維張量。");
        const int64_t N = x.dim(0), C = x.dim(1), H = x.dim(2), W = x.dim(3);
        if (H < 1 || W < 1) throw ModelError("Resize 的輸入是空的。");
        int64_t outH, outW;
        float scaleH, scaleW;
        if (in.has(scalesIndex_ + 1) && in.at(scalesIndex_ + 1).size() == 4) {
            auto sizes = in.at(scalesIndex_ + 1).asIntegers();
            if (sizes[0] != N || sizes[1] != C) throw ModelError("Resize 只支援縮放空間維度。");
            outH = sizes[2];
            outW = sizes[3];
            scaleH = float(outH) / float(H);
            scaleW = float(outW) / float(W);
        } else if (in.has(scalesIndex_) && in.at(scalesIndex_).size() == 4) {
            auto scales = in.at(scalesIndex_).toVector();
            if (scales[0] != 1.0f || scales[1] != 1.0f) throw ModelError("Resize 只支援縮放空間維度。");
            scaleH = scales[2];
            scaleW = scales[3];
            // Finite and bounded, so the sizes below are integers the allocation can judge.
            if (!(scaleH > 0.0f && scaleH <= 1024.0f && scaleW > 0.0f && scaleW <= 1024.0f))
                throw ModelError("Resize 的縮放比例無效。");
            outH = int64_t(std::floor(float(H) * scaleH));
            outW = int64_t(std::floor(float(W) * scaleW));
        } else {
            throw ModelError("Resize 缺少 scales 或 sizes。");
        }
        if (outH <= 0 || outW <= 0) throw ModelError("Resize 的輸出為空。");
        // Allocated first: its size check also bounds the index maps.
        Tensor y = context.workspace.allocate({N, C, outH, outW});
        if (y.size() == 0) {
            out[0] = std::move(y);
            return;
        }
        std::vector<int64_t> mapY(static_cast<size_t>(outH)), mapX(static_cast<size_t>(outW));
        for (int64_t i = 0; i < outH; ++i) mapY[size_t(i)] = sourceIndex(i, scaleH, H, outH);
        for (int64_t i = 0; i < outW; ++i) mapX[size_t(i)] = sourceIndex(i, scaleW, W, outW);
        const float* px = x.data();
        float* py = y.data();
        context.parallelFor(size_t(N * C), 1, [&](size_t i0, size_t i1) {
            for (size_t plane = i0; plane < i1; ++plane) {
                const float* s = px + int64_t(plane) * H * W;
                float* d = py + int64_t(plane) * outH * outW;
                for (int64_t oy = 0; oy < outH; ++oy) {
                    const float* row = s + mapY[size_t(oy)] * W;
                    float* dst = d + oy * outW;
                    if (oy > 0 && mapY[size_t(oy)] == mapY[size_t(oy - 1)]) {
                        std::memcpy(dst, dst - outW, size_t(outW) * sizeof(float));
                        continue;
                    }
                    for (int64_t ox = 0; ox < outW; ++ox) dst[ox] = row[mapX[size_t(ox)]];
                }
            }
        });
        out[0] = std::move(y);
    }

private:
    int64_t sourceIndex(int64_t i, float scale, int64_t inSize, int64_t outSize) const {
        float s;
        if (transform_ == "asymmetric") s = float(i) / scale;
        else if (transform_ == "align_corners") s = outSize > 1 ? float(i) * float(inSize - 1) / float(outSize - 1) : 0.0f;
        else if (transform_ == "pytorch_half_pixel") s = outSize > 1 ? (float(i) + 0.5f) / scale - 0.5f : 0.0f;
        else s = (float(i) + 0.5f) / scale - 0.5f;
        // Out of range (or NaN) lands on an edge either way; the conversions below need it finite.
        if (!(s > -1.0f)) s = -1.0f;
        if (!(s < float(inSize))) s = float(inSize);
        int64_t v;
        if (nearest_ == "floor") v = int64_t(std::floor(s));
        else if (nearest_ == "ceil") v = int64_t(std::ceil(s));
        else if (nearest_ == "round_prefer_ceil") v = int64_t(std::floor(s + 0.5f));
        else v = (s - std::floor(s) == 0.5f) ? int64_t(std::floor(s)) : int64_t(std::floor(s + 0.5f));
        return std::clamp<int64_t>(v, 0, inSize - 1);
    }

    std::string transform_, nearest_;
    size_t scalesIndex_ = 2;
};

}  // namespace

void addReductionOperators(std::map<std::string, OperatorFactory>& t) {
    t["MatMul"] = [](const GraphNode&, const Graph&) { return std::make_unique<MatMulOperator>(); };
    t["Softmax"] = [](const GraphNode& n, const Graph& g) {
        bool old = g.opsetVersion < 13;
        return std::make_unique<SoftmaxOperator>(attributeInt(n, "axis", old ? 1 : -1), old);
    };
    t["ReduceMean"] = [](const GraphNode& n, const Graph&) {
        return std::make_unique<ReduceMeanOperator>(attributeInts(n, "axes"), attributeInt(n, "keepdims", 1) != 0);
    };
    t["GlobalAveragePool"] = [](const GraphNode&, const Graph&) { return std::make_unique<GlobalAveragePoolOperator>(); };
    t["AveragePool"] = [](const GraphNode& n, const Graph&) { return std::make_unique<PoolOperator>(n, false); };
    t["MaxPool"] = [](const GraphNode& n, const Graph&) {
        if (n.outputs.size() > 1) failNode(n, "不支援索引輸出。");
        return std::make_unique<PoolOperator>(n, true);
    };
    t["Resize"] = [](const GraphNode& n, const Graph&) { return std::make_unique<ResizeOperator>(n); };
}

}  // namespace velvane::ai::onnx
