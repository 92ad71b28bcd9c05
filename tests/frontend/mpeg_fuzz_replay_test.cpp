// Replays the MPEG fuzzer's seeds and every input it ever found failing, so the ordinary and the
// sanitizer test runs keep them fixed (the case itself checks the carried tag).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/frontend/input_test_util.h"
#include "tests/fuzz/mpeg_harness.h"
#include "tests/support/decode.h"

using namespace vorn_test;

TEST_F(InputTest, MpegFuzzInputsReplay) {
    ASSERT_EQ(enc_init_params(h), 0);
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"/tests/fuzz/mpeg_corpus", "/tests/fuzz/mpeg_regressions"}) {
        std::filesystem::path d = std::string(VORN_SOURCE_DIR) + sub;
        if (!std::filesystem::is_directory(d)) continue;
        for (const auto& e : std::filesystem::directory_iterator(d))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    EXPECT_GE(files.size(), 6u);
    const std::string scratch = dir.file("case.bin");
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const std::vector<unsigned char> bytes = read_file(f.string());
        vorn_fuzz::run_mpeg_case(h, scratch, bytes.data(), bytes.size());
    }
}
