/*
 * Runs complete encodes of noise or silence as well as single steps of the frame pipeline, then
 * checks the state they leave. The whole-encode tests give encode_pcm one callback that sets
 * parameters and one that copies results out of the EncoderState into locals, which are asserted
 * afterwards. The step tests open a handle with enc_init, set parameters, call enc_init_params and
 * only then drive a step directly on the state, closing the handle at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "analysis/frame_encoder.h"
#include "bitstream/bitstream.h"
#include "encoder/params.h"
#include "encoder/state.h"
#include "tests/support/decode.h"
#include "tests/support/encode.h"

using vorn_test::encode_pcm;
using vorn_test::pcm32;

namespace {

// A fixed seed repeats the same samples on each run, and different seeds give two channels
// unrelated content.
std::vector<int32_t> noise(size_t n, double amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amp, amp);
    std::vector<int32_t> v(n);
    for (auto& s : v) s = pcm32(u(rng));
    return v;
}

EncoderState* state_of(EncoderParams* h) { return h->state; }

}  // namespace

TEST(FramePipeline, SilenceGivesZeroSpectra) {
    std::vector<int32_t> zeros(44100, 0);
    // The flag starts true and can only fall, so a single nonzero or NaN line fails the test.
    bool all_zero = true;
    int frames_seen = 0;
    auto e = encode_pcm(
        [](EncoderParams* h) { enc_set_input_rate(h, 44100); }, zeros, zeros, 1152,
        [&](EncoderParams* h) {
            EncoderState* st = state_of(h);
            frames_seen = st->frame_count;
            for (int gr = 0; gr < 2; gr++)
                for (int ch = 0; ch < 2; ch++)
                    for (float v : st->side_info.granules[gr][ch].spectrum) all_zero = all_zero && v == 0.0f;
        });
    ASSERT_EQ(e.init_result, 0);
    // Without this an encoder that processed nothing could pass on untouched spectra. The 44100
    // samples fill about 38 frames of 1152, so 10 is a loose floor.
    EXPECT_GT(frames_seen, 10);
    EXPECT_TRUE(all_zero);
}

TEST(FramePipeline, StereoHistogramColumns) {
    auto l = noise(44100, 8000, 1), r = noise(44100, 8000, 2);
    struct Case {
        const char* name;
        int channels;
        int mode;
        int force_ms;
    } cases[] = {{"mono", 1, 3, 0}, {"joint", 2, 1, 0}, {"forced ms", 2, 1, 1}, {"stereo", 2, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must have the shape of bitrate_mode_histogram, because the copy below takes its length
        // from this array.
        int hist[16][5] = {};
        auto e = encode_pcm(
            [&](EncoderParams* h) {
                enc_set_input_channels(h, c.channels);
                enc_set_channel_mode(h, c.mode);
                enc_set_force_ms(h, c.force_ms);
            },
            l, c.channels == 2 ? r : std::vector<int32_t>{}, 1152,
            [&](EncoderParams* h) { std::memcpy(hist, state_of(h)->bitrate_mode_histogram, sizeof hist); });
        ASSERT_EQ(e.init_result, 0);
        // Column 4 of row 15 is read as the frame total, and the other columns of that row are
        // held against it.
        const int frames = hist[15][4];
        EXPECT_GT(frames, 10);
        EXPECT_EQ(hist[15][1], 0);
        EXPECT_EQ(hist[15][3], 0);
        if (c.channels == 1) {
            EXPECT_EQ(hist[15][0] + hist[15][2], 0);
        } else {
            // Joint stereo may split its frames between columns 0 and 2 in any proportion, so only
            // their sum is fixed. Forced mid/side puts them all in column 2, plain stereo all in
            // column 0.
            EXPECT_EQ(hist[15][0] + hist[15][2], frames);
            if (c.force_ms) {
                EXPECT_EQ(hist[15][2], frames);
            }
            if (c.mode == 0) {
                EXPECT_EQ(hist[15][0], frames);
            }
        }
    }
}

TEST(FramePipeline, PaddingPatternAt128kbps) {
    EncoderParams* h = enc_init();
    enc_set_bitrate(h, 128);
    ASSERT_EQ(enc_init_params(h), 0);
    EncoderState* st = state_of(h);
    // A 128 kbps frame at 44100 Hz needs 144 * 128000 / 44100 bytes, which is 417 with remainder
    // 42300. The remainder is 47/49 of a byte, so 47 of every 49 frames take one byte more.
    EXPECT_EQ(st->padding_fraction, 42300);
    int padded = 0;
    choose_padding_bit(st);
    EXPECT_EQ(st->padding_bit, 0);
    // The call above was the first of 980, so this loop makes the other 979. Twenty rounds of 49
    // should pad about 940 frames.
    for (int i = 1; i < 49 * 20; i++) {
        choose_padding_bit(st);
        padded += st->padding_bit;
    }
    EXPECT_NEAR(padded, 47 * 20, 1);
    enc_close(h);
}

// Only the bitrate-driven modes smooth perceptual entropy; the VBR modes leave the history as
// resolution set it.
TEST(FramePipeline, VbrNeverTouchesEntropyHistory) {
    auto l = noise(20000, 8000, 3);
    for (int mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        float history[19] = {};
        auto e = encode_pcm([mode](EncoderParams* h) { enc_set_vbr_mode(h, mode); }, l, l, 1152,
                            [&](EncoderParams* h) { std::memcpy(history, state_of(h)->pe_history, sizeof history); });
        ASSERT_EQ(e.init_result, 0);
        int unchanged = 0;
        // The starting value is 2800, which a float holds exactly, so plain equality tells whether
        // an entry was left alone.
        for (float v : history) unchanged += v == 700.0f * 2 * 2;
        if (mode == 0 || mode == 3) {
            EXPECT_NE(history[18], 700.0f * 2 * 2);  // the newest frame's entropy
        } else {
            EXPECT_EQ(unchanged, 19);
        }
    }
}

TEST(FramePipeline, EntropySmoothingGuardsAnEmptyHistory) {
    EncoderParams* h = enc_init();
    ASSERT_EQ(enc_init_params(h), 0);
    EncoderState* st = state_of(h);
    std::memset(st->pe_history, 0, sizeof st->pe_history);
    float pe[2][2] = {{0, 0}, {0, 0}};
    // The entropies are scaled in place. Dividing by an all-zero history would give an infinite or
    // NaN factor, and zero times either is NaN, which fails the equality below.
    smooth_perceptual_entropy(st, pe);
    for (auto& row : pe)
        for (float v : row) EXPECT_EQ(v, 0.0f);
    // A steady history scales the frame to the nominal entropy.
    for (float& v : st->pe_history) v = 2800.0f;
    float pe2[2][2] = {{700, 700}, {700, 700}};
    smooth_perceptual_entropy(st, pe2);
    EXPECT_TRUE(std::isfinite(pe2[0][0]));
    EXPECT_GT(pe2[0][0], 0.0f);
    enc_close(h);
}

TEST(FramePipeline, DifferentBlockTypesKeepLeftRight) {
    EncoderParams* h = enc_init();
    enc_set_channel_mode(h, 1);
    ASSERT_EQ(enc_init_params(h), 0);
    EncoderState* st = state_of(h);
    FramePsyResults r{};
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) {
            r.pe_lr[gr][ch] = 1000;
            r.pe_ms[gr][ch] = 10;
        }
    decide_stereo_mode(st, &r);
    EXPECT_EQ(st->mode_extension, 2);
    // Differing block types in granule 1 alone rule out mid/side for the whole frame, although its
    // entropy is still far lower, 10 against 1000.
    r.block_type[1][0] = 2;
    decide_stereo_mode(st, &r);
    EXPECT_EQ(st->mode_extension, 0);
    // The block types are made equal again with this step, so the NaN alone accounts for the fall
    // back to left/right.
    r.pe_ms[0][0] = NAN;
    r.block_type[1][0] = 0;
    decide_stereo_mode(st, &r);
    EXPECT_EQ(st->mode_extension, 0);
    // Forced mid/side holds whatever the entropies and block types say.
    st->cfg.force_ms = 1;
    // The NaN is still in place, so both reasons for left/right are present when the forced
    // setting wins.
    r.block_type[0][1] = 2;
    decide_stereo_mode(st, &r);
    EXPECT_EQ(st->mode_extension, 2);
    enc_close(h);
}

TEST(FramePipeline, StreamDecodesToWholeFrames) {
    // 30000 samples are about 26.04 frames, so the last one has to be filled up for the decoded
    // length to be a multiple of 1152.
    auto l = noise(30000, 8000, 5);
    int frames = 0;
    auto e = encode_pcm([](EncoderParams* h) { enc_set_write_info_tag(h, 0); }, l, l, 1000,
                        [&](EncoderParams* h) { frames = enc_get_frame_count(h); });
    ASSERT_EQ(e.init_result, 0);
    ASSERT_EQ(e.error, 0);
    auto d = vorn_test::decode_mp3_bytes(e.bytes, false);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.frames_per_channel() % 1152, 0u);
    EXPECT_GE(d.frames_per_channel(), static_cast<size_t>(frames) * 1152);
}
