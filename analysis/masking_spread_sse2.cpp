// SSE2 masking spread: four partitions per vector, one per lane (masking_spread_lanes.h). Without
// gathers the table lookups go lane by lane and the partition sums partition by partition.
// Compiled with -msse2 only; only intrinsics are used here, no inline library code.
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include <cstdint>

#include "analysis/masking_spread.h"

namespace {

// Supplies the four-lane SSE2 operations from which the shared templates build the masking spread
// and the threshold floors. The two functions at the end instantiate those templates, so data runs
// from unaligned loads through lane arithmetic and back into the caller's arrays, and no state is
// kept between calls. Masks are full-width bit patterns, so a choice between two values is made
// with and, andnot and or instead of a branch. Operand order matters, because the SSE minimum and
// maximum return their second operand when either input is NaN.
struct Sse2Lanes {
    using T = __m128;
    using I = __m128i;
    using M = __m128;  // all ones in the lanes that are set
    using D = __m128d;
    static constexpr int W = 4;
    // With false, masking_spread_lanes calls partition_energies, and its if constexpr discards the
    // lane version. The operations that version needs, such as prefix_sum and gather_masked, can
    // therefore be absent here.
    static constexpr bool GATHERS = false;

    static T zero() { return _mm_setzero_ps(); }
    static T set1(float v) { return _mm_set1_ps(v); }
    static T load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, T v) { _mm_storeu_ps(p, v); }
    static T add(T a, T b) { return _mm_add_ps(a, b); }
    static T sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm_mul_ps(a, b); }
    static T div(T a, T b) { return _mm_div_ps(a, b); }
    // Equals a < b ? a : b, also for NaN: min(NaN, 3) is 3 while min(3, NaN) is NaN. Swapping the
    // arguments would break the bit match with fmin2.
    static T min(T a, T b) { return _mm_min_ps(a, b); }
    static T max(T a, T b) { return _mm_max_ps(a, b); }
    static M lt(T a, T b) { return _mm_cmplt_ps(a, b); }
    static M le(T a, T b) { return _mm_cmple_ps(a, b); }
    static M gt(T a, T b) { return _mm_cmpgt_ps(a, b); }
    static M ge(T a, T b) { return _mm_cmpge_ps(a, b); }
    // The value for a set lane comes last, the reverse of the ?: order. A lane of m must be all
    // ones or all zeros, or bits of a and b would mix.
    static T select(M m, T a, T b) { return _mm_or_ps(_mm_and_ps(m, b), _mm_andnot_ps(m, a)); }
    static T keep(M m, T v) { return _mm_and_ps(v, m); }
    static T zero_where(M m, T v) { return _mm_andnot_ps(m, v); }

    static M no_lanes() { return _mm_setzero_ps(); }
    static bool any(M m) { return _mm_movemask_ps(m) != 0; }
    static M mask_or(M a, M b) { return _mm_or_ps(a, b); }
    static M mask_and(M a, M b) { return _mm_and_ps(a, b); }
    static M mask_andnot(M a, M b) { return _mm_andnot_ps(a, b); }
    static I lane_index() { return _mm_setr_epi32(0, 1, 2, 3); }
    // A count of 2 sets lanes 0 and 1, 4 or more sets all four, and zero or less sets none, which
    // masking_floors_lanes uses for groups past part_count.
    static M lanes_below(int count) { return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(count), lane_index())); }

    static I iset1(int v) { return _mm_set1_epi32(v); }
    static I iload(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void istore(int32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static I iadd(I a, I b) { return _mm_add_epi32(a, b); }
    static I isub(I a, I b) { return _mm_sub_epi32(a, b); }
    static I iand(I a, I b) { return _mm_and_si128(a, b); }
    template <int S>
    static I shr(I v) { return _mm_srli_epi32(v, S); }
    static I bits(T v) { return _mm_castps_si128(v); }
    static T to_float(I v) { return _mm_cvtepi32_ps(v); }
    static I truncate(T v) { return _mm_cvttps_epi32(v); }
    static M igt(I a, I b) { return _mm_castsi128_ps(_mm_cmpgt_epi32(a, b)); }
    static M ieq(I a, I b) { return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b)); }
    static I iselect(M m, I a, I b) {
        const I k = _mm_castps_si128(m);
        return _mm_or_si128(_mm_and_si128(k, b), _mm_andnot_si128(k, a));
    }
    static I ikeep(M m, I v) { return _mm_and_si128(v, _mm_castps_si128(m)); }
    // SSE2 has no integer >= or <=, so the two failing comparisons are joined and inverted. An
    // empty range such as 6 to 4 gives no set lane.
    static M in_range(I lo, I x, I hi) {
        return _mm_castsi128_ps(
            _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(lo, x), _mm_cmpgt_epi32(x, hi)), _mm_set1_epi32(-1)));
    }
    // No integer minimum or maximum before SSE4.1: lane by lane.
    static int min_lane(I v) {
        alignas(16) int32_t i[W];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), v);
        int r = i[0];
        for (int k = 1; k < W; k++) r = i[k] < r ? i[k] : r;
        return r;
    }
    static int max_lane(I v) {
        alignas(16) int32_t i[W];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), v);
        int r = i[0];
        for (int k = 1; k < W; k++) r = i[k] > r ? i[k] : r;
        return r;
    }

    static D dset1(double v) { return _mm_set1_pd(v); }
    static D dmul(D a, D b) { return _mm_mul_pd(a, b); }
    static D dmin(D a, D b) { return _mm_min_pd(a, b); }
    static D dpositive(D v) { return _mm_and_pd(_mm_cmpgt_pd(v, _mm_setzero_pd()), v); }
    // The conversion takes the two low floats only, so the upper pair is moved down first.
    static void widen(T v, D& lo, D& hi) {
        lo = _mm_cvtps_pd(v);
        hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    }
    static I dtruncate(D lo, D hi) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)); }

    // Each of the four indices is dereferenced, even in lanes whose result is dropped later, so
    // callers must give in-range values there too.
    static T gather(const float* table, I index) {
        alignas(16) int32_t i[W];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        return _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
    }
    static I gather_i(const int32_t* table, I index) {
        alignas(16) int32_t i[W];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        return _mm_setr_epi32(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
    }
    static T weight_of(I t) { return gather(spread_tonality_weight, t); }
    static I neighbourhood_of(I t) { return gather_i(spread_neighbourhood, t); }
    static T boost_of(I index) { return gather(spread_boost, index); }
    // Rows are (first, last) pairs, so two loads give f0 l0 f1 l1 and f2 l2 f3 l3, and the
    // shuffles pick the even and the odd places. Four rows are read whatever the partition count,
    // so the table must extend to the end of the last group.
    static void ranges(const int32_t (*r)[2], I& first, I& last) {
        const T r0 = _mm_castsi128_ps(iload(r[0])), r1 = _mm_castsi128_ps(iload(r[2]));
        first = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)));
        last = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1)));
    }

    // Without masked loads and stores: whole vectors, or the few lanes of the last one by value.
    static T load_first(const float* p, int count) {
        // A count of zero or less returns zeros without touching p.
        if (count >= W) return load(p);
        alignas(16) float v[W] = {};
        for (int k = 0; k < count; k++) v[k] = p[k];
        return _mm_load_ps(v);
    }
    static void store_first(float* p, int count, T v) {
        // Lanes from count on leave the caller's memory as it was.
        if (count >= W) return store(p, v);
        alignas(16) float a[W];
        _mm_store_ps(a, v);
        for (int k = 0; k < count; k++) p[k] = a[k];
    }
};

}  // namespace

#include "analysis/masking_spread_lanes.h"

void masking_spread_sse2(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                         float* avg_mask) {
    masking_spread_lanes<Sse2Lanes>(L, E, eb, mx, ecb, avg_mask);
}

// The arrays need PSY_PARTITIONS_MAX entries: whole vectors are written up to there, with zeros
// from part_count on.
void masking_floors_sse2(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                         float mask_lower, float* thr) {
    masking_floors_lanes<Sse2Lanes>(L, eb, mx, avg_mask, mask_lower, thr);
}

#endif
