// libFuzzer target over the CUE sheet reader (text encodings, the line scanner, libcue) and the
// track planner.
#include <cstdint>

#include "tests/fuzz/cue_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn_fuzz::run_cue_case(data, size);
    return 0;
}
