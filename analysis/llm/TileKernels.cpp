#include "analysis/llm/TileKernels.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "analysis/llm/VectorTargets.h"

#if defined(__x86_64__)
// GCC 12's AVX-512 headers start conversions from an undefined register, which its flow
// analysis reports as uninitialised once the functions are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velvane::ai::llm {

namespace {

constexpr int tileRows = LinearWeight::tileRows;

// The byte of a tile group that holds column `c` of the group (low or high nibble) for row r.
inline size_t nibbleByte(int64_t c, int r) { return size_t((c / 32) * 256 + ((c % 32) / 8) * 64 + 4 * r + c % 4); }
inline int nibbleShift(int64_t c) { return (c % 8) >= 4 ? 4 : 0; }

}  // namespace

void dequantizeTileRow(const LinearWeight& w, int64_t row, float* out) {
    const int r = int(row % tileRows);
    const uint8_t* tile = w.tiles + size_t(row / tileRows) * w.tileBytes();
    const size_t scaleBytes = dtypeSize(w.scaleType);
    for (int64_t g = 0; g < w.groups(); ++g) {
        const uint8_t* group = tile + size_t(g) * w.tileGroupBytes();
        const uint8_t* scales = group + size_t(w.groupSize / 32) * 256;
        const float scale = loadScalar(w.scaleType, scales, r);
        const float bias = loadScalar(w.scaleType, scales + tileRows * scaleBytes, r);
        for (int64_t c = 0; c < w.groupSize; ++c)
            out[g * w.groupSize + c] = scale * float((group[nibbleByte(c, r)] >> nibbleShift(c)) & 0x0f) + bias;
    }
}

void expandTile(const LinearWeight& w, int64_t tile, float* panel) {
    const uint8_t* base = w.tiles + size_t(tile) * w.tileBytes();
    const size_t scaleBytes = dtypeSize(w.scaleType);
    for (int64_t g = 0; g < w.groups(); ++g) {
        const uint8_t* group = base + size_t(g) * w.tileGroupBytes();
        const uint8_t* scales = group + size_t(w.groupSize / 32) * 256;
        float scale[tileRows], bias[tileRows];
        for (int r = 0; r < tileRows; ++r) {
            scale[r] = loadScalar(w.scaleType, scales, r);
            bias[r] = loadScalar(w.scaleType, scales + tileRows * scaleBytes, r);
        }
        for (int64_t c = 0; c < w.groupSize; ++c) {
            float* out = panel + (g * w.groupSize + c) * tileRows;
            for (int r = 0; r < tileRows; ++r)
                out[r] = scale[r] * float((group[nibbleByte(c, r)] >> nibbleShift(c)) & 0x0f) + bias[r];
        }
    }
}

#if defined(__x86_64__)

bool hasAVX512VNNI() {
    static const bool present = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    return present;
}

namespace {

inline int32_t fourBytes(const int8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

VELVANE_AVX2 inline __m256 load8(const uint8_t* p, DType type) {
    switch (type) {
        case DType::bf16:
            return _mm256_castsi256_ps(
                _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), 16));
        case DType::f16: return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        default: return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
    }
}

// Up to 4 tokens against one tile, the two halves of 8 rows one after the other (AVX2 has 16
// registers): byte products summed in 16 bits over a block (8 x 2 x 15 x 127 stays below 2^15).
template <int T>
VELVANE_AVX2 void tileTokensAVX2(const LinearWeight& w, const QuantizedActivations& x, const uint8_t* tile,
                                 int64_t t0, float* y, int64_t stride, int validRows) {
    const int64_t groups = w.groups(), blocksPerGroup = w.groupSize / 32;
    const size_t scaleBytes = dtypeSize(w.scaleType);
    const __m256i low = _mm256_set1_epi8(0x0f), ones = _mm256_set1_epi16(1);
    for (int half = 0; half < 2 && half * 8 < validRows; ++half) {
        __m256 total[T];
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) total[t] = _mm256_setzero_ps();
        const uint8_t* p = tile;
        for (int64_t g = 0; g < groups; ++g) {
            const uint8_t* scaleBase = p + blocksPerGroup * 256;
            const __m256 scales = load8(scaleBase + half * 8 * scaleBytes, w.scaleType);
            const __m256 biases = load8(scaleBase + (tileRows + half * 8) * scaleBytes, w.scaleType);
            for (int64_t b = 0; b < blocksPerGroup; ++b) {
                const int64_t block = g * blocksPerGroup + b;
                __m256i sum[T];
                const int8_t* xb = x.values.data() + x.valueIndex(t0, block);
                const float* xs = x.scales.data() + x.scaleIndex(t0, block);
#pragma GCC unroll 8
                for (int t = 0; t < T; ++t) sum[t] = _mm256_setzero_si256();
#pragma GCC unroll 8
                for (int s = 0; s < 4; ++s) {
                    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * s + 32 * half));
                    const __m256i lo = _mm256_and_si256(v, low), hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
#pragma GCC unroll 8
                    for (int t = 0; t < T; ++t) {
                        const int8_t* a = xb + 32 * t + 8 * s;
                        sum[t] = _mm256_add_epi16(sum[t], _mm256_maddubs_epi16(lo, _mm256_set1_epi32(fourBytes(a))));
                        sum[t] = _mm256_add_epi16(sum[t], _mm256_maddubs_epi16(hi, _mm256_set1_epi32(fourBytes(a + 4))));
                    }
                }
                p += 256;
#pragma GCC unroll 8
                for (int t = 0; t < T; ++t) {
                    const __m256 d = _mm256_mul_ps(scales, _mm256_set1_ps(xs[t]));
                    total[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(sum[t], ones)), d, total[t]);
                }
            }
            p += 2 * tileRows * scaleBytes;
#pragma GCC unroll 8
            for (int t = 0; t < T; ++t)
                total[t] = _mm256_fmadd_ps(biases, _mm256_set1_ps(x.groupSums[x.sumIndex(t0 + t, g)]), total[t]);
        }
        const int rows = std::min(8, validRows - half * 8);
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) {
            float* out = y + (t0 + t) * stride + half * 8;
            if (rows == 8) {
                _mm256_storeu_ps(out, total[t]);
            } else {
                alignas(32) float tmp[8];
                _mm256_store_ps(tmp, total[t]);
                std::memcpy(out, tmp, sizeof(float) * size_t(rows));
            }
        }
    }
}

VELVANE_AVX512 inline __m512 load16(const uint8_t* p, DType type) {
    switch (type) {
        case DType::bf16:
            return _mm512_castsi512_ps(
                _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))), 16));
        case DType::f16: return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        default: return _mm512_loadu_ps(p);
    }
}

// Up to 8 tokens against one tile of 16 rows: one dot-product instruction per 4 columns of all 16
// rows. Few tokens keep two sums per token so that the dependent chains stay short.
template <int T>
VELVANE_AVX512 void tileTokensAVX512(const LinearWeight& w, const QuantizedActivations& x, const uint8_t* tile,
                                     int64_t t0, float* y, int64_t stride, int validRows) {
    constexpr int chains = T < 4 ? 2 : 1;
    const int64_t groups = w.groups(), blocksPerGroup = w.groupSize / 32;
    const size_t scaleBytes = dtypeSize(w.scaleType);
    const __m512i low = _mm512_set1_epi8(0x0f);
    __m512 total[T];
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) total[t] = _mm512_setzero_ps();
    const uint8_t* p = tile;
    for (int64_t g = 0; g < groups; ++g) {
        __m512 acc[T];
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) acc[t] = _mm512_setzero_ps();
        for (int64_t b = 0; b < blocksPerGroup; ++b) {
            const int64_t block = g * blocksPerGroup + b;
            // Decoding streams the tiles from memory: ask for them well ahead.
            if constexpr (T == 1) _mm_prefetch(reinterpret_cast<const char*>(p + 4096), _MM_HINT_T0);
            __m512i sum[chains][T];
            const int8_t* xb = x.values.data() + x.valueIndex(t0, block);
            const float* xs = x.scales.data() + x.scaleIndex(t0, block);
#pragma GCC unroll 8
            for (int c = 0; c < chains; ++c)
#pragma GCC unroll 8
                for (int t = 0; t < T; ++t) sum[c][t] = _mm512_setzero_si512();
#pragma GCC unroll 8
            for (int s = 0; s < 4; ++s) {
                const __m512i v = _mm512_loadu_si512(p + 64 * s);
                const __m512i lo = _mm512_and_si512(v, low), hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
#pragma GCC unroll 8
                for (int t = 0; t < T; ++t) {
                    const int8_t* a = xb + 32 * t + 8 * s;
                    sum[0][t] = _mm512_dpbusd_epi32(sum[0][t], lo, _mm512_set1_epi32(fourBytes(a)));
                    sum[chains - 1][t] = _mm512_dpbusd_epi32(sum[chains - 1][t], hi, _mm512_set1_epi32(fourBytes(a + 4)));
                }
            }
            p += 256;
#pragma GCC unroll 8
            for (int t = 0; t < T; ++t) {
                __m512i s = sum[0][t];
                if constexpr (chains == 2) s = _mm512_add_epi32(s, sum[1][t]);
                acc[t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s), _mm512_set1_ps(xs[t]), acc[t]);
            }
        }
        const __m512 scales = load16(p, w.scaleType), biases = load16(p + tileRows * scaleBytes, w.scaleType);
        p += 2 * tileRows * scaleBytes;
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) {
            total[t] = _mm512_fmadd_ps(acc[t], scales, total[t]);
            total[t] = _mm512_fmadd_ps(biases, _mm512_set1_ps(x.groupSums[x.sumIndex(t0 + t, g)]), total[t]);
        }
    }
    const __mmask16 mask = __mmask16((1u << validRows) - 1);
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) _mm512_mask_storeu_ps(y + (t0 + t) * stride, mask, total[t]);
}

// Calls kernel(std::integral_constant<int, tokens>) for 1 <= tokens <= N.
template <int N, typename Kernel>
inline void withTokens(int tokens, Kernel kernel) {
    if constexpr (N > 1) {
        if (tokens < N) return withTokens<N - 1>(tokens, kernel);
    }
    kernel(std::integral_constant<int, N>());
}

template <int MaxTokens, typename Kernel>
inline void forTiles(const LinearWeight& w, int64_t tileBegin, int64_t tileEnd, int64_t tokenBegin, int64_t tokenEnd,
                     float* y, Kernel kernel) {
    for (int64_t tile = tileBegin; tile < tileEnd; ++tile) {
        const uint8_t* p = w.tiles + size_t(tile) * w.tileBytes();
        const int validRows = int(std::min<int64_t>(tileRows, w.rows - tile * tileRows));
        for (int64_t t0 = tokenBegin; t0 < tokenEnd; t0 += MaxTokens)
            kernel(int(std::min<int64_t>(MaxTokens, tokenEnd - t0)), p, t0, y + (tile - tileBegin) * tileRows,
                   validRows);
    }
}

}  // namespace

VELVANE_AVX2 void quantizeActivations(const float* x, int64_t begin, int64_t end, QuantizedActivations& out) {
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const int64_t blocksPerGroup = out.groupSize / 32, cols = out.cols;
    for (int64_t t = begin; t < end; ++t)
        for (int64_t g = 0; g < out.groups(); ++g) {
            __m256 groupSum = _mm256_setzero_ps();
            for (int64_t block = g * blocksPerGroup; block < (g + 1) * blocksPerGroup; ++block) {
                const float* v = x + t * cols + block * 32;
                __m256 m = _mm256_setzero_ps();
                for (int k = 0; k < 32; k += 8) {
                    const __m256 a = _mm256_loadu_ps(v + k);
                    m = _mm256_max_ps(m, _mm256_andnot_ps(signMask, a));
                    groupSum = _mm256_add_ps(groupSum, a);
                }
                const float largest = horizontalMax(m);
                out.scales[out.scaleIndex(t, block)] = largest / 127.0f;
                const __m256 scale = _mm256_set1_ps(largest > 0 ? 127.0f / largest : 0.0f);
                const __m256i i0 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(v), scale));
                const __m256i i1 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(v + 8), scale));
                const __m256i i2 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(v + 16), scale));
                const __m256i i3 = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(v + 24), scale));
                // Packing works within 128-bit lanes; the final permute restores the element order.
                __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(i0, i1), _mm256_packs_epi32(i2, i3));
                bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.values.data() + out.valueIndex(t, block)), bytes);
            }
            out.groupSums[out.sumIndex(t, g)] = horizontalSum(groupSum);
        }
}

void tileProductAVX2(const LinearWeight& w, const QuantizedActivations& x, int64_t tileBegin, int64_t tileEnd,
                     int64_t tokenBegin, int64_t tokenEnd, float* y, int64_t stride) {
    forTiles<4>(w, tileBegin, tileEnd, tokenBegin, tokenEnd, y,
                [&](int tokens, const uint8_t* tile, int64_t t0, float* out, int rows) {
                    withTokens<4>(tokens, [&](auto T) { tileTokensAVX2<T()>(w, x, tile, t0, out, stride, rows); });
                });
}

void tileProductAVX512(const LinearWeight& w, const QuantizedActivations& x, int64_t tileBegin, int64_t tileEnd,
                       int64_t tokenBegin, int64_t tokenEnd, float* y, int64_t stride) {
    forTiles<8>(w, tileBegin, tileEnd, tokenBegin, tokenEnd, y,
                [&](int tokens, const uint8_t* tile, int64_t t0, float* out, int rows) {
                    withTokens<8>(tokens, [&](auto T) { tileTokensAVX512<T()>(w, x, tile, t0, out, stride, rows); });
                });
}

#else

bool hasAVX512VNNI() { return false; }
void quantizeActivations(const float*, int64_t, int64_t, QuantizedActivations&) {}
void tileProductAVX2(const LinearWeight&, const QuantizedActivations&, int64_t, int64_t, int64_t, int64_t, float*,
                     int64_t) {}
void tileProductAVX512(const LinearWeight&, const QuantizedActivations&, int64_t, int64_t, int64_t, int64_t, float*,
                       int64_t) {}

#endif

}  // namespace velvane::ai::llm
