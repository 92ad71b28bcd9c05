// libFuzzer target over the input readers: header parsing (WAVE, AIFF/AIFF-C, FLAC), raw PCM, the
// sample conversion with its FIFO, and the tags the inputs carry into ID3.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/input_harness.h"

namespace {
struct FuzzContext {
    EncoderParams* handle;
    std::string path;
    FuzzContext() {
        handle = enc_init();
        if (!handle || enc_init_params(handle) != 0) std::abort();
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-input-fuzz-" + std::to_string(getpid()) + ".bin";
    }
    ~FuzzContext() { unlink(path.c_str()); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzContext ctx;
    vorn_fuzz::run_input_case(ctx.handle, ctx.path, data, size);
    return 0;
}
