// AVX-512 forms of the Huffman pair sums: integer sums in any order. The line rounding and the
// band noise, which read float tables, keep their AVX2 forms on AVX-512 processors: sixteen
// lanes filled by plain loads measured no faster than eight, and the gather instruction slower.
// Compiled with -mavx512f only; only intrinsics are used here.
#if defined(__x86_64__) || defined(_M_X64)
#include "analysis/avx512_intrinsics.h"

#include "quantize/pair_sums_scalar.h"
#include "quantize/simd_kernels.h"

// The quantizer's step tables (quantize.cpp); declared here so that no header with inline library
// code is compiled for this instruction set.
extern float quant_step[];
extern float dequant_step[];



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
    const int32_t last = largest_scalar(v, i, end);  // the last values
    if (last > r) r = last;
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
    s += sum32_scalar(table, width, v, i, end);  // the last pairs
    return s;
}

uint64_t sum64(const uint64_t* table, int width, const int32_t* v, int begin, int end) {
    const __m512i w = _mm512_set1_epi64(width);
    __m512i acc = _mm512_setzero_si512();
    int i = begin;
    for (; i + 16 <= end; i += 16)
        acc = _mm512_add_epi64(acc, _mm512_i64gather_epi64(pair_index(load16(v + i), w), table, 8));
    uint64_t s = static_cast<uint64_t>(_mm512_reduce_add_epi64(acc));
    s += sum64_scalar(table, width, v, i, end);  // the last pairs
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
    int32_t last = 0;  // escapes among the last pairs
    s += sum_escape_scalar(table, v, i, end, &last);
    *escapes = n + last;
    return s;
}

}  // namespace

const PairSumKernels pair_sums_avx512 = {largest, sum32, sum64, sum_escape};
#endif
