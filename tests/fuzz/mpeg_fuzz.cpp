// libFuzzer target over MPEG input: the read-ahead of a leading ID3v2 tag and its carry-over, the
// decoder bridge on a file, inside a WAVE data chunk and on a stream that cannot seek, and the
// delay and padding cuts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/mpeg_harness.h"

namespace {
struct FuzzContext {
    EncoderParams* handle;
    std::string path;
    FuzzContext() {
        handle = enc_init();
        if (!handle || enc_init_params(handle) != 0) std::abort();
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-mpeg-fuzz-" + std::to_string(getpid()) + ".bin";
    }
    ~FuzzContext() { unlink(path.c_str()); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzContext ctx;
    vorn_fuzz::run_mpeg_case(ctx.handle, ctx.path, data, size);
    return 0;
}
