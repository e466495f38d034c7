#pragma once
// Instruction sets of the kernels and small helpers they share. Kernels are compiled for their
// set through a function attribute (the build has no -march), so only code that has checked the
// processor calls them.
#if defined(__x86_64__)
#include <immintrin.h>

#define VELVANE_AVX2 __attribute__((target("avx2,fma,f16c")))
#define VELVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))

namespace velvane::ai::llm {

VELVANE_AVX2 inline float horizontalSum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    return _mm_cvtss_f32(lo);
}

VELVANE_AVX2 inline float horizontalMax(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

}  // namespace velvane::ai::llm
#endif
