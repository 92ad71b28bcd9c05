// Raw silence through the program at each MPEG version: the reference decoder reads every frame
// without error and returns whole frames of exact zeros.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/decode.h"

// Pushes headerless 16-bit samples through the program with a shell command and checks what the
// decoder makes of the MP3 stream. The first test encodes silence and looks at the frame count and
// at each sample; the second encodes tones over a grid of rates, rate-control options and channel
// counts and looks at the log and the stream's format. Each test works in a directory named after
// the process id, so concurrent runs stay apart. The cases reuse the same file names one after
// another, and the directory is removed at the end.
TEST(RawSilence, EveryVersionDecodesToZeros) {
    struct Case {
        int rate;
        int channels;
        const char* extra;
        // Samples per channel in one frame: 1152 at the MPEG-1 rates from 32000 up, 576 at the
        // lower rates.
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
            // Two bytes per sample and channel: ten seconds of 44100 Hz stereo are 441000 * 2 * 2
            // = 1764000 bytes.
            std::vector<char> zeros(samples * 2 * c.channels, 0);
            FILE* f = std::fopen(in.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(zeros.data(), 1, zeros.size(), f);
            std::fclose(f);
        }
        // Raw input has no header, so rate and channel count must come from the options. -s takes
        // kHz: 44100 is passed as 44.100000.
        std::string cmd = std::string(VORN_BINARY) + " -r -s " + std::to_string(c.rate / 1000.0) + " " + c.extra +
                          (c.channels == 1 ? " -m m" : "") + " " + in + " " + out + " 2>/dev/null";
        int rc = std::system(cmd.c_str());
        ASSERT_EQ(rc, 0) << cmd;
        auto d = vorn_test::decode_mp3_file(out, false);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.rate, c.rate);
        // Together the three length checks allow only a few frame counts. For 441000 samples at
        // 1152 per frame, 383 frames (441216) is the least that holds the input and 386 (444672)
        // the most within the four-frame allowance.
        EXPECT_EQ(d.frames_per_channel() % static_cast<size_t>(c.frame), 0u);
        EXPECT_GE(d.frames_per_channel(), samples);
        EXPECT_LE(d.frames_per_channel(), samples + 4 * static_cast<size_t>(c.frame));
        bool zeros = true;
        // The samples are folded into one flag, so a bad stream reports one failure instead of one
        // per sample.
        for (int16_t s : d.pcm) zeros = zeros && s == 0;
        EXPECT_TRUE(zeros);
    }
    std::system(("rm -rf " + dir).c_str());
}

// Every MPEG output rate in each rate-control family, mono and stereo, through the program: it
// exits 0, prints no error, and the stream decodes at that rate.
TEST(RawSilence, EveryOutputRateThroughTheProgram) {
    const std::string dir = "/tmp/vorn_raw_rates_" + std::to_string(getpid());
    std::system(("mkdir -p " + dir).c_str());
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    // Each entry is a format string for the bitrate. "-V 4" has no conversion, and snprintf
    // ignores the surplus argument.
    const char* families[] = {"-b %d", "--abr %d", "-V 4"};
    for (int rate : rates)
        for (const char* fam : families)
            for (int channels = 1; channels <= 2; channels++) {
                // The bitrate follows the rate because the lower MPEG versions have lower bitrate
                // tables: 8000 Hz gets 24, 22050 Hz gets 64 and 44100 Hz gets 128.
                const int kbps = rate < 16000 ? 24 : rate < 32000 ? 64 : 128;
                char mode[32];
                std::snprintf(mode, sizeof mode, fam, kbps);
                SCOPED_TRACE(std::to_string(rate) + " " + mode + " " + std::to_string(channels) + "ch");
                const std::string in = dir + "/in.raw", out = dir + "/out.mp3", err = dir + "/err.txt";
                {
                    // Half a second of tone, 440 Hz in the first channel and 660 Hz in the second.
                    // The peak of 6000 stays well inside 16 bits.
                    const int n = rate / 2;
                    std::vector<int16_t> pcm(static_cast<size_t>(n) * channels);
                    for (int i = 0; i < n; i++)
                        for (int c = 0; c < channels; c++)
                            pcm[static_cast<size_t>(i) * channels + c] =
                                static_cast<int16_t>(6000.0 * std::sin(2 * M_PI * (440.0 + 220 * c) * i / rate));
                    FILE* f = std::fopen(in.c_str(), "wb");
                    ASSERT_NE(f, nullptr);
                    std::fwrite(pcm.data(), 2, pcm.size(), f);
                    std::fclose(f);
                }
                // --resample names the input rate as the output rate as well, which fixes the rate
                // the decoded stream is checked for.
                const std::string cmd = std::string(VORN_BINARY) + " -r -s " + std::to_string(rate / 1000.0) +
                                        (channels == 1 ? " -m m" : "") + " --resample " +
                                        std::to_string(rate / 1000.0) + " " + mode + " " + in + " " + out + " 2>" + err;
                ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
                auto log = vorn_test::read_file(err);
                const std::string text(log.begin(), log.end());
                // Leaving off the first letter matches both "Error" and "error".
                EXPECT_EQ(text.find("rror"), std::string::npos) << text;
                auto d = vorn_test::decode_mp3_file(out);
                EXPECT_EQ(d.errors, 0);
                EXPECT_EQ(d.rate, rate);
                EXPECT_EQ(d.channels, channels);
            }
    std::system(("rm -rf " + dir).c_str());
}
