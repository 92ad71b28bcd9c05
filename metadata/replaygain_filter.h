// The ReplayGain equal-loudness filters over one run of samples of both channels, in scalar and
// vector forms. No inline code here: the vector files include it under their own -m flags.
#pragma once

// For ch 0 and 1: stage = Yule-Walker filter of x, out = Butterworth filter of stage, and
// sum[ch] += out[i] * out[i] for i = 0 .. n-1 in order, all in single precision. Every pointer
// points at the run's first sample; x[-10..-1], stage[-10..-1] and out[-2..-1] hold the history.
// yule is a row of RG_YULE_COEFFS, butter one of RG_BUTTER_COEFFS.
using RgFilterKernel = void (*)(const float* const x[2], float* const stage[2], float* const out[2], int n,
                                const float* yule, const float* butter, float sum[2]);

// The reference: per channel, per sample, the taps in table order.
void rg_filter_scalar(const float* const x[2], float* const stage[2], float* const out[2], int n,
                      const float* yule, const float* butter, float sum[2]);
#if defined(__x86_64__) || defined(_M_X64)
// The two channels side by side in vector lanes and the feed-forward taps four (SSE2) or eight
// (AVX2) samples at once: per lane the reference's operations in its order, so bit for bit its
// results.
void rg_filter_sse2(const float* const x[2], float* const stage[2], float* const out[2], int n,
                    const float* yule, const float* butter, float sum[2]);
void rg_filter_avx2(const float* const x[2], float* const stage[2], float* const out[2], int n,
                    const float* yule, const float* butter, float sum[2]);
#endif
