// Convolution (im2col + sgemm; a direct kernel for depthwise), transposed convolution and
// stand-alone batch normalisation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <cblas.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "analysis/onnx/Epilogue.h"
#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/Operator.h"

namespace velvane::ai::onnx {

namespace {

struct ConvGeometry {
    int64_t kernelH = 1, kernelW = 1, strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    int64_t padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
    int64_t group = 1;
};

ConvGeometry readGeometry(const GraphNode& node, const Shape& weightShape) {
    if (weightShape.size() != 4) failNode(node, "只支援二維卷積。");
    if (std::any_of(weightShape.begin(), weightShape.end(), [](int64_t d) { return d < 1; })) failNode(node, "的權重是空的。");
    std::string autoPad = attributeString(node, "auto_pad", "NOTSET");
    if (autoPad != "NOTSET" && autoPad != "VALID") failNode(node, "不支援 auto_pad=" + autoPad + "。");
    ConvGeometry g;
    g.kernelH = weightShape[2];
    g.kernelW = weightShape[3];
    auto ks = attributeInts(node, "kernel_shape");
    if (!ks.empty() && (ks.size() != 2 || ks[0] != g.kernelH || ks[1] != g.kernelW)) failNode(node, "的 kernel_shape 與權重不符。");
    auto strides = attributeInts(node, "strides");
    if (strides.size() == 2) { g.strideH = strides[0]; g.strideW = strides[1]; }
    auto dil = attributeInts(node, "dilations");
    if (dil.size() == 2) { g.dilationH = dil[0]; g.dilationW = dil[1]; }
    auto pads = attributeInts(node, "pads");
    if (pads.size() == 4) { g.padTop = pads[0]; g.padLeft = pads[1]; g.padBottom = pads[2]; g.padRight = pads[3]; }
    g.group = attributeInt(node, "group", 1);
    // Far above what real networks use; it keeps the output size arithmetic inside int64.
    constexpr int64_t most = 4096;
    for (int64_t v : {g.strideH, g.strideW, g.dilationH, g.dilationW, g.kernelH, g.kernelW})
        if (v < 1 || v > most) failNode(node, "的屬性無效。");
    for (int64_t v : {g.padTop, g.padLeft, g.padBottom, g.padRight})
        if (v < 0 || v > most) failNode(node, "的屬性無效。");
    if (g.group < 1) failNode(node, "的屬性無效。");
    return g;
}

const Tensor& constantInput(const GraphNode& node, const Graph& graph, size_t index, const char* what) {
    if (index >= node.inputs.size() || !graph.isConstant(node.inputs[index]))
        failNode(node, std::string("的") + what + "必須是常數。");
    const Tensor& t = graph.constant(node.inputs[index]);
    if (!t.isFloat()) failNode(node, std::string("的") + what + "必須是浮點數。");
    return t;
}

// The optional third input: one bias per output channel, zeros when absent.
std::vector<float> optionalBias(const GraphNode& node, const Graph& graph, int64_t outChannels) {
    if (node.inputs.size() <= 2 || node.inputs[2] < 0) return std::vector<float>(size_t(outChannels), 0.0f);
    auto bias = constantInput(node, graph, 2, "偏差").toVector();
    if (int64_t(bias.size()) != outChannels) failNode(node, "的偏差長度與輸出通道數不符。");
    return bias;
}

// Copies the columns [j0, j1) of the unrolled input of one group into `col` (rows of j1 - j0).
void im2colTile(const float* x, int64_t channels, int64_t H, int64_t W, int64_t outW, const ConvGeometry& g,
                size_t j0, size_t j1, float* col) {
    const size_t tile = j1 - j0;
    for (int64_t c = 0; c < channels; ++c) {
        const float* plane = x + c * H * W;
        for (int64_t ky = 0; ky < g.kernelH; ++ky) {
            for (int64_t kx = 0; kx < g.kernelW; ++kx) {
                float* dst = col + ((c * g.kernelH + ky) * g.kernelW + kx) * int64_t(tile);
                size_t j = j0;
                while (j < j1) {
                    int64_t oy = int64_t(j) / outW, ox = int64_t(j) % outW;
                    int64_t n = std::min<int64_t>(int64_t(j1 - j), outW - ox);
                    int64_t iy = oy * g.strideH - g.padTop + ky * g.dilationH;
                    if (iy < 0 || iy >= H) {
                        std::memset(dst, 0, size_t(n) * sizeof(float));
                    } else {
                        const float* row = plane + iy * W;
                        int64_t ixBase = ox * g.strideW - g.padLeft + kx * g.dilationW;
                        if (g.strideW == 1) {
                            // Contiguous: zeros at the edges, one copy in between.
                            int64_t lo = std::clamp<int64_t>(-ixBase, 0, n);
                            int64_t hi = std::clamp<int64_t>(W - ixBase, lo, n);
                            if (lo) std::memset(dst, 0, size_t(lo) * sizeof(float));
                            if (hi > lo) std::memcpy(dst + lo, row + ixBase + lo, size_t(hi - lo) * sizeof(float));
                            if (n > hi) std::memset(dst + hi, 0, size_t(n - hi) * sizeof(float));
                        } else {
                            for (int64_t t = 0; t < n; ++t) {
                                int64_t ix = ixBase + t * g.strideW;
                                dst[t] = (ix >= 0 && ix < W) ? row[ix] : 0.0f;
                            }
                        }
                    }
                    dst += n;
                    j += size_t(n);
                }
            }
        }
    }
}

class ConvOperator : public Operator {
public:
    ConvOperator(const GraphNode& node, const Graph& graph) : epilogue_(node.epilogue) {
        const Tensor& w = constantInput(node, graph, 1, "權重");
        weightShape_ = w.shape();
        geometry_ = readGeometry(node, weightShape_);
        weights_ = w.toVector();
        outChannels_ = weightShape_[0];
        if (outChannels_ % geometry_.group != 0) failNode(node, "的輸出通道數不能被 group 整除。");
        bias_ = optionalBias(node, graph, outChannels_);
        name_ = node.name;
    }

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = in.at(0);
        const ConvGeometry& g = geometry_;
        if (!x.isFloat() || x.rank() != 4) throw ModelError("卷積 " + name_ + " 的輸入必須是四維浮點張量：" + shapeText(x.shape()));
        const int64_t N = x.dim(0), C = x.dim(1), H = x.dim(2), W = x.dim(3);
        const int64_t groupIn = weightShape_[1];
        if (groupIn * g.group != C) throw ModelError("卷積 " + name_ + " 的輸入通道數不符：" + shapeText(x.shape()));
        const int64_t extentH = g.dilationH * (g.kernelH - 1) + 1, extentW = g.dilationW * (g.kernelW - 1) + 1;
        const int64_t outH = (H + g.padTop + g.padBottom - extentH) / g.strideH + 1;
        const int64_t outW = (W + g.padLeft + g.padRight - extentW) / g.strideW + 1;
        if (outH <= 0 || outW <= 0) throw ModelError("卷積 " + name_ + " 的輸入太小：" + shapeText(x.shape()));
        Tensor y = context.workspace.allocate({N, outChannels_, outH, outW});
        const bool depthwise = g.group == C && groupIn == 1 && outChannels_ == C;
        for (int64_t n = 0; n < N; ++n) {
            const float* xn = x.data() + n * C * H * W;
            float* yn = y.data() + n * outChannels_ * outH * outW;
            if (depthwise) runDepthwise(xn, yn, C, H, W, outH, outW, context);
            else runGemm(xn, yn, C, H, W, outH, outW, context);
        }
        out[0] = std::move(y);
    }

private:
    // One output row of a stride-1, undilated depthwise convolution whose kernel rows all lie
    // inside the image: eight outputs at a time stay in registers across every tap, and only
    // the few edge columns take the per-tap path. False when the row does not qualify.
    bool depthwiseInteriorRow(const float* plane, const float* wc, float* dst, int64_t H, int64_t W, int64_t outW,
                              int64_t oy) const {
        const ConvGeometry& g = geometry_;
        if (g.strideW != 1 || g.strideH != 1 || g.dilationH != 1 || g.dilationW != 1 || g.kernelW > 7 || g.kernelH > 7) return false;
        const int64_t top = oy - g.padTop;
        if (top < 0 || top + g.kernelH > H) return false;
        const int64_t kh = g.kernelH, kw = g.kernelW, pad = g.padLeft;
        // Output columns whose whole kernel row lies inside the image.
        const int64_t lo = pad, hi = W - kw + pad;  // [lo, hi]
        auto column = [&](int64_t ox) {
            float acc = 0.0f;
            for (int64_t ky = 0; ky < kh; ++ky) {
                const float* row = plane + (top + ky) * W;
                for (int64_t kx = 0; kx < kw; ++kx) {
                    const int64_t ix = ox - pad + kx;
                    if (ix >= 0 && ix < W) acc += wc[ky * kw + kx] * row[ix];
                }
            }
            return acc;
        };
        int64_t ox = 0;
        for (; ox < std::min(lo, outW); ++ox) dst[ox] = column(ox);
#if defined(__AVX2__) && defined(__FMA__)
        for (; ox + 16 <= std::min(hi + 1, outW); ox += 16) {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
            for (int64_t ky = 0; ky < kh; ++ky) {
                const float* row = plane + (top + ky) * W + ox - pad;
                const float* wr = wc + ky * kw;
                for (int64_t kx = 0; kx < kw; ++kx) {
                    const __m256 w = _mm256_set1_ps(wr[kx]);
                    a0 = _mm256_fmadd_ps(w, _mm256_loadu_ps(row + kx), a0);
                    a1 = _mm256_fmadd_ps(w, _mm256_loadu_ps(row + kx + 8), a1);
                }
            }
            _mm256_storeu_ps(dst + ox, a0);
            _mm256_storeu_ps(dst + ox + 8, a1);
        }
#endif
        for (; ox + 8 <= std::min(hi + 1, outW); ox += 8) {
            float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for (int64_t ky = 0; ky < kh; ++ky) {
                const float* row = plane + (top + ky) * W + ox - pad;
                for (int64_t kx = 0; kx < kw; ++kx) {
                    const float w = wc[ky * kw + kx];
                    const float* s = row + kx;
                    for (int j = 0; j < 8; ++j) acc[j] += w * s[j];
                }
            }
            for (int j = 0; j < 8; ++j) dst[ox + j] = acc[j];
        }
        for (; ox < outW; ++ox) dst[ox] = column(ox);
        return true;
    }

    void runDepthwise(const float* x, float* y, int64_t C, int64_t H, int64_t W, int64_t outH, int64_t outW,
                      const ExecutionContext& context) const {
        const ConvGeometry& g = geometry_;
        const int64_t kh = g.kernelH, kw = g.kernelW;
        // Work items are (channel, band of rows), so a single image still spreads over threads.
        const int64_t bands = std::max<int64_t>(1, std::min<int64_t>(outH, 8));
        const int64_t rowsPerBand = (outH + bands - 1) / bands;
        context.parallelFor(size_t(C * bands), 1, [&](size_t i0, size_t i1) {
            for (size_t item = i0; item < i1; ++item) {
                const int64_t c = int64_t(item) / bands, band = int64_t(item) % bands;
                const float* plane = x + c * H * W;
                const float* wc = weights_.data() + c * kh * kw;
                const int64_t oyEnd = std::min(outH, (band + 1) * rowsPerBand);
                for (int64_t oy = band * rowsPerBand; oy < oyEnd; ++oy) {
                    float* dst = y + (c * outH + oy) * outW;
                    if (depthwiseInteriorRow(plane, wc, dst, H, W, outW, oy)) {
                        applyEpilogue(dst, size_t(outW), size_t(c), bias_[size_t(c)], epilogue_);
                        continue;
                    }
                    std::fill(dst, dst + outW, 0.0f);
                    for (int64_t ky = 0; ky < kh; ++ky) {
                        const int64_t iy = oy * g.strideH - g.padTop + ky * g.dilationH;
                        if (iy < 0 || iy >= H) continue;
                        const float* row = plane + iy * W;
                        for (int64_t kx = 0; kx < kw; ++kx) {
                            const float w = wc[ky * kw + kx];
                            const int64_t offset = kx * g.dilationW - g.padLeft;
                            // Output columns whose input column lies inside the row.
                            int64_t lo = offset >= 0 ? 0 : (-offset + g.strideW - 1) / g.strideW;
                            int64_t hi = (W - 1 - offset) < 0 ? -1 : (W - 1 - offset) / g.strideW;
                            hi = std::min(hi, outW - 1);
                            if (g.strideW == 1) {
                                const float* src = row + offset;
                                for (int64_t ox = lo; ox <= hi; ++ox) dst[ox] += w * src[ox];
                            } else {
                                for (int64_t ox = lo; ox <= hi; ++ox) dst[ox] += w * row[ox * g.strideW + offset];
                            }
                        }
                    }
                    applyEpilogue(dst, size_t(outW), size_t(c), bias_[size_t(c)], epilogue_);
                }
            }
        });
    }

    void runGemm(const float* x, float* y, int64_t C, int64_t H, int64_t W, int64_t outH, int64_t outW,
                 const ExecutionContext& context) const {
        const ConvGeometry& g = geometry_;
        const int64_t groups = g.group;
        const int64_t cinG = C / groups, coutG = outChannels_ / groups;
        const int64_t K = cinG * g.kernelH * g.kernelW;
        const size_t spatial = size_t(outH * outW);
        const bool pointwise = g.kernelH == 1 && g.kernelW == 1 && g.strideH == 1 && g.strideW == 1 && g.padTop == 0 &&
                               g.padLeft == 0 && g.padBottom == 0 && g.padRight == 0;
        // Column tiles: one per thread share for a pointwise convolution (sgemm blocks for the
        // cache itself and repacks the weights on every call, so calls must be wide); for others
        // as wide as an unrolled-input buffer of about 4 MiB allows.
        const size_t threads = size_t(context.threads());
        size_t tile;
        if (pointwise) {
            tile = std::max<size_t>(256, (spatial + threads - 1) / threads);
        } else {
            tile = std::max<size_t>(64, size_t(1 << 20) / size_t(std::max<int64_t>(K, 1)));
            size_t share = (spatial + threads - 1) / threads;
            if (threads > 1 && share >= 64) tile = std::min(tile, share);
        }
        tile = std::min(tile, spatial);
        const size_t tiles = (spatial + tile - 1) / tile;
        context.parallelFor(size_t(groups) * tiles, 1, [&](size_t i0, size_t i1) {
            for (size_t item = i0; item < i1; ++item) {
                const int64_t grp = int64_t(item / tiles);
                const size_t j0 = (item % tiles) * tile, j1 = std::min(spatial, j0 + tile);
                const float* xg = x + grp * cinG * H * W;
                const float* wg = weights_.data() + grp * coutG * K;
                float* yg = y + grp * coutG * int64_t(spatial);
                const float* b;
                int ldb;
                if (pointwise) {
                    b = xg + j0;
                    ldb = int(H * W);
                } else {
                    float* col = threadScratch(size_t(K) * (j1 - j0));
                    im2colTile(xg, cinG, H, W, outW, g, j0, j1, col);
                    b = col;
                    ldb = int(j1 - j0);
                }
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(coutG), int(j1 - j0), int(K), 1.0f, wg, int(K), b,
                            ldb, 0.0f, yg + j0, int(spatial));
                for (int64_t co = 0; co < coutG; ++co) {
                    size_t channel = size_t(grp * coutG + co);
                    applyEpilogue(yg + co * int64_t(spatial) + int64_t(j0), j1 - j0, channel, bias_[channel], epilogue_);
                }
            }
        });
    }

    std::string name_;
    Shape weightShape_;
    ConvGeometry geometry_;
    std::vector<float> weights_;
    std::vector<float> bias_;
    int64_t outChannels_ = 0;
    std::vector<EpilogueStep> epilogue_;
};

class ConvTransposeOperator : public Operator {
public:
    ConvTransposeOperator(const GraphNode& node, const Graph& graph) : epilogue_(node.epilogue) {
        const Tensor& w = constantInput(node, graph, 1, "權重");
        weightShape_ = w.shape();
        geometry_ = readGeometry(node, weightShape_);
        if (geometry_.group != 1) failNode(node, "只支援 group=1。");
        if (hasAttribute(node, "output_shape")) failNode(node, "不支援 output_shape 屬性。");
        auto op = attributeInts(node, "output_padding");
        if (op.size() == 2) { outputPadH_ = op[0]; outputPadW_ = op[1]; }
        if (outputPadH_ < 0 || outputPadW_ < 0 || outputPadH_ >= geometry_.strideH || outputPadW_ >= geometry_.strideW)
            failNode(node, "的 output_padding 無效。");
        weights_ = w.toVector();
        outChannels_ = weightShape_[1];
        bias_ = optionalBias(node, graph, outChannels_);
        name_ = node.name;
    }

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = in.at(0);
        const ConvGeometry& g = geometry_;
        if (!x.isFloat() || x.rank() != 4 || x.dim(1) != weightShape_[0])
            throw ModelError("反卷積 " + name_ + " 的輸入形狀不符：" + shapeText(x.shape()));
        const int64_t N = x.dim(0), C = x.dim(1), H = x.dim(2), W = x.dim(3);
        const int64_t outH = (H - 1) * g.strideH - g.padTop - g.padBottom + g.dilationH * (g.kernelH - 1) + outputPadH_ + 1;
        const int64_t outW = (W - 1) * g.strideW - g.padLeft - g.padRight + g.dilationW * (g.kernelW - 1) + outputPadW_ + 1;
        if (outH <= 0 || outW <= 0) throw ModelError("反卷積 " + name_ + " 的輸出為空。");
        const int64_t kk = g.kernelH * g.kernelW;
        const int64_t rows = outChannels_ * kk;
        Tensor y = context.workspace.allocate({N, outChannels_, outH, outW});
        std::vector<float> col(size_t(rows * H * W));
        for (int64_t n = 0; n < N; ++n) {
            const float* xn = x.data() + n * C * H * W;
            float* yn = y.data() + n * outChannels_ * outH * outW;
            // col[(co, ky, kx), i] = Σ_ci W[ci, co, ky, kx] · x[ci, i], in column tiles.
            const size_t spatial = size_t(H * W);
            const size_t tile = std::min<size_t>(spatial, 1024);
            const size_t tiles = (spatial + tile - 1) / tile;
            context.parallelFor(tiles, 1, [&](size_t t0, size_t t1) {
                for (size_t t = t0; t < t1; ++t) {
                    size_t j0 = t * tile, j1 = std::min(spatial, j0 + tile);
                    cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, int(rows), int(j1 - j0), int(C), 1.0f, weights_.data(),
                                int(rows), xn + j0, int(spatial), 0.0f, col.data() + j0, int(spatial));
                }
            });
            // Scatter back per output channel (each thread owns whole channels).
            context.parallelFor(size_t(outChannels_), 1, [&](size_t c0, size_t c1) {
                for (size_t co = c0; co < c1; ++co) {
                    float* plane = yn + int64_t(co) * outH * outW;
                    std::fill(plane, plane + outH * outW, 0.0f);
                    for (int64_t ky = 0; ky < g.kernelH; ++ky)
                        for (int64_t kx = 0; kx < g.kernelW; ++kx) {
                            const float* src = col.data() + ((int64_t(co) * g.kernelH + ky) * g.kernelW + kx) * H * W;
                            for (int64_t iy = 0; iy < H; ++iy) {
                                int64_t oy = iy * g.strideH - g.padTop + ky * g.dilationH;
                                if (oy < 0 || oy >= outH) continue;
                                float* dst = plane + oy * outW;
                                const float* s = src + iy * W;
                                for (int64_t ix = 0; ix < W; ++ix) {
                                    int64_t ox = ix * g.strideW - g.padLeft + kx * g.dilationW;
                                    if (ox >= 0 && ox < outW) dst[ox] += s[ix];
                                }
                            }
                        }
                    for (int64_t oy = 0; oy < outH; ++oy)
                        applyEpilogue(plane + oy * outW, size_t(outW), co, bias_[co], epilogue_);
                }
            });
        }
        out[0] = std::move(y);
    }

private:
    std::string name_;
    Shape weightShape_;
    ConvGeometry geometry_;
    int64_t outputPadH_ = 0, outputPadW_ = 0;
    std::vector<float> weights_;
    std::vector<float> bias_;
    int64_t outChannels_ = 0;
    std::vector<EpilogueStep> epilogue_;
};

class BatchNormalizationOperator : public Operator {
public:
    BatchNormalizationOperator(const GraphNode& node, const Graph& graph) {
        auto scale = constantInput(node, graph, 1, "scale").toVector();
        auto bias = constantInput(node, graph, 2, "bias").toVector();
        auto mean = constantInput(node, graph, 3, "mean").toVector();
        auto var = constantInput(node, graph, 4, "var").toVector();
        float eps = attributeFloat(node, "epsilon", 1e-5f);
        if (bias.size() != scale.size() || mean.size() != scale.size() || var.size() != scale.size())
            failNode(node, "的參數長度不一致。");
        multiplier_.resize(scale.size());
        offset_.resize(scale.size());
        for (size_t c = 0; c < scale.size(); ++c) {
            multiplier_[c] = scale[c] / std::sqrt(var[c] + eps);
            offset_[c] = bias[c] - mean[c] * multiplier_[c];
        }
    }

    void run(NodeInputs& in, std::vector<Tensor>& out, ExecutionContext& context) const override {
        const Tensor& x = in.at(0);
        if (!x.isFloat() || x.rank() < 2 || x.dim(1) != int64_t(multiplier_.size()))
            throw ModelError("批次正規化的輸入形狀不符：" + shapeText(x.shape()));
        Tensor y = in.outputReusing(0, x.shape(), context.workspace);
        const int64_t N = x.dim(0), C = x.dim(1);
        if (N * C == 0) {
            out[0] = std::move(y);
            return;
        }
        const size_t inner = x.size() / size_t(N * C);
        const float* px = x.data();
        float* py = y.data();
        context.parallelFor(size_t(N * C), 1, [&](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i) {
                const size_t c = i % size_t(C);
                const float m = multiplier_[c], o = offset_[c];
                for (size_t k = 0; k < inner; ++k) py[i * inner + k] = px[i * inner + k] * m + o;
            }
        });
        out[0] = std::move(y);
    }

private:
    std::vector<float> multiplier_, offset_;
};

}  // namespace

void addConvolutionOperators(std::map<std::string, OperatorFactory>& t) {
    t["Conv"] = [](const GraphNode& n, const Graph& g) { return std::make_unique<ConvOperator>(n, g); };
    t["ConvTranspose"] = [](const GraphNode& n, const Graph& g) { return std::make_unique<ConvTransposeOperator>(n, g); };
    t["BatchNormalization"] = [](const GraphNode& n, const Graph& g) { return std::make_unique<BatchNormalizationOperator>(n, g); };
}

}  // namespace velvane::ai::onnx
