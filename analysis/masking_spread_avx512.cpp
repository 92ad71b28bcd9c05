// AVX-512 masking spread: sixteen partitions per vector, one per lane, each lane doing the scalar
// form's operations in its order (masking_spread_baseline in psy_model.cpp). Compiled with
// -mavx512f only; only intrinsics are used here, no inline library code.
#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__) && !defined(__clang__)
// The compiler's own AVX-512 headers start masked operations from an undefined vector.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "analysis/masking_spread.h"
#include "analysis/psy_setup.h"
#include "encoder/log2_table.h"

namespace {

constexpr int W = 16;
constexpr int MAX = 64;  // PSY_PARTITIONS_MAX

// Lanes below `count` (count = partitions left from the group's first one).
inline __mmask16 lanes_below(int count) {
    return count >= W ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << (count > 0 ? count : 0)) - 1u);
}

// Float x in [0, 9.0) truncated, 9 at and above, 0 for NaN and x <= 0, from double products.
inline __m512i boost_index(__m512 lg) {
    const __m512d scale = _mm512_set1_pd(4.816479930623698);
    const __m512d top = _mm512_set1_pd(9.0), zero = _mm512_setzero_pd();
    __m512d v0 = _mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(lg)), scale);
    __m512d v1 = _mm512_mul_pd(
        _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(lg), 1))), scale);
    // !(v > 0) gives 0; min(v, 9) is v below 9 and 9 from there on.
    v0 = _mm512_min_pd(_mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v0, zero, _CMP_GT_OQ), v0), top);
    v1 = _mm512_min_pd(_mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v1, zero, _CMP_GT_OQ), v1), top);
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(v0)), _mm512_cvttpd_epi32(v1), 1);
}

// quick_log2 (psy_setup.h) per lane.
inline __m512 log2_lanes(__m512 x) {
    const __m512i bits = _mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7FFFFFFF));
    const __m512i e = _mm512_srli_epi32(bits, 23);
    const __m512i m = _mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFF));
    const __m512i j = _mm512_srli_epi32(m, 14);
    const __m512 r = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(m, _mm512_set1_epi32(0x3FFF))),
                                   _mm512_set1_ps(1.0f / 16384.0f));
    const __m512 t0 = _mm512_i32gather_ps(j, log2_table, 4);
    const __m512 t1 = _mm512_i32gather_ps(j, log2_table + 1, 4);
    const __m512 ef = _mm512_cvtepi32_ps(_mm512_sub_epi32(e, _mm512_set1_epi32(127)));
    return _mm512_add_ps(_mm512_add_ps(ef, _mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(1.0f), r), t0)),
                         _mm512_mul_ps(r, t1));
}

// combine (psy_model.cpp) per lane; `near` marks lanes whose distance is within their
// neighbourhood. The logarithm is taken when a near lane may need it (a lane whose result is
// not used, or is one of the masks, may ask for it in vain).
inline __m512 combine(__m512 m1, __m512 m2, __mmask16 near) {
    const __m512 zero = _mm512_setzero_ps();
    m1 = _mm512_mask_mov_ps(m1, _mm512_cmp_ps_mask(m1, zero, _CMP_LT_OQ), zero);
    m2 = _mm512_mask_mov_ps(m2, _mm512_cmp_ps_mask(m2, zero, _CMP_LT_OQ), zero);
    const __mmask16 z1 = _mm512_cmp_ps_mask(m1, zero, _CMP_LE_OQ);
    const __mmask16 z2 = _mm512_cmp_ps_mask(m2, zero, _CMP_LE_OQ);
    const __mmask16 gt = _mm512_cmp_ps_mask(m1, m2, _CMP_GT_OQ);
    const __m512 hi = _mm512_mask_blend_ps(gt, m2, m1);
    const __m512 lo = _mm512_mask_blend_ps(gt, m1, m2);
    const __m512 r = _mm512_div_ps(hi, lo);
    const __m512 sum = _mm512_add_ps(m1, m2);
    __m512 res = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(r, _mm512_set1_ps(31.622776f), _CMP_LT_OQ), hi, sum);
    if (near) {
        const __mmask16 big = _mm512_cmp_ps_mask(r, _mm512_set1_ps(3.6517413f), _CMP_GE_OQ);
        __m512 nres = sum;
        const __mmask16 need = static_cast<__mmask16>(near & ~big);
        if (need) {
            const __m512 boost = _mm512_permutexvar_ps(boost_index(log2_lanes(r)), _mm512_maskz_loadu_ps(0x3FF, spread_boost));
            nres = _mm512_mask_blend_ps(big, _mm512_mul_ps(sum, boost), sum);
        }
        res = _mm512_mask_blend_ps(near, res, nres);
    }
    res = _mm512_mask_blend_ps(z2, res, m1);
    return _mm512_mask_blend_ps(z1, res, m2);
}

// Running sum of sixteen integers (lane k: v0 + .. + vk).
inline __m512i prefix_sum(__m512i v) {
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int s = 1; s < W; s *= 2)
        v = _mm512_add_epi32(v, _mm512_maskz_permutexvar_epi32(static_cast<__mmask16>(0xFFFF << s),
                                                               _mm512_sub_epi32(lane, _mm512_set1_epi32(s)), v));
    return v;
}

// Energy, peak and mean line energy of each partition: per lane one partition's lines in order.
// Lanes past their partition's lines gather +0: the sum, which starts at +0 and so is never -0,
// keeps its value, and so does the peak, which is never below +0 nor NaN.
void partition_sums(const PartitionLayout* L, const float* E, float* eb, float* mx, float* av) {
    const int n = L->part_count;
    int start = 0;
    for (int g = 0; g < n; g += W) {
        const __mmask16 in = lanes_below(n - g);
        const __m512i cnt = _mm512_maskz_loadu_epi32(in, L->line_counts + g);
        const __m512i ends = _mm512_add_epi32(prefix_sum(cnt), _mm512_set1_epi32(start));
        __m512i line = _mm512_sub_epi32(ends, cnt);
        start = _mm512_cvtsi512_si32(_mm512_permutexvar_epi32(_mm512_set1_epi32(W - 1), ends));
        const int most = _mm512_reduce_max_epi32(cnt);
        __m512 s = _mm512_setzero_ps(), m = _mm512_setzero_ps();
        for (int l = 0; l < most; l++) {
            const __mmask16 on = _mm512_cmpgt_epi32_mask(ends, line);
            const __m512 v = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), on, line, E, 4);
            s = _mm512_add_ps(s, v);
            // The scalar `if (v > m) m = v` is max(v, m) with v first.
            m = _mm512_max_ps(v, m);
            line = _mm512_add_epi32(line, _mm512_set1_epi32(1));
        }
        _mm512_mask_storeu_ps(eb + g, in, s);
        _mm512_mask_storeu_ps(mx + g, in, m);
        _mm512_mask_storeu_ps(av + g, in, _mm512_mul_ps(s, _mm512_maskz_loadu_ps(in, L->inv_line_counts + g)));
    }
}

// partition_tonality; the inner partitions by lanes, the two edges by the scalar form.
void tonality(const PartitionLayout* L, const float* av, const float* mx, int32_t* ix) {
    const int n = L->part_count;
    const int inner_end = n - 1;  // inner partitions are 1 .. n - 2
    if (inner_end - 1 >= W) {
        const __m512 zero = _mm512_setzero_ps();
        for (int b = 1;; b += W) {
            // The last group ends at the last inner partition (and may repeat some before it).
            if (b + W > inner_end) b = inner_end - W;
            const __m512 a = _mm512_add_ps(
                _mm512_add_ps(_mm512_add_ps(zero, _mm512_loadu_ps(av + b - 1)), _mm512_loadu_ps(av + b)),
                _mm512_loadu_ps(av + b + 1));
            __m512 m = _mm512_max_ps(_mm512_loadu_ps(mx + b - 1), zero);
            m = _mm512_max_ps(_mm512_loadu_ps(mx + b), m);
            m = _mm512_max_ps(_mm512_loadu_ps(mx + b + 1), m);
            const __m512i lines = _mm512_add_epi32(
                _mm512_add_epi32(_mm512_loadu_si512(L->line_counts + b - 1), _mm512_loadu_si512(L->line_counts + b)),
                _mm512_loadu_si512(L->line_counts + b + 1));
            const __mmask16 ok = static_cast<__mmask16>(_mm512_cmp_ps_mask(a, zero, _CMP_GT_OQ) &
                                                        _mm512_cmpgt_epi32_mask(lines, _mm512_set1_epi32(1)));
            const __m512 num = _mm512_mul_ps(_mm512_set1_ps(20.0f),
                                             _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(3.0f), m), a));
            const __m512 den =
                _mm512_mul_ps(a, _mm512_cvtepi32_ps(_mm512_sub_epi32(lines, _mm512_set1_epi32(1))));
            __m512 v = _mm512_div_ps(num, den);
            v = _mm512_min_ps(_mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, zero, _CMP_GT_OQ), v), _mm512_set1_ps(8.0f));
            _mm512_storeu_si512(ix + b, _mm512_maskz_mov_epi32(ok, _mm512_cvttps_epi32(v)));
            if (b + W == inner_end) break;
        }
        ix[0] = partition_tonality_at(L, av, mx, 0);
        ix[n - 1] = partition_tonality_at(L, av, mx, n - 1);
    } else {
        for (int b = 0; b < n; b++) ix[b] = partition_tonality_at(L, av, mx, b);
    }
}

// One step of the spread chains: masker kk onto the group's partitions. Lanes before their range
// compute on what is there and take y when their range starts; lanes after it keep their value.
template <bool NEAR>
inline __m512 spread_step(const PartitionLayout* L, const float* eb, const float* weight, int g, int kk,
                          __m512 e, __m512i fv, __m512i lv, __m512i near_from, __m512i near_to) {
    const __m512i kv = _mm512_set1_epi32(kk);
    const __m512 y = _mm512_mul_ps(
        _mm512_mul_ps(_mm512_loadu_ps(L->spread_by_masker[kk] + g), _mm512_set1_ps(eb[kk])), _mm512_set1_ps(weight[kk]));
    const __mmask16 going = _mm512_cmple_epi32_mask(kv, lv);
    // |kk - b| <= d: kk within b - d .. b + d (an empty range for lanes without a neighbourhood).
    __mmask16 near = 0;
    if (NEAR)
        near = static_cast<__mmask16>(_mm512_cmple_epi32_mask(near_from, kv) & _mm512_cmple_epi32_mask(kv, near_to));
    const __m512 c = combine(e, y, near);
    return _mm512_mask_mov_ps(_mm512_mask_mov_ps(e, going, c), _mm512_cmpeq_epi32_mask(kv, fv), y);
}

// The chains of partitions g .. g + W - 1.
struct Group {
    __m512i fv, lv, near_from, near_to;
    __m512 e;
    __mmask16 valid;
    int g, lo, hi, near_lo, near_hi;
};

inline void start_group(Group* G, const PartitionLayout* L, const float* eb, const float* weight,
                        const int32_t* ix, int g) {
    const int n = L->part_count;
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    // First and last masker per lane; lanes without a range get an empty one.
    const __m512i r0 = _mm512_loadu_si512(L->spread_range[g]);
    const __m512i r1 = _mm512_loadu_si512(L->spread_range[g + 8]);
    __m512i fv = _mm512_permutex2var_epi32(r0, even, r1);
    __m512i lv = _mm512_permutex2var_epi32(r0, odd, r1);
    const __mmask16 valid = static_cast<__mmask16>(lanes_below(n - g) & _mm512_cmple_epi32_mask(fv, lv));
    G->fv = fv = _mm512_mask_mov_epi32(_mm512_set1_epi32(1 << 20), valid, fv);
    G->lv = lv = _mm512_mask_mov_epi32(_mm512_set1_epi32(-1), valid, lv);
    const __m512i dv = _mm512_mask_mov_epi32(
        _mm512_set1_epi32(-1), valid,
        _mm512_permutexvar_epi32(_mm512_loadu_si512(ix + g), _mm512_maskz_loadu_epi32(0x1FF, spread_neighbourhood)));
    const __m512i bv = _mm512_add_epi32(_mm512_set1_epi32(g),
                                        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    G->near_from = _mm512_sub_epi32(bv, dv);
    G->near_to = _mm512_add_epi32(bv, dv);
    G->valid = valid;
    G->g = g;
    G->lo = _mm512_reduce_min_epi32(fv);
    G->hi = _mm512_reduce_max_epi32(lv);
    // Neighbourhoods reach two partitions at most: only maskers g - 2 .. g + W + 1 may be near.
    G->near_lo = g - 2;
    G->near_hi = g + W + 1;
    G->e = _mm512_setzero_ps();
    if (G->lo <= G->hi)
        G->e = _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(L->spread_by_masker[G->lo] + g), _mm512_set1_ps(eb[G->lo])),
                             _mm512_set1_ps(weight[G->lo]));
}

inline void step_group(Group* G, const PartitionLayout* L, const float* eb, const float* weight, int kk) {
    if (kk >= G->near_lo && kk <= G->near_hi)
        G->e = spread_step<true>(L, eb, weight, G->g, kk, G->e, G->fv, G->lv, G->near_from, G->near_to);
    else
        G->e = spread_step<false>(L, eb, weight, G->g, kk, G->e, G->fv, G->lv, G->near_from, G->near_to);
}

// Mean tonality index of the range, rounded: (1 + 2 sum) / (2 count) in integers. The quotient
// of these small integers in single precision truncates to the same value: a fraction is at
// least 1 / 128 away from the next integer, far beyond the rounding.
inline void finish_group(const Group* G, int n, const int32_t* index_sum, __m512 weights, float* ecb,
                         float* avg_mask) {
    const __m512i fi = _mm512_maskz_mov_epi32(G->valid, G->fv), li = _mm512_maskz_mov_epi32(G->valid, G->lv);
    const __m512i sum =
        _mm512_sub_epi32(_mm512_i32gather_epi32(_mm512_add_epi32(li, _mm512_set1_epi32(1)), index_sum, 4),
                         _mm512_i32gather_epi32(fi, index_sum, 4));
    const __m512i count = _mm512_add_epi32(_mm512_sub_epi32(li, fi), _mm512_set1_epi32(1));
    const __m512 q =
        _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(1), _mm512_slli_epi32(sum, 1))),
                      _mm512_cvtepi32_ps(_mm512_slli_epi32(count, 1)));
    const __m512 avg = _mm512_mul_ps(_mm512_permutexvar_ps(_mm512_cvttps_epi32(q), weights), _mm512_set1_ps(0.5f));
    const __mmask16 store = lanes_below(n - G->g);
    _mm512_mask_storeu_ps(ecb + G->g, store, _mm512_maskz_mov_ps(G->valid, _mm512_mul_ps(G->e, avg)));
    _mm512_mask_storeu_ps(avg_mask + G->g, store, _mm512_mask_mov_ps(_mm512_set1_ps(0.5f), G->valid, avg));
}

}  // namespace

void masking_spread_avx512(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                           float* avg_mask) {
    const int n = L->part_count;
    float av[MAX] = {};
    int32_t ix[MAX] = {};
    partition_sums(L, E, eb, mx, av);
    tonality(L, av, mx, ix);

    // Weight of each masker, and the running sums of the tonality indices for the ranges' means.
    float weight[MAX];
    const __m512 weights = _mm512_maskz_loadu_ps(0x1FF, spread_tonality_weight);
    for (int k = 0; k < n; k += W)
        _mm512_storeu_ps(weight + k, _mm512_permutexvar_ps(_mm512_loadu_si512(ix + k), weights));
    int32_t index_sum[MAX + 1];
    index_sum[0] = 0;
    for (int k = 0; k < n; k++) index_sum[k + 1] = index_sum[k] + ix[k];

    // All groups at once, each on its own maskers, so that their chains overlap in time.
    Group G[MAX / W];
    const int groups = (n + W - 1) / W;
    int longest = 0;
    for (int i = 0; i < groups; i++) {
        start_group(&G[i], L, eb, weight, ix, i * W);
        if (G[i].hi - G[i].lo > longest) longest = G[i].hi - G[i].lo;
    }
    for (int j = 1; j <= longest; j++)
        for (int i = 0; i < groups; i++)
            if (G[i].lo + j <= G[i].hi) step_group(&G[i], L, eb, weight, G[i].lo + j);
    for (int i = 0; i < groups; i++) finish_group(&G[i], n, index_sum, weights, ecb, avg_mask);
}

void masking_floors_avx512(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                           float mask_lower, float* thr) {
    const int n = L->part_count;
    const __m512 one = _mm512_set1_ps(1.0f), lower = _mm512_set1_ps(mask_lower);
    // fmin2(a, b) of the scalar form is min(a, b) with a first; partitions from part_count on are
    // cleared without being read.
    for (int b = 0; b < MAX; b += W) {
        const __mmask16 in = lanes_below(n - b);
        const __m512 energy = _mm512_maskz_loadu_ps(in, eb + b);
        __m512 t = _mm512_min_ps(_mm512_maskz_loadu_ps(in, thr + b),
                                 _mm512_mul_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(in, mx + b),
                                                             _mm512_loadu_ps(L->partition_mask_cap + b)),
                                               _mm512_maskz_loadu_ps(in, avg_mask + b)));
        const __m512 ml = _mm512_mul_ps(_mm512_loadu_ps(L->partition_lowering + b), lower);
        t = _mm512_mask_mul_ps(t, _mm512_cmp_ps_mask(ml, one, _CMP_GT_OQ), t, ml);
        t = _mm512_min_ps(t, energy);
        t = _mm512_mask_mul_ps(t, _mm512_cmp_ps_mask(ml, one, _CMP_LT_OQ), t, ml);
        _mm512_storeu_ps(thr + b, _mm512_maskz_mov_ps(in, t));
        _mm512_storeu_ps(eb + b, energy);
    }
}

#endif
