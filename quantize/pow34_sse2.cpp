// SSE2 |x|^(3/4) kernel: sixteen lines per step as four vectors of four lanes, then the remaining
// lines one by one, in single precision: exactly the baseline's values and order of sums. Only
// intrinsics are used here, so no inline library code is compiled for this instruction set.
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include "quantize/pow34.h"

namespace {

inline __m128 pow34_vector(__m128 a) { return _mm_sqrt_ps(_mm_mul_ps(a, _mm_sqrt_ps(a))); }

}  // namespace

float pow34_sse2(const float* x, float* out, int count, float* max_value) {
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 sum[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int k = 0; k < 4; k++) {
            const __m128 a = _mm_and_ps(_mm_loadu_ps(x + i + 4 * k), abs_mask);
            const __m128 v = pow34_vector(a);
            _mm_storeu_ps(out + i + 4 * k, v);
            sum[k] = _mm_add_ps(sum[k], a);
            peak = _mm_max_ps(peak, v);
        }
    }
    alignas(16) float s[16];
    alignas(16) float m[4];
    for (int k = 0; k < 4; k++) _mm_store_ps(s + 4 * k, sum[k]);
    _mm_store_ps(m, peak);
    float part[4];
    for (int k = 0; k < 4; k++) part[k] = (s[4 * k] + s[4 * k + 1]) + (s[4 * k + 2] + s[4 * k + 3]);
    float total = (part[0] + part[1]) + (part[2] + part[3]);
    float top = m[0];
    for (int k = 1; k < 4; k++)
        if (m[k] > top) top = m[k];
    for (; i < count; i++) {
        const __m128 a = _mm_and_ps(_mm_set_ss(x[i]), abs_mask);
        const float v = _mm_cvtss_f32(_mm_sqrt_ss(_mm_mul_ss(a, _mm_sqrt_ss(a))));
        out[i] = v;
        total = _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(total), a));
        if (v > top) top = v;
    }
    if (top > *max_value) *max_value = top;
    return total;
}
#endif
