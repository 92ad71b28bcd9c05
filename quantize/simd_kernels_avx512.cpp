// AVX-512 forms of the quantizer's line rounding, the band noise and the Huffman pair sums: the
// same single-precision operations per line, integer sums in any order. The float tables are
// read lane by lane (sixteen plain loads): on the processors measured, the gather instruction
// was slower than that.
// Compiled with -mavx512f only; only intrinsics are used here.
#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__) && !defined(__clang__)
// The compiler's own AVX-512 headers start masked operations from an undefined vector.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "quantize/band_noise_groups.h"
#include "quantize/simd_kernels.h"

// The quantizer's step tables (quantize.cpp); declared here so that no header with inline library
// code is compiled for this instruction set.
extern float quant_step[];
extern float dequant_step[];


// The band noise of the default VBR quantizer (band_noise_at_step is the scalar form).
namespace {

inline __m512 lookup16(const float* table, __m512i index) {
    int32_t k[16];
    _mm512_storeu_si512(k, index);
    return _mm512_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]], table[k[4]], table[k[5]], table[k[6]],
                          table[k[7]], table[k[8]], table[k[9]], table[k[10]], table[k[11]], table[k[12]],
                          table[k[13]], table[k[14]], table[k[15]]);
}

inline float add(float p, float q) { return add_ss(p, q); }

}  // namespace

float band_noise_at_step_avx512(const float* x, const float* p34, int n, int sf) {
    const float a = dequant_step[sf + 116], b = quant_step[sf];
    const __m512 va = _mm512_set1_ps(a), vb = _mm512_set1_ps(b), top = _mm512_set1_ps(8206.0f);
    const __m512i abs_mask = _mm512_set1_epi32(0x7FFFFFFF);
    float noise = 0.0f;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // min(y, top) gives top for NaN too, as the scalar guard does.
        const __m512 y = _mm512_min_ps(_mm512_mul_ps(vb, _mm512_loadu_ps(p34 + i)), top);
        const __m512 adj = lookup16(round_adjust, _mm512_cvttps_epi32(y));
        const __m512i q = _mm512_cvttps_epi32(_mm512_add_ps(y, adj));
        const __m512 ax = _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(_mm512_loadu_ps(x + i)), abs_mask));
        const __m512 d = _mm512_sub_ps(ax, _mm512_mul_ps(va, lookup16(power_4_3, q)));
        const __m512 e = _mm512_mul_ps(d, d);
        // (e0 + e1) + (e2 + e3) in lanes 0, 4, 8 and 12.
        const __m512 s1 = _mm512_add_ps(e, _mm512_permute_ps(e, 0xB1));
        const __m512 s2 = _mm512_add_ps(s1, _mm512_permute_ps(s1, 0x4E));
        alignas(64) float g[16];
        _mm512_store_ps(g, s2);
        noise = add(add(add(add(noise, g[0]), g[4]), g[8]), g[12]);
    }
    return finish_groups(x, p34, i, n, a, b, noise);
}

void quantize_lines_avx512(const float* p34, int32_t* q, float istep, int n) {
    const __m512 s = _mm512_set1_ps(istep);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 y = _mm512_mul_ps(_mm512_loadu_ps(p34 + i), s);
        const __m512 adj = lookup16(round_adjust, _mm512_cvttps_epi32(y));
        _mm512_storeu_si512(q + i, _mm512_cvttps_epi32(_mm512_add_ps(y, adj)));
    }
    for (; i < n; i++) {
        const __m128 y = _mm_mul_ss(_mm_set_ss(p34[i]), _mm_set_ss(istep));
        const float a = round_adjust[_mm_cvttss_si32(y)];
        q[i] = _mm_cvttss_si32(_mm_add_ss(y, _mm_set_ss(a)));
    }
}

namespace {

// Pair indices x * width + y of eight pairs, as 64-bit lanes.
inline __m512i pair_index(__m512i xy, __m512i width) {
    const __m512i x = _mm512_and_si512(xy, _mm512_set1_epi64(0xFFFFFFFF));
    const __m512i y = _mm512_srli_epi64(xy, 32);
    return _mm512_add_epi64(_mm512_mul_epu32(x, width), y);
}

inline __m512i load16(const int32_t* v) { return _mm512_loadu_si512(v); }

int32_t largest(const int32_t* v, int begin, int end) {
    __m512i m = _mm512_setzero_si512();
    int i = begin;
    for (; i + 16 <= end; i += 16) m = _mm512_max_epi32(m, load16(v + i));
    int32_t r = _mm512_reduce_max_epi32(m);
    if (r < 0) r = 0;
    for (; i < end; ++i) r = v[i] > r ? v[i] : r;
    return r;
}

uint32_t sum32(const uint32_t* table, int width, const int32_t* v, int begin, int end) {
    const __m512i w = _mm512_set1_epi64(width);
    __m256i acc = _mm256_setzero_si256();
    int i = begin;
    for (; i + 16 <= end; i += 16)
        acc = _mm256_add_epi32(acc, _mm512_i64gather_epi32(pair_index(load16(v + i), w), table, 4));
    alignas(32) uint32_t t[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), acc);
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k) s += t[k];
    for (; i < end; i += 2) s += table[v[i] * width + v[i + 1]];
    return s;
}

uint64_t sum64(const uint64_t* table, int width, const int32_t* v, int begin, int end) {
    const __m512i w = _mm512_set1_epi64(width);
    __m512i acc = _mm512_setzero_si512();
    int i = begin;
    for (; i + 16 <= end; i += 16)
        acc = _mm512_add_epi64(acc, _mm512_i64gather_epi64(pair_index(load16(v + i), w), table, 8));
    uint64_t s = static_cast<uint64_t>(_mm512_reduce_add_epi64(acc));
    for (; i < end; i += 2) s += table[v[i] * width + v[i + 1]];
    return s;
}

uint32_t sum_escape(const uint32_t* table, const int32_t* v, int begin, int end, int32_t* escapes) {
    const __m512i w = _mm512_set1_epi64(16);
    const __m512i fifteen = _mm512_set1_epi32(15);
    __m256i acc = _mm256_setzero_si256();
    __m512i count = _mm512_setzero_si512();
    int i = begin;
    for (; i + 16 <= end; i += 16) {
        const __m512i raw = load16(v + i);
        count = _mm512_mask_add_epi32(count, _mm512_cmpgt_epi32_mask(raw, _mm512_set1_epi32(14)), count,
                                      _mm512_set1_epi32(1));
        const __m512i capped = _mm512_min_epi32(raw, fifteen);
        acc = _mm256_add_epi32(acc, _mm512_i64gather_epi32(pair_index(capped, w), table, 4));
    }
    alignas(32) uint32_t t[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), acc);
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k) s += t[k];
    int32_t n = _mm512_reduce_add_epi32(count);
    for (; i < end; i += 2) {
        int32_t x = v[i], y = v[i + 1];
        if (x >= 15) x = 15, ++n;
        if (y >= 15) y = 15, ++n;
        s += table[x * 16 + y];
    }
    *escapes = n;
    return s;
}

}  // namespace

const PairSumKernels pair_sums_avx512 = {largest, sum32, sum64, sum_escape};
#endif
