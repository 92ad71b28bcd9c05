// AVX-512 form of real_fft: the first three stages on eight-lane vectors (the short transform has
// too few rows for sixteen), the others and the split step on sixteen lanes. Compiled with
// -mavx512f only (no FMA); only intrinsics are used here.
#if defined(__x86_64__) || defined(_M_X64)
#include "analysis/avx512_intrinsics.h"

#include "analysis/fft.h"
#include "analysis/fft_lanes_avx.h"

namespace {

struct Avx512 {
    using T = __m512;
    static constexpr int W = 16;
    static T load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, T v) { _mm512_storeu_ps(p, v); }
    static T add(T a, T b) { return _mm512_add_ps(a, b); }
    static T sub(T a, T b) { return _mm512_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm512_mul_ps(a, b); }
    static T set1(float v) { return _mm512_set1_ps(v); }
    static T reverse(T v) {
        return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    // [a.low, b.low] and [a.high, b.high] of 256-bit halves.
    static T low_halves(T a, T b) { return _mm512_shuffle_f32x4(a, b, 0x44); }
    static T high_halves(T a, T b) { return _mm512_shuffle_f32x4(a, b, 0xEE); }
    // Eight values at p in both halves.
    static T dup_half(const float* p) {
        return _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_castps_pd(_mm256_loadu_ps(p))));
    }
};

}  // namespace

#include "analysis/fft_lanes.h"

void real_fft_avx512(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
                     float* work) {
    real_fft_lanes<Avx, Avx512>(plan, x, window, re, im, work);
}
#endif
