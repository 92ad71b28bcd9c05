// AVX-512 masking spread: sixteen partitions per vector, one per lane (masking_spread_lanes.h).
// Compiled with -mavx512f only; only intrinsics are used here, no inline library code.
#if defined(__x86_64__) || defined(_M_X64)
#include "analysis/avx512_intrinsics.h"

#include <cstdint>

#include "analysis/masking_spread.h"

namespace {

// Supplies the sixteen-lane AVX-512 operations from which the templates masking_spread_lanes and
// masking_floors_lanes build the two exported kernels. Masks here are 16-bit integers with one bit
// per lane, bit 0 for lane 0, so mask logic is plain integer arithmetic. The struct is stateless
// and is passed only as a template argument. Double work runs on two vectors of eight, split by
// widen and rejoined by dtruncate. Operations are limited to the AVX-512 foundation set, which
// explains some roundabout casts.
struct Avx512Lanes {
    using T = __m512;
    using I = __m512i;
    using M = __mmask16;
    using D = __m512d;
    static constexpr int W = 16;
    static constexpr bool GATHERS = true;

    static T zero() { return _mm512_setzero_ps(); }
    static T set1(float v) { return _mm512_set1_ps(v); }
    static T load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, T v) { _mm512_storeu_ps(p, v); }
    static T add(T a, T b) { return _mm512_add_ps(a, b); }
    static T sub(T a, T b) { return _mm512_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm512_mul_ps(a, b); }
    static T div(T a, T b) { return _mm512_div_ps(a, b); }
    // As with the SSE forms, a NaN in either operand makes min and max return the second one, so
    // the argument order matters.
    static T min(T a, T b) { return _mm512_min_ps(a, b); }
    static T max(T a, T b) { return _mm512_max_ps(a, b); }
    static M lt(T a, T b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static M le(T a, T b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static M gt(T a, T b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M ge(T a, T b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    // Takes b where the mask bit is set and a where it is clear.
    static T select(M m, T a, T b) { return _mm512_mask_blend_ps(m, a, b); }
    // A zeroing move replaces the bitwise AND, whose 512-bit float form needs the DQ extension.
    static T keep(M m, T v) { return _mm512_maskz_mov_ps(m, v); }
    static T zero_where(M m, T v) { return _mm512_mask_mov_ps(v, m, _mm512_setzero_ps()); }

    static M no_lanes() { return 0; }
    static bool any(M m) { return m != 0; }
    static M mask_or(M a, M b) { return static_cast<M>(a | b); }
    static M mask_and(M a, M b) { return static_cast<M>(a & b); }
    // ~a is computed as an int with its upper bits set; the AND with the 16-bit b clears them
    // again.
    static M mask_andnot(M a, M b) { return static_cast<M>(~a & b); }
    static I lane_index() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    static M lanes_below(int count) {
        // The clamps keep the shift count within 0 .. 15, as a negative shift or one past the
        // width would be undefined. A count of 5 gives (1 << 5) - 1 = 0x1F, lanes 0 to 4.
        return count >= W ? static_cast<M>(0xFFFF) : static_cast<M>((1u << (count > 0 ? count : 0)) - 1u);
    }

    static I iset1(int v) { return _mm512_set1_epi32(v); }
    static I iload(const int32_t* p) { return _mm512_loadu_si512(p); }
    static void istore(int32_t* p, I v) { _mm512_storeu_si512(p, v); }
    static I iadd(I a, I b) { return _mm512_add_epi32(a, b); }
    static I isub(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I iand(I a, I b) { return _mm512_and_si512(a, b); }
    template <int S>
    static I shr(I v) { return _mm512_srli_epi32(v, S); }
    static I bits(T v) { return _mm512_castps_si512(v); }
    static T to_float(I v) { return _mm512_cvtepi32_ps(v); }
    static I truncate(T v) { return _mm512_cvttps_epi32(v); }
    static M igt(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static M ieq(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
    static I iselect(M m, I a, I b) { return _mm512_mask_blend_epi32(m, a, b); }
    static I ikeep(M m, I v) { return _mm512_maskz_mov_epi32(m, v); }
    // Signed and inclusive at both ends.
    static M in_range(I lo, I x, I hi) {
        return static_cast<M>(_mm512_cmple_epi32_mask(lo, x) & _mm512_cmple_epi32_mask(x, hi));
    }
    static int min_lane(I v) { return _mm512_reduce_min_epi32(v); }
    static int max_lane(I v) { return _mm512_reduce_max_epi32(v); }
    // Copies lane 15 into every lane, because only lane 0 can be moved out directly.
    static int last_lane(I v) { return _mm512_cvtsi512_si32(_mm512_permutexvar_epi32(_mm512_set1_epi32(W - 1), v)); }
    // Running sum (lane k: v0 + .. + vk).
    static I prefix_sum(I v) {
        // Each round adds the vector moved up by s lanes, with s = 1, 2, 4, 8. Sixteen ones become
        // 1 2 2 2 .., then 1 2 3 4 4 .., then reach 8, and finally 1 .. 16. The mask zeroes the
        // low s lanes, whose indices are negative and would otherwise wrap round to the top lanes.
        for (int s = 1; s < W; s *= 2)
            v = _mm512_add_epi32(v, _mm512_maskz_permutexvar_epi32(static_cast<M>(0xFFFF << s),
                                                                   _mm512_sub_epi32(lane_index(), iset1(s)), v));
        return v;
    }

    static D dset1(double v) { return _mm512_set1_pd(v); }
    static D dmul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D dmin(D a, D b) { return _mm512_min_pd(a, b); }
    // Zero, negative values and NaN all give +0.0.
    static D dpositive(D v) { return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ), v); }
    static void widen(T v, D& lo, D& hi) {
        lo = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
        // The upper eight floats are extracted as four doubles' worth of bits, since the direct
        // float extract needs the DQ extension; the casts change no bits.
        hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
    }
    static I dtruncate(D lo, D hi) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
    }

    static T gather(const float* table, I index) { return _mm512_i32gather_ps(index, table, 4); }
    static I gather_i(const int32_t* table, I index) { return _mm512_i32gather_epi32(index, table, 4); }
    // Lanes whose bit is clear read no memory and return 0, so their indices need not be valid.
    static T gather_masked(const float* base, I index, M on) {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), on, index, base, 4);
    }
    // The short tables fit in one vector: a permute looks them up.
    static T weight_of(I t) { return _mm512_permutexvar_ps(t, _mm512_maskz_loadu_ps(0x1FF, spread_tonality_weight)); }
    // Mask 0x1FF loads exactly nine entries and reads nothing beyond the table. The permute uses
    // the low four bits of the index, so 9 .. 15 would give 0 and 16 would wrap to entry 0.
    static I neighbourhood_of(I t) {
        return _mm512_permutexvar_epi32(t, _mm512_maskz_loadu_epi32(0x1FF, spread_neighbourhood));
    }
    // Ten entries, hence mask 0x3FF; indices 0 .. 9 are the meaningful ones.
    static T boost_of(I index) { return _mm512_permutexvar_ps(index, _mm512_maskz_loadu_ps(0x3FF, spread_boost)); }
    // Separates the sixteen pairs r[0] .. r[15]. The two-source permute numbers the lanes of r0 as
    // 0 .. 15 and those of r1 as 16 .. 31, so even indices collect the first members and odd ones
    // the second.
    static void ranges(const int32_t (*r)[2], I& first, I& last) {
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i r0 = iload(r[0]), r1 = iload(r[8]);
        first = _mm512_permutex2var_epi32(r0, even, r1);
        last = _mm512_permutex2var_epi32(r0, _mm512_add_epi32(even, iset1(1)), r1);
    }

    // Masked-off lanes are neither read nor able to fault, and they come back as 0; the masked
    // store below likewise leaves memory past count unchanged.
    static T load_first(const float* p, int count) { return _mm512_maskz_loadu_ps(lanes_below(count), p); }
    static I iload_first(const int32_t* p, int count) { return _mm512_maskz_loadu_epi32(lanes_below(count), p); }
    static void store_first(float* p, int count, T v) { _mm512_mask_storeu_ps(p, lanes_below(count), v); }
};

}  // namespace

#include "analysis/masking_spread_lanes.h"

void masking_spread_avx512(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                           float* avg_mask) {
    // The unnamed namespace of Avx512Lanes keeps this instantiation local to the file, so AVX-512
    // code cannot end up behind another caller's copy. Call it only where the processor supports
    // AVX-512F.
    masking_spread_lanes<Avx512Lanes>(L, E, eb, mx, ecb, avg_mask);
}

void masking_floors_avx512(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                           float mask_lower, float* thr) {
    // thr is both input and output here: it arrives with the limited spread masks and leaves with
    // the floored thresholds.
    masking_floors_lanes<Avx512Lanes>(L, eb, mx, avg_mask, mask_lower, thr);
}

#endif
