// |x|^(3/4) kernels of the quantizer and their run-time selection.
//
// Every kernel writes out[i] = sqrt(|x[i]| * sqrt(|x[i]|)) for i < count, returns the sum of |x[i]|
// and raises *max_value to the largest value written. All of them compute in single precision
// and sum sixteen lanes combined in one fixed tree before the remaining lines, so every kernel
// returns exactly what the baseline returns and an encoding is the same on every path.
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
