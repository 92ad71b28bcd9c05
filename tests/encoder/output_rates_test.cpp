// Every MPEG output rate, in each rate-control family, mono and stereo: the encoder resolves,
// reports no error, and writes a stream the reference decoder reads without complaint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "encoder/params.h"
#include "tests/support/decode.h"
#include "tests/support/encode.h"

namespace {

// Encodes half a second of sine tones for each combination of rate, rate-control family and
// channel count, then decodes the bytes and checks the rate, channels and length. The encoder's
// error callback receives only a format and its arguments, so its text is gathered in this global.
// The test clears it before each encode and expects it to be empty afterwards.
std::string g_errors;

void capture_error(const char* format, va_list args) {
    // Longer messages are cut to 511 characters, still terminated.
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_errors += buf;
}

std::vector<int32_t> tone(int rate, int n, double freq, double amp) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    // The product is a double by the time it is divided by the rate, so i / rate never happens as
    // an integer division.
    for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = vorn_test::pcm32(amp * std::sin(2 * M_PI * freq * i / rate));
    return v;
}

}  // namespace

TEST(OutputRates, EveryRateEveryFamilyDecodes) {
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    struct Family {
        const char* name;
        int vbr_mode;
    } families[] = {{"cbr", 0}, {"abr", 3}, {"vbr", 4}};
    for (int rate : rates)
        for (const Family& f : families)
            for (int channels = 1; channels <= 2; channels++) {
                SCOPED_TRACE(std::to_string(rate) + " " + f.name + " " + std::to_string(channels) + "ch");
                g_errors.clear();
                const int n = rate / 2;
                auto l = tone(rate, n, 440.0, 6000.0);
                auto r = tone(rate, n, 660.0, 6000.0);
                auto e = vorn_test::encode_pcm(
                    [&](EncoderParams* h) {
                        enc_set_report_error(h, capture_error);
                        enc_set_report_message(h, nullptr);
                        enc_set_input_rate(h, rate);
                        enc_set_output_rate(h, rate);
                        enc_set_input_channels(h, channels);
                        enc_set_vbr_mode(h, f.vbr_mode);
                        // Bitrates step with the rate group: 24 kbps at 12000 Hz, 64 at 22050 and
                        // 128 at 44100.
                        if (f.vbr_mode == 3) enc_set_abr_bitrate(h, rate < 16000 ? 24 : rate < 32000 ? 64 : 128);
                        if (f.vbr_mode == 0) enc_set_bitrate(h, rate < 16000 ? 32 : rate < 32000 ? 64 : 128);
                    },
                    l, channels == 2 ? r : std::vector<int32_t>{});
                ASSERT_EQ(e.init_result, 0);
                EXPECT_EQ(e.error, 0);
                EXPECT_EQ(g_errors, "");
                auto d = vorn_test::decode_mp3_bytes(e.bytes);
                EXPECT_EQ(d.errors, 0);
                EXPECT_EQ(d.rate, rate);
                EXPECT_EQ(d.channels, channels);
                // Not an exact match, because a stream holds whole frames and so may decode to
                // more samples than went in.
                EXPECT_GE(d.frames_per_channel(), static_cast<size_t>(n));
            }
}
