#include "analysis/onnx/FastMath.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace velvane::ai::onnx {

void expShifted(float* out, const float* in, size_t count, float shift) {
    size_t i = 0;
#if defined(__AVX2__) && defined(__FMA__)
    const __m256 lo = _mm256_set1_ps(-87.3f), hi = _mm256_set1_ps(88.7f), s = _mm256_set1_ps(shift);
    const __m256 log2e = _mm256_set1_ps(1.44269504088896341f), half = _mm256_set1_ps(0.5f);
    const __m256 c1 = _mm256_set1_ps(0.693359375f), c2 = _mm256_set1_ps(-2.12194440e-4f);
    const __m256 p0 = _mm256_set1_ps(1.9875691500e-4f), p1 = _mm256_set1_ps(1.3981999507e-3f),
                 p2 = _mm256_set1_ps(8.3334519073e-3f), p3 = _mm256_set1_ps(4.1665795894e-2f),
                 p4 = _mm256_set1_ps(1.6666665459e-1f), p5 = _mm256_set1_ps(5.0000001201e-1f), one = _mm256_set1_ps(1.0f);
    for (; i + 8 <= count; i += 8) {
        __m256 x = _mm256_sub_ps(_mm256_loadu_ps(in + i), s);
        x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
        const __m256 n = _mm256_floor_ps(_mm256_fmadd_ps(x, log2e, half));
        x = _mm256_fnmadd_ps(n, c1, x);
        x = _mm256_fnmadd_ps(n, c2, x);
        const __m256 z = _mm256_mul_ps(x, x);
        __m256 y = _mm256_fmadd_ps(p0, x, p1);
        y = _mm256_fmadd_ps(y, x, p2);
        y = _mm256_fmadd_ps(y, x, p3);
        y = _mm256_fmadd_ps(y, x, p4);
        y = _mm256_fmadd_ps(y, x, p5);
        y = _mm256_fmadd_ps(y, z, _mm256_add_ps(x, one));
        const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(y, _mm256_castsi256_ps(bits)));
    }
#endif
    for (; i < count; ++i) out[i] = fastExp(in[i] - shift);
}

}  // namespace velvane::ai::onnx
