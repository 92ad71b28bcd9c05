// Integer-exact and order-keeping kernels of the quantizer and the Huffman chooser, per
// instruction set. Each vector form gives exactly what its scalar form gives, on any input the
// quantizer can make; the scalar forms are the references the tests hold them to.
#pragma once
#include <cstdint>

// q[i] = (int)(y + round_adjust[(int)y]) with y = p34[i] * istep, single precision, for i < n.
using QuantizeLinesKernel = void (*)(const float* p34, int32_t* q, float istep, int n);
void quantize_lines_baseline(const float* p34, int32_t* q, float istep, int n);

// Sums over the pairs (v[i], v[i+1]), i = begin, begin + 2, .. < end, of table[v[i] * width + v[i+1]].
struct PairSumKernels {
    int32_t (*largest)(const int32_t* v, int begin, int end);  // 0 for an empty range
    uint32_t (*sum32)(const uint32_t* table, int width, const int32_t* v, int begin, int end);
    uint64_t (*sum64)(const uint64_t* table, int width, const int32_t* v, int begin, int end);
    // Escape pairs: values above 15 count as 15 in the 16 x 16 table; *escapes gets their number.
    uint32_t (*sum_escape)(const uint32_t* table, const int32_t* v, int begin, int end, int32_t* escapes);
};
extern const PairSumKernels pair_sums_baseline;

// Squared error of lines 0 .. n-1 at dequantization step `step`, added line by line in order.
// zone 0: big values, |x| - q^(4/3) step; 1: count1 lines, |x| - step where q is not 0;
// 2: above count1, |x|.
float line_noise_baseline(const float* x, const int32_t* q, int n, float step, int zone);
// p[i] *= factor for i < n; returns the largest of `peak` and the products.
float scale_lines_baseline(float* p, int n, float factor, float peak);
// The largest of `peak` and |p[i]| for i < n.
float peak_magnitude_baseline(const float* p, int n, float peak);

// Squared error of lines 0 .. n-1 quantized at step sf (the default VBR quantizer's band noise):
// per four lines (e0 + e1) + (e2 + e3) added in order, the last one to three lines as one
// zero-padded group. band_noise_at_step (vbr_step_search.cpp) is the scalar form.
#if defined(__x86_64__) || defined(_M_X64)
// SSE2 is part of every x86-64 processor, so these take the place of the scalar forms there.
float line_noise_sse2(const float* x, const int32_t* q, int n, float step, int zone);
float scale_lines_sse2(float* p, int n, float factor, float peak);
float peak_magnitude_sse2(const float* p, int n, float peak);
#define line_noise_kernel line_noise_sse2
#define scale_lines_kernel scale_lines_sse2
#define peak_magnitude_kernel peak_magnitude_sse2
#else
#define line_noise_kernel line_noise_baseline
#define scale_lines_kernel scale_lines_baseline
#define peak_magnitude_kernel peak_magnitude_baseline
#endif
#if defined(__x86_64__) || defined(_M_X64)
float band_noise_at_step_avx2(const float* spectrum, const float* power_3_4, int n, int sf);
void quantize_lines_avx2(const float* p34, int32_t* q, float istep, int n);
extern const PairSumKernels pair_sums_avx2;
extern const PairSumKernels pair_sums_avx512;
#endif
