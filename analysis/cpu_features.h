// Processor feature bits probed at parameter resolution; the SIMD kernel is chosen from them.
#pragma once
#include <cstdint>

// Bit word stored in the state: MMX and 3DNow! are never reported; SSE and SSE2 follow the
// caller's permission; AVX2 and AVX-512F come from the processor probes. On builds that are not
// x86-64 every bit stays 0.
using CpuFeatures = int32_t;

constexpr CpuFeatures CPU_MMX = 0x1;
constexpr CpuFeatures CPU_3DNOW = 0x2;
constexpr CpuFeatures CPU_SSE = 0x4;
constexpr CpuFeatures CPU_SSE2 = 0x8;
constexpr CpuFeatures CPU_AVX2 = 0x10;
constexpr CpuFeatures CPU_AVX512F = 0x20;

// Whether the processor and the operating system support AVX2 / AVX-512F. Always 0 on builds
// that are not x86-64.
int cpu_has_avx2();
int cpu_has_avx512f();
// The bit word for a handle whose SIMD permission (asm_sse) is `allow_sse`.
CpuFeatures probe_cpu_features(int allow_sse);
