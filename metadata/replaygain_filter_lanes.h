// Body of the vector ReplayGain filters, included only by replaygain_sse2.cpp and
// replaygain_avx2.cpp (each under its own -m flag; everything here has internal linkage).
//
// The feedback taps make every output wait for the one before, so the channels go side by side:
// one vector holds (left, right, left, right) of one sample, and every tap is one vector
// operation on both channels, in the scalar order. The feed-forward taps do not wait for outputs;
// they run first over a chunk, per channel, four (SSE2) or eight (AVX2) samples per vector.
// Per lane these are exactly the scalar form's single-precision operations in its order.
#pragma once
#include <immintrin.h>

#include "metadata/replaygain.h"
#include "metadata/replaygain_filter.h"

namespace {

constexpr int kChunk = 256;  // samples per pass over the stack buffers; a multiple of 8
#if defined(__AVX2__)
constexpr int kFeedForwardLanes = 8;
#else
constexpr int kFeedForwardLanes = 4;
#endif

// One sample of both channels as (left, right, left, right).
inline __m128 both(float left, float right) { return _mm_setr_ps(left, right, left, right); }

// The feed-forward sums of four samples of each channel, stored as four (l, r, l, r) vectors.
inline void store_pairs(float* dst, __m128 l, __m128 r) {
    const __m128 lo = _mm_unpacklo_ps(l, r);  // l0 r0 l1 r1
    const __m128 hi = _mm_unpackhi_ps(l, r);  // l2 r2 l3 r3
    _mm_storeu_ps(dst, _mm_movelh_ps(lo, lo));
    _mm_storeu_ps(dst + 4, _mm_movehl_ps(lo, lo));
    _mm_storeu_ps(dst + 8, _mm_movelh_ps(hi, hi));
    _mm_storeu_ps(dst + 12, _mm_movehl_ps(hi, hi));
}

// acc = 0; acc += c[j] * x[j] for j = 0 .. 10, as the scalar form starts every output.
inline float feed_forward_one(const float* x, const float* c) {
    float acc = 0.0f;
    for (int j = 0; j <= RG_ORDER; j++) acc += c[j] * x[j];
    return acc;
}

// fir[4 * i ..] = (l, r, l, r) feed-forward sums of samples 0 .. m-1 (x at the first sample).
inline void feed_forward(const float* xl, const float* xr, int m, const float* c, float* fir) {
    const bool same = xl == xr;  // mono feeds one signal twice
    int i = 0;
#if defined(__AVX2__)
    __m256 c8[RG_ORDER + 1];
    for (int j = 0; j <= RG_ORDER; j++) c8[j] = _mm256_set1_ps(c[j]);
    for (; i + 8 <= m; i += 8) {
        __m256 a[2];
        for (int ch = 0; ch < 2; ch++) {
            const float* x = (ch == 0 ? xl : xr) + i - RG_ORDER;
            __m256 acc = _mm256_setzero_ps();
            for (int j = 0; j <= RG_ORDER; j++) acc = _mm256_add_ps(acc, _mm256_mul_ps(c8[j], _mm256_loadu_ps(x + j)));
            a[ch] = acc;
            if (same) {
                a[1] = acc;
                break;
            }
        }
        store_pairs(fir + 4 * i, _mm256_castps256_ps128(a[0]), _mm256_castps256_ps128(a[1]));
        store_pairs(fir + 4 * i + 16, _mm256_extractf128_ps(a[0], 1), _mm256_extractf128_ps(a[1], 1));
    }
#else
    __m128 c4[RG_ORDER + 1];
    for (int j = 0; j <= RG_ORDER; j++) c4[j] = _mm_set1_ps(c[j]);
    for (; i + 4 <= m; i += 4) {
        __m128 a[2];
        for (int ch = 0; ch < 2; ch++) {
            const float* x = (ch == 0 ? xl : xr) + i - RG_ORDER;
            __m128 acc = _mm_setzero_ps();
            for (int j = 0; j <= RG_ORDER; j++) acc = _mm_add_ps(acc, _mm_mul_ps(c4[j], _mm_loadu_ps(x + j)));
            a[ch] = acc;
            if (same) {
                a[1] = acc;
                break;
            }
        }
        store_pairs(fir + 4 * i, a[0], a[1]);
    }
#endif
    for (; i < m; i++) {
        const float l = feed_forward_one(xl + i - RG_ORDER, c);
        const float r = same ? l : feed_forward_one(xr + i - RG_ORDER, c);
        _mm_storeu_ps(fir + 4 * i, both(l, r));
    }
}

// Writes lanes 0 and 1 of the (l, r, l, r) vectors src[0 .. m-1] to left[] and right[].
inline void split_pairs(const float* src, int m, float* left, float* right) {
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m128 a = _mm_unpacklo_ps(_mm_loadu_ps(src + 4 * i), _mm_loadu_ps(src + 4 * i + 4));  // l0 l1 r0 r1
        const __m128 b = _mm_unpacklo_ps(_mm_loadu_ps(src + 4 * i + 8), _mm_loadu_ps(src + 4 * i + 12));
        _mm_storeu_ps(left + i, _mm_movelh_ps(a, b));
        _mm_storeu_ps(right + i, _mm_movehl_ps(b, a));
    }
    for (; i < m; i++) {
        left[i] = src[4 * i];
        right[i] = src[4 * i + 1];
    }
}

// One sample of both channels: the Yule-Walker feedback taps on the feed-forward sum, then the
// Butterworth filter and the square. h points at the output ten samples back; y1, z1 hold the
// outputs one back and y2, z2 two back, and y2, z2 receive the new outputs.
inline void feedback_step(const float* fir, float* h, float* z_out, const __m128* cy, const __m128* cb, __m128 y1,
                          __m128 z1, __m128& y2, __m128& z2, __m128& s) {
    __m128 acc = _mm_loadu_ps(fir);
    for (int j = 0; j < RG_ORDER - 2; j++) acc = _mm_sub_ps(acc, _mm_mul_ps(cy[RG_ORDER + 1 + j], _mm_loadu_ps(h + 4 * j)));
    acc = _mm_sub_ps(acc, _mm_mul_ps(cy[2 * RG_ORDER - 1], y2));
    acc = _mm_sub_ps(acc, _mm_mul_ps(cy[2 * RG_ORDER], y1));
    _mm_storeu_ps(h + 4 * RG_ORDER, acc);
    __m128 z = _mm_mul_ps(cb[0], y2);
    z = _mm_sub_ps(z, _mm_mul_ps(cb[1], z2));
    z = _mm_add_ps(z, _mm_mul_ps(cb[2], y1));
    z = _mm_sub_ps(z, _mm_mul_ps(cb[3], z1));
    z = _mm_add_ps(z, _mm_mul_ps(cb[4], acc));
    _mm_storeu_ps(z_out, z);
    s = _mm_add_ps(s, _mm_mul_ps(z, z));
    y2 = acc;
    z2 = z;
}

void filter_lanes(const float* const x[2], float* const stage[2], float* const out[2], int n, const float* yule,
                  const float* butter, float sum[2]) {
    if (n <= 0) return;
    static_assert(kChunk % kFeedForwardLanes == 0, "whole vectors per chunk");
    __m128 cy[RG_YULE_ROW];
    __m128 cb[RG_BUTTER_ROW];
    for (int j = 0; j < RG_YULE_ROW; j++) cy[j] = _mm_set1_ps(yule[j]);
    for (int j = 0; j < RG_BUTTER_ROW; j++) cb[j] = _mm_set1_ps(butter[j]);
    // (l, r, l, r) per sample: feed-forward sums; Yule outputs after 10 of history; Butterworth outputs.
    float fir[4 * kChunk];
    float yule_out[4 * (RG_ORDER + kChunk)];
    float butter_out[4 * kChunk];

    __m128 y1 = both(stage[0][-1], stage[1][-1]), y2 = both(stage[0][-2], stage[1][-2]);
    __m128 z1 = both(out[0][-1], out[1][-1]), z2 = both(out[0][-2], out[1][-2]);
    __m128 s = both(sum[0], sum[1]);
    for (int at = 0; at < n; at += kChunk) {
        const int m = n - at < kChunk ? n - at : kChunk;
        feed_forward(x[0] + at, x[1] + at, m, yule, fir);
        for (int p = 0; p < RG_ORDER; p++)
            _mm_storeu_ps(yule_out + 4 * p, both(stage[0][at - RG_ORDER + p], stage[1][at - RG_ORDER + p]));
        int i = 0;
        // Two samples per step, so the newest outputs trade places without register moves.
        for (; i + 2 <= m; i += 2) {
            feedback_step(fir + 4 * i, yule_out + 4 * i, butter_out + 4 * i, cy, cb, y1, z1, y2, z2, s);
            feedback_step(fir + 4 * i + 4, yule_out + 4 * i + 4, butter_out + 4 * i + 4, cy, cb, y2, z2, y1, z1, s);
        }
        if (i < m) {
            feedback_step(fir + 4 * i, yule_out + 4 * i, butter_out + 4 * i, cy, cb, y1, z1, y2, z2, s);
            const __m128 y = y1, z = z1;
            y1 = y2;
            z1 = z2;
            y2 = y;
            z2 = z;
        }
        split_pairs(yule_out + 4 * RG_ORDER, m, stage[0] + at, stage[1] + at);
        split_pairs(butter_out, m, out[0] + at, out[1] + at);
    }
    sum[0] = _mm_cvtss_f32(s);
    sum[1] = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
}

}  // namespace
