// SSE2 forms of the noise measurement, the band amplification and the peak level: the products of four lines
// at once, the sums still added one line at a time in order, so the results are the scalar
// forms' to the bit. SSE2 is the x86-64 baseline, so nothing here needs a processor check.
#include <emmintrin.h>

#include <cmath>

#include "quantize/quantize.h"
#include "quantize/simd_kernels.h"

namespace {

inline float add_in_order(float noise, __m128 v) {
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    noise += t[0];
    noise += t[1];
    noise += t[2];
    noise += t[3];
    return noise;
}

}  // namespace

float line_noise_sse2(const float* x, const int32_t* q, int n, float step, int zone) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 s = _mm_set1_ps(step);
    float noise = 0.0f;
    int l = 0;
    for (; l + 4 <= n; l += 4) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(x + l), magnitude);
        __m128 d;
        if (zone == 2) {
            d = a;
        } else if (zone == 1) {
            const __m128i qi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + l));
            const __m128 zero = _mm_castsi128_ps(_mm_cmpeq_epi32(qi, _mm_setzero_si128()));
            d = _mm_sub_ps(a, _mm_andnot_ps(zero, s));
        } else {
            const __m128 p = _mm_setr_ps(power_4_3[q[l]], power_4_3[q[l + 1]], power_4_3[q[l + 2]],
                                         power_4_3[q[l + 3]]);
            d = _mm_sub_ps(a, _mm_mul_ps(p, s));
        }
        noise = add_in_order(noise, _mm_mul_ps(d, d));
    }
    // The last lines (fewer than four) one at a time, continuing the same sum.
    for (; l < n; l++) {
        const float a = std::fabs(x[l]);
        const float d = zone == 2 ? a : zone == 1 ? a - (q[l] ? step : 0.0f) : a - power_4_3[q[l]] * step;
        noise += d * d;
    }
    return noise;
}

float scale_lines_sse2(float* p, int n, float factor, float peak) {
    const __m128 f = _mm_set1_ps(factor);
    __m128 m = _mm_set1_ps(peak);
    int l = 0;
    for (; l + 4 <= n; l += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(p + l), f);
        _mm_storeu_ps(p + l, v);
        m = _mm_max_ps(v, m);  // v > m ? v : m, as the scalar comparison
    }
    alignas(16) float t[4];
    _mm_store_ps(t, m);
    // A maximum does not depend on the order it is taken in.
    for (int k = 0; k < 4; k++)
        if (t[k] > peak) peak = t[k];
    for (; l < n; l++) {
        p[l] *= factor;
        if (p[l] > peak) peak = p[l];
    }
    return peak;
}

float peak_magnitude_sse2(const float* p, int n, float peak) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m = _mm_set1_ps(peak);
    int l = 0;
    for (; l + 4 <= n; l += 4) m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(p + l), magnitude), m);
    alignas(16) float t[4];
    _mm_store_ps(t, m);
    for (int k = 0; k < 4; k++)
        if (t[k] > peak) peak = t[k];
    for (; l < n; l++) {
        const float v = std::fabs(p[l]);
        if (v > peak) peak = v;
    }
    return peak;
}
