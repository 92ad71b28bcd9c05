// AVX2 form of real_fft: eight values per vector in every stage. Compiled with -mavx2 only (no
// FMA); only intrinsics are used here.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "analysis/fft.h"
#include "analysis/fft_lanes_avx.h"
#include "analysis/fft_lanes.h"

void real_fft_avx2(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
                   float* work) {
    real_fft_lanes<Avx, Avx>(plan, x, window, re, im, work);
}
#endif
