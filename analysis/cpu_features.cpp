// CPUID/XGETBV probes. Each condition is tested only when the previous ones hold, so XGETBV
// is never executed on a processor or OS without OSXSAVE.
#include "analysis/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VORN_X86_64_PROBES 1
#elif defined(_MSC_VER) && defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>
#define VORN_X86_64_PROBES 1
#endif

#ifdef VORN_X86_64_PROBES
namespace {

// regs = EAX, EBX, ECX, EDX of CPUID(leaf, subleaf); false when the leaf does not exist.
bool cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) {
#if defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuid(r, 0);
    if (static_cast<unsigned>(r[0]) < leaf) return false;
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; i++) regs[i] = static_cast<unsigned>(r[i]);
    return true;
#else
    return __get_cpuid_count(leaf, subleaf, &regs[0], &regs[1], &regs[2], &regs[3]) != 0;
#endif
}

// Highest standard leaf at least 7, and leaf 1 ECX with OSXSAVE (bit 27) and AVX (bit 28).
bool leaf0_and_osxsave_avx() {
    unsigned r[4];
    if (!cpuid(0, 0, r) || r[0] < 7) return false;
    if (!cpuid(1, 0, r)) return false;
    const unsigned need = (1u << 27) | (1u << 28);
    return (r[2] & need) == need;
}

unsigned leaf7_ebx() {
    unsigned r[4];
    return cpuid(7, 0, r) ? r[1] : 0;
}

#if defined(_MSC_VER) && !defined(__clang__)
unsigned long long xcr0() { return _xgetbv(0); }
#else
__attribute__((target("xsave"))) unsigned long long xcr0() { return _xgetbv(0); }
#endif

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
