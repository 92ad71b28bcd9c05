// First VBR loop: the per-granule bit search, the relaxing rounds, a granule without bits, and
// whole streams through the reference decoder (every quality level, the strict minimum, a frame
// that never fits, an input that overspends everything).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encoder/params.h"
#include "encoder/state.h"
#include "quantize/abr_vbr.h"
#include "quantize/quantize.h"
#include "tests/quantize/abr_vbr_test_support.h"
#include "tests/support/decode.h"

using namespace vorn_test::abr;

namespace {

struct HandleCloser {
    void operator()(EncoderParams* h) const { enc_close(h); }
};
using Handle = std::unique_ptr<EncoderParams, HandleCloser>;

Handle first_vbr_encoder(int channels = 2) {
    Handle h(enc_init());
    enc_set_report_message(h.get(), nullptr);
    enc_set_input_rate(h.get(), 44100);
    enc_set_output_rate(h.get(), 44100);
    enc_set_input_channels(h.get(), channels);
    enc_set_vbr_mode(h.get(), 2);
    enc_set_vbr_quality(h.get(), 2);
    EXPECT_EQ(enc_init_params(h.get()), 0);
    return h;
}

// Noise over the whole band, at a level that needs thousands of bits at fine steps.
void fill_noise(GranuleCoding* gc, uint32_t seed, float level) {
    for (float& x : gc->spectrum) {
        seed = seed * 1664525u + 1013904223u;
        x = level * (float(seed >> 8) / 8388608.0f - 1.0f);
    }
}

std::vector<int32_t> no_right;

std::vector<FrameInfo> frames_of(const Stream& s) {
    std::vector<FrameInfo> frames;
    EXPECT_TRUE(walk_frames(s.bytes, frames));
    return frames;
}

}  // namespace

// The bit search over the window 126 ... 4095. Its first try is (126 + 4095) / 2 = 2110 bits.
TEST(EncodeGranuleVbr, SearchWindow) {
    Handle h = first_vbr_encoder();
    EncoderState* st = h->state;
    GranuleCoding* gc = &st->side_info.granules[0][0];
    float power_3_4[576];
    float allowed[SFB_ENTRIES];
    auto setup = [&] {
        gc->block_type = 0;
        gc->mixed_block_flag = 0;
        fill_noise(gc, 7, 0.3f);
        init_granule_coding(st, gc);
        auto ratio = std::make_unique<MaskingRatio>();
        compute_allowed_distortion(st, ratio.get(), gc, allowed);
        ASSERT_EQ(prepare_power_3_4(st, gc, power_3_4), 1);
    };

    const int top_band = st->top_band_masking;
    // Every try passes (nothing counts as distorted): each success moves the top of the window
    // 32 bits below what it used, so the search ends at the bottom of the window.
    setup();
    for (float& a : allowed) a = 1e30f;
    encode_granule_vbr(st, gc, allowed, power_3_4, 0, 126, 4095);
    EXPECT_LE(gc->part2_3_length + gc->part2_bits, 126 + 12 + 32);

    // No try passes (no noise shaping: the outer search always reports distortion): the bottom
    // moves 32 bits above each try, 2110, 3118, 3622, 3874, 4000, and the last try is at 4063 bits;
    // the granule keeps that try.
    const int shaping = st->cfg.noise_shaping;
    st->cfg.noise_shaping = 0;
    setup();
    encode_granule_vbr(st, gc, allowed, power_3_4, 0, 126, 4095);
    EXPECT_LE(gc->part2_3_length + gc->part2_bits, 4063);
    EXPECT_GT(gc->part2_3_length + gc->part2_bits, 3622);
    st->cfg.noise_shaping = shaping;
    EXPECT_EQ(st->top_band_masking, top_band) << "the search restores the top-band setting";
}

TEST(BitPressure, RelaxesTowardsTheTopBandsAndNeverBelowTheMinimum) {
    Handle h = first_vbr_encoder();
    EncoderState* st = h->state;
    GranuleCoding& lng = st->side_info.granules[0][0];
    GranuleCoding& shrt = st->side_info.granules[1][1];
    lng.block_type = 0;
    lng.psy_long_count = 21;
    shrt.block_type = 2;
    shrt.psy_long_count = 0;
    shrt.short_sfb_start = 0;
    st->side_info.granules[0][1] = lng;
    st->side_info.granules[1][0] = lng;

    float allowed[2][2][SFB_ENTRIES];
    for (auto& g : allowed)
        for (auto& c : g)
            for (float& a : c) a = 1.0f;
    const int min_bits[2][2] = {{126, 126}, {126, 50}};
    int max_bits[2][2] = {{1000, 130}, {126, 4095}};
    bit_pressure(st, allowed, min_bits, max_bits);

    EXPECT_FLOAT_EQ(allowed[0][0][0], 1.0f);
    EXPECT_FLOAT_EQ(allowed[0][0][11], float(1.0 + 0.029 * 121 / 484));
    EXPECT_NEAR(allowed[0][0][20], 1.0239, 1e-4);  // 1 + 0.029 x 20^2 / 22^2
    EXPECT_FLOAT_EQ(allowed[0][0][21], 1.0f) << "beyond psy_long_count nothing changes";
    for (int w = 0; w < 3; ++w) {
        EXPECT_FLOAT_EQ(allowed[1][1][w], 1.0f);                                  // band 0
        EXPECT_FLOAT_EQ(allowed[1][1][3 * 6 + w], float(1.0 + 0.029 * 36 / 169));  // band 6
        EXPECT_FLOAT_EQ(allowed[1][1][3 * 12 + w], float(1.0 + 0.029 * 144 / 169)); // band 12
    }
    EXPECT_EQ(max_bits[0][0], 900);
    EXPECT_EQ(max_bits[0][1], 126) << "0.9 x 130 would fall below the minimum";
    EXPECT_EQ(max_bits[1][0], 126);
    EXPECT_EQ(max_bits[1][1], 3685);

    // Round after round the bounds shrink by a tenth and stop at the minimum; the allowed
    // distortion of the top long band grows by at most 1.026 a round.
    for (int round = 0; round < 60; ++round) {
        const float before = allowed[0][0][20];
        bit_pressure(st, allowed, min_bits, max_bits);
        EXPECT_LE(allowed[0][0][20], before * 1.0265f);
    }
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(max_bits[gr][ch], min_bits[gr][ch]);
}

// A granule that gets no bits is not searched: it is coded as silence (whatever an earlier frame
// left in it) and adds nothing to the frame's bits.
TEST(FirstVbrRound, GranuleWithoutBitsCostsNothing) {
    Handle h = first_vbr_encoder();
    EncoderState* st = h->state;
    st->mode_extension = 0;
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            GranuleCoding* gc = &st->side_info.granules[gr][ch];
            gc->block_type = 0;
            gc->mixed_block_flag = 0;
            fill_noise(gc, 11u + 3u * gr + ch, 0.05f);
        }
    float pe[2][2] = {{900.0f, 900.0f}, {900.0f, 900.0f}};
    const float ms[2] = {0.5f, 0.5f};
    auto ratio = std::make_unique<MaskingRatio[][2]>(2);
    float allowed[2][2][SFB_ENTRIES];
    int capacity[15] = {}, min_bits[2][2], max_bits[2][2], bands[2][2] = {};
    first_vbr_prepare(st, pe, ms, capacity, min_bits, max_bits);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(min_bits[gr][ch], 126);
            EXPECT_GT(max_bits[gr][ch], 126);
        }
    GranuleCoding* idle = &st->side_info.granules[0][1];
    for (int32_t& q : idle->quantized) q = 5;  // stale values of an earlier frame
    max_bits[0][1] = 0;
    st->cfg.huffman_search = 0;  // the division search would trim the bits after they are counted

    const int used = first_vbr_round(st, ratio.get(), allowed, bands, min_bits, max_bits, 0);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) EXPECT_GT(bands[gr][ch], 0);
    int others = 0;
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            const GranuleCoding& g = st->side_info.granules[gr][ch];
            if (&g == idle) continue;
            EXPECT_GT(g.part2_3_length, 0);
            EXPECT_LE(g.part2_3_length + g.part2_bits, max_bits[gr][ch]);
            others += g.part2_3_length + g.part2_bits;
        }
    EXPECT_EQ(used, others);
    EXPECT_EQ(idle->part2_3_length, 0);
    EXPECT_EQ(idle->big_values, 0);
    for (int32_t q : idle->quantized) ASSERT_EQ(q, 0);
}

// Every quality level, mono and stereo: the decoder reads every stream without error and returns
// the input length; the frame writer reports nothing.
TEST(FirstVbrStreams, EveryQualityLevelDecodesToTheInputLength) {
    std::vector<int32_t> left, right;
    music_signal(44100, 1.0, left, right);
    for (int channels = 1; channels <= 2; ++channels) {
        double first = 0.0, last = 0.0;
        for (int q = 0; q <= 9; ++q) {
            SCOPED_TRACE(testing::Message() << "-V" << q << ", " << channels << " ch");
            Stream s = encode_stream(
                [&](EncoderParams* h) {
                    enc_set_vbr_mode(h, 2);
                    enc_set_vbr_quality(h, q);
                },
                left, channels == 2 ? right : no_right);
            ASSERT_EQ(s.init_result, 0);
            EXPECT_EQ(s.error, 0);
            EXPECT_EQ(s.errors, "");
            const std::vector<FrameInfo> frames = frames_of(s);
            const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(s.bytes);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.errors, 0);
            EXPECT_EQ(d.channels, channels);
            if (s.out_rate == 44100)
                EXPECT_EQ(d.frames_per_channel(), left.size());
            else  // the lowest levels resample: the converter's length, to within a sample
                EXPECT_NEAR(double(d.frames_per_channel()), double(left.size()) * s.out_rate / 44100, 1.0);
            const double kbps = mean_kbps(frames, s.out_rate);
            if (q == 0) first = kbps;
            if (q == 9) last = kbps;
        }
        EXPECT_GT(first, 1.5 * last) << "-V0 must spend clearly more than -V9";
    }
}

// Silence is coded at the lowest bitrate, unless the minimum is strict.
TEST(FirstVbrStreams, StrictMinimumHoldsForSilentFrames) {
    std::vector<int32_t> silence(44100, 0);
    for (int strict = 0; strict <= 1; ++strict) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        Stream s = encode_stream(
            [&](EncoderParams* h) {
                enc_set_vbr_mode(h, 2);
                enc_set_vbr_min_bitrate(h, 128);
                enc_set_vbr_strict_min(h, strict);
            },
            silence, silence);
        ASSERT_EQ(s.init_result, 0);
        EXPECT_EQ(s.errors, "");
        const std::vector<FrameInfo> frames = frames_of(s);
        ASSERT_GT(frames.size(), 10u);
        for (size_t i = 1; i < frames.size(); ++i) {
            if (strict)
                EXPECT_GE(frames[i].kbps, 128) << "frame " << i;
            else
                EXPECT_EQ(frames[i].bitrate_index, 1) << "frame " << i;
        }
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(s.bytes);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.frames_per_channel(), silence.size());
    }
}

// Loud music at -V0 never fits 32 kbps: round after round the loop relaxes the frame until it
// fits (or the overspend guard cuts it); every frame is at 32 kbps and the stream stays valid.
// An absurd gain overspends every granule at every bitrate: the same holds at the top bitrate.
TEST(FirstVbrStreams, FramesThatNeverFitStayValid) {
    std::vector<int32_t> left, right;
    music_signal(44100, 1.5, left, right);
    struct Case {
        const char* what;
        int max_kbps;
        float scale;
        int index;
    } cases[] = {{"capped at 32 kbps", 32, 1.0f, 1}, {"absurd gain", 0, 1e9f, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s = encode_stream(
            [&](EncoderParams* h) {
                enc_set_vbr_mode(h, 2);
                enc_set_vbr_quality(h, 0);
                if (c.max_kbps) enc_set_vbr_max_bitrate(h, c.max_kbps);
                enc_set_scale(h, c.scale);
            },
            left, right);
        ASSERT_EQ(s.init_result, 0);
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.errors, "");
        const std::vector<FrameInfo> frames = frames_of(s);
        int at_index = 0;
        for (size_t i = 1; i < frames.size(); ++i) at_index += frames[i].bitrate_index == c.index;
        EXPECT_GT(at_index, int(frames.size() * 3 / 4));
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(s.bytes);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.frames_per_channel(), left.size());
    }
}
