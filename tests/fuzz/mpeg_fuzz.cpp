// libFuzzer target over MPEG input: the read-ahead of a leading ID3v2 tag and its carry-over, the
// decoder bridge on a file, inside a WAVE data chunk and on a stream that cannot seek, and the
// delay and padding cuts.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_context.h"
#include "tests/fuzz/mpeg_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vorn_fuzz::FuzzContext ctx("mpeg-fuzz");
    vorn_fuzz::run_mpeg_case(ctx.handle, ctx.path, data, size);
    return 0;
}
