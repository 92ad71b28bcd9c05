// Replays the fuzzer's seeds and every input it ever found crashing through the readers, so the
// ordinary and the sanitizer test runs keep them fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/frontend/input_test_util.h"
#include "tests/fuzz/input_harness.h"
#include "tests/support/decode.h"

using namespace vorn_test;

TEST_F(InputTest, FuzzInputsReplay) {
    ASSERT_EQ(enc_init_params(h), 0);
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"/tests/fuzz/corpus", "/tests/fuzz/regressions"}) {
        std::filesystem::path d = std::string(VORN_SOURCE_DIR) + sub;
        if (!std::filesystem::is_directory(d)) continue;
        for (const auto& e : std::filesystem::directory_iterator(d))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    EXPECT_GE(files.size(), 10u);
    std::string scratch = dir.file("case.bin");
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        std::vector<unsigned char> bytes = read_file(f.string());
        vorn_fuzz::run_input_case(h, scratch, bytes.data(), bytes.size());
    }
}
