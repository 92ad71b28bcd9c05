// Free format only at bitrates whose frames common decoders play: at each MPEG version's rates the
// highest accepted bitrate decodes in libmpg123 and in libmad, and one kbps more is refused with a
// message naming the highest.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/bitstream/stream_support.h"
#include "tests/support/decode.h"
#include "tests/support/encode.h"
#include "tests/support/signals.h"

namespace {

std::string g_errors;

void collect(const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_errors += buf;
}

struct Limit {
    int rate, channels, crc;
    int highest;  // kbps
};

vorn_test::Encoded encode_free(const Limit& c, int kbps, const std::vector<int32_t>& l, const std::vector<int32_t>& r) {
    return vorn_test::encode_pcm(
        [&](EncoderParams* h) {
            enc_set_input_rate(h, c.rate);
            enc_set_output_rate(h, c.rate);
            enc_set_input_channels(h, c.channels);
            enc_set_free_format(h, 1);
            enc_set_bitrate(h, kbps);
            enc_set_error_protection(h, c.crc);
            enc_set_write_id3_auto(h, 0);
            enc_set_report_error(h, collect);
        },
        l, c.channels == 2 ? r : std::vector<int32_t>{});
}

}  // namespace

TEST(FreeFormatLimits, HighestAcceptedDecodesInBothAndOneMoreIsRefused) {
    // The frames' main data (frame less header, CRC and side information) must fit libmad's
    // 2559 bytes, so mono, with less side information, tops out lower.
    const Limit cases[] = {
        {8000, 1, 0, 285},  {8000, 2, 0, 286},  {8000, 1, 1, 286},  // MPEG-2.5
        {11025, 1, 0, 393}, {12000, 2, 0, 430},                     // MPEG-2.5
        {16000, 1, 0, 571}, {16000, 2, 0, 573},                     // MPEG-2
        {32000, 1, 0, 573}, {32000, 2, 0, 576}, {32000, 2, 1, 577}, // MPEG-1
        {22050, 2, 0, 640}, {44100, 1, 0, 640},                     // the bitrate limit holds first
    };
    for (const Limit& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch" << (c.crc ? ", CRC" : ""));
        std::vector<int32_t> l, r;
        vorn_test::music_signal(c.rate, 1.0, l, r);

        g_errors.clear();
        const vorn_test::Encoded e = encode_free(c, c.highest, l, r);
        ASSERT_EQ(e.init_result, 0) << g_errors;
        ASSERT_EQ(e.error, 0);
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(e.tagged(), true);
        EXPECT_EQ(d.errors, 0);
        EXPECT_GE(d.frames_per_channel(), l.size());
        const vorn_test::MadplayResult m = vorn_test::madplay_check(e.tagged());
        if (m.available) {
            EXPECT_EQ(m.errors, 0) << m.log;
            EXPECT_GE(m.frames, static_cast<int>(l.size() / (c.rate >= 32000 ? 1152 : 576)));
        }

        if (c.highest == 640) continue;
        g_errors.clear();
        const vorn_test::Encoded over = encode_free(c, c.highest + 1, l, r);
        EXPECT_EQ(over.init_result, -1);
        EXPECT_NE(g_errors.find("the highest free-format bitrate there is " + std::to_string(c.highest) + " kbps"),
                  std::string::npos)
            << g_errors;
    }
}
