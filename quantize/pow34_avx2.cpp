// AVX2 |x|^(3/4) kernel: sixteen lines per step as two vectors, then the remaining lines one by
// one, all in single precision: exactly the baseline's values and order of sums. Compiled with -mavx2 only (no FMA); only intrinsics are used here, so no
// inline library code is compiled for this instruction set.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "quantize/pow34.h"

namespace {

inline __m256 pow34_vector(__m256 a) { return _mm256_sqrt_ps(_mm256_mul_ps(a, _mm256_sqrt_ps(a))); }

inline float pow34_single(float a) {
    const __m128 v = _mm_set_ss(a);
    const __m128 r = _mm_sqrt_ss(v);
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_mul_ss(v, r)));
}

}  // namespace

float pow34_avx2(const float* x, float* out, int count, float* max_value) {
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    __m256 peak0 = _mm256_setzero_ps(), peak1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 a0 = _mm256_and_ps(_mm256_loadu_ps(x + i), abs_mask);
        const __m256 a1 = _mm256_and_ps(_mm256_loadu_ps(x + i + 8), abs_mask);
        const __m256 v0 = pow34_vector(a0);
        const __m256 v1 = pow34_vector(a1);
        _mm256_storeu_ps(out + i, v0);
        _mm256_storeu_ps(out + i + 8, v1);
        sum0 = _mm256_add_ps(sum0, a0);
        sum1 = _mm256_add_ps(sum1, a1);
        peak0 = _mm256_max_ps(peak0, v0);
        peak1 = _mm256_max_ps(peak1, v1);
    }
    // Unaligned stores: some Windows compilers cannot align the stack for 32-byte vectors.
    float s[16];
    float m[8];
    _mm256_storeu_ps(s, sum0);
    _mm256_storeu_ps(s + 8, sum1);
    _mm256_storeu_ps(m, _mm256_max_ps(peak0, peak1));
    float part[4];
    for (int k = 0; k < 4; k++) part[k] = (s[4 * k] + s[4 * k + 1]) + (s[4 * k + 2] + s[4 * k + 3]);
    float total = (part[0] + part[1]) + (part[2] + part[3]);
    float top = m[0];
    for (int k = 1; k < 8; k++)
        if (m[k] > top) top = m[k];
    for (; i < count; i++) {
        const float a = _mm_cvtss_f32(_mm_and_ps(_mm_set_ss(x[i]), _mm256_castps256_ps128(abs_mask)));
        const float v = pow34_single(a);
        out[i] = v;
        total = _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(total), _mm_set_ss(a)));
        if (v > top) top = v;
    }
    if (top > *max_value) *max_value = top;
    return total;
}
#endif
