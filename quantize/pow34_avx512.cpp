// AVX-512 |x|^(3/4) kernel: sixteen lines per step, then the remaining lines one by one, all in
// single precision: exactly the baseline's values and order of sums. Compiled with -mavx512f only; only intrinsics
// are used here, so no inline library code is compiled for this instruction set.
#if defined(__x86_64__) || defined(_M_X64)
#include "analysis/avx512_intrinsics.h"

#include "quantize/pow34.h"

namespace {

inline __m512 pow34_vector(__m512 a) { return _mm512_sqrt_ps(_mm512_mul_ps(a, _mm512_sqrt_ps(a))); }

inline float pow34_single(float a) {
    const __m128 v = _mm_set_ss(a);
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_mul_ss(v, _mm_sqrt_ss(v))));
}

inline float abs_single(float v) {
    return _mm_cvtss_f32(_mm_castsi128_ps(_mm_and_si128(_mm_castps_si128(_mm_set_ss(v)), _mm_set1_epi32(0x7FFFFFFF))));
}

}  // namespace

float pow34_avx512(const float* x, float* out, int count, float* max_value) {
    const __m512i abs_mask = _mm512_set1_epi32(0x7FFFFFFF);
    __m512 sum = _mm512_setzero_ps();
    __m512 peak = _mm512_setzero_ps();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 a = _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(_mm512_loadu_ps(x + i)), abs_mask));
        const __m512 v = pow34_vector(a);
        _mm512_storeu_ps(out + i, v);
        sum = _mm512_add_ps(sum, a);
        peak = _mm512_max_ps(peak, v);
    }
    // Unaligned stores: some Windows compilers cannot align the stack for wide vectors.
    float s[16];
    float m[16];
    _mm512_storeu_ps(s, sum);
    _mm512_storeu_ps(m, peak);
    float part[4];
    for (int k = 0; k < 4; k++) part[k] = (s[4 * k] + s[4 * k + 1]) + (s[4 * k + 2] + s[4 * k + 3]);
    float total = (part[0] + part[1]) + (part[2] + part[3]);
    float top = m[0];
    for (int k = 1; k < 16; k++)
        if (m[k] > top) top = m[k];
    for (; i < count; i++) {
        const float a = abs_single(x[i]);
        const float v = pow34_single(a);
        out[i] = v;
        total = _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(total), _mm_set_ss(a)));
        if (v > top) top = v;
    }
    if (top > *max_value) *max_value = top;
    return total;
}
#endif
