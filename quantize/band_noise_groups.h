// Groups of four lines of the default VBR quantizer's band noise in 128-bit vectors, for the
// AVX2 and AVX-512 kernel files: each group gives (e0 + e1) + (e2 + e3) as the scalar form does.
// Internal linkage on purpose: each kernel file compiles its own copy for its instruction set.
#pragma once
#include <immintrin.h>

#include <cstdint>

extern float round_adjust[];
extern float power_4_3[];

namespace {

inline float add_ss(float p, float q) { return _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(p), _mm_set_ss(q))); }

inline __m128 lookup4(const float* table, __m128i index) {
    int32_t k[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(k), index);
    return _mm_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]]);
}

// The group's sum of four lines, given as vectors of x and p34.
inline float group_of_four(__m128 xv, __m128 pv, __m128 va, __m128 vb) {
    const __m128 top = _mm_set1_ps(8206.0f);
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // min(y, top) gives top for NaN too, as the scalar guard does.
    const __m128 y = _mm_min_ps(_mm_mul_ps(vb, pv), top);
    const __m128i q = _mm_cvttps_epi32(_mm_add_ps(y, lookup4(round_adjust, _mm_cvttps_epi32(y))));
    const __m128 d = _mm_sub_ps(_mm_and_ps(xv, abs_mask), _mm_mul_ps(va, lookup4(power_4_3, q)));
    const __m128 e = _mm_mul_ps(d, d);
    const __m128 s1 = _mm_add_ps(e, _mm_shuffle_ps(e, e, 0xB1));
    return _mm_cvtss_f32(_mm_add_ps(s1, _mm_shuffle_ps(s1, s1, 0x4E)));
}

// The groups of four from line i on, then the last one to three lines as one group padded with
// zero lines (which add exactly 0), each added to noise in order.
inline float finish_groups(const float* x, const float* p34, int i, int n, float a, float b, float noise) {
    const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b);
    for (; i + 4 <= n; i += 4)
        noise = add_ss(noise, group_of_four(_mm_loadu_ps(x + i), _mm_loadu_ps(p34 + i), va, vb));
    if (i < n) {
        // Built in registers: a vector load of values just stored one by one would stall.
        const bool two = i + 1 < n, three = i + 2 < n;
        const __m128 xv = _mm_setr_ps(x[i], two ? x[i + 1] : 0.0f, three ? x[i + 2] : 0.0f, 0.0f);
        const __m128 pv = _mm_setr_ps(p34[i], two ? p34[i + 1] : 0.0f, three ? p34[i + 2] : 0.0f, 0.0f);
        noise = add_ss(noise, group_of_four(xv, pv, va, vb));
    }
    return noise;
}

}  // namespace
