// AVX2 masking spread: eight partitions per vector, one per lane (masking_spread_lanes.h).
// Compiled with -mavx2 only; only intrinsics are used here, no inline library code.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include <cstdint>

#include "analysis/masking_spread.h"

namespace {

// Supplies the eight-lane AVX2 operations from which the templates masking_spread_lanes and
// masking_floors_lanes build the two exported kernels. All members are static and hold no state,
// so the struct serves purely as a template argument. Comparisons yield full-width masks, which
// the select, keep and masked memory operations then consume. Doubles fit only four to a vector,
// so widen splits a float vector into two halves and dtruncate joins them again in the same lane
// order.
struct Avx2Lanes {
    using T = __m256;
    using I = __m256i;
    using M = __m256;  // all ones in the lanes that are set
    using D = __m256d;
    static constexpr int W = 8;
    static constexpr bool GATHERS = true;

    static T zero() { return _mm256_setzero_ps(); }
    static T set1(float v) { return _mm256_set1_ps(v); }
    static T load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T add(T a, T b) { return _mm256_add_ps(a, b); }
    static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    // Product and sum are separate operations, each with its own rounding; a fused multiply-add
    // would round once and could change the last bit of a result.
    static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T div(T a, T b) { return _mm256_div_ps(a, b); }
    // When either operand is NaN, or both are zeros, min and max return the second one, so
    // swapping the arguments can change the result.
    static T min(T a, T b) { return _mm256_min_ps(a, b); }
    static T max(T a, T b) { return _mm256_max_ps(a, b); }
    // The ordered comparisons are false in a lane where either side is NaN.
    static M lt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static M le(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M gt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M ge(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    // Takes b where the mask is set and a where it is clear, the reverse of the ?: operator's
    // order.
    static T select(M m, T a, T b) { return _mm256_blendv_ps(a, b, m); }
    static T keep(M m, T v) { return _mm256_and_ps(v, m); }
    static T zero_where(M m, T v) { return _mm256_andnot_ps(m, v); }

    static M no_lanes() { return _mm256_setzero_ps(); }
    static bool any(M m) { return _mm256_movemask_ps(m) != 0; }
    static M mask_or(M a, M b) { return _mm256_or_ps(a, b); }
    static M mask_and(M a, M b) { return _mm256_and_ps(a, b); }
    // The first operand is the inverted one: lanes set in b but not in a.
    static M mask_andnot(M a, M b) { return _mm256_andnot_ps(a, b); }
    static I lane_index() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    // Sets lanes 0 .. count - 1: a count of 3 gives lanes 0, 1 and 2, zero or less gives none, and
    // 8 or more gives all.
    static M lanes_below(int count) {
        return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane_index()));
    }

    static I iset1(int v) { return _mm256_set1_epi32(v); }
    static I iload(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void istore(int32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
    static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I iand(I a, I b) { return _mm256_and_si256(a, b); }
    template <int S>
    static I shr(I v) { return _mm256_srli_epi32(v, S); }
    static I bits(T v) { return _mm256_castps_si256(v); }
    static T to_float(I v) { return _mm256_cvtepi32_ps(v); }
    static I truncate(T v) { return _mm256_cvttps_epi32(v); }
    static M igt(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
    static M ieq(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
    static I iselect(M m, I a, I b) { return _mm256_blendv_epi8(a, b, _mm256_castps_si256(m)); }
    static I ikeep(M m, I v) { return _mm256_and_si256(v, _mm256_castps_si256(m)); }
    // Inclusive at both ends and signed. AVX2 compares integers only for greater-than and
    // equality, so the lanes outside the range are found first and then inverted.
    static M in_range(I lo, I x, I hi) {
        return _mm256_castsi256_ps(_mm256_andnot_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(lo, x), _mm256_cmpgt_epi32(x, hi)), _mm256_set1_epi32(-1)));
    }
    // Folds the vector onto itself: the 128-bit halves, then the 64-bit halves (0x4E), then
    // neighbouring lanes (0xB1), after which lane 0 holds the minimum of all eight.
    static int min_lane(I v) {
        v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
        v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
        return _mm256_cvtsi256_si32(_mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1)));
    }
    static int max_lane(I v) {
        v = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
        v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
        return _mm256_cvtsi256_si32(_mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0xB1)));
    }
    static int last_lane(I v) { return _mm256_extract_epi32(v, 7); }
    // Running sum (lane k: v0 + .. + vk).
    static I prefix_sum(I v) {
        // The byte shifts work within each 128-bit half, so these two steps give two separate sums
        // of four: eight ones become 1 2 3 4 | 1 2 3 4.
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        // Carry the low half's total into the high half.
        const __m256i low_total = _mm256_shuffle_epi32(_mm256_permute2x128_si256(v, v, 0x08), 0xFF);
        // Control 0x08 cleared the low half and 0xFF repeated lane 3, so the example adds 0 0 0 0
        // | 4 4 4 4 and ends as 1 .. 8.
        return _mm256_add_epi32(v, low_total);
    }

    static D dset1(double v) { return _mm256_set1_pd(v); }
    static D dmul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D dmin(D a, D b) { return _mm256_min_pd(a, b); }
    // Negative values and NaN become +0.0, since the comparison fails for both.
    static D dpositive(D v) { return _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ), v); }
    static void widen(T v, D& lo, D& hi) {
        lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
        hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    }
    static I dtruncate(D lo, D hi) { return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo)); }

    static T gather(const float* table, I index) { return _mm256_i32gather_ps(table, index, 4); }
    static I gather_i(const int32_t* table, I index) { return _mm256_i32gather_epi32(table, index, 4); }
    // Lanes that are off read no memory and return 0, so their indices may point outside the
    // table.
    static T gather_masked(const float* base, I index, M on) {
        return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, index, on, 4);
    }
    // Tables of nine entries: a permute of the first eight, the ninth apart.
    static T weight_of(I t) {
        // The permute uses only the low three bits of an index, so 8 would fetch entry 0; the
        // comparison puts entry 8 there instead. Indices must lie in 0 .. 8.
        return select(ieq(t, iset1(8)), _mm256_permutevar8x32_ps(load(spread_tonality_weight), t),
                      set1(spread_tonality_weight[8]));
    }
    static I neighbourhood_of(I t) {
        return iselect(ieq(t, iset1(8)), _mm256_permutevar8x32_epi32(iload(spread_neighbourhood), t),
                       iset1(spread_neighbourhood[8]));
    }
    // Ten entries exceed one vector, so this reads memory, and every lane's index must lie in 0 ..
    // 9.
    static T boost_of(I index) { return gather(spread_boost, index); }
    // Splits the eight pairs r[0] .. r[7] into their first and second members. Each load holds
    // four pairs; pick moves the firsts to the low half and the seconds to the high half, and the
    // two results are then joined half by half.
    static void ranges(const int32_t (*r)[2], I& first, I& last) {
        const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i r0 = _mm256_permutevar8x32_epi32(iload(r[0]), pick);
        const __m256i r1 = _mm256_permutevar8x32_epi32(iload(r[4]), pick);
        first = _mm256_permute2x128_si256(r0, r1, 0x20);
        last = _mm256_permute2x128_si256(r0, r1, 0x31);
    }

    // Lanes from count on are not read and come back as 0, so p needs only count valid elements.
    static T load_first(const float* p, int count) {
        return _mm256_maskload_ps(p, _mm256_castps_si256(lanes_below(count)));
    }
    static I iload_first(const int32_t* p, int count) {
        return _mm256_maskload_epi32(p, _mm256_castps_si256(lanes_below(count)));
    }
    // Memory from p + count on is left untouched.
    static void store_first(float* p, int count, T v) {
        _mm256_maskstore_ps(p, _mm256_castps_si256(lanes_below(count)), v);
    }
};

}  // namespace

#include "analysis/masking_spread_lanes.h"

void masking_spread_avx2(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                         float* avg_mask) {
    // Avx2Lanes is in an unnamed namespace, so this instantiation stays local to the file and the
    // linker cannot share its AVX2 code with other callers. The processor must support AVX2 before
    // this is called.
    masking_spread_lanes<Avx2Lanes>(L, E, eb, mx, ecb, avg_mask);
}

void masking_floors_avx2(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                         float mask_lower, float* thr) {
    masking_floors_lanes<Avx2Lanes>(L, eb, mx, avg_mask, mask_lower, thr);
}

#endif
