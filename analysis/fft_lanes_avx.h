// The eight-lane vector operations of the transform, for fft_avx2.cpp and the first stages of
// fft_avx512.cpp; included by those files only (internal linkage).
#pragma once
#include <immintrin.h>

namespace {

// Serves real_fft_lanes as both vector types in the AVX2 form and as A in the AVX-512 form. It has
// no half-vector operations because half_vector_stage is instantiated only when B is wider than A.
struct Avx {
    using T = __m256;
    static constexpr int W = 8;
    static T load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T add(T a, T b) { return _mm256_add_ps(a, b); }
    static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T set1(float v) { return _mm256_set1_ps(v); }
    static T reverse(T v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static void deinterleave(T lo, T hi, T& even, T& odd) {
        // Per 128-bit lane the shuffles give [0 2 8 10 | 4 6 12 14]; the permute puts the
        // 64-bit pairs in order.
        const T e = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const T o = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        // The control picks pairs 0, 2, 1, 3, so the odd result goes from [1 3 9 11 5 7 13 15] to
        // [1 3 5 7 9 11 13 15].
        even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
        odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    // Works in place: all eight rows are read into temporaries before v[0] is overwritten.
    static void transpose(T* v) {
        const T t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
        const T t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
        const T t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
        const T t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
        // With rows a, b, c, d, u0 is [a0 b0 c0 d0 | a4 b4 c4 d4]: a quarter of column 0 and a
        // quarter of column 4, that is, four of the eight values of each.
        const T u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const T u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const T u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const T u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        // 0x20 joins the low 128-bit lanes into columns 0 to 3, and 0x31 joins the high lanes into
        // columns 4 to 7.
        v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
};

}  // namespace
