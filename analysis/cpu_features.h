#pragma once
#include <cstdint>

// Processor feature bits probed at parameter resolution.
struct CpuFeatures {
    int32_t mmx;
    int32_t amd_3dnow;
    int32_t sse;
    int32_t sse2;
    int32_t avx;
    int32_t avx2;
    int32_t avx512f;
};
