// AVX2 form of the ReplayGain filters: the SSE2 lanes in three-operand form, the feed-forward taps
// eight samples per vector (see replaygain_filter_lanes.h). Compiled with -mavx2 only (no FMA);
// only intrinsics are used here.
#if defined(__x86_64__) || defined(_M_X64)
#include "metadata/replaygain_filter_lanes.h"

void rg_filter_avx2(const float* const x[2], float* const stage[2], float* const out[2], int n, const float* yule,
                    const float* butter, float sum[2]) {
    filter_lanes(x, stage, out, n, yule, butter, sum);
}
#endif
