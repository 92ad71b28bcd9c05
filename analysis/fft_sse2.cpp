// SSE2 form of real_fft: four values per vector in every stage. Compiled with -msse2 only; only
// intrinsics are used here.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "analysis/fft.h"

namespace {

struct Sse {
    using T = __m128;
    static constexpr int W = 4;
    static T load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, T v) { _mm_storeu_ps(p, v); }
    static T add(T a, T b) { return _mm_add_ps(a, b); }
    static T sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm_mul_ps(a, b); }
    static T set1(float v) { return _mm_set1_ps(v); }
    static T reverse(T v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    // Even and odd elements of the eight values lo, hi.
    static void deinterleave(T lo, T hi, T& even, T& odd) {
        even = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void transpose(T* v) { _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]); }
};

}  // namespace

#include "analysis/fft_lanes.h"

void real_fft_sse2(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
                   float* work) {
    real_fft_lanes<Sse, Sse>(plan, x, window, re, im, work);
}
#endif
