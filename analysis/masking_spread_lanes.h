// The masking spread and the threshold floors written once over a vector type, for the
// per-instruction-set files (masking_spread_sse2.cpp, masking_spread_avx2.cpp,
// masking_spread_avx512.cpp) only: each includes this after its own lane operations, and
// everything here has internal linkage, so no code of one instruction set is shared with another.
//
// The chains of several partitions run side by side, one partition per lane, each lane doing the
// scalar form's operations (masking_spread_baseline in psy_model.cpp) in its order, so the
// results are the same bits. The lane type V gives:
// - T (floats), I (32-bit integers), M (a lane mask), D (doubles, half as many), W (lanes);
// - float operations zero, set1, load, store, add, sub, mul, div, min, max (first operand first, as
//   the instructions order them), compares lt, le, gt, ge, and select(m, a, b) (b where m, else
//   a), keep(m, v) (v where m, else +0), zero_where(m, v);
// - masks: no_lanes, any, mask_or, mask_and, mask_andnot(a, b) (b and not a), lanes_below(count);
// - integers: iset1, iload, istore, iadd, isub, iand, shr<S>, bits, to_float, truncate, igt, ieq,
//   iselect, ikeep, lane_index, in_range(lo, x, hi) (lo <= x <= hi), min_lane, max_lane;
// - doubles: dset1, dmul, dmin, dpositive (v above zero, else 0), widen (both halves), dtruncate;
// - tables by lane: gather, gather_i, weight_of (spread_tonality_weight), boost_of
//   (spread_boost), neighbourhood_of (spread_neighbourhood), ranges (first and last maskers of
//   W partitions);
// - load_first, store_first: the lanes below a count only, the others read as zero or kept;
// - GATHERS: whether the partition sums go by lanes (with gather_masked, iload_first,
//   prefix_sum, last_lane), or partition by partition as the scalar form does them.
#pragma once
#include <cstdint>

#include "analysis/masking_spread.h"
#include "analysis/psy_setup.h"
#include "encoder/log2_table.h"

namespace {

// Float x in [0, 9.0) truncated, 9 at and above, 0 for NaN and x <= 0, from double products.
template <class V>
inline typename V::I boost_index(typename V::T lg) {
    using D = typename V::D;
    const D scale = V::dset1(4.816479930623698), top = V::dset1(9.0);
    D v0, v1;
    V::widen(lg, v0, v1);
    // !(v > 0) gives 0; min(v, 9) is v below 9 and 9 from there on.
    v0 = V::dmin(V::dpositive(V::dmul(v0, scale)), top);
    v1 = V::dmin(V::dpositive(V::dmul(v1, scale)), top);
    return V::dtruncate(v0, v1);
}

// quick_log2 (psy_setup.h) per lane.
template <class V>
inline typename V::T log2_lanes(typename V::T x) {
    using T = typename V::T;
    using I = typename V::I;
    const I bits = V::iand(V::bits(x), V::iset1(0x7FFFFFFF));
    const I e = V::template shr<23>(bits);
    const I m = V::iand(bits, V::iset1(0x7FFFFF));
    const I j = V::template shr<14>(m);
    const T r = V::mul(V::to_float(V::iand(m, V::iset1(0x3FFF))), V::set1(1.0f / 16384.0f));
    const T t0 = V::gather(log2_table, j);
    const T t1 = V::gather(log2_table + 1, j);
    const T ef = V::to_float(V::isub(e, V::iset1(127)));
    return V::add(V::add(ef, V::mul(V::sub(V::set1(1.0f), r), t0)), V::mul(r, t1));
}

// combine (psy_model.cpp) per lane; `near` marks lanes whose distance is within their
// neighbourhood. The logarithm is taken when a near lane may need it (a lane whose result is
// not used, or is one of the masks, may ask for it in vain).
template <class V>
inline typename V::T combine_lanes(typename V::T m1, typename V::T m2, typename V::M near, bool any_near) {
    using T = typename V::T;
    using M = typename V::M;
    const T zero = V::zero();
    m1 = V::zero_where(V::lt(m1, zero), m1);
    m2 = V::zero_where(V::lt(m2, zero), m2);
    const M z1 = V::le(m1, zero);
    const M z2 = V::le(m2, zero);
    const M gt = V::gt(m1, m2);
    const T hi = V::select(gt, m2, m1);
    const T lo = V::select(gt, m1, m2);
    const T r = V::div(hi, lo);
    const T sum = V::add(m1, m2);
    // A mask at or below zero gives the other one, m2 first: taken together before the ratio's
    // cases so that fewer values stay live across them.
    const T either = V::select(z1, m1, m2);
    const M zero_mask = V::mask_or(z1, z2);
    T res = V::select(V::lt(r, V::set1(31.622776f)), hi, sum);
    if (any_near) {
        const M big = V::ge(r, V::set1(3.6517413f));
        T nres = sum;
        if (V::any(V::mask_andnot(big, near))) {
            const T boost = V::boost_of(boost_index<V>(log2_lanes<V>(r)));
            nres = V::select(big, V::mul(sum, boost), sum);
        }
        res = V::select(near, res, nres);
    }
    return V::select(zero_mask, res, either);
}

// Energy, peak and mean line energy of each partition: per lane one partition's lines in order.
// Lanes past their partition's lines gather +0: the sum, which starts at +0 and so is never -0,
// keeps its value, and so does the peak, which is never below +0 nor NaN.
template <class V>
inline void partition_sums(const PartitionLayout* L, const float* E, float* eb, float* mx, float* av) {
    using T = typename V::T;
    using I = typename V::I;
    const int n = L->part_count;
    int start = 0;
    for (int g = 0; g < n; g += V::W) {
        const int left = n - g;
        const I cnt = V::iload_first(L->line_counts + g, left);
        const I ends = V::iadd(V::prefix_sum(cnt), V::iset1(start));
        I line = V::isub(ends, cnt);
        start = V::last_lane(ends);
        const int most = V::max_lane(cnt);
        T s = V::zero(), m = V::zero();
        for (int l = 0; l < most; l++) {
            const T v = V::gather_masked(E, line, V::igt(ends, line));
            s = V::add(s, v);
            // The scalar `if (v > m) m = v` is max(v, m) with v first.
            m = V::max(v, m);
            line = V::iadd(line, V::iset1(1));
        }
        V::store_first(eb + g, left, s);
        V::store_first(mx + g, left, m);
        V::store_first(av + g, left, V::mul(s, V::load_first(L->inv_line_counts + g, left)));
    }
}

// partition_tonality; the inner partitions by lanes, the two edges by the scalar form.
template <class V>
inline void tonality(const PartitionLayout* L, const float* av, const float* mx, int32_t* ix) {
    using T = typename V::T;
    using I = typename V::I;
    using M = typename V::M;
    constexpr int W = V::W;
    const int n = L->part_count;
    const int inner_end = n - 1;  // inner partitions are 1 .. n - 2
    if (inner_end - 1 < W) {
        for (int b = 0; b < n; b++) ix[b] = partition_tonality_at(L, av, mx, b);
        return;
    }
    const T zero = V::zero();
    for (int b = 1;; b += W) {
        // The last group ends at the last inner partition (and may repeat some before it).
        if (b + W > inner_end) b = inner_end - W;
        const T a = V::add(V::add(V::add(zero, V::load(av + b - 1)), V::load(av + b)), V::load(av + b + 1));
        T m = V::max(V::load(mx + b - 1), zero);
        m = V::max(V::load(mx + b), m);
        m = V::max(V::load(mx + b + 1), m);
        const I lines = V::iadd(V::iadd(V::iload(L->line_counts + b - 1), V::iload(L->line_counts + b)),
                                V::iload(L->line_counts + b + 1));
        const M ok = V::mask_and(V::gt(a, zero), V::igt(lines, V::iset1(1)));
        const T num = V::mul(V::set1(20.0f), V::sub(V::mul(V::set1(3.0f), m), a));
        const T den = V::mul(a, V::to_float(V::isub(lines, V::iset1(1))));
        T v = V::div(num, den);
        v = V::min(V::keep(V::gt(v, zero), v), V::set1(8.0f));
        V::istore(ix + b, V::ikeep(ok, V::truncate(v)));
        if (b + W == inner_end) break;
    }
    ix[0] = partition_tonality_at(L, av, mx, 0);
    ix[n - 1] = partition_tonality_at(L, av, mx, n - 1);
}

// One step of the spread chains: masker kk onto the group's partitions. Lanes before their range
// compute on what is there and take y when their range starts; lanes after it keep their value.
template <class V, bool NEAR>
inline typename V::T spread_step(const PartitionLayout* L, const float* eb, const float* weight, int g, int kk,
                                 typename V::T e, typename V::I fv, typename V::I lv, typename V::I near_from,
                                 typename V::I near_to) {
    using T = typename V::T;
    using I = typename V::I;
    using M = typename V::M;
    const I kv = V::iset1(kk);
    const T y = V::mul(V::mul(V::load(L->spread_by_masker[kk] + g), V::set1(eb[kk])), V::set1(weight[kk]));
    const M ended = V::igt(kv, lv);
    // |kk - b| <= d: kk within b - d .. b + d (an empty range for lanes without a neighbourhood).
    M near = V::no_lanes();
    if (NEAR) near = V::in_range(near_from, kv, near_to);
    const T c = combine_lanes<V>(e, y, near, NEAR);
    return V::select(V::ieq(kv, fv), V::select(ended, c, e), y);
}

// The chains of partitions g .. g + W - 1.
template <class V>
struct SpreadGroup {
    typename V::I fv, lv, near_from, near_to;
    typename V::T e;
    typename V::M valid;
    int g, lo, hi, near_lo, near_hi;
};

template <class V>
inline void start_group(SpreadGroup<V>* G, const PartitionLayout* L, const float* eb, const float* weight,
                        const int32_t* ix, int g) {
    using I = typename V::I;
    using M = typename V::M;
    const int n = L->part_count;
    // First and last masker per lane; lanes without a range get an empty one.
    I fv, lv;
    V::ranges(L->spread_range + g, fv, lv);
    const M valid = V::mask_andnot(V::igt(fv, lv), V::lanes_below(n - g));
    G->fv = fv = V::iselect(valid, V::iset1(1 << 20), fv);
    G->lv = lv = V::iselect(valid, V::iset1(-1), lv);
    const I dv = V::iselect(valid, V::iset1(-1), V::neighbourhood_of(V::iload(ix + g)));
    const I bv = V::iadd(V::iset1(g), V::lane_index());
    G->near_from = V::isub(bv, dv);
    G->near_to = V::iadd(bv, dv);
    G->valid = valid;
    G->g = g;
    G->lo = V::min_lane(fv);
    G->hi = V::max_lane(lv);
    // Neighbourhoods reach two partitions at most: only maskers g - 2 .. g + W + 1 may be near.
    G->near_lo = g - 2;
    G->near_hi = g + V::W + 1;
    G->e = V::zero();
    if (G->lo <= G->hi)
        G->e = V::mul(V::mul(V::load(L->spread_by_masker[G->lo] + g), V::set1(eb[G->lo])), V::set1(weight[G->lo]));
}

template <class V>
inline void step_group(SpreadGroup<V>* G, const PartitionLayout* L, const float* eb, const float* weight, int kk) {
    if (kk >= G->near_lo && kk <= G->near_hi)
        G->e = spread_step<V, true>(L, eb, weight, G->g, kk, G->e, G->fv, G->lv, G->near_from, G->near_to);
    else
        G->e = spread_step<V, false>(L, eb, weight, G->g, kk, G->e, G->fv, G->lv, G->near_from, G->near_to);
}

// Mean tonality index of the range, rounded: (1 + 2 sum) / (2 count) in integers. The quotient
// of these small integers in single precision truncates to the same value: a fraction is at
// least 1 / 128 away from the next integer, far beyond the rounding.
template <class V>
inline void finish_group(const SpreadGroup<V>* G, int n, const int32_t* index_sum, float* ecb, float* avg_mask) {
    using T = typename V::T;
    using I = typename V::I;
    const I fi = V::ikeep(G->valid, G->fv), li = V::ikeep(G->valid, G->lv);
    const I sum = V::isub(V::gather_i(index_sum, V::iadd(li, V::iset1(1))), V::gather_i(index_sum, fi));
    const I count = V::iadd(V::isub(li, fi), V::iset1(1));
    const T q = V::div(V::to_float(V::iadd(V::iset1(1), V::iadd(sum, sum))), V::to_float(V::iadd(count, count)));
    const T avg = V::mul(V::weight_of(V::truncate(q)), V::set1(0.5f));
    V::store_first(ecb + G->g, n - G->g, V::keep(G->valid, V::mul(G->e, avg)));
    V::store_first(avg_mask + G->g, n - G->g, V::select(G->valid, V::set1(0.5f), avg));
}

template <class V>
inline void masking_spread_lanes(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                                 float* avg_mask) {
    constexpr int W = V::W;
    const int n = L->part_count;
    float av[PSY_PARTITIONS_MAX] = {};
    int32_t ix[PSY_PARTITIONS_MAX] = {};
    if constexpr (V::GATHERS)
        partition_sums<V>(L, E, eb, mx, av);
    else
        partition_energies(L, E, eb, mx, av);
    tonality<V>(L, av, mx, ix);

    // Weight of each masker, and the running sums of the tonality indices for the ranges' means.
    float weight[PSY_PARTITIONS_MAX];
    for (int k = 0; k < n; k += W) V::store(weight + k, V::weight_of(V::iload(ix + k)));
    int32_t index_sum[PSY_PARTITIONS_MAX + 1];
    index_sum[0] = 0;
    for (int k = 0; k < n; k++) index_sum[k + 1] = index_sum[k] + ix[k];

    // All groups at once, each on its own maskers, so that their chains overlap in time.
    SpreadGroup<V> G[PSY_PARTITIONS_MAX / W];
    const int groups = (n + W - 1) / W;
    int longest = 0;
    for (int i = 0; i < groups; i++) {
        start_group<V>(&G[i], L, eb, weight, ix, i * W);
        if (G[i].hi - G[i].lo > longest) longest = G[i].hi - G[i].lo;
    }
    for (int j = 1; j <= longest; j++)
        for (int i = 0; i < groups; i++)
            if (G[i].lo + j <= G[i].hi) step_group<V>(&G[i], L, eb, weight, G[i].lo + j);
    for (int i = 0; i < groups; i++) finish_group<V>(&G[i], n, index_sum, ecb, avg_mask);
}

// fmin2(a, b) of the scalar form is min(a, b) with a first; partitions from part_count on are
// cleared without being read.
template <class V>
inline void masking_floors_lanes(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                                 float mask_lower, float* thr) {
    using T = typename V::T;
    const int n = L->part_count;
    const T one = V::set1(1.0f), lower = V::set1(mask_lower);
    for (int b = 0; b < PSY_PARTITIONS_MAX; b += V::W) {
        const int left = n - b;
        const T energy = V::load_first(eb + b, left);
        T t = V::min(V::load_first(thr + b, left),
                     V::mul(V::mul(V::load_first(mx + b, left), V::load(L->partition_mask_cap + b)),
                            V::load_first(avg_mask + b, left)));
        const T ml = V::mul(V::load(L->partition_lowering + b), lower);
        t = V::select(V::gt(ml, one), t, V::mul(t, ml));
        t = V::min(t, energy);
        t = V::select(V::lt(ml, one), t, V::mul(t, ml));
        V::store(thr + b, V::keep(V::lanes_below(left), t));
        V::store(eb + b, energy);
    }
}

}  // namespace
