// The shared corpus's format variants are exact functions of one 24-bit master: every reader
// must deliver the same music from each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/frontend/input_test_util.h"

using namespace vorn_test;

namespace {

// Decodes corpus files through the input layer and compares what comes out with values computed
// from a master read the same way. The fixture reopens the input and encoder handle for each file
// and returns its samples as left-justified 32-bit integers. One test checks the samples of the
// format variants, the other the rates and lengths.
const std::string CORPUS = VORN_SOURCE_DIR "/../shared/corpus/";

class CorpusTest : public InputTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(CORPUS + "fmt_s24_44k1_stereo.wav")) GTEST_SKIP() << "no corpus at " << CORPUS;
        InputTest::SetUp();
    }
    // The old input and handle are released first, so no rate or format carries over between
    // files. The input kind must be set before open(), and the rate is read after it.
    Delivered read_file(const std::string& name, int* rate = nullptr) {
        close_input(&in);
        enc_close(h);
        h = enc_init();
        frontend_options_defaults(&opt);
        opt.verbosity = 9;
        opt.input_kind = input_kind_from_name(name.c_str());
        EXPECT_EQ(open(CORPUS + name), 1) << name;
        if (rate) *rate = enc_get_input_rate(h);
        Delivered d = read_all_int(&in, h);
        EXPECT_EQ(d.last, 0) << name;
        return d;
    }
};

int32_t clip(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

TEST_F(CorpusTest, FormatVariantsMatchTheMaster) {
    Delivered master = read_file("fmt_s24_44k1_stereo.wav");
    ASSERT_EQ(master.ch[0].size(), 132300u);
    // Drops the empty low byte, giving the signed 24-bit value.
    auto m24 = [&](int c, size_t i) { return master.ch[c][i] >> 8; };

    auto expect_same = [&](const std::string& name, auto expected_for, size_t frames) {
        SCOPED_TRACE(name);
        Delivered d = read_file(name);
        // A wrong length leaves only this lambda, so later variants are still compared.
        ASSERT_EQ(d.ch[0].size(), frames);
        size_t bad = 0;
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                if (d.ch[c][i] != expected_for(c, i) && ++bad < 5)
                    ADD_FAILURE() << "frame " << i << " channel " << c << ": " << d.ch[c][i] << " vs "
                                  << expected_for(c, i);
        EXPECT_EQ(bad, 0u);
    };
    auto as_24 = [&](int c, size_t i) { return master.ch[c][i]; };
    // Rounds to nearest, then clips: 384 gives (384 + 128) >> 8 = 2, while 8388607 would round to
    // 32768 and is held at 32767.
    auto as_16 = [&](int c, size_t i) { return clip((m24(c, i) + 128) >> 8, -32768, 32767) * 65536; };
    // The low bits are a fixed fill, so silence is expected as 0x007F0000, not 0. The mask and
    // unsigned type keep a negative s8 from spilling or overflowing in the shift.
    auto as_u8 = [&](int c, size_t i) {
        uint32_t s8 = uint32_t(clip((m24(c, i) + 32768) >> 16, -128, 127)) & 0xFFu;
        return int32_t(s8 << 24 | 0x007F0000u);
    };
    // Shifting by 9 averages the channels and drops 8 bits in one rounding: 512 and 0 give 768 >>
    // 9 = 1. Channel 1 must be zero.
    auto as_mono = [&](int c, size_t i) {
        return c ? 0 : clip((m24(0, i) + m24(1, i) + 256) >> 9, -32768, 32767) * 65536;
    };

    for (size_t i = 0; i < 132300; ++i) ASSERT_EQ(master.ch[0][i] & 0xFF, 0);
    expect_same("fmt_ext_s24_44k1_stereo.wav", as_24, 132300);
    expect_same("fmt_s32_44k1_stereo.wav", as_24, 132300);
    expect_same("fmt_f32_44k1_stereo.wav", as_24, 132300);
    expect_same("fmt_s16_44k1_stereo.wav", as_16, 132300);
    expect_same("fmt_aiff_s16_44k1_stereo.aiff", as_16, 132300);
    expect_same("fmt_aifc_sowt_s16_44k1_stereo.aifc", as_16, 132300);
    // Shorter file, compared with the master's first 11025 frames.
    expect_same("fmt_s16_44k1_stereo_extrachunks.wav", as_16, 11025);
    expect_same("fmt_u8_44k1_stereo.wav", as_u8, 132300);
    expect_same("fmt_s16_44k1_mono.wav", as_mono, 132300);
    expect_same("fmt_raw_s16le_44k1_stereo.raw", as_16, 132300);
}

TEST_F(CorpusTest, RateVariantsAndOddLength) {
    // Lengths are three seconds at each rate, except the last: one second plus one frame.
    const struct {
        const char* name;
        int rate;
        size_t frames;
    } cases[] = {{"fmt_s16_8k_stereo.wav", 8000, 24000},     {"fmt_s16_11k025_stereo.wav", 11025, 33075},
                 {"fmt_s16_16k_stereo.wav", 16000, 48000},   {"fmt_s16_22k05_stereo.wav", 22050, 66150},
                 {"fmt_s16_32k_stereo.wav", 32000, 96000},   {"fmt_s16_48k_stereo.wav", 48000, 144000},
                 {"fmt_u8_8k_mono_oddlength.wav", 8000, 8001}};
    for (const auto& c : cases) {
        int rate = 0;
        Delivered d = read_file(c.name, &rate);
        EXPECT_EQ(rate, c.rate) << c.name;
        EXPECT_EQ(d.ch[0].size(), c.frames) << c.name;
    }
}

}  // namespace
