// AVX2 masking spread: eight partitions per vector, one per lane, each lane doing the scalar
// form's operations in its order (masking_spread_baseline in psy_model.cpp). Compiled with
// -mavx2 only; only intrinsics are used here, no inline library code.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include <cstdint>

#include "analysis/masking_spread.h"
#include "analysis/psy_setup.h"
#include "encoder/log2_table.h"

namespace {

constexpr int W = 8;
constexpr int MAX = 64;  // PSY_PARTITIONS_MAX

inline __m256 blend(__m256 a, __m256 b, __m256 take_b) { return _mm256_blendv_ps(a, b, take_b); }
inline __m256 as_float(__m256i m) { return _mm256_castsi256_ps(m); }

// Lanes below `count` (count = partitions left from the group's first one).
inline __m256i lanes_below(int count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Float x in [0, 9.0) truncated, 9 at and above, 0 for NaN and x <= 0, from double products.
inline __m256i boost_index(__m256 lg) {
    const __m256d scale = _mm256_set1_pd(4.816479930623698);
    const __m256d top = _mm256_set1_pd(9.0), zero = _mm256_setzero_pd();
    __m256d v0 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(lg)), scale);
    __m256d v1 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(lg, 1)), scale);
    // !(v > 0) gives 0; min(v, 9) is v below 9 and 9 from there on.
    v0 = _mm256_min_pd(_mm256_and_pd(_mm256_cmp_pd(v0, zero, _CMP_GT_OQ), v0), top);
    v1 = _mm256_min_pd(_mm256_and_pd(_mm256_cmp_pd(v1, zero, _CMP_GT_OQ), v1), top);
    return _mm256_set_m128i(_mm256_cvttpd_epi32(v1), _mm256_cvttpd_epi32(v0));
}

// quick_log2 (psy_setup.h) per lane.
inline __m256 log2_lanes(__m256 x) {
    const __m256i bits = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7FFFFFFF));
    const __m256i e = _mm256_srli_epi32(bits, 23);
    const __m256i m = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF));
    const __m256i j = _mm256_srli_epi32(m, 14);
    const __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(m, _mm256_set1_epi32(0x3FFF))),
                                   _mm256_set1_ps(1.0f / 16384.0f));
    const __m256 t0 = _mm256_i32gather_ps(log2_table, j, 4);
    const __m256 t1 = _mm256_i32gather_ps(log2_table + 1, j, 4);
    const __m256 ef = _mm256_cvtepi32_ps(_mm256_sub_epi32(e, _mm256_set1_epi32(127)));
    return _mm256_add_ps(_mm256_add_ps(ef, _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), r), t0)),
                         _mm256_mul_ps(r, t1));
}

// combine (psy_model.cpp) per lane; `near` marks lanes whose distance is within their
// neighbourhood. The logarithm is taken when a near lane may need it (a lane whose result is
// not used, or is one of the masks, may ask for it in vain).
inline __m256 combine(__m256 m1, __m256 m2, __m256 near, bool any_near) {
    const __m256 zero = _mm256_setzero_ps();
    m1 = _mm256_andnot_ps(_mm256_cmp_ps(m1, zero, _CMP_LT_OQ), m1);
    m2 = _mm256_andnot_ps(_mm256_cmp_ps(m2, zero, _CMP_LT_OQ), m2);
    const __m256 z1 = _mm256_cmp_ps(m1, zero, _CMP_LE_OQ);
    const __m256 z2 = _mm256_cmp_ps(m2, zero, _CMP_LE_OQ);
    const __m256 gt = _mm256_cmp_ps(m1, m2, _CMP_GT_OQ);
    const __m256 hi = blend(m2, m1, gt);
    const __m256 lo = blend(m1, m2, gt);
    const __m256 r = _mm256_div_ps(hi, lo);
    const __m256 sum = _mm256_add_ps(m1, m2);
    // A mask at or below zero gives the other one, m2 first: taken together before the ratio's
    // cases so that fewer values stay live across them.
    const __m256 either = blend(m1, m2, z1), zero_mask = _mm256_or_ps(z1, z2);
    __m256 res = blend(hi, sum, _mm256_cmp_ps(r, _mm256_set1_ps(31.622776f), _CMP_LT_OQ));
    if (any_near) {
        const __m256 big = _mm256_cmp_ps(r, _mm256_set1_ps(3.6517413f), _CMP_GE_OQ);
        __m256 nres = sum;
        const __m256 need = _mm256_andnot_ps(big, near);
        if (_mm256_movemask_ps(need)) {
            const __m256 boost = _mm256_i32gather_ps(spread_boost, boost_index(log2_lanes(r)), 4);
            nres = blend(_mm256_mul_ps(sum, boost), sum, big);
        }
        res = blend(res, nres, near);
    }
    return blend(res, either, zero_mask);
}

// Horizontal minimum and maximum of eight integers.
inline int min_lane(__m256i v) {
    v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm256_cvtsi256_si32(_mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1)));
}
inline int max_lane(__m256i v) {
    v = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm256_cvtsi256_si32(_mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0xB1)));
}

// Running sum of eight integers (lane k: v0 + .. + vk).
inline __m256i prefix_sum(__m256i v) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    // Carry the low half's total into the high half.
    const __m256i low_total = _mm256_shuffle_epi32(_mm256_permute2x128_si256(v, v, 0x08), 0xFF);
    return _mm256_add_epi32(v, low_total);
}

// Energy, peak and mean line energy of each partition: per lane one partition's lines in order.
// Lanes past their partition's lines gather +0: the sum, which starts at +0 and so is never -0,
// keeps its value, and so does the peak, which is never below +0 nor NaN.
void partition_sums(const PartitionLayout* L, const float* E, float* eb, float* mx, float* av) {
    const int n = L->part_count;
    int start = 0;
    for (int g = 0; g < n; g += W) {
        const __m256i in = lanes_below(n - g);
        const __m256i cnt =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(L->line_counts + g)), in);
        const __m256i ends = prefix_sum(cnt);
        __m256i line = _mm256_add_epi32(_mm256_sub_epi32(ends, cnt), _mm256_set1_epi32(start));
        const __m256i stop = _mm256_add_epi32(ends, _mm256_set1_epi32(start));
        start += _mm256_extract_epi32(ends, 7);
        const int most = max_lane(cnt);
        __m256 s = _mm256_setzero_ps(), m = _mm256_setzero_ps();
        for (int l = 0; l < most; l++) {
            const __m256 on = as_float(_mm256_cmpgt_epi32(stop, line));
            const __m256 v = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), E, line, on, 4);
            s = _mm256_add_ps(s, v);
            // The scalar `if (v > m) m = v` is max(v, m) with v first.
            m = _mm256_max_ps(v, m);
            line = _mm256_add_epi32(line, _mm256_set1_epi32(1));
        }
        _mm256_maskstore_ps(eb + g, in, s);
        _mm256_maskstore_ps(mx + g, in, m);
        _mm256_maskstore_ps(av + g, in, _mm256_mul_ps(s, _mm256_maskload_ps(L->inv_line_counts + g, in)));
    }
}

// partition_tonality; the inner partitions by lanes, the two edges by the scalar form.
void tonality(const PartitionLayout* L, const float* av, const float* mx, int32_t* ix) {
    const int n = L->part_count;
    const int inner_end = n - 1;  // inner partitions are 1 .. n - 2
    if (inner_end - 1 >= W) {
        const __m256 zero = _mm256_setzero_ps();
        for (int b = 1;; b += W) {
            // The last group ends at the last inner partition (and may repeat some before it).
            if (b + W > inner_end) b = inner_end - W;
            const __m256 a = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(zero, _mm256_loadu_ps(av + b - 1)), _mm256_loadu_ps(av + b)),
                _mm256_loadu_ps(av + b + 1));
            __m256 m = _mm256_max_ps(_mm256_loadu_ps(mx + b - 1), zero);
            m = _mm256_max_ps(_mm256_loadu_ps(mx + b), m);
            m = _mm256_max_ps(_mm256_loadu_ps(mx + b + 1), m);
            const __m256i lines = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(L->line_counts + b - 1)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L->line_counts + b))),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L->line_counts + b + 1)));
            const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ),
                                            as_float(_mm256_cmpgt_epi32(lines, _mm256_set1_epi32(1))));
            const __m256 num = _mm256_mul_ps(_mm256_set1_ps(20.0f),
                                             _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), m), a));
            const __m256 den =
                _mm256_mul_ps(a, _mm256_cvtepi32_ps(_mm256_sub_epi32(lines, _mm256_set1_epi32(1))));
            __m256 v = _mm256_div_ps(num, den);
            v = _mm256_min_ps(_mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GT_OQ), v), _mm256_set1_ps(8.0f));
            const __m256i index = _mm256_and_si256(_mm256_cvttps_epi32(v), _mm256_castps_si256(ok));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(ix + b), index);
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
inline __m256 spread_step(const PartitionLayout* L, const float* eb, const float* weight, int g, int kk,
                          __m256 e, __m256i fv, __m256i lv, __m256i near_from, __m256i near_to) {
    const __m256i kv = _mm256_set1_epi32(kk);
    const __m256 y = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_loadu_ps(L->spread_by_masker[kk] + g), _mm256_set1_ps(eb[kk])), _mm256_set1_ps(weight[kk]));
    const __m256 ended = as_float(_mm256_cmpgt_epi32(kv, lv));
    __m256 near = _mm256_setzero_ps();
    // |kk - b| <= d: kk within b - d .. b + d (an empty range for lanes without a neighbourhood).
    if (NEAR)
        near = as_float(_mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(near_from, kv), _mm256_cmpgt_epi32(kv, near_to)),
                                            _mm256_set1_epi32(-1)));
    const __m256 c = combine(e, y, near, NEAR);
    return blend(blend(c, e, ended), y, as_float(_mm256_cmpeq_epi32(kv, fv)));
}

// The chains of partitions g .. g + W - 1.
struct Group {
    __m256i fv, lv, near_from, near_to, valid;
    __m256 e;
    int g, lo, hi, near_lo, near_hi;
};

inline void start_group(Group* G, const PartitionLayout* L, const float* eb, const float* weight,
                        const int32_t* ix, int g) {
    const int n = L->part_count;
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    // First and last masker per lane; lanes without a range get an empty one.
    const __m256i r0 = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L->spread_range[g])), pick);
    const __m256i r1 = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L->spread_range[g + 4])), pick);
    __m256i fv = _mm256_permute2x128_si256(r0, r1, 0x20);
    __m256i lv = _mm256_permute2x128_si256(r0, r1, 0x31);
    const __m256i valid = _mm256_andnot_si256(_mm256_cmpgt_epi32(fv, lv), lanes_below(n - g));
    G->fv = fv = _mm256_blendv_epi8(_mm256_set1_epi32(1 << 20), fv, valid);
    G->lv = lv = _mm256_blendv_epi8(_mm256_set1_epi32(-1), lv, valid);
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix + g));
    const __m256i hoods = _mm256_blendv_epi8(
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(spread_neighbourhood)), t),
        _mm256_set1_epi32(spread_neighbourhood[8]), _mm256_cmpeq_epi32(t, _mm256_set1_epi32(8)));
    const __m256i dv = _mm256_blendv_epi8(_mm256_set1_epi32(-1), hoods, valid);
    const __m256i bv = _mm256_add_epi32(_mm256_set1_epi32(g), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    G->near_from = _mm256_sub_epi32(bv, dv);
    G->near_to = _mm256_add_epi32(bv, dv);
    G->valid = valid;
    G->g = g;
    G->lo = min_lane(fv);
    G->hi = max_lane(lv);
    // Neighbourhoods reach two partitions at most: only maskers g - 2 .. g + W + 1 may be near.
    G->near_lo = g - 2;
    G->near_hi = g + W + 1;
    G->e = _mm256_setzero_ps();
    if (G->lo <= G->hi)
        G->e = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(L->spread_by_masker[G->lo] + g), _mm256_set1_ps(eb[G->lo])),
                             _mm256_set1_ps(weight[G->lo]));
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
inline void finish_group(const Group* G, int n, const int32_t* index_sum, float* ecb, float* avg_mask) {
    const __m256i fi = _mm256_and_si256(G->fv, G->valid), li = _mm256_and_si256(G->lv, G->valid);
    const __m256i sum =
        _mm256_sub_epi32(_mm256_i32gather_epi32(index_sum, _mm256_add_epi32(li, _mm256_set1_epi32(1)), 4),
                         _mm256_i32gather_epi32(index_sum, fi, 4));
    const __m256i count = _mm256_add_epi32(_mm256_sub_epi32(li, fi), _mm256_set1_epi32(1));
    const __m256 q =
        _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(1), _mm256_slli_epi32(sum, 1))),
                      _mm256_cvtepi32_ps(_mm256_slli_epi32(count, 1)));
    const __m256 avg = _mm256_mul_ps(_mm256_i32gather_ps(spread_tonality_weight, _mm256_cvttps_epi32(q), 4),
                                     _mm256_set1_ps(0.5f));
    const __m256 ok = as_float(G->valid);
    const __m256i store = lanes_below(n - G->g);
    _mm256_maskstore_ps(ecb + G->g, store, blend(_mm256_setzero_ps(), _mm256_mul_ps(G->e, avg), ok));
    _mm256_maskstore_ps(avg_mask + G->g, store, blend(_mm256_set1_ps(0.5f), avg, ok));
}

}  // namespace

void masking_spread_avx2(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                         float* avg_mask) {
    const int n = L->part_count;
    float av[MAX] = {};
    int32_t ix[MAX] = {};
    partition_sums(L, E, eb, mx, av);
    tonality(L, av, mx, ix);

    // Weight of each masker, and the running sums of the tonality indices for the ranges' means.
    float weight[MAX];
    const __m256 weight_low = _mm256_loadu_ps(spread_tonality_weight);
    const __m256 weight_top = _mm256_set1_ps(spread_tonality_weight[8]);
    for (int k = 0; k < n; k += W) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix + k));
        _mm256_storeu_ps(weight + k, blend(_mm256_permutevar8x32_ps(weight_low, t), weight_top,
                                           as_float(_mm256_cmpeq_epi32(t, _mm256_set1_epi32(8)))));
    }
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
    for (int i = 0; i < groups; i++) finish_group(&G[i], n, index_sum, ecb, avg_mask);
}

void masking_floors_avx2(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                         float mask_lower, float* thr) {
    const int n = L->part_count;
    const __m256 one = _mm256_set1_ps(1.0f), lower = _mm256_set1_ps(mask_lower);
    // fmin2(a, b) of the scalar form is min(a, b) with a first; partitions from part_count on are
    // cleared without being read.
    for (int b = 0; b < MAX; b += W) {
        const __m256i in = lanes_below(n - b);
        const __m256 energy = _mm256_maskload_ps(eb + b, in);
        __m256 t = _mm256_min_ps(
            _mm256_maskload_ps(thr + b, in),
            _mm256_mul_ps(_mm256_mul_ps(_mm256_maskload_ps(mx + b, in), _mm256_loadu_ps(L->partition_mask_cap + b)),
                          _mm256_maskload_ps(avg_mask + b, in)));
        const __m256 ml = _mm256_mul_ps(_mm256_loadu_ps(L->partition_lowering + b), lower);
        t = blend(t, _mm256_mul_ps(t, ml), _mm256_cmp_ps(ml, one, _CMP_GT_OQ));
        t = _mm256_min_ps(t, energy);
        t = blend(t, _mm256_mul_ps(t, ml), _mm256_cmp_ps(ml, one, _CMP_LT_OQ));
        _mm256_storeu_ps(thr + b, _mm256_and_ps(t, as_float(in)));
        _mm256_storeu_ps(eb + b, energy);
    }
}

#endif
