// Early second granules of the average-bitrate and first VBR loops: a granule whose check fails is
// searched again in order, and the stream is still the one of a single thread.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/vorn.h"
#include "quantize/early_granule.h"
#include "tests/support/encode.h"
#include "tests/support/signals.h"

namespace {

struct Setting {
    const char* name;
    int channels;
    void (*configure)(EncoderParams*);
};

const Setting SETTINGS[] = {
    {"abr160", 2, [](EncoderParams* h) { enc_set_vbr_mode(h, 3), enc_set_abr_bitrate(h, 160); }},
    {"abr96_mono", 1, [](EncoderParams* h) { enc_set_vbr_mode(h, 3), enc_set_abr_bitrate(h, 96); }},
    // -V2 takes the half-step rounding (its own flags row per search), -V4 does not.
    {"vbr_old_v2", 2, [](EncoderParams* h) { enc_set_vbr_mode(h, 2), enc_set_vbr_quality(h, 2); }},
    {"vbr_old_v4", 2, [](EncoderParams* h) { enc_set_vbr_mode(h, 2), enc_set_vbr_quality(h, 4); }},
};

std::vector<unsigned char> encode(const Setting& s, int threads, const std::vector<int32_t>& l,
                                  const std::vector<int32_t>& r) {
    const vorn_test::Encoded e = vorn_test::encode_pcm(
        [&](EncoderParams* h) {
            enc_set_input_channels(h, s.channels);
            enc_set_find_replay_gain(h, 1);
            s.configure(h);
            enc_set_threads(h, threads);
        },
        l, s.channels > 1 ? r : std::vector<int32_t>{});
    EXPECT_EQ(e.init_result, 0);
    EXPECT_EQ(e.error, 0);
    return e.tagged();
}

struct Refuse {
    Refuse() { early_granule_test_refuse(true); }
    ~Refuse() { early_granule_test_refuse(false); }
};

TEST(EarlyGranule, RefusedChecksGiveTheSingleThreadStream) {
    std::vector<int32_t> l, r;
    vorn_test::music_signal(44100, 1.5, l, r);
    for (const Setting& s : SETTINGS) {
        const std::vector<unsigned char> one = encode(s, 1, l, r);
        ASSERT_FALSE(one.empty()) << s.name;
        Refuse refuse;
        const std::vector<unsigned char> four = encode(s, 4, l, r);
        EXPECT_GT(early_granule_test_refused(), 0) << s.name << ": the early granules were not used";
        EXPECT_TRUE(four == one) << s.name;
    }
}

}  // namespace
