// SSE2 |x|^(3/4) kernel: four lines per step in single precision; the last one to three lines go
// through one zero-padded vector. Only intrinsics are used here, so no inline library code is
// compiled for this instruction set.
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include "quantize/pow34.h"

namespace {

inline __m128 pow34_vector(__m128 a) { return _mm_sqrt_ps(_mm_mul_ps(a, _mm_sqrt_ps(a))); }

}  // namespace

float pow34_sse2(const float* x, float* out, int count, float* max_value) {
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 sum = _mm_setzero_ps();
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(x + i), abs_mask);
        const __m128 v = pow34_vector(a);
        _mm_storeu_ps(out + i, v);
        sum = _mm_add_ps(sum, a);
        peak = _mm_max_ps(peak, v);
    }
    const int rest = count - i;
    if (rest > 0) {
        alignas(16) float in[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        alignas(16) float res[4];
        for (int k = 0; k < rest; k++) in[k] = x[i + k];
        const __m128 a = _mm_and_ps(_mm_load_ps(in), abs_mask);
        const __m128 v = pow34_vector(a);
        _mm_store_ps(res, v);
        for (int k = 0; k < rest; k++) out[i + k] = res[k];
        sum = _mm_add_ps(sum, a);
        peak = _mm_max_ps(peak, v);
    }
    alignas(16) float s[4];
    alignas(16) float m[4];
    _mm_store_ps(s, sum);
    _mm_store_ps(m, peak);
    float top = m[0];
    for (int k = 1; k < 4; k++)
        if (m[k] > top) top = m[k];
    if (top > *max_value) *max_value = top;
    return (s[0] + s[1]) + (s[2] + s[3]);
}
#endif
