// libFuzzer target over the input readers: header parsing (WAVE, AIFF/AIFF-C, FLAC), raw PCM, the
// sample conversion with its FIFO, and the tags the inputs carry into ID3.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_context.h"
#include "tests/fuzz/input_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vorn_fuzz::FuzzContext ctx("input-fuzz");
    vorn_fuzz::run_input_case(ctx.handle, ctx.path, data, size);
    return 0;
}
