#include "analysis/llm/Kernels.h"

#include "analysis/llm/TileKernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/llm/VectorTargets.h"

namespace velvane::ai::llm {

namespace {

// --- portable path -------------------------------------------------------------------------

void dequantizeRow(const LinearWeight& w, int64_t row, float* out) {
    if (w.tiles) return dequantizeTileRow(w, row, out);
    if (!w.quantized()) {
        const auto* base = static_cast<const uint8_t*>(w.data) + w.rowBytes() * row;
        if (w.dtype == DType::f32) {
            std::memcpy(out, base, sizeof(float) * w.cols);
        } else {
            for (int64_t c = 0; c < w.cols; ++c) out[c] = loadScalar(w.dtype, base, c);
        }
        return;
    }
    const auto* words = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(w.data) + w.rowBytes() * row);
    const int perWord = 32 / w.bits;
    const uint32_t mask = (1u << w.bits) - 1;
    const int64_t groups = w.groups();
    for (int64_t g = 0; g < groups; ++g) {
        float scale = loadScalar(w.scaleType, w.scales, row * groups + g);
        float bias = loadScalar(w.scaleType, w.biases, row * groups + g);
        for (int64_t c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c) {
            uint32_t q = (words[c / perWord] >> ((c % perWord) * w.bits)) & mask;
            out[c] = scale * float(q) + bias;
        }
    }
}

float rowBias(const LinearWeight& w, int64_t row) {
    return w.bias ? loadScalar(w.biasType, w.bias, row) : 0.0f;
}

void matvecPortable(const LinearWeight& w, const float* x, float* y, ThreadPool& pool) {
    pool.parallelFor(size_t(w.rows), 16, [&](size_t begin, size_t end) {
        std::vector<float> row(size_t(w.cols));
        for (size_t r = begin; r < end; ++r) {
            dequantizeRow(w, int64_t(r), row.data());
            double sum = 0;
            for (int64_t c = 0; c < w.cols; ++c) sum += double(row[c]) * x[c];
            y[r] = float(sum) + rowBias(w, int64_t(r));
        }
    });
}

#if defined(__x86_64__)

// --- AVX2 path -----------------------------------------------------------------------------

// Activations prepared once per product: the float sums per group for the weights' biases, or
// for repacked 4-bit weights the activations rounded to bytes.
struct PreparedInput {
    const float* input = nullptr;
    std::vector<float> groupSums;
    QuantizedActivations quantized;
};

VELVANE_AVX2 float dotSmall(const float* a, const float* b, int64_t n) {
    __m256 s = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) s = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s);
    float sum = horizontalSum(s);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void prepareInput(const LinearWeight& w, const float* x, PreparedInput& in) {
    in.input = x;
    in.groupSums.assign(size_t(w.groups()), 0.0f);
    for (int64_t g = 0; g < w.groups(); ++g) {
        float s = 0;
        for (int64_t c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c) s += x[c];
        in.groupSums[g] = s;
    }
}

// Scales and biases of one row as floats.
VELVANE_AVX2 void rowFloats(DType type, const void* data, int64_t offset, int64_t n, float* out) {
    int64_t i = 0;
    if (type == DType::bf16) {
        const uint16_t* p = static_cast<const uint16_t*>(data) + offset;
        for (; i + 8 <= n; i += 8) {
            __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
            _mm256_storeu_ps(out + i, _mm256_castsi256_ps(_mm256_slli_epi32(v, 16)));
        }
    } else if (type == DType::f16) {
        const uint16_t* p = static_cast<const uint16_t*>(data) + offset;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    }
    for (; i < n; ++i) out[i] = loadScalar(type, data, offset + i);
}

constexpr int prefetchDistance = 4096;

// One block of 32 8-bit weights of a row times the activations.
VELVANE_AVX2 __attribute__((always_inline)) inline void accumulateBlock(const uint8_t*& bytes, __m256 x0, __m256 x1,
                                                                      __m256 x2, __m256 x3, __m256& s0, __m256& s1) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
    const __m128i q0 = r0, q1 = _mm_srli_si128(r0, 8), q2 = r1, q3 = _mm_srli_si128(r1, 8);
    bytes += 32;
    s0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(q0)), x0, s0);
    s1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(q1)), x1, s1);
    s0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(q2)), x2, s0);
    s1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(q3)), x3, s1);
}

// Dot products of `count` (1 or 2) adjacent 8-bit rows with the prepared input; each 32-value
// block is expanded once per row while the activations are loaded once for both rows.
VELVANE_AVX2 void dotRows(const LinearWeight& w, int64_t row, int count, const PreparedInput& in, float* out) {
    const int64_t groups = w.groups();
    const int blocksPerGroup = w.groupSize / 32;
    const size_t rowBytes = w.rowBytes();
    thread_local std::vector<float> scales, biases;
    scales.resize(size_t(2 * groups));
    biases.resize(size_t(2 * groups));
    const uint8_t* bytes[2];
    for (int k = 0; k < 2; ++k) {
        int64_t r = row + std::min(k, count - 1);
        bytes[k] = static_cast<const uint8_t*>(w.data) + rowBytes * r;
        rowFloats(w.scaleType, w.scales, r * groups, groups, scales.data() + k * groups);
        rowFloats(w.scaleType, w.biases, r * groups, groups, biases.data() + k * groups);
    }
    const float* xp = in.input;
    __m256 total0 = _mm256_setzero_ps(), total1 = _mm256_setzero_ps();
    for (int64_t g = 0; g < groups; ++g) {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
        // Ask for the weights well ahead: the loads then overlap the arithmetic.
        _mm_prefetch(reinterpret_cast<const char*>(bytes[0] + prefetchDistance), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(bytes[1] + prefetchDistance), _MM_HINT_T0);
        for (int b = 0; b < blocksPerGroup; ++b) {
            __m256 x0 = _mm256_loadu_ps(xp), x1 = _mm256_loadu_ps(xp + 8);
            __m256 x2 = _mm256_loadu_ps(xp + 16), x3 = _mm256_loadu_ps(xp + 24);
            accumulateBlock(bytes[0], x0, x1, x2, x3, a0, a1);
            accumulateBlock(bytes[1], x0, x1, x2, x3, b0, b1);
            xp += 32;
        }
        total0 = _mm256_fmadd_ps(_mm256_add_ps(a0, a1), _mm256_broadcast_ss(&scales[size_t(g)]), total0);
        total1 = _mm256_fmadd_ps(_mm256_add_ps(b0, b1), _mm256_broadcast_ss(&scales[size_t(groups + g)]), total1);
    }
    out[0] = horizontalSum(total0) + dotSmall(biases.data(), in.groupSums.data(), groups);
    if (count > 1) out[1] = horizontalSum(total1) + dotSmall(biases.data() + groups, in.groupSums.data(), groups);
}

VELVANE_AVX2 float dotPlain(const LinearWeight& w, int64_t row, const float* x) {
    const auto* base = static_cast<const uint8_t*>(w.data) + w.rowBytes() * row;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    int64_t c = 0;
    const int64_t n = w.cols;
    if (w.dtype == DType::f32) {
        const float* r = reinterpret_cast<const float*>(base);
        for (; c + 16 <= n; c += 16) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(r + c), _mm256_loadu_ps(x + c), a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(r + c + 8), _mm256_loadu_ps(x + c + 8), a1);
        }
    } else if (w.dtype == DType::bf16) {
        const uint16_t* r = reinterpret_cast<const uint16_t*>(base);
        for (; c + 16 <= n; c += 16) {
            __m256i v0 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + c)));
            __m256i v1 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + c + 8)));
            a0 = _mm256_fmadd_ps(_mm256_castsi256_ps(_mm256_slli_epi32(v0, 16)), _mm256_loadu_ps(x + c), a0);
            a1 = _mm256_fmadd_ps(_mm256_castsi256_ps(_mm256_slli_epi32(v1, 16)), _mm256_loadu_ps(x + c + 8), a1);
        }
    } else {
        const uint16_t* r = reinterpret_cast<const uint16_t*>(base);
        for (; c + 16 <= n; c += 16) {
            a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + c))),
                                 _mm256_loadu_ps(x + c), a0);
            a1 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + c + 8))),
                                 _mm256_loadu_ps(x + c + 8), a1);
        }
    }
    float sum = horizontalSum(_mm256_add_ps(a0, a1));
    for (; c < n; ++c) sum += loadScalar(w.dtype, base, c) * x[c];
    return sum;
}

// --- packed product for prompt steps --------------------------------------------------------
// Y[n][rows] = X[n][cols] W^T. Each task expands a block of weight rows into panels of 16 rows
// laid out [col][16] and runs every token through them, six tokens at a time, so the panels stay
// in the core's cache and the expansion costs once per step.

constexpr int panelWidth = 16;
constexpr int tokenBlock = 6;

template <int Tokens>
VELVANE_AVX2 void gemmKernel(const float* panel, const float* x, int64_t cols, float* y, int64_t yStride,
                             int validRows) {
    __m256 acc[Tokens][2];
#pragma GCC unroll 8
    for (int t = 0; t < Tokens; ++t) acc[t][0] = acc[t][1] = _mm256_setzero_ps();
    for (int64_t k = 0; k < cols; ++k) {
        __m256 w0 = _mm256_load_ps(panel + k * panelWidth);
        __m256 w1 = _mm256_load_ps(panel + k * panelWidth + 8);
#pragma GCC unroll 8
        for (int t = 0; t < Tokens; ++t) {
            __m256 xv = _mm256_broadcast_ss(x + t * cols + k);
            acc[t][0] = _mm256_fmadd_ps(xv, w0, acc[t][0]);
            acc[t][1] = _mm256_fmadd_ps(xv, w1, acc[t][1]);
        }
    }
#pragma GCC unroll 8
    for (int t = 0; t < Tokens; ++t) {
        alignas(32) float out[panelWidth];
        _mm256_store_ps(out, acc[t][0]);
        _mm256_store_ps(out + 8, acc[t][1]);
        std::memcpy(y + t * yStride, out, sizeof(float) * size_t(validRows));
    }
}

VELVANE_AVX2 void gemmTokens(int tokens, const float* panel, const float* x, int64_t cols, float* y,
                             int64_t yStride, int validRows) {
    switch (tokens) {
        case 6: return gemmKernel<6>(panel, x, cols, y, yStride, validRows);
        case 5: return gemmKernel<5>(panel, x, cols, y, yStride, validRows);
        case 4: return gemmKernel<4>(panel, x, cols, y, yStride, validRows);
        case 3: return gemmKernel<3>(panel, x, cols, y, yStride, validRows);
        case 2: return gemmKernel<2>(panel, x, cols, y, yStride, validRows);
        default: return gemmKernel<1>(panel, x, cols, y, yStride, validRows);
    }
}

// One 8-bit row as floats.
VELVANE_AVX2 void expandQuantizedRow(const LinearWeight& w, int64_t row, float* out) {
    const int64_t groups = w.groups();
    const int blocksPerGroup = w.groupSize / 32;
    const uint8_t* bytes = static_cast<const uint8_t*>(w.data) + w.rowBytes() * row;
    thread_local std::vector<float> scales, biases;
    scales.resize(size_t(groups));
    biases.resize(size_t(groups));
    rowFloats(w.scaleType, w.scales, row * groups, groups, scales.data());
    rowFloats(w.scaleType, w.biases, row * groups, groups, biases.data());
    for (int64_t g = 0; g < groups; ++g) {
        const __m256 scale = _mm256_set1_ps(scales[size_t(g)]), bias = _mm256_set1_ps(biases[size_t(g)]);
        for (int b = 0; b < blocksPerGroup; ++b) {
            __m128i q[4];
            __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
            q[0] = r0; q[1] = _mm_srli_si128(r0, 8); q[2] = r1; q[3] = _mm_srli_si128(r1, 8);
            bytes += 32;
            for (int k = 0; k < 4; ++k)
                _mm256_storeu_ps(out + 8 * k, _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(q[k])), scale, bias));
            out += 32;
        }
    }
}

void gemmAVX2(const LinearWeight& w, const float* input, int64_t n, float* y, ThreadPool& pool) {
    const int64_t cols = w.cols;
    const float* x = input;
    const int64_t panels = (w.rows + panelWidth - 1) / panelWidth;
    // A few panels per task: the token rows loaded for one panel serve the next ones from cache.
    const int64_t panelsPerTask = std::clamp<int64_t>((int64_t(512) << 10) / (cols * panelWidth * 4), 1, 4);
    const int64_t tasks = (panels + panelsPerTask - 1) / panelsPerTask;
    pool.run(size_t(tasks), [&](size_t task) {
        const int64_t p0 = int64_t(task) * panelsPerTask, p1 = std::min(panels, p0 + panelsPerTask);
        thread_local std::vector<float> storage;
        thread_local std::vector<float> row;
        storage.resize(size_t((p1 - p0) * cols * panelWidth + 8));
        row.resize(size_t(cols));
        float* panelBase = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t(31));
        for (int64_t p = p0; p < p1; ++p) {
            float* panel = panelBase + (p - p0) * cols * panelWidth;
            if (w.tiles) {  // a tile is a panel's rows
                expandTile(w, p, panel);
                continue;
            }
            for (int r = 0; r < panelWidth; ++r) {
                int64_t weightRow = p * panelWidth + r;
                if (weightRow >= w.rows) std::fill(row.begin(), row.end(), 0.0f);
                else if (w.bits == 8) expandQuantizedRow(w, weightRow, row.data());
                else dequantizeRow(w, weightRow, row.data());
                for (int64_t k = 0; k < cols; ++k) panel[k * panelWidth + r] = row[size_t(k)];
            }
        }
        for (int64_t t0 = 0; t0 < n; t0 += tokenBlock) {
            int tokens = int(std::min<int64_t>(tokenBlock, n - t0));
            for (int64_t p = p0; p < p1; ++p) {
                int validRows = int(std::min<int64_t>(panelWidth, w.rows - p * panelWidth));
                gemmTokens(tokens, panelBase + (p - p0) * cols * panelWidth, x + t0 * cols, cols,
                           y + t0 * w.rows + p * panelWidth, w.rows, validRows);
            }
        }
    });
}

bool integerTiles(const LinearWeight& w, KernelPath path) {
    return w.tiles && (path == KernelPath::avx2Integer || path == KernelPath::avx512Vnni);
}

// Tokens [0, n) against tiles [t0, t1) of a repacked weight; y points at the first row of t0.
// The integer paths take the rounded activations, the float path expands each tile to a panel.
void tileProduct(const LinearWeight& w, const PreparedInput& in, int64_t t0, int64_t t1, int64_t n, float* y,
                 int64_t stride, KernelPath path) {
    if (path == KernelPath::avx512Vnni) return tileProductAVX512(w, in.quantized, t0, t1, 0, n, y, stride);
    if (path == KernelPath::avx2Integer) return tileProductAVX2(w, in.quantized, t0, t1, 0, n, y, stride);
    thread_local std::vector<float> storage;
    storage.resize(size_t(w.cols * panelWidth + 8));
    float* panel = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t(31));
    for (int64_t tile = t0; tile < t1; ++tile) {
        expandTile(w, tile, panel);
        const int validRows = int(std::min<int64_t>(panelWidth, w.rows - tile * panelWidth));
        for (int64_t first = 0; first < n; first += tokenBlock)
            gemmTokens(int(std::min<int64_t>(tokenBlock, n - first)), panel, in.input + first * w.cols, w.cols,
                       y + first * stride + (tile - t0) * panelWidth, stride, validRows);
    }
}

// Several products of one input in one parallel region (q, k and v; gate and up).
// Products of one input decoded as shared work: each range of rows is computed into a private
// buffer and published once, by whichever thread finishes it first; the input and the weight
// descriptions belong to the work, so a preempted worker that wakes after the caller has moved
// on touches nothing of the caller's (the weights themselves stay until the pool is quiesced).
class MatvecWork : public SharedWork {
public:
    MatvecWork(const std::vector<Product>& products, const float* x, size_t threads, KernelPath path)
        : path_(path) {
        int64_t cols = products.front().weight->cols;
        input_.assign(x, x + cols);
        for (auto& p : products) {
            weights_.push_back(*p.weight);
            outputs_.push_back(p.output);
        }
        inputs_.resize(weights_.size());
        for (size_t i = 0; i < weights_.size(); ++i) {
            const LinearWeight& w = weights_[i];
            // Products of one layout (q, k and v; gate and up) share the prepared input.
            size_t same = 0;
            while (same < i && !(weights_[same].bits == w.bits && weights_[same].groupSize == w.groupSize)) ++same;
            if (same < i) {
                inputs_[i] = inputs_[same];
            } else if (w.tiles) {
                inputs_[i].input = input_.data();
                if (integerTiles(w, path)) {
                    inputs_[i].quantized.resize(1, w.cols, w.groupSize);
                    quantizeActivations(input_.data(), 0, 1, inputs_[i].quantized);
                }
            } else if (w.quantized()) {
                prepareInput(w, input_.data(), inputs_[i]);
            }
            // Ranges of at least 64 KiB: long enough that each thread streams a contiguous block
            // and claiming a range costs little beside it; small products stay whole.
            size_t grain = std::max<size_t>(8, size_t(w.rows) / (threads * 8));
            grain = std::max<size_t>(grain, size_t(65536) / std::max<size_t>(w.rowBytes(), 1));
            grain = std::max<size_t>(grain, size_t(32768 / std::max<int64_t>(w.cols, 1)));
            grain = (grain + LinearWeight::tileRows - 1) / LinearWeight::tileRows * LinearWeight::tileRows;
            for (size_t b = 0; b < size_t(w.rows); b += grain)
                ranges_.push_back({i, b, std::min(size_t(w.rows), b + grain)});
        }
        states_ = std::make_unique<std::atomic<uint8_t>[]>(ranges_.size());
        for (size_t i = 0; i < ranges_.size(); ++i) states_[i].store(open, std::memory_order_relaxed);
    }

    size_t items() const { return ranges_.size(); }

    bool runNext() override {
        size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= ranges_.size()) return false;
        finish(i);
        return true;
    }
    bool complete() const override { return published_.load(std::memory_order_acquire) >= ranges_.size(); }
    void help() override {
        for (size_t i = 0; i < ranges_.size(); ++i)
            if (states_[i].load(std::memory_order_acquire) == open) finish(i);
    }

private:
    static constexpr uint8_t open = 0, publishing = 1, done = 2;
    struct Range {
        size_t product, begin, end;
    };

    void finish(size_t index) {
        if (states_[index].load(std::memory_order_acquire) != open) return;
        const Range& range = ranges_[index];
        const LinearWeight& w = weights_[range.product];
        const PreparedInput& in = inputs_[range.product];
        thread_local std::vector<float> result;
        result.resize(range.end - range.begin);
        float* y = result.data();
        if (w.tiles) {
            tileProduct(w, in, int64_t(range.begin) / LinearWeight::tileRows,
                        (int64_t(range.end) + LinearWeight::tileRows - 1) / LinearWeight::tileRows, 1, y, w.rows, path_);
        } else if (w.bits == 8) {
            for (size_t r = range.begin; r < range.end; r += 2) {
                int count = int(std::min<size_t>(2, range.end - r));
                dotRows(w, int64_t(r), count, in, y + (r - range.begin));
            }
        } else if (w.quantized()) {  // 4-bit weights not repacked: row by row
            thread_local std::vector<float> row;
            row.resize(size_t(w.cols));
            for (size_t r = range.begin; r < range.end; ++r) {
                dequantizeRow(w, int64_t(r), row.data());
                y[r - range.begin] = dotSmall(row.data(), input_.data(), w.cols);
            }
        } else {
            for (size_t r = range.begin; r < range.end; ++r) y[r - range.begin] = dotPlain(w, int64_t(r), input_.data());
        }
        if (w.bias)
            for (size_t r = range.begin; r < range.end; ++r) y[r - range.begin] += rowBias(w, int64_t(r));
        uint8_t expected = open;
        if (!states_[index].compare_exchange_strong(expected, publishing, std::memory_order_acq_rel)) return;
        std::memcpy(outputs_[range.product] + range.begin, y, sizeof(float) * (range.end - range.begin));
        states_[index].store(done, std::memory_order_release);
        published_.fetch_add(1, std::memory_order_acq_rel);
    }

    KernelPath path_;
    std::vector<float> input_;
    std::vector<LinearWeight> weights_;
    std::vector<float*> outputs_;
    std::vector<PreparedInput> inputs_;
    std::vector<Range> ranges_;
    std::unique_ptr<std::atomic<uint8_t>[]> states_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> published_{0};
};

void matvecAVX2(const std::vector<Product>& products, const float* x, ThreadPool& pool, KernelPath path) {
    auto work = std::make_shared<MatvecWork>(products, x, pool.size(), path);
    if (work->items() == 1) {
        work->runNext();
        return;
    }
    pool.run(std::shared_ptr<SharedWork>(work));
}

#endif

}  // namespace

void blasProduct(const LinearWeight& w, const float* x, int64_t n, float* y, ThreadPool& pool);

KernelPath bestKernelPath() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                             __builtin_cpu_supports("f16c");
    if (!avx2) return KernelPath::portable;
    return hasAVX512VNNI() ? KernelPath::avx512Vnni : KernelPath::avx2Integer;
#else
    return KernelPath::portable;
#endif
}

std::vector<KernelPath> availableKernelPaths() {
    std::vector<KernelPath> paths = {KernelPath::portable};
    const KernelPath best = bestKernelPath();
    if (best != KernelPath::portable) paths.insert(paths.end(), {KernelPath::avx2, KernelPath::avx2Integer});
    if (best == KernelPath::avx512Vnni) paths.push_back(KernelPath::avx512Vnni);
    return paths;
}

const char* kernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::portable: return "portable";
        case KernelPath::avx2: return "AVX2 float";
        case KernelPath::avx2Integer: return "AVX2 int8";
        case KernelPath::avx512Vnni: return "AVX-512 VNNI";
    }
    return "?";
}

namespace {
// A path the processor lacks falls back to the best it has.
KernelPath usable(KernelPath path) {
    const KernelPath best = bestKernelPath();
    if (best == KernelPath::portable) return KernelPath::portable;
    if (path == KernelPath::avx512Vnni && best != KernelPath::avx512Vnni) return best;
    return path;
}
}  // namespace

#if defined(__x86_64__)
namespace {
VELVANE_AVX2 inline float dotAVX2(const float* a, const float* b, int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    float sum = horizontalSum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}
VELVANE_AVX2 inline void axpyAVX2(float a, const float* x, float* y, int64_t n) {
    __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}
}  // namespace
#endif

namespace {

template <typename Dot, typename Axpy>
inline void attendWith(Dot dotFn, Axpy axpyFn, const float* query, const Half* keys, const Half* values,
                       int64_t stride, int64_t positions, int64_t headDim, float scale, float* scores, float* out) {
    float best = -INFINITY;
    for (int64_t j = 0; j < positions; ++j) {
        scores[j] = dotFn(query, keys + j * stride, headDim) * scale;
        best = std::max(best, scores[j]);
    }
    double sum = 0;
    for (int64_t j = 0; j < positions; ++j) {
        scores[j] = std::exp(scores[j] - best);
        sum += scores[j];
    }
    std::fill(out, out + headDim, 0.0f);
    const float inverse = float(1.0 / sum);
    for (int64_t j = 0; j < positions; ++j) axpyFn(scores[j] * inverse, values + j * stride, out, headDim);
}

float dotHalfPortable(const float* a, const Half* b, int64_t n) {
    float sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += a[i] * loadScalar(DType::f16, b, i);
    return sum;
}

void axpyHalfPortable(float a, const Half* x, float* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i) y[i] += a * loadScalar(DType::f16, x, i);
}

uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const uint32_t magnitude = bits & 0x7fffffff;
    if (magnitude >= 0x7f800000) return uint16_t(sign | 0x7c00 | (magnitude > 0x7f800000 ? 0x200 : 0));
    if (magnitude >= 0x477ff000) return uint16_t(sign | 0x7c00);  // rounds beyond the largest half
    if (magnitude < 0x38800000) {  // subnormal half or zero
        if (magnitude < 0x33000000) return uint16_t(sign);
        const uint32_t exponent = magnitude >> 23;
        const uint32_t mantissa = (magnitude & 0x7fffff) | 0x800000;
        const uint32_t shift = 126 - exponent;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = ((magnitude - 0x38000000) >> 13);
    const uint32_t rest = magnitude & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return uint16_t(sign | half);
}

#if defined(__x86_64__)
VELVANE_AVX2 inline float dotHalfAVX2(const float* a, const Half* b, int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8),
                             _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8))), s1);
    }
    float sum = horizontalSum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) sum += a[i] * _cvtsh_ss(b[i]);
    return sum;
}

VELVANE_AVX2 inline void axpyHalfAVX2(float a, const Half* x, float* y, int64_t n) {
    __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i))),
                                                _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * _cvtsh_ss(x[i]);
}

VELVANE_AVX2 void toHalfAVX2(const float* in, Half* out, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i) out[i] = floatToHalf(in[i]);
}

VELVANE_AVX2 void attendAVX2(const float* query, const Half* keys, const Half* values, int64_t stride,
                             int64_t positions, int64_t headDim, float scale, float* scores, float* out) {
    attendWith([](const float* a, const Half* b, int64_t n) { return dotHalfAVX2(a, b, n); },
               [](float a, const Half* x, float* y, int64_t n) { axpyHalfAVX2(a, x, y, n); }, query, keys, values,
               stride, positions, headDim, scale, scores, out);
}
#endif

template <typename Dot, typename Axpy>
inline void attendPositionsWith(Dot dotFn, Axpy axpyFn, const float* queries, int64_t heads, const Half* keys,
                                const Half* values, int64_t begin, int64_t end, int64_t headDim, float scale,
                                float* scores, float* maxima, float* sums, float* out) {
    const int64_t count = end - begin;
    for (int64_t h = 0; h < heads; ++h) maxima[h] = -INFINITY;
    // Each key row is read once for all the heads of the group.
    for (int64_t j = 0; j < count; ++j) {
        const Half* key = keys + (begin + j) * headDim;
        for (int64_t h = 0; h < heads; ++h) {
            float v = dotFn(queries + h * headDim, key, headDim) * scale;
            scores[h * count + j] = v;
            maxima[h] = std::max(maxima[h], v);
        }
    }
    for (int64_t h = 0; h < heads; ++h) {
        double sum = 0;
        for (int64_t j = 0; j < count; ++j) {
            float e = std::exp(scores[h * count + j] - maxima[h]);
            scores[h * count + j] = e;
            sum += e;
        }
        sums[h] = float(sum);
    }
    std::fill(out, out + heads * headDim, 0.0f);
    for (int64_t j = 0; j < count; ++j) {
        const Half* value = values + (begin + j) * headDim;
        for (int64_t h = 0; h < heads; ++h) axpyFn(scores[h * count + j], value, out + h * headDim, headDim);
    }
}

#if defined(__x86_64__)
// e^x for x <= 0 (softmax arguments), to about 1e-7 relative: 2^n times a polynomial of the rest.
VELVANE_AVX2 inline __m256 expNonPositive(__m256 x) {
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
}

// Exponentials of scores - largest, in place; returns their sum.
VELVANE_AVX2 double softmaxWeights(float* scores, int64_t count, float largest) {
    const __m256 top = _mm256_set1_ps(largest);
    __m256 sum = _mm256_setzero_ps();
    int64_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __m256 e = expNonPositive(_mm256_sub_ps(_mm256_loadu_ps(scores + j), top));
        _mm256_storeu_ps(scores + j, e);
        sum = _mm256_add_ps(sum, e);
    }
    double total = horizontalSum(sum);
    for (; j < count; ++j) {
        scores[j] = std::exp(scores[j] - largest);
        total += scores[j];
    }
    return total;
}

template <int G>
VELVANE_AVX2 void attendGroupAVX2(const float* queries, const Half* keys, const Half* values, int64_t begin,
                                  int64_t end, int64_t headDim, float scale, float* scores, float* maxima,
                                  float* sums, float* out) {
    const int64_t count = end - begin;
    float largest[G];
    for (int h = 0; h < G; ++h) largest[h] = -INFINITY;
    // Scores: each key row is converted once and serves every head of the group.
    for (int64_t j = 0; j < count; ++j) {
        const Half* key = keys + (begin + j) * headDim;
        _mm_prefetch(reinterpret_cast<const char*>(key + 8 * headDim), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(key + 8 * headDim + 64), _MM_HINT_T0);
        __m256 acc[G];
        for (int h = 0; h < G; ++h) acc[h] = _mm256_setzero_ps();
        for (int64_t d = 0; d < headDim; d += 8) {
            const __m256 k = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key + d)));
            for (int h = 0; h < G; ++h) acc[h] = _mm256_fmadd_ps(_mm256_loadu_ps(queries + h * headDim + d), k, acc[h]);
        }
        for (int h = 0; h < G; ++h) {
            const float v = horizontalSum(acc[h]) * scale;
            scores[h * count + j] = v;
            largest[h] = std::max(largest[h], v);
        }
    }
    for (int h = 0; h < G; ++h) {
        maxima[h] = largest[h];
        sums[h] = float(softmaxWeights(scores + h * count, count, largest[h]));
    }
    // Weighted values, 32 dimensions at a time, the accumulators kept in registers.
    for (int64_t d0 = 0; d0 < headDim; d0 += 32) {
        __m256 acc[G][4];
        for (int h = 0; h < G; ++h)
            for (int k = 0; k < 4; ++k) acc[h][k] = _mm256_setzero_ps();
        for (int64_t j = 0; j < count; ++j) {
            const Half* value = values + (begin + j) * headDim + d0;
            if (d0 == 0) {  // the first pass brings the rows in for the later ones
                const char* ahead = reinterpret_cast<const char*>(value + 8 * headDim);
                for (int64_t line = 0; line < headDim * 2; line += 64) _mm_prefetch(ahead + line, _MM_HINT_T0);
            }
            __m256 v[4];
            for (int k = 0; k < 4; ++k) v[k] = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(value + 8 * k)));
            for (int h = 0; h < G; ++h) {
                const __m256 p = _mm256_broadcast_ss(scores + h * count + j);
                for (int k = 0; k < 4; ++k) acc[h][k] = _mm256_fmadd_ps(p, v[k], acc[h][k]);
            }
        }
        for (int h = 0; h < G; ++h)
            for (int k = 0; k < 4; ++k) _mm256_storeu_ps(out + h * headDim + d0 + 8 * k, acc[h][k]);
    }
}

VELVANE_AVX2 void attendPositionsAVX2(const float* queries, int64_t heads, const Half* keys, const Half* values,
                                      int64_t begin, int64_t end, int64_t headDim, float scale, float* scores,
                                      float* maxima, float* sums, float* out) {
    if (headDim % 32 == 0) {
        switch (heads) {
            case 1: return attendGroupAVX2<1>(queries, keys, values, begin, end, headDim, scale, scores, maxima, sums, out);
            case 2: return attendGroupAVX2<2>(queries, keys, values, begin, end, headDim, scale, scores, maxima, sums, out);
            case 4: return attendGroupAVX2<4>(queries, keys, values, begin, end, headDim, scale, scores, maxima, sums, out);
            default: break;
        }
    }
    attendPositionsWith([](const float* a, const Half* b, int64_t n) { return dotHalfAVX2(a, b, n); },
                        [](float a, const Half* x, float* y, int64_t n) { axpyHalfAVX2(a, x, y, n); }, queries,
                        heads, keys, values, begin, end, headDim, scale, scores, maxima, sums, out);
}

// Prompt attention in blocks of keys: each block of keys and values is converted once to floats
// (keys transposed) and serves every query row of the task; the softmax is carried along per row
// (running largest score, sum and weighted values, rescaled when the largest grows).
constexpr int64_t attentionKeys = 64;

struct AttentionBlock {
    const float* transposed;  // keys [headDim][attentionKeys]
    const float* values;      // [attentionKeys][headDim]
    int64_t headDim;
};

VELVANE_AVX2 void convertKeyBlock(const Half* keys, const Half* values, int64_t k0, int64_t count, int64_t D,
                                  float* transposed, float* block) {
    for (int64_t j = 0; j < attentionKeys; ++j) {
        if (j >= count) {
            for (int64_t d = 0; d < D; ++d) transposed[d * attentionKeys + j] = 0.0f;
            continue;
        }
        alignas(32) float row[8];
        for (int64_t d = 0; d < D; d += 8) {
            _mm256_store_ps(row, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + (k0 + j) * D + d))));
            for (int i = 0; i < 8; ++i) transposed[(d + i) * attentionKeys + j] = row[i];
            _mm256_storeu_ps(block + j * D + d,
                             _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + (k0 + j) * D + d))));
        }
    }
}

// Raw scores of R query rows against the block's keys.
template <int R>
VELVANE_AVX2 void scoreRowsAVX2(const float* const* q, const AttentionBlock& b, float* const* scores) {
    static_assert(R == 1);
    __m256 score[attentionKeys / 8];
    for (auto& v : score) v = _mm256_setzero_ps();
    for (int64_t d = 0; d < b.headDim; ++d) {
        const __m256 qd = _mm256_broadcast_ss(q[0] + d);
#pragma GCC unroll 8
        for (int k = 0; k < attentionKeys / 8; ++k)
            score[k] = _mm256_fmadd_ps(qd, _mm256_loadu_ps(b.transposed + d * attentionKeys + 8 * k), score[k]);
    }
    for (int k = 0; k < attentionKeys / 8; ++k) _mm256_storeu_ps(scores[0] + 8 * k, score[k]);
}

template <int R>
VELVANE_AVX512 void scoreRowsAVX512(const float* const* q, const AttentionBlock& b, float* const* scores) {
    __m512 score[R][attentionKeys / 16];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int k = 0; k < attentionKeys / 16; ++k) score[r][k] = _mm512_setzero_ps();
    for (int64_t d = 0; d < b.headDim; ++d) {
        __m512 key[attentionKeys / 16];
#pragma GCC unroll 4
        for (int k = 0; k < attentionKeys / 16; ++k) key[k] = _mm512_loadu_ps(b.transposed + d * attentionKeys + 16 * k);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m512 qd = _mm512_set1_ps(q[r][d]);
#pragma GCC unroll 4
            for (int k = 0; k < attentionKeys / 16; ++k) score[r][k] = _mm512_fmadd_ps(qd, key[k], score[r][k]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int k = 0; k < attentionKeys / 16; ++k) _mm512_storeu_ps(scores[r] + 16 * k, score[r][k]);
}

// Scores of one row turned into weights exp(score - largest) (zero past `visible`); updates the
// row's largest score and sum and returns the factor for its earlier weighted values.
VELVANE_AVX2 float softmaxStep(float* w, int64_t visible, float scale, float& largest, float& total) {
    float top = largest;
    for (int64_t j = 0; j < visible; ++j) top = std::max(top, w[j] * scale);
    const float rescale = std::exp(largest - top);  // 0 for the first block
    largest = top;
    double sum = 0;
    for (int k = 0; k < attentionKeys / 8; ++k) {
        const __m256 s = _mm256_fmsub_ps(_mm256_loadu_ps(w + 8 * k), _mm256_set1_ps(scale), _mm256_set1_ps(top));
        _mm256_storeu_ps(w + 8 * k, expNonPositive(_mm256_min_ps(s, _mm256_setzero_ps())));
    }
    for (int64_t j = visible; j < attentionKeys; ++j) w[j] = 0.0f;
    for (int64_t j = 0; j < visible; ++j) sum += w[j];
    total = float(total * rescale + sum);
    return rescale;
}

// acc = acc * rescale + sum over the keys of weight * value, for R rows.
template <int R>
VELVANE_AVX2 void weighRowsAVX2(float* const* acc, const float* rescale, const float* const* w, int64_t visible,
                                const AttentionBlock& b) {
    static_assert(R == 1);
    const __m256 factor = _mm256_set1_ps(rescale[0]);
    for (int64_t d0 = 0; d0 < b.headDim; d0 += 32) {
        __m256 a[4];
        for (int k = 0; k < 4; ++k) a[k] = _mm256_mul_ps(_mm256_loadu_ps(acc[0] + d0 + 8 * k), factor);
        for (int64_t j = 0; j < visible; ++j) {
            const __m256 p = _mm256_broadcast_ss(w[0] + j);
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) a[k] = _mm256_fmadd_ps(p, _mm256_loadu_ps(b.values + j * b.headDim + d0 + 8 * k), a[k]);
        }
        for (int k = 0; k < 4; ++k) _mm256_storeu_ps(acc[0] + d0 + 8 * k, a[k]);
    }
}

template <int R>
VELVANE_AVX512 void weighRowsAVX512(float* const* acc, const float* rescale, const float* const* w, int64_t visible,
                                    const AttentionBlock& b) {
    for (int64_t d0 = 0; d0 < b.headDim; d0 += 32) {
        __m512 a[R][2];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            for (int k = 0; k < 2; ++k)
                a[r][k] = _mm512_mul_ps(_mm512_loadu_ps(acc[r] + d0 + 16 * k), _mm512_set1_ps(rescale[r]));
        for (int64_t j = 0; j < visible; ++j) {
            const __m512 v0 = _mm512_loadu_ps(b.values + j * b.headDim + d0);
            const __m512 v1 = _mm512_loadu_ps(b.values + j * b.headDim + d0 + 16);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const __m512 p = _mm512_set1_ps(w[r][j]);
                a[r][0] = _mm512_fmadd_ps(p, v0, a[r][0]);
                a[r][1] = _mm512_fmadd_ps(p, v1, a[r][1]);
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            for (int k = 0; k < 2; ++k) _mm512_storeu_ps(acc[r] + d0 + 16 * k, a[r][k]);
    }
}

// Rows go through the kernels R at a time (the wide kernels keep several rows' sums in
// registers); headDim is a multiple of 32.
template <int R, typename Score, typename Weigh>
VELVANE_AVX2 void attendTokensBlocked(Score score, Weigh weigh, const float* queries, int64_t stride, int64_t tokens,
                                      int64_t heads, const Half* keys, const Half* values, int64_t first,
                                      int64_t headDim, float scale, float* out) {
    const int64_t D = headDim, rows = tokens * heads, keyEnd = first + tokens;
    const int64_t paddedRows = (rows + R - 1) / R * R;
    thread_local std::vector<float> buffer;
    buffer.resize(size_t(2 * attentionKeys * D + paddedRows * (attentionKeys + D + 3)));
    float* transposed = buffer.data();
    float* block = transposed + attentionKeys * D;
    float* weights = block + attentionKeys * D;      // [rows][attentionKeys]
    float* sums = weights + paddedRows * attentionKeys;  // [rows][D]
    float* largest = sums + paddedRows * D;
    float* totals = largest + paddedRows;
    float* rescale = totals + paddedRows;
    std::fill(sums, sums + paddedRows * D, 0.0f);
    std::fill(largest, largest + paddedRows, -INFINITY);
    std::fill(totals, totals + paddedRows, 0.0f);
    const AttentionBlock b{transposed, block, D};
    // Rows past the end repeat the last real row; their results are never written out.
    auto query = [&](int64_t r) {
        r = std::min(r, rows - 1);
        return queries + (r / heads) * stride + (r % heads) * D;
    };
    for (int64_t k0 = 0; k0 < keyEnd; k0 += attentionKeys) {
        const int64_t count = std::min(attentionKeys, keyEnd - k0);
        convertKeyBlock(keys, values, k0, count, D, transposed, block);
        for (int64_t r0 = 0; r0 < paddedRows; r0 += R) {
            const float* q[R];
            float* w[R];
            float* acc[R];
            int64_t seen = 0;
            for (int r = 0; r < R; ++r) {
                q[r] = query(r0 + r);
                w[r] = weights + (r0 + r) * attentionKeys;
                acc[r] = sums + (r0 + r) * D;
            }
            if (first + std::min(r0 + R - 1, rows - 1) / heads + 1 - k0 <= 0) continue;  // no key visible yet
            score(q, b, w);
            for (int r = 0; r < R; ++r) {
                const int64_t visible = std::min(count, first + std::min(r0 + r, rows - 1) / heads + 1 - k0);
                if (visible <= 0) {
                    std::fill(w[r], w[r] + attentionKeys, 0.0f);
                    rescale[r0 + r] = 1.0f;
                    continue;
                }
                rescale[r0 + r] = softmaxStep(w[r], visible, scale, largest[r0 + r], totals[r0 + r]);
                seen = std::max(seen, visible);
            }
            weigh(acc, rescale + r0, w, seen, b);
        }
    }
    for (int64_t r = 0; r < rows; ++r) {
        float* result = out + (r / heads) * stride + (r % heads) * D;
        const float inverse = 1.0f / totals[r];
        for (int64_t d = 0; d < D; ++d) result[d] = sums[r * D + d] * inverse;
    }
}

VELVANE_AVX2 void attendTokensAVX2(const float* queries, int64_t stride, int64_t tokens, int64_t heads,
                                   const Half* keys, const Half* values, int64_t first, int64_t headDim, float scale,
                                   float* out) {
    attendTokensBlocked<1>(scoreRowsAVX2<1>, weighRowsAVX2<1>, queries, stride, tokens, heads, keys, values, first,
                           headDim, scale, out);
}

VELVANE_AVX2 void attendTokensAVX512(const float* queries, int64_t stride, int64_t tokens, int64_t heads,
                                     const Half* keys, const Half* values, int64_t first, int64_t headDim, float scale,
                                     float* out) {
    attendTokensBlocked<4>(scoreRowsAVX512<4>, weighRowsAVX512<4>, queries, stride, tokens, heads, keys, values, first,
                           headDim, scale, out);
}
#endif

}  // namespace

#if defined(__x86_64__)
namespace {
VELVANE_AVX2 void siluMultiplyAVX2(float* gate, const float* up, int64_t n) {
    const __m256 signMask = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // With t = e^-|v|: silu(v) = v / (1 + t) for v >= 0 and v t / (1 + t) below, never overflowing.
        const __m256 v = _mm256_loadu_ps(gate + i);
        const __m256 t = expNonPositive(_mm256_or_ps(v, signMask));
        const __m256 numerator = _mm256_blendv_ps(v, _mm256_mul_ps(v, t), _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
        _mm256_storeu_ps(gate + i, _mm256_mul_ps(_mm256_div_ps(numerator, _mm256_add_ps(one, t)), _mm256_loadu_ps(up + i)));
    }
    for (; i < n; ++i) gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}
}  // namespace
#endif

void siluMultiply(float* gate, const float* up, int64_t n) {
#if defined(__x86_64__)
    if (bestKernelPath() != KernelPath::portable) return siluMultiplyAVX2(gate, up, n);
#endif
    for (int64_t i = 0; i < n; ++i) gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void toHalf(const float* in, Half* out, int64_t n) {
#if defined(__x86_64__)
    if (bestKernelPath() != KernelPath::portable) return toHalfAVX2(in, out, n);
#endif
    for (int64_t i = 0; i < n; ++i) out[i] = floatToHalf(in[i]);
}

void attendPositions(const float* queries, int64_t heads, const Half* keys, const Half* values, int64_t begin,
                     int64_t end, int64_t headDim, float scale, float* scores, float* maxima, float* sums,
                     float* out) {
#if defined(__x86_64__)
    if (bestKernelPath() != KernelPath::portable)
        return attendPositionsAVX2(queries, heads, keys, values, begin, end, headDim, scale, scores, maxima, sums,
                                   out);
#endif
    attendPositionsWith(dotHalfPortable, axpyHalfPortable, queries, heads, keys, values, begin, end, headDim, scale,
                        scores, maxima, sums, out);
}

void attendTokens(const float* queries, int64_t stride, int64_t tokens, int64_t heads, const Half* keys,
                  const Half* values, int64_t first, int64_t headDim, float scale, float* out, KernelPath path) {
#if defined(__x86_64__)
    path = usable(path);
    if (path == KernelPath::avx512Vnni && headDim % 32 == 0)
        return attendTokensAVX512(queries, stride, tokens, heads, keys, values, first, headDim, scale, out);
    if (path != KernelPath::portable && headDim % 32 == 0)
        return attendTokensAVX2(queries, stride, tokens, heads, keys, values, first, headDim, scale, out);
#endif
    (void)path;
    thread_local std::vector<float> scores;
    scores.resize(size_t(first + tokens));
    for (int64_t t = 0; t < tokens; ++t)
        for (int64_t h = 0; h < heads; ++h)
            attendHead(queries + t * stride + h * headDim, keys, values, headDim, first + t + 1, headDim, scale,
                       scores.data(), out + t * stride + h * headDim);
}

void attendHead(const float* query, const Half* keys, const Half* values, int64_t stride, int64_t positions,
                int64_t headDim, float scale, float* scores, float* out) {
#if defined(__x86_64__)
    if (bestKernelPath() != KernelPath::portable && stride == headDim && headDim % 32 == 0) {
        float largest, sum;
        attendGroupAVX2<1>(query, keys, values, 0, positions, headDim, scale, scores, &largest, &sum, out);
        const float inverse = 1.0f / sum;
        for (int64_t d = 0; d < headDim; ++d) out[d] *= inverse;
        return;
    }
    if (bestKernelPath() != KernelPath::portable)
        return attendAVX2(query, keys, values, stride, positions, headDim, scale, scores, out);
#endif
    attendWith(dotHalfPortable, axpyHalfPortable, query, keys, values, stride, positions, headDim, scale, scores, out);
}

float dot(const float* a, const float* b, int64_t n) {
#if defined(__x86_64__)
    if (bestKernelPath() != KernelPath::portable) return dotAVX2(a, b, n);
#endif
    float sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void axpy(float a, const float* x, float* y, int64_t n) {
#if defined(__x86_64__)
    if (bestKernelPath() != KernelPath::portable) return axpyAVX2(a, x, y, n);
#endif
    for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

void dequantizeRows(const LinearWeight& w, int64_t begin, int64_t end, float* out) {
    for (int64_t r = begin; r < end; ++r) dequantizeRow(w, r, out + (r - begin) * w.cols);
}

void matvec(const LinearWeight& w, const float* x, float* y, ThreadPool& pool, KernelPath path) {
    matmulMany({{&w, y}}, x, 1, pool, path);
}

namespace {

void addBias(const LinearWeight& w, int64_t n, float* y) {
    if (!w.bias) return;
    for (int64_t t = 0; t < n; ++t)
        for (int64_t r = 0; r < w.rows; ++r) y[t * w.rows + r] += rowBias(w, r);
}

#if defined(__x86_64__)
// Several tokens against repacked 4-bit weights in integers. Each task takes a few tiles and a
// chunk of tokens: the tiles stay in the core's cache while the chunk's activations pass.
void tileMatmul(const LinearWeight& w, const PreparedInput& in, int64_t n, float* y, ThreadPool& pool,
                KernelPath path) {
    const int64_t tiles = w.tileCount();
    const int64_t tilesPerTask = std::clamp<int64_t>(int64_t(256 << 10) / int64_t(w.tileBytes()), 1, 8);
    const int64_t tokensPerTask = 64;
    const int64_t tileTasks = (tiles + tilesPerTask - 1) / tilesPerTask, tokenTasks = (n + tokensPerTask - 1) / tokensPerTask;
    pool.run(size_t(tileTasks * tokenTasks), [&](size_t task) {
        const int64_t t0 = int64_t(task) / tokenTasks * tilesPerTask, t1 = std::min(tiles, t0 + tilesPerTask);
        const int64_t first = int64_t(task) % tokenTasks * tokensPerTask, last = std::min(n, first + tokensPerTask);
        float* out = y + t0 * LinearWeight::tileRows;
        if (path == KernelPath::avx512Vnni) tileProductAVX512(w, in.quantized, t0, t1, first, last, out, w.rows);
        else tileProductAVX2(w, in.quantized, t0, t1, first, last, out, w.rows);
    });
}
#endif

}  // namespace

void matmulMany(const std::vector<Product>& products, const float* x, int64_t n, ThreadPool& pool, KernelPath path) {
    path = usable(path);
#if defined(__x86_64__)
    if (path != KernelPath::portable && n == 1) return matvecAVX2(products, x, pool, path);
    PreparedInput prepared;  // activations rounded once for the products of one layout
#endif
    for (const Product& p : products) {
        const LinearWeight& w = *p.weight;
#if defined(__x86_64__)
        if (integerTiles(w, path)) {
            QuantizedActivations& q = prepared.quantized;
            if (q.cols != w.cols || q.groupSize != w.groupSize || q.tokens != n) {
                q.resize(n, w.cols, w.groupSize);
                pool.parallelFor(size_t(n), 8, [&](size_t begin, size_t end) {
                    quantizeActivations(x, int64_t(begin), int64_t(end), q);
                });
            }
            tileMatmul(w, prepared, n, p.output, pool, path);
            addBias(w, n, p.output);
            continue;
        }
#endif
        if (n <= 2) {
            for (int64_t t = 0; t < n; ++t) {
#if defined(__x86_64__)
                if (path != KernelPath::portable) {
                    matvecAVX2({{&w, p.output + t * w.rows}}, x + t * w.cols, pool, path);
                    continue;
                }
#endif
                matvecPortable(w, x + t * w.cols, p.output + t * w.rows, pool);
            }
            continue;
        }
#if defined(__x86_64__)
        if (path != KernelPath::portable) {
            gemmAVX2(w, x, n, p.output, pool);
        } else
#endif
        {
            // Weights are expanded to floats a slice of rows at a time (the slice stays near the cache and
            // the scratch stays small), then one BLAS product per slice.
            blasProduct(w, x, n, p.output, pool);
        }
        addBias(w, n, p.output);
    }
}

void matmul(const LinearWeight& w, const float* x, int64_t n, float* y, ThreadPool& pool, KernelPath path) {
    matmulMany({{&w, y}}, x, n, pool, path);
}

void blasProduct(const LinearWeight& w, const float* x, int64_t n, float* y, ThreadPool& pool) {
    const int64_t sliceRows = std::clamp<int64_t>((int64_t(8) << 20) / std::max<int64_t>(w.cols, 1), 64, w.rows);
    std::vector<float> slice(size_t(sliceRows * w.cols));
    for (int64_t r0 = 0; r0 < w.rows; r0 += sliceRows) {
        int64_t r1 = std::min(w.rows, r0 + sliceRows);
        pool.parallelFor(size_t(r1 - r0), 4, [&](size_t begin, size_t end) {
            dequantizeRows(w, r0 + int64_t(begin), r0 + int64_t(end), slice.data() + begin * w.cols);
        });
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(n), int(r1 - r0), int(w.cols), 1.0f, x,
                    int(w.cols), slice.data(), int(w.cols), 0.0f, y + r0, int(w.rows));
    }
}

}  // namespace velvane::ai::llm
