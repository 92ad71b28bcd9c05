// Replays the CUE fuzzer's seeds and every sheet it ever found crashing, so the ordinary and the
// sanitizer test runs keep them fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/cue_harness.h"

TEST(CueFuzz, KeptSheetsReplay) {
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"/tests/fuzz/cue_corpus", "/tests/fuzz/cue_regressions"}) {
        std::filesystem::path d = std::string(VORN_SOURCE_DIR) + sub;
        if (!std::filesystem::is_directory(d)) continue;
        for (const auto& e : std::filesystem::directory_iterator(d))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    EXPECT_GE(files.size(), 5u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        vorn_fuzz::run_cue_case(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}
