#include "analysis/llm/Kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELVANE_AVX2 __attribute__((target("avx2,fma,f16c")))
#endif

namespace velvane::ai::llm {

namespace {

// --- portable path -------------------------------------------------------------------------

void dequantizeRow(const LinearWeight& w, int64_t row, float* out) {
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

VELVANE_AVX2 inline float horizontalSum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    return _mm_cvtss_f32(lo);
}

VELVANE_AVX2 inline __m256 scaleVector(DType type, const void* data, int64_t index) {
    return _mm256_set1_ps(loadScalar(type, data, index));
}

// Activations prepared once per product: 4-bit blocks of 32 hold the even elements in their low
// nibbles and the odd ones in their high nibbles, so x is laid out [evens, odds] per block.
struct PreparedInput {
    std::vector<float> permuted;
    std::vector<float> groupSums;
};

void prepareInput(const LinearWeight& w, const float* x, PreparedInput& in) {
    in.groupSums.assign(size_t(w.groups()), 0.0f);
    for (int64_t g = 0; g < w.groups(); ++g) {
        float s = 0;
        for (int64_t c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c) s += x[c];
        in.groupSums[g] = s;
    }
    if (w.bits == 4) {
        in.permuted.resize(size_t(w.cols));
        for (int64_t b = 0; b < w.cols; b += 32)
            for (int k = 0; k < 16; ++k) {
                in.permuted[b + k] = x[b + 2 * k];
                in.permuted[b + 16 + k] = x[b + 2 * k + 1];
            }
    }
}

VELVANE_AVX2 float dotQ4(const LinearWeight& w, int64_t row, const PreparedInput& in) {
    const auto* bytes = static_cast<const uint8_t*>(w.data) + w.rowBytes() * row;
    const float* xp = in.permuted.data();
    const int64_t groups = w.groups();
    const int blocksPerGroup = w.groupSize / 32;
    const __m128i low = _mm_set1_epi8(0x0f);
    __m256 total = _mm256_setzero_ps();
    float biasTerm = 0;
    for (int64_t g = 0; g < groups; ++g) {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (int b = 0; b < blocksPerGroup; ++b) {
            __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            __m128i lo = _mm_and_si128(raw, low);
            __m128i hi = _mm_and_si128(_mm_srli_epi16(raw, 4), low);
            __m256 l0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lo));
            __m256 l1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
            __m256 h0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(hi));
            __m256 h1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
            a0 = _mm256_fmadd_ps(l0, _mm256_loadu_ps(xp), a0);
            a1 = _mm256_fmadd_ps(l1, _mm256_loadu_ps(xp + 8), a1);
            a2 = _mm256_fmadd_ps(h0, _mm256_loadu_ps(xp + 16), a2);
            a3 = _mm256_fmadd_ps(h1, _mm256_loadu_ps(xp + 24), a3);
            bytes += 16;
            xp += 32;
        }
        __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
        total = _mm256_fmadd_ps(sum, scaleVector(w.scaleType, w.scales, row * groups + g), total);
        biasTerm += loadScalar(w.scaleType, w.biases, row * groups + g) * in.groupSums[g];
    }
    return horizontalSum(total) + biasTerm;
}

VELVANE_AVX2 float dotQ8(const LinearWeight& w, int64_t row, const float* x, const PreparedInput& in) {
    const auto* bytes = static_cast<const uint8_t*>(w.data) + w.rowBytes() * row;
    const int64_t groups = w.groups();
    const int blocksPerGroup = w.groupSize / 32;
    __m256 total = _mm256_setzero_ps();
    float biasTerm = 0;
    for (int64_t g = 0; g < groups; ++g) {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (int b = 0; b < blocksPerGroup; ++b) {
            __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
            a0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(r0)), _mm256_loadu_ps(x), a0);
            a1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(r0, 8))),
                                 _mm256_loadu_ps(x + 8), a1);
            a2 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(r1)), _mm256_loadu_ps(x + 16), a2);
            a3 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(r1, 8))),
                                 _mm256_loadu_ps(x + 24), a3);
            bytes += 32;
            x += 32;
        }
        __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
        total = _mm256_fmadd_ps(sum, scaleVector(w.scaleType, w.scales, row * groups + g), total);
        biasTerm += loadScalar(w.scaleType, w.biases, row * groups + g) * in.groupSums[g];
    }
    return horizontalSum(total) + biasTerm;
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

void matvecAVX2(const LinearWeight& w, const float* x, float* y, ThreadPool& pool) {
    PreparedInput in;
    if (w.quantized()) prepareInput(w, x, in);
    // Rows are handed out in runs long enough that each thread streams a contiguous block.
    size_t grain = std::max<size_t>(8, size_t(w.rows) / (pool.size() * 8));
    pool.parallelFor(size_t(w.rows), grain, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            float v;
            if (w.bits == 4) v = dotQ4(w, int64_t(r), in);
            else if (w.bits == 8) v = dotQ8(w, int64_t(r), x, in);
            else v = dotPlain(w, int64_t(r), x);
            y[r] = v + rowBias(w, int64_t(r));
        }
    });
}

#endif

}  // namespace

KernelPath bestKernelPath() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                             __builtin_cpu_supports("f16c");
    return avx2 ? KernelPath::avx2 : KernelPath::portable;
#else
    return KernelPath::portable;
#endif
}

#if defined(__x86_64__)
namespace {
VELVANE_AVX2 float dotAVX2(const float* a, const float* b, int64_t n) {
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
VELVANE_AVX2 void axpyAVX2(float a, const float* x, float* y, int64_t n) {
    __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}
}  // namespace
#endif

float dot(const float* a, const float* b, int64_t n) {
#if defined(__x86_64__)
    if (bestKernelPath() == KernelPath::avx2) return dotAVX2(a, b, n);
#endif
    float sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void axpy(float a, const float* x, float* y, int64_t n) {
#if defined(__x86_64__)
    if (bestKernelPath() == KernelPath::avx2) return axpyAVX2(a, x, y, n);
#endif
    for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

void dequantizeRows(const LinearWeight& w, int64_t begin, int64_t end, float* out) {
    for (int64_t r = begin; r < end; ++r) dequantizeRow(w, r, out + (r - begin) * w.cols);
}

void matvec(const LinearWeight& w, const float* x, float* y, ThreadPool& pool, KernelPath path) {
#if defined(__x86_64__)
    if (path == KernelPath::avx2) return matvecAVX2(w, x, y, pool);
#endif
    (void)path;
    matvecPortable(w, x, y, pool);
}

void matmul(const LinearWeight& w, const float* x, int64_t n, float* y, ThreadPool& pool, KernelPath path) {
    if (n <= 2) {
        for (int64_t t = 0; t < n; ++t) matvec(w, x + t * w.cols, y + t * w.rows, pool, path);
        return;
    }
    // Weights are expanded to floats a slice of rows at a time (the slice stays near the cache and
    // the scratch stays small), then one BLAS product per slice.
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
    if (w.bias) {
        for (int64_t t = 0; t < n; ++t)
            for (int64_t r = 0; r < w.rows; ++r) y[t * w.rows + r] += rowBias(w, r);
    }
}

}  // namespace velvane::ai::llm
