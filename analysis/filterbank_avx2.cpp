// AVX2 form of the granule's filterbank and MDCT: the same source (filterbank_granule.h) in
// three-operand form, the window taps eight sums at a time. Compiled with -mavx2 only (no FMA);
// the body uses no inline library code.
#if defined(__x86_64__) || defined(_M_X64)
#include "analysis/filterbank_granule.h"

void filterbank_granule_avx2(const float* buffer, float (*cur)[32], const float (*prev)[32], const float* gain,
                             int block_type, float* spectrum) {
    filter_granule(buffer, cur, prev, gain, block_type, spectrum);
}
#endif
