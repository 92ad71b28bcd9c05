// What a file-based fuzz target keeps across inputs: one resolved encoder handle and the path of
// its scratch file (under TMPDIR, named per process), removed when the process ends.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "encoder/vorn.h"

namespace vorn_fuzz {

struct FuzzContext {
    EncoderParams* handle;
    std::string path;
    explicit FuzzContext(const char* name) {
        handle = enc_init();
        if (!handle || enc_init_params(handle) != 0) std::abort();
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-" + name + "-" + std::to_string(getpid()) + ".bin";
    }
    ~FuzzContext() { unlink(path.c_str()); }
};

}  // namespace vorn_fuzz
