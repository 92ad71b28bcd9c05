// |x|^(3/4) kernels of the quantizer and their run-time selection.
//
// Every kernel writes out[i] = sqrt(|x[i]| * sqrt(|x[i]|)) for i < count, returns the sum of |x[i]|
// and raises *max_value to the largest value written. Sums and maxima are kept per lane and
// combined at the end. The kernels differ only in vector width and in the precision of their
// intermediate results (the baseline rounds a double-precision result once), so single values can
// differ in the last bit between kernels: an encoding is reproducible bit for bit only on the same
// path.
#pragma once

struct EncoderState;

using Power34Kernel = float (*)(const float* x, float* out, int count, float* max_value);

float pow34_baseline(const float* x, float* out, int count, float* max_value);
#if defined(__x86_64__) || defined(_M_X64)
#define VORN_HAVE_X86_KERNELS 1
float pow34_sse2(const float* x, float* out, int count, float* max_value);
float pow34_avx2(const float* x, float* out, int count, float* max_value);
float pow34_avx512(const float* x, float* out, int count, float* max_value);
#endif

// Limits the paths that later selections of any encoder may use to the CpuFeatures bits in
// `allowed` (all bits: no limit). For tests and benchmarks that compare the paths.
void simd_limit_paths(int allowed);

// Installs the most capable kernel the state's cpu_features allow and records its name.
void select_power_3_4_kernel(EncoderState* st);
// Name of the path chosen last by any encoder of the process; "unknown" before the first choice.
const char* simd_path_name();
