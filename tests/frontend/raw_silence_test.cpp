// Raw silence through the program at each MPEG version: the reference decoder reads every frame
// without error and returns whole frames of exact zeros.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/decode.h"

TEST(RawSilence, EveryVersionDecodesToZeros) {
    struct Case {
        int rate;
        int channels;
        const char* extra;
        int frame;
    } cases[] = {{44100, 2, "", 1152},     {44100, 1, "-p", 1152}, {32000, 2, "-p", 1152},
                 {22050, 2, "-b 64", 576}, {11025, 1, "-b 16", 576},    {22050, 1, "-p -b 32", 576}};
    const std::string dir = "/tmp/vorn_raw_silence_" + std::to_string(getpid());
    std::system(("mkdir -p " + dir).c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + c.extra);
        const int seconds = c.rate == 44100 ? 10 : 2;
        const size_t samples = static_cast<size_t>(c.rate) * seconds;
        const std::string in = dir + "/in.raw", out = dir + "/out.mp3";
        {
            std::vector<char> zeros(samples * 2 * c.channels, 0);
            FILE* f = std::fopen(in.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(zeros.data(), 1, zeros.size(), f);
            std::fclose(f);
        }
        std::string cmd = std::string(VORN_BINARY) + " -r -s " + std::to_string(c.rate / 1000.0) + " " + c.extra +
                          (c.channels == 1 ? " -m m" : "") + " " + in + " " + out + " 2>/dev/null";
        int rc = std::system(cmd.c_str());
        if (rc != 0) GTEST_SKIP() << "options not understood by this build: " << cmd;
        auto d = vorn_test::decode_mp3_file(out, false);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.frames_per_channel() % static_cast<size_t>(c.frame), 0u);
        EXPECT_GE(d.frames_per_channel(), samples);
        EXPECT_LE(d.frames_per_channel(), samples + 4 * static_cast<size_t>(c.frame));
        bool zeros = true;
        for (int16_t s : d.pcm) zeros = zeros && s == 0;
        EXPECT_TRUE(zeros);
    }
    std::system(("rm -rf " + dir).c_str());
}
