// SSE2 masking spread: four partitions' spread chains per vector, one per lane, each lane doing the
// scalar form's operations in its order (masking_spread_baseline in psy_model.cpp); without
// gathers the table lookups and the partition sums go lane by lane. Compiled with -msse2 only;
// only intrinsics are used here, no inline library code.
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include <cstdint>

#include "analysis/masking_spread.h"
#include "analysis/psy_setup.h"
#include "encoder/log2_table.h"

namespace {

constexpr int W = 4;
constexpr int MAX = 64;  // PSY_PARTITIONS_MAX

inline __m128 blend(__m128 a, __m128 b, __m128 take_b) {
    return _mm_or_ps(_mm_and_ps(take_b, b), _mm_andnot_ps(take_b, a));
}
inline __m128 as_float(__m128i m) { return _mm_castsi128_ps(m); }

// Float x in [0, 9.0) truncated, 9 at and above, 0 for NaN and x <= 0, from double products.
inline __m128i boost_index(__m128 lg) {
    const __m128d scale = _mm_set1_pd(4.816479930623698);
    const __m128d top = _mm_set1_pd(9.0), zero = _mm_setzero_pd();
    __m128d v0 = _mm_mul_pd(_mm_cvtps_pd(lg), scale);
    __m128d v1 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(lg, lg)), scale);
    // !(v > 0) gives 0; min(v, 9) is v below 9 and 9 from there on.
    v0 = _mm_min_pd(_mm_and_pd(_mm_cmpgt_pd(v0, zero), v0), top);
    v1 = _mm_min_pd(_mm_and_pd(_mm_cmpgt_pd(v1, zero), v1), top);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(v0), _mm_cvttpd_epi32(v1));
}

inline __m128 lookup(const float* table, __m128i index) {
    alignas(16) int32_t i[W];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
    return _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
}

// quick_log2 (psy_setup.h) per lane.
inline __m128 log2_lanes(__m128 x) {
    const __m128i bits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7FFFFFFF));
    const __m128i e = _mm_srli_epi32(bits, 23);
    const __m128i m = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF));
    const __m128i j = _mm_srli_epi32(m, 14);
    const __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(m, _mm_set1_epi32(0x3FFF))),
                                _mm_set1_ps(1.0f / 16384.0f));
    const __m128 t0 = lookup(log2_table, j);
    const __m128 t1 = lookup(log2_table + 1, j);
    const __m128 ef = _mm_cvtepi32_ps(_mm_sub_epi32(e, _mm_set1_epi32(127)));
    return _mm_add_ps(_mm_add_ps(ef, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), r), t0)), _mm_mul_ps(r, t1));
}

// combine (psy_model.cpp) per lane; `near` marks lanes whose distance is within their
// neighbourhood. The logarithm is taken when a near lane may need it (a lane whose result is
// not used, or is one of the masks, may ask for it in vain).
inline __m128 combine(__m128 m1, __m128 m2, __m128 near, bool any_near) {
    const __m128 zero = _mm_setzero_ps();
    m1 = _mm_andnot_ps(_mm_cmplt_ps(m1, zero), m1);
    m2 = _mm_andnot_ps(_mm_cmplt_ps(m2, zero), m2);
    const __m128 z1 = _mm_cmple_ps(m1, zero);
    const __m128 z2 = _mm_cmple_ps(m2, zero);
    const __m128 gt = _mm_cmpgt_ps(m1, m2);
    const __m128 hi = blend(m2, m1, gt);
    const __m128 lo = blend(m1, m2, gt);
    const __m128 r = _mm_div_ps(hi, lo);
    const __m128 sum = _mm_add_ps(m1, m2);
    __m128 res = blend(hi, sum, _mm_cmplt_ps(r, _mm_set1_ps(31.622776f)));
    if (any_near) {
        const __m128 big = _mm_cmpge_ps(r, _mm_set1_ps(3.6517413f));
        __m128 nres = sum;
        const __m128 need = _mm_andnot_ps(big, near);
        if (_mm_movemask_ps(need)) {
            const __m128 boost = lookup(spread_boost, boost_index(log2_lanes(r)));
            nres = blend(_mm_mul_ps(sum, boost), sum, big);
        }
        res = blend(res, nres, near);
    }
    res = blend(res, m1, z2);
    return blend(res, m2, z1);
}

inline __m128i abs_epi32(__m128i x) {
    const __m128i sign = _mm_srai_epi32(x, 31);
    return _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
}

// One step of the spread chains: masker kk onto the group's partitions. Lanes before their range
// compute on what is there and take y when their range starts; lanes after it keep their value.
template <bool NEAR>
inline __m128 spread_step(const PartitionLayout* L, const float* eb, const float* weight, int g, int kk,
                          __m128 e, __m128i fv, __m128i lv, __m128i dv, __m128i bv) {
    const __m128i kv = _mm_set1_epi32(kk);
    const __m128 y = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(L->spread_by_masker[kk] + g), _mm_set1_ps(eb[kk])),
                                _mm_set1_ps(weight[kk]));
    const __m128 ended = as_float(_mm_cmpgt_epi32(kv, lv));
    __m128 near = _mm_setzero_ps();
    if (NEAR)
        near = as_float(
            _mm_andnot_si128(_mm_cmpgt_epi32(abs_epi32(_mm_sub_epi32(kv, bv)), dv), _mm_set1_epi32(-1)));
    const __m128 c = combine(e, y, near, NEAR);
    return blend(blend(c, e, ended), y, as_float(_mm_cmpeq_epi32(kv, fv)));
}

}  // namespace

void masking_spread_sse2(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                         float* avg_mask) {
    const int n = L->part_count;
    float av[MAX] = {};
    int32_t ix[MAX];
    for (int b = 0, j = 0; b < n; b++) {
        float s = 0.0f, m = 0.0f;
        for (int l = 0; l < L->line_counts[b]; l++, j++) {
            s += E[j];
            if (E[j] > m) m = E[j];
        }
        eb[b] = s;
        mx[b] = m;
        av[b] = s * L->inv_line_counts[b];
    }
    for (int b = 0; b < n; b++) ix[b] = partition_tonality_at(L, av, mx, b);

    float weight[MAX];
    for (int k = 0; k < n; k++) weight[k] = spread_tonality_weight[ix[k]];

    // All groups at once, each on its own maskers, so that their chains overlap in time.
    struct Group {
        __m128i fv, lv, dv, bv;
        __m128 e;
        int32_t first[W], last[W];
        int lo, hi;
    };
    Group G[MAX / W];
    const int groups = (n + W - 1) / W;
    int longest = 0;
    for (int i = 0; i < groups; i++) {
        Group& q = G[i];
        const int g = i * W;
        int32_t hood[W];
        q.lo = MAX;
        q.hi = -1;
        for (int k = 0; k < W; k++) {
            const int b = g + k;
            q.first[k] = 1 << 20;
            q.last[k] = -1;
            hood[k] = -1;
            if (b >= n || L->spread_range[b][0] > L->spread_range[b][1]) continue;
            q.first[k] = L->spread_range[b][0];
            q.last[k] = L->spread_range[b][1];
            hood[k] = spread_neighbourhood[ix[b]];
            if (q.first[k] < q.lo) q.lo = q.first[k];
            if (q.last[k] > q.hi) q.hi = q.last[k];
        }
        q.fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.first));
        q.lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.last));
        q.dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hood));
        q.bv = _mm_add_epi32(_mm_set1_epi32(g), _mm_setr_epi32(0, 1, 2, 3));
        q.e = _mm_setzero_ps();
        if (q.lo <= q.hi)
            q.e = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(L->spread_by_masker[q.lo] + g), _mm_set1_ps(eb[q.lo])),
                             _mm_set1_ps(weight[q.lo]));
        if (q.hi - q.lo > longest) longest = q.hi - q.lo;
    }
    for (int j = 1; j <= longest; j++) {
        for (int i = 0; i < groups; i++) {
            Group& q = G[i];
            const int kk = q.lo + j, g = i * W;
            if (kk > q.hi) continue;
            // Neighbourhoods reach two partitions at most: only maskers g - 2 .. g + W + 1 may be near.
            if (kk >= g - 2 && kk <= g + W + 1)
                q.e = spread_step<true>(L, eb, weight, g, kk, q.e, q.fv, q.lv, q.dv, q.bv);
            else
                q.e = spread_step<false>(L, eb, weight, g, kk, q.e, q.fv, q.lv, q.dv, q.bv);
        }
    }
    for (int i = 0; i < groups; i++) {
        const Group& q = G[i];
        float spread[W];
        _mm_storeu_ps(spread, q.e);
        for (int k = 0; k < W && i * W + k < n; k++) {
            const int b = i * W + k;
            if (q.last[k] < 0) {
                ecb[b] = 0.0f;
                avg_mask[b] = 0.5f;
                continue;
            }
            int sum = 0;
            for (int kk = q.first[k]; kk <= q.last[k]; kk++) sum += ix[kk];
            const int count = q.last[k] - q.first[k] + 1;
            const float avg = spread_tonality_weight[(1 + 2 * sum) / (2 * count)] * 0.5f;
            ecb[b] = spread[k] * avg;
            avg_mask[b] = avg;
        }
    }
}

void masking_floors_sse2(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                         float mask_lower, float* thr) {
    const int n = L->part_count;
    const __m128 one = _mm_set1_ps(1.0f), lower = _mm_set1_ps(mask_lower);
    // fmin2(a, b) of the scalar form is min(a, b) with a first.
    int b = 0;
    for (; b + W <= n; b += W) {
        const __m128 energy = _mm_loadu_ps(eb + b);
        __m128 t = _mm_min_ps(_mm_loadu_ps(thr + b),
                              _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(mx + b), _mm_loadu_ps(L->partition_mask_cap + b)),
                                         _mm_loadu_ps(avg_mask + b)));
        const __m128 ml = _mm_mul_ps(_mm_loadu_ps(L->partition_lowering + b), lower);
        t = blend(t, _mm_mul_ps(t, ml), _mm_cmpgt_ps(ml, one));
        t = _mm_min_ps(t, energy);
        t = blend(t, _mm_mul_ps(t, ml), _mm_cmplt_ps(ml, one));
        _mm_storeu_ps(thr + b, t);
    }
    for (; b < n; b++) {
        float t = thr[b], cap = mx[b] * L->partition_mask_cap[b] * avg_mask[b];
        if (!(t < cap)) t = cap;
        const float ml = L->partition_lowering[b] * mask_lower;
        if (ml > 1.0f) t *= ml;
        if (!(t < eb[b])) t = eb[b];
        if (ml < 1.0f) t *= ml;
        thr[b] = t;
    }
    for (; b < MAX; b++) eb[b] = thr[b] = 0.0f;
}

#endif
