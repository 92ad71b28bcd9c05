// AVX2 forms of the quantizer's line rounding, the band noise and the Huffman pair sums: the same
// single-precision operations per line, integer sums in any order. The float tables are read
// lane by lane (eight plain loads): on the processors measured, the gather instruction was
// slower than that, and slower than the scalar code.
// Compiled with -mavx2 only; only intrinsics are used here.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "quantize/band_noise_groups.h"
#include "quantize/pair_sums_scalar.h"
#include "quantize/simd_kernels.h"

// The quantizer's step tables (quantize.cpp); declared here so that no header with inline library
// code is compiled for this instruction set.
extern float quant_step[];
extern float dequant_step[];
float band_noise_at_step(const float* spectrum, const float* power_3_4, int n, int sf);


// The band noise of the default VBR quantizer (band_noise_at_step is the scalar form).
namespace {

inline __m256 lookup8(const float* table, __m256i index) {
    int32_t k[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(k), index);
    return _mm256_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]], table[k[4]], table[k[5]], table[k[6]],
                          table[k[7]]);
}

inline float add(float p, float q) { return add_ss(p, q); }

}  // namespace

float band_noise_at_step_avx2(const float* x, const float* p34, int n, int sf) {
    // Below eight lines the set-up costs more than the vectors save.
    if (n < 8) return band_noise_at_step(x, p34, n, sf);
    const float a = dequant_step[sf + 116], b = quant_step[sf];
    const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(b), top = _mm256_set1_ps(8206.0f);
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    float noise = 0.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // min(y, top) gives top for NaN too, as the scalar guard does.
        const __m256 y = _mm256_min_ps(_mm256_mul_ps(vb, _mm256_loadu_ps(p34 + i)), top);
        const __m256 adj = lookup8(round_adjust, _mm256_cvttps_epi32(y));
        const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(y, adj));
        const __m256 d = _mm256_sub_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), abs_mask),
                                       _mm256_mul_ps(va, lookup8(power_4_3, q)));
        const __m256 e = _mm256_mul_ps(d, d);
        // (e0 + e1) + (e2 + e3) in lanes 0 and 4.
        const __m256 s1 = _mm256_add_ps(e, _mm256_permute_ps(e, 0xB1));
        const __m256 s2 = _mm256_add_ps(s1, _mm256_permute_ps(s1, 0x4E));
        alignas(32) float g[8];
        _mm256_store_ps(g, s2);
        noise = add(add(noise, g[0]), g[4]);
    }
    return finish_groups(x, p34, i, n, a, b, noise);
}

void quantize_lines_avx2(const float* p34, int32_t* q, float istep, int n) {
    const __m256 s = _mm256_set1_ps(istep);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 y = _mm256_mul_ps(_mm256_loadu_ps(p34 + i), s);
        const __m256 adj = lookup8(round_adjust, _mm256_cvttps_epi32(y));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), _mm256_cvttps_epi32(_mm256_add_ps(y, adj)));
    }
    for (; i < n; i++) {
        const __m128 y = _mm_mul_ss(_mm_set_ss(p34[i]), _mm_set_ss(istep));
        const float a = round_adjust[_mm_cvttss_si32(y)];
        q[i] = _mm_cvttss_si32(_mm_add_ss(y, _mm_set_ss(a)));
    }
}

namespace {

// Pair indices x * width + y of four pairs, as 64-bit lanes.
inline __m256i pair_index(const int32_t* v, __m256i width) {
    const __m256i xy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    const __m256i x = _mm256_and_si256(xy, _mm256_set1_epi64x(0xFFFFFFFF));
    const __m256i y = _mm256_srli_epi64(xy, 32);
    return _mm256_add_epi64(_mm256_mul_epu32(x, width), y);
}

inline uint64_t lanes_sum64(__m256i a) {
    alignas(32) uint64_t t[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), a);
    return t[0] + t[1] + t[2] + t[3];
}

int32_t largest(const int32_t* v, int begin, int end) {
    __m256i m = _mm256_setzero_si256();
    int i = begin;
    for (; i + 8 <= end; i += 8) m = _mm256_max_epi32(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i)));
    alignas(32) int32_t t[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), m);
    int32_t r = 0;
    for (int k = 0; k < 8; ++k) r = t[k] > r ? t[k] : r;
    const int32_t last = largest_scalar(v, i, end);  // the last values
    if (last > r) r = last;
    return r;
}

uint32_t sum32(const uint32_t* table, int width, const int32_t* v, int begin, int end) {
    const __m256i w = _mm256_set1_epi64x(width);
    __m128i acc = _mm_setzero_si128();
    int i = begin;
    for (; i + 8 <= end; i += 8)
        acc = _mm_add_epi32(acc, _mm256_i64gather_epi32(reinterpret_cast<const int*>(table), pair_index(v + i, w), 4));
    alignas(16) uint32_t t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), acc);
    uint32_t s = t[0] + t[1] + t[2] + t[3];
    s += sum32_scalar(table, width, v, i, end);  // the last pairs
    return s;
}

uint64_t sum64(const uint64_t* table, int width, const int32_t* v, int begin, int end) {
    const __m256i w = _mm256_set1_epi64x(width);
    __m256i acc = _mm256_setzero_si256();
    int i = begin;
    for (; i + 8 <= end; i += 8)
        acc = _mm256_add_epi64(
            acc, _mm256_i64gather_epi64(reinterpret_cast<const long long*>(table), pair_index(v + i, w), 8));
    uint64_t s = lanes_sum64(acc);
    s += sum64_scalar(table, width, v, i, end);  // the last pairs
    return s;
}

uint32_t sum_escape(const uint32_t* table, const int32_t* v, int begin, int end, int32_t* escapes) {
    const __m256i w = _mm256_set1_epi64x(16);
    const __m256i fifteen = _mm256_set1_epi32(15);
    __m128i acc = _mm_setzero_si128();
    __m256i count = _mm256_setzero_si256();
    int i = begin;
    for (; i + 8 <= end; i += 8) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        // raw > 14 is raw >= 15; the comparison gives -1 per escape.
        count = _mm256_sub_epi32(count, _mm256_cmpgt_epi32(raw, _mm256_set1_epi32(14)));
        const __m256i capped = _mm256_min_epi32(raw, fifteen);
        const __m256i x = _mm256_and_si256(capped, _mm256_set1_epi64x(0xFFFFFFFF));
        const __m256i y = _mm256_srli_epi64(capped, 32);
        const __m256i idx = _mm256_add_epi64(_mm256_mul_epu32(x, w), y);
        acc = _mm_add_epi32(acc, _mm256_i64gather_epi32(reinterpret_cast<const int*>(table), idx, 4));
    }
    alignas(16) uint32_t t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), acc);
    uint32_t s = t[0] + t[1] + t[2] + t[3];
    alignas(32) int32_t c[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), count);
    int32_t n = c[0] + c[1] + c[2] + c[3] + c[4] + c[5] + c[6] + c[7];
    int32_t last = 0;  // escapes among the last pairs
    s += sum_escape_scalar(table, v, i, end, &last);
    *escapes = n + last;
    return s;
}

}  // namespace

const PairSumKernels pair_sums_avx2 = {largest, sum32, sum64, sum_escape};
#endif
