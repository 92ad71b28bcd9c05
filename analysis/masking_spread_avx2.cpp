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
// neighbourhood, `live` the lanes whose result is used.
inline __m256 combine(__m256 m1, __m256 m2, __m256 near, __m256 live, bool any_near) {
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
    __m256 res = blend(hi, sum, _mm256_cmp_ps(r, _mm256_set1_ps(31.622776f), _CMP_LT_OQ));
    if (any_near) {
        const __m256 big = _mm256_cmp_ps(r, _mm256_set1_ps(3.6517413f), _CMP_GE_OQ);
        __m256 nres = sum;
        const __m256 need = _mm256_andnot_ps(_mm256_or_ps(big, _mm256_or_ps(z1, z2)), _mm256_and_ps(near, live));
        if (_mm256_movemask_ps(need)) {
            const __m256 boost = _mm256_i32gather_ps(spread_boost, boost_index(log2_lanes(r)), 4);
            nres = blend(_mm256_mul_ps(sum, boost), sum, big);
        }
        res = blend(res, nres, near);
    }
    res = blend(res, m1, z2);
    return blend(res, m2, z1);
}

// Energy, peak and mean line energy of each partition: per lane one partition's lines in order.
void partition_sums(const PartitionLayout* L, const float* E, float* eb, float* mx, float* av) {
    const int n = L->part_count;
    int start = 0;
    for (int g = 0; g < n; g += W) {
        alignas(32) int32_t first_line[W], count[W];
        int most = 0;
        for (int k = 0; k < W; k++) {
            const int c = g + k < n ? L->line_counts[g + k] : 0;
            first_line[k] = start;
            count[k] = c;
            start += c;
            if (c > most) most = c;
        }
        const __m256i base = _mm256_load_si256(reinterpret_cast<const __m256i*>(first_line));
        const __m256i cnt = _mm256_load_si256(reinterpret_cast<const __m256i*>(count));
        __m256 s = _mm256_setzero_ps(), m = _mm256_setzero_ps();
        for (int l = 0; l < most; l++) {
            const __m256i lv = _mm256_set1_epi32(l);
            const __m256 on = as_float(_mm256_cmpgt_epi32(cnt, lv));
            const __m256 v = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), E, _mm256_add_epi32(base, lv), on, 4);
            s = blend(s, _mm256_add_ps(s, v), on);
            // The scalar `if (v > m) m = v` is max(v, m) with v first.
            m = blend(m, _mm256_max_ps(v, m), on);
        }
        const __m256i store = lanes_below(n - g);
        _mm256_maskstore_ps(eb + g, store, s);
        _mm256_maskstore_ps(mx + g, store, m);
        _mm256_maskstore_ps(av + g, store, _mm256_mul_ps(s, _mm256_maskload_ps(L->inv_line_counts + g, store)));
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

}  // namespace

void masking_spread_avx2(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                         float* avg_mask) {
    const int n = L->part_count;
    alignas(32) float av[MAX] = {};
    alignas(32) int32_t ix[MAX];
    partition_sums(L, E, eb, mx, av);
    tonality(L, av, mx, ix);

    // Weight of each masker, and the running sums of the tonality indices for the ranges' means.
    float weight[MAX];
    int32_t index_sum[MAX + 1];
    index_sum[0] = 0;
    for (int k = 0; k < n; k++) {
        weight[k] = spread_tonality_weight[ix[k]];
        index_sum[k + 1] = index_sum[k] + ix[k];
    }

    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int g = 0; g < n; g += W) {
        alignas(32) int32_t first[W], last[W], hood[W];
        int lo = MAX, hi = -1;
        for (int k = 0; k < W; k++) {
            const int b = g + k;
            first[k] = 1 << 20;
            last[k] = -1;
            hood[k] = -1;
            if (b >= n || L->spread_range[b][0] > L->spread_range[b][1]) continue;
            first[k] = L->spread_range[b][0];
            last[k] = L->spread_range[b][1];
            hood[k] = spread_neighbourhood[ix[b]];
            if (first[k] < lo) lo = first[k];
            if (last[k] > hi) hi = last[k];
        }
        const __m256i fv = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
        const __m256i lv = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
        const __m256i dv = _mm256_load_si256(reinterpret_cast<const __m256i*>(hood));
        const __m256i bv = _mm256_add_epi32(_mm256_set1_epi32(g), lane);
        __m256 e = _mm256_setzero_ps();
        for (int kk = lo; kk <= hi; kk++) {
            const __m256i kv = _mm256_set1_epi32(kk);
            const __m256 starts = as_float(_mm256_cmpeq_epi32(kv, fv));
            const __m256 live = as_float(_mm256_andnot_si256(_mm256_cmpgt_epi32(kv, lv), _mm256_cmpgt_epi32(kv, fv)));
            const __m256 y = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(L->spread_by_masker[kk] + g),
                                                         _mm256_set1_ps(eb[kk])),
                                           _mm256_set1_ps(weight[kk]));
            if (_mm256_movemask_ps(live)) {
                // Neighbourhoods reach two partitions at most.
                const bool any_near = kk >= g - 2 && kk <= g + W + 1;
                __m256 near = _mm256_setzero_ps();
                if (any_near)
                    near = as_float(_mm256_andnot_si256(
                        _mm256_cmpgt_epi32(_mm256_abs_epi32(_mm256_sub_epi32(kv, bv)), dv), _mm256_set1_epi32(-1)));
                e = blend(e, combine(e, y, near, live, any_near), live);
            }
            e = blend(e, y, starts);
        }

        // Mean tonality index of the range, rounded: (1 + 2 sum) / (2 count) in integers. The
        // quotient of these small integers in single precision truncates to the same value: a
        // fraction is at least 1 / 128 away from the next integer, far beyond the rounding.
        const __m256i valid = _mm256_cmpgt_epi32(lv, _mm256_set1_epi32(-1));
        const __m256i fi = _mm256_and_si256(fv, valid), li = _mm256_and_si256(lv, valid);
        const __m256i sum = _mm256_sub_epi32(
            _mm256_i32gather_epi32(index_sum, _mm256_add_epi32(li, _mm256_set1_epi32(1)), 4),
            _mm256_i32gather_epi32(index_sum, fi, 4));
        const __m256i count = _mm256_add_epi32(_mm256_sub_epi32(li, fi), _mm256_set1_epi32(1));
        const __m256 q = _mm256_div_ps(
            _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(1), _mm256_slli_epi32(sum, 1))),
            _mm256_cvtepi32_ps(_mm256_slli_epi32(count, 1)));
        const __m256 avg = _mm256_mul_ps(_mm256_i32gather_ps(spread_tonality_weight, _mm256_cvttps_epi32(q), 4),
                                         _mm256_set1_ps(0.5f));
        const __m256 ok = as_float(valid);
        const __m256i store = lanes_below(n - g);
        _mm256_maskstore_ps(ecb + g, store, blend(_mm256_setzero_ps(), _mm256_mul_ps(e, avg), ok));
        _mm256_maskstore_ps(avg_mask + g, store, blend(_mm256_set1_ps(0.5f), avg, ok));
    }
}

#endif
