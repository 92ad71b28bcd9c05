// CPUID/XGETBV probes. Each condition is tested only when the previous ones hold, so XGETBV
// is never executed on a processor or OS without OSXSAVE.
#include "analysis/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VORN_X86_64_PROBES 1
#endif

#ifdef VORN_X86_64_PROBES
namespace {

// Highest standard leaf, and leaf 1 ECX with OSXSAVE (bit 27) and AVX (bit 28).
bool leaf0_and_osxsave_avx() {
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d) || a < 7) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned need = (1u << 27) | (1u << 28);
    return (c & need) == need;
}

unsigned leaf7_ebx() {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 0;
    return b;
}

__attribute__((target("xsave"))) unsigned long long xcr0() { return _xgetbv(0); }

}  // namespace

int cpu_has_avx2() {
    if (!leaf0_and_osxsave_avx()) return 0;
    if (!(leaf7_ebx() & (1u << 5))) return 0;
    return (xcr0() & 0x6) == 0x6;
}

int cpu_has_avx512f() {
    if (!leaf0_and_osxsave_avx()) return 0;
    if (!(leaf7_ebx() & (1u << 16))) return 0;
    return (xcr0() & 0xE6) == 0xE6;
}
#else
int cpu_has_avx2() { return 0; }
int cpu_has_avx512f() { return 0; }
#endif

CpuFeatures probe_cpu_features(int allow_sse) {
    CpuFeatures bits = 0;
#ifdef VORN_X86_64_PROBES
    // Every x86-64 processor has SSE and SSE2.
    if (allow_sse) {
        bits |= CPU_SSE | CPU_SSE2;
        if (cpu_has_avx2()) bits |= CPU_AVX2;
        if (cpu_has_avx512f()) bits |= CPU_AVX512F;
    }
#else
    (void)allow_sse;
#endif
    return bits;
}
