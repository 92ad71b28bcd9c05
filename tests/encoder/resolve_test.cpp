// Parameter resolution: rate, bitrate, lowpass and filter choices, and hostile records.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/cpu_features.h"
#include "encoder/params.h"
#include "encoder/resolve.h"
#include "encoder/state.h"
#include "encoder/tables.h"
#include "encoder/vorn.h"
#include "tests/support/decode.h"

namespace {

// Collects both channels, messages and errors. The Handle constructor empties it, so a check sees
// only what was reported since its own handle was created.
std::string g_messages;

// Appends up to 511 characters per call; longer texts are cut by vsnprintf.
void capture(const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_messages += buf;
}

// Owns one encoder for one case. Tests write the fields of `p` directly, which lets them store
// values without going through the setters. The state belongs to the encoder, so references from
// cfg() and st() end with the Handle.
struct Handle {
    EncoderParams* p;
    Handle() : p(enc_init()) {
        p->report_message = capture;
        p->report_error = capture;
        p->write_id3_auto = 0;
        // Cleared last, so that nothing reported while the encoder was being created remains.
        g_messages.clear();
    }
    ~Handle() { enc_close(p); }
    const EncoderConfig& cfg() const { return p->state->cfg; }
    EncoderState* st() const { return p->state; }
};

// `setup` edits the record before enc_init_params and `check` reads it afterwards. Resolution
// writes its choices back into the record, so checks look at `p` as well as at the resolved
// configuration.
struct ResolveCase {
    const char* name;
    std::function<void(EncoderParams*)> setup;
    std::function<void(const Handle&)> check;
};

}  // namespace

TEST(Resolve, EdgeCases) {
    const ResolveCase cases[] = {
        {"44.1 kHz CBR defaults",
         [](EncoderParams*) {},
         [](const Handle& h) {
             EXPECT_EQ(h.p->output_rate, 44100);
             EXPECT_EQ(h.p->bitrate, 128);
             EXPECT_EQ(h.p->lowpass_freq, 17000);
             EXPECT_EQ(h.p->channel_mode, 1);
             EXPECT_EQ(h.cfg().stereo_mode, 1);
             EXPECT_EQ(h.cfg().gr_per_frame, 2);
             EXPECT_EQ(h.cfg().version, 1);
             EXPECT_EQ(h.cfg().frequency_index, 0);
             // Index 9 is 128 kbps in the MPEG-1 Layer III row: 32, 40, 48, 56, 64, 80, 96, 112,
             // 128.
             EXPECT_EQ(h.st()->bitrate_index, 9);
             // The 4 header bytes are included: 4 + 32 for MPEG-1 stereo. The mono case below
             // gives 4 + 17 = 21.
             EXPECT_EQ(h.cfg().side_info_bytes, 36);
             // 44100 samples x 16 bits x 2 channels is 1411200 bit/s, and divided by 128000 that
             // gives 11.025.
             EXPECT_FLOAT_EQ(h.p->compression_ratio, 11.025f);
             // A frame takes 144 x 128000 / 44100 bytes, that is 18432000 / 44100 = 417 with
             // remainder 42300. The remainder is the part that padding has to make up over time.
             EXPECT_EQ(h.st()->padding_fraction, 2 * 128 * 72000 % 44100);
             // CBR keeps the bitrate range set at creation.
             EXPECT_EQ(h.cfg().min_bitrate_index, 1);
             EXPECT_EQ(h.cfg().max_bitrate_index, 13);
             EXPECT_EQ(h.cfg().short_blocks, 1);
             EXPECT_FLOAT_EQ(h.st()->pe_history[18], 2 * 2 * 700);
             // 17 kHz ends on subband 24: bands 0..23 pass, 25..31 are closed.
             EXPECT_FLOAT_EQ(h.cfg().lowpass_stop_edge, 24.0f / 31.0f);
             // The passband ends three quarters of a band below the stop edge. On this scale 17
             // kHz lies at 17000 / 22050 x 31 = 23.9.
             EXPECT_FLOAT_EQ(h.cfg().lowpass_pass_edge, 23.25f / 31.0f);
             for (int i = 0; i < 24; i++) EXPECT_FLOAT_EQ(h.st()->polyphase_gain[i], 1.0f) << i;
             // Compared with a tolerance because band 24 lies exactly on the stop edge, where
             // rounding may leave a tiny remainder instead of a true zero.
             for (int i = 24; i < 32; i++) EXPECT_LT(std::fabs(h.st()->polyphase_gain[i]), 1e-6f) << i;
             EXPECT_EQ(g_messages, "");
         }},
        {"48 kHz VBR q4",
         [](EncoderParams* p) {
             p->input_rate = 48000;
             p->vbr_mode = 4;
             p->vbr_quality = 4;
         },
         [](const Handle& h) {
             EXPECT_EQ(h.p->lowpass_freq, 17500);
             EXPECT_EQ(h.p->output_rate, 48000);
             // VBR has no single bitrate, so the index rests at the lowest entry while the limits
             // span the whole row, 1 to 14, which is 32 to 320 kbps.
             EXPECT_EQ(h.st()->bitrate_index, 1);
             EXPECT_EQ(h.cfg().min_bitrate_index, 1);
             EXPECT_EQ(h.cfg().max_bitrate_index, 14);
             EXPECT_EQ(h.p->vbr_min_bitrate, 32);
             EXPECT_EQ(h.p->vbr_max_bitrate, 320);
             EXPECT_FLOAT_EQ(h.p->compression_ratio, 10.0f);
             EXPECT_EQ(h.p->quality, 0);  // VBR quality <= 4 searches hardest
             EXPECT_EQ(h.p->temporal_masking, 0);
         }},
        {"q 9.5 picks 12 kHz and requantises",
         [](EncoderParams* p) {
             p->vbr_mode = 4;
             p->vbr_quality = 9;
             p->vbr_quality_frac = 0.5f;
         },
         [](const Handle& h) {
             // Such a low quality makes the resolver lower the output rate by itself. The quality
             // is then mapped to the new rate, which is why 9.5 comes back as 5 with a fraction
             // near 0.25.
             EXPECT_EQ(h.p->output_rate, 12000);
             EXPECT_EQ(h.p->vbr_quality, 5);
             EXPECT_NEAR(h.p->vbr_quality_frac, 0.25f, 1e-4f);
             // -1 means no lowpass, and a stop edge of 0 is how the configuration expresses that.
             EXPECT_EQ(h.p->lowpass_freq, -1);
             EXPECT_EQ(h.cfg().lowpass_stop_edge, 0.0f);
             EXPECT_EQ(h.cfg().gr_per_frame, 1);
             // Version 0 covers MPEG-2 and MPEG-2.5 alike, so the sample rate is needed to tell
             // them apart. At 12 kHz the bitrate row ends at index 8, 64 kbps.
             EXPECT_EQ(h.cfg().version, 0);
             EXPECT_EQ(h.cfg().max_bitrate_index, 8);
             EXPECT_EQ(h.p->vbr_max_bitrate, 64);
             EXPECT_EQ(h.p->preset, 450);
         }},
        {"mono input: lowpass x 1.5",
         [](EncoderParams* p) {
             p->input_channels = 1;
             p->channel_mode = 0;
         },
         [](const Handle& h) {
             // A single input channel overrides the stereo mode asked for in the setup.
             EXPECT_EQ(h.p->channel_mode, 3);
             EXPECT_EQ(h.cfg().out_channels, 1);
             EXPECT_EQ(h.p->bitrate, 64);  // 44100 x 16 / 11025
             // 1.5 x 11000; the factor applies to the lowpass that the bitrate alone would give.
             EXPECT_EQ(h.p->lowpass_freq, 16500);
             EXPECT_EQ(h.cfg().side_info_bytes, 21);
         }},
        {"stereo input coded as mono: downmix",
         [](EncoderParams* p) { p->channel_mode = 3; },
         [](const Handle& h) {
             // The ABR row of 128 kbps scales by 0.95.
             EXPECT_FLOAT_EQ(h.cfg().mix_matrix[0][0], 0.5f * 0.95f);
             // Both inputs contribute equally to the one output: 0.5 x 0.95 = 0.475 each. The
             // second row must be exactly zero because there is no second output channel.
             EXPECT_FLOAT_EQ(h.cfg().mix_matrix[0][1], 0.5f * 0.95f);
             EXPECT_EQ(h.cfg().mix_matrix[1][0], 0.0f);
             EXPECT_EQ(h.cfg().mix_matrix[1][1], 0.0f);
         }},
        {"6000 Hz input",
         [](EncoderParams* p) {
             p->input_rate = 6000;
             p->vbr_mode = 4;
         },
         [](const Handle& h) {
             // Half the input rate, as the source holds nothing above it. The output goes up to
             // 8000 Hz, the lowest MPEG rate.
             EXPECT_EQ(h.p->lowpass_freq, 3000);
             EXPECT_EQ(h.p->output_rate, 8000);
         }},
        {"highpass 100 Hz is dropped with a warning",
         [](EncoderParams* p) { p->highpass_freq = 100; },
         [](const Handle& h) {
             EXPECT_EQ(g_messages, "Warning: highpass filter disabled.  highpass frequency too small\n");
             // 100 Hz is only 100 / 22050 x 31 = 0.14 of a band, too little for a filter made of
             // whole subbands. Both edges return to 0, which means no highpass, and band 0 stays
             // open.
             EXPECT_EQ(h.cfg().highpass_pass_edge, 0.0f);
             EXPECT_EQ(h.cfg().highpass_stop_edge, 0.0f);
             EXPECT_FLOAT_EQ(h.st()->polyphase_gain[0], 1.0f);
         }},
        {"highpass 1000 Hz closes bands 0 and 1",
         [](EncoderParams* p) { p->highpass_freq = 1000; },
         [](const Handle& h) {
             EXPECT_EQ(g_messages, "");
             EXPECT_FLOAT_EQ(h.cfg().highpass_stop_edge, 1.0f / 31.0f);
             // The mirror image of the lowpass: the passband begins three quarters of a band above
             // the stop edge. Band 1 lies on the edge and is only nearly zero, band 0 lies below
             // it and is exactly zero.
             EXPECT_FLOAT_EQ(h.cfg().highpass_pass_edge, 1.75f / 31.0f);
             EXPECT_EQ(h.st()->polyphase_gain[0], 0.0f);
             EXPECT_LT(std::fabs(h.st()->polyphase_gain[1]), 1e-6f);
             EXPECT_FLOAT_EQ(h.st()->polyphase_gain[2], 1.0f);
         }},
        {"VBR limits: minimum above maximum is pulled down with a warning",
         [](EncoderParams* p) {
             p->vbr_mode = 4;
             p->vbr_min_bitrate = 250;
             p->vbr_max_bitrate = 100;
         },
         [](const Handle& h) {
             // The maximum of 100 first snaps to 96, the nearest entry, being 4 away where 112 is
             // 12 away. The minimum of 250 is then above it and is lowered to 96 as well, leaving
             // a range of one index.
             EXPECT_EQ(h.p->vbr_max_bitrate, 96);
             EXPECT_EQ(h.p->vbr_min_bitrate, 96);
             EXPECT_EQ(h.cfg().min_bitrate_index, h.cfg().max_bitrate_index);
             EXPECT_NE(g_messages.find("Warning"), std::string::npos);
         }},
        {"ABR target above every row takes the 320 row, not a VBR preset",
         [](EncoderParams* p) {
             p->vbr_mode = 3;
             p->abr_bitrate = 500;
         },
         [](const Handle& h) {
             EXPECT_EQ(h.p->vbr_mode, 3);
             EXPECT_EQ(h.p->abr_bitrate, 320);
             // This field holds bitrates as well as VBR preset numbers, such as the 450 in the q
             // 9.5 case. A raw 500 could be mistaken for one of the latter, so the clamped 320 is
             // checked here.
             EXPECT_EQ(h.p->preset, 320);
             EXPECT_FLOAT_EQ(h.p->ms_fix, 0.9f);
         }},
        {"free format 450 kbps keeps its rate and takes no preset",
         [](EncoderParams* p) {
             p->free_format = 1;
             p->bitrate = 450;
         },
         [](const Handle& h) {
             // Index 0 is the header's mark for free format. The actual rate is kept only in
             // average_bitrate and is not snapped to the table.
             EXPECT_EQ(h.st()->bitrate_index, 0);
             EXPECT_EQ(h.cfg().average_bitrate, 450);
             EXPECT_EQ(h.p->preset, 0);
             EXPECT_EQ(h.p->vbr_quality, 4);
             EXPECT_FLOAT_EQ(h.p->ms_fix, 0.0f);
             // With no preset applied the scale stays at 1, unlike the 0.95 that the 128 kbps row
             // brings in the downmix case.
             EXPECT_FLOAT_EQ(h.p->scale, 1.0f);
         }},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh encoder for every case, since a resolved one cannot be resolved again.
        Handle h;
        c.setup(h.p);
        // Must stop on failure: the checks read a configuration that a refused call does not
        // complete.
        ASSERT_EQ(enc_init_params(h.p), 0);
        EXPECT_EQ(h.st()->initialised, 1);
        c.check(h);
    }
}

TEST(Resolve, RefusesThenRunsOnce) {
    Handle h;
    h.p->output_rate = 44000;  // not an MPEG rate, stored past the setter
    EXPECT_EQ(enc_init_params(h.p), -1);
    // A refusal must leave the handle unresolved, because that is what allows the second attempt
    // below.
    EXPECT_EQ(h.st()->initialised, 0);
    // 0 leaves the choice of the output rate to the resolver.
    h.p->output_rate = 0;  // the cause removed, the call may be repeated
    EXPECT_EQ(enc_init_params(h.p), 0);
    // The same call on a handle that is already resolved is refused, even though its parameters
    // are valid.
    EXPECT_EQ(enc_init_params(h.p), -1);
    EXPECT_EQ(enc_init_params(nullptr), -1);
}

// Records filled past the setters: either refused, or resolved into a configuration that every
// later stage can index and divide by.
TEST(Resolve, HostileRecordsResolveOrFail) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(EncoderParams*)> setup;
        // Pins which of the two outcomes is expected, so a change from refusing to clamping, or
        // the reverse, fails the test.
        bool refused;
    };
    // Integers out of range are mostly pulled into range, while NaN and infinity are refused.
    // Finite values can be refused too: a scale of 1e30 times a left scale of 1e30 is 1e60, far
    // beyond the float maximum of about 3.4e38. The limits can also lie between two cases, as with
    // the input rate, where 1 MHz passes and 2e9 Hz does not.
    const Case cases[] = {
        {"bitrate 100000", [](EncoderParams* p) { p->bitrate = 100000; }, false},
        {"bitrate INT_MIN", [](EncoderParams* p) { p->bitrate = INT_MIN; }, false},
        {"ABR bitrate 0", [](EncoderParams* p) { p->vbr_mode = 3; p->abr_bitrate = 0; }, false},
        {"ABR bitrate INT_MAX", [](EncoderParams* p) { p->vbr_mode = 3; p->abr_bitrate = INT_MAX; }, false},
        {"VBR limits INT_MIN/INT_MAX",
         [](EncoderParams* p) { p->vbr_mode = 2; p->vbr_min_bitrate = INT_MIN; p->vbr_max_bitrate = INT_MAX; }, false},
        {"lowpass -5", [](EncoderParams* p) { p->lowpass_freq = -5; }, false},
        {"lowpass INT_MAX", [](EncoderParams* p) { p->lowpass_freq = INT_MAX; }, false},
        {"highpass and width INT_MAX",
         [](EncoderParams* p) { p->highpass_freq = INT_MAX; p->highpass_width = INT_MAX; }, false},
        {"lowpass width INT_MIN", [](EncoderParams* p) { p->lowpass_freq = 5000; p->lowpass_width = INT_MIN; }, false},
        {"compression ratio 1e30", [](EncoderParams* p) { p->compression_ratio = 1e30f; }, false},
        {"compression ratio 1e-30", [](EncoderParams* p) { p->compression_ratio = 1e-30f; }, false},
        {"compression ratio -3", [](EncoderParams* p) { p->compression_ratio = -3.0f; }, false},
        {"compression ratio NaN", [nan](EncoderParams* p) { p->compression_ratio = nan; }, true},
        {"free-format ratio 1e30", [](EncoderParams* p) { p->free_format = 1; p->compression_ratio = 1e30f; }, true},
        {"free format without bitrate in VBR", [](EncoderParams* p) { p->free_format = 1; p->vbr_mode = 4; }, true},
        {"input rate 1 Hz", [](EncoderParams* p) { p->input_rate = 1; }, false},
        {"input rate 1 Hz VBR", [](EncoderParams* p) { p->input_rate = 1; p->vbr_mode = 4; }, false},
        {"input rate 1 MHz", [](EncoderParams* p) { p->input_rate = 1000000; }, false},
        {"input rate 2e9 Hz", [](EncoderParams* p) { p->input_rate = 2000000000; }, true},
        {"lowpass 1 Hz", [](EncoderParams* p) { p->lowpass_freq = 1; }, false},
        {"free format 640 kbps", [](EncoderParams* p) { p->free_format = 1; p->bitrate = 640; p->input_rate = 48000; }, false},
        {"negative scale", [](EncoderParams* p) { p->scale = -3.0f; }, false},
        {"input rate 0", [](EncoderParams* p) { p->input_rate = 0; }, true},
        {"three channels", [](EncoderParams* p) { p->input_channels = 3; }, true},
        {"quality -5", [](EncoderParams* p) { p->quality = -5; }, false},
        {"quality 99", [](EncoderParams* p) { p->quality = 99; }, false},
        {"VBR quality 99", [](EncoderParams* p) { p->vbr_mode = 4; p->vbr_quality = 99; }, false},
        {"VBR quality INT_MIN", [](EncoderParams* p) { p->vbr_mode = 2; p->vbr_quality = INT_MIN; }, false},
        {"VBR fraction NaN", [nan](EncoderParams* p) { p->vbr_mode = 4; p->vbr_quality_frac = nan; }, true},
        {"scale 0", [](EncoderParams* p) { p->scale = 0.0f; p->vbr_mode = 4; }, false},
        {"scale inf", [inf](EncoderParams* p) { p->scale = inf; }, true},
        {"scale overflowing the mix", [](EncoderParams* p) { p->scale = 1e30f; p->scale_left = 1e30f; }, true},
        {"ath sensitivity -inf", [inf](EncoderParams* p) { p->ath_sensitivity = -inf; }, true},
        {"vbr mode 7", [](EncoderParams* p) { p->vbr_mode = 7; }, true},
        {"psy tuning all bits", [](EncoderParams* p) { p->psy_tuning = -1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h;
        c.setup(h.p);
        const int r = enc_init_params(h.p);
        if (c.refused) {
            EXPECT_EQ(r, -1);
            continue;
        }
        ASSERT_EQ(r, 0);
        const EncoderConfig& cfg = h.cfg();
        int version = -1;
        // The output rate must be one found in the MPEG tables, and the version that goes with it
        // there must match the stored one.
        EXPECT_GE(rate_to_index(cfg.out_rate, &version), 0);
        EXPECT_EQ(version, cfg.version);
        EXPECT_LE(cfg.lowpass_freq, cfg.out_rate / 2);
        // -1 stands for a disabled lowpass; any other value may not exceed half the output rate.
        EXPECT_GE(cfg.lowpass_freq, -1);
        EXPECT_TRUE(std::isfinite(cfg.compression_ratio));
        EXPECT_GE(cfg.compression_ratio, 0.0f);
        EXPECT_GE(h.p->vbr_quality, 0);
        EXPECT_LE(h.p->vbr_quality, 9);
        EXPECT_GE(h.p->quality, 0);
        EXPECT_LE(h.p->quality, 9);
        // Written as two comparisons joined by "and" so that a NaN gain fails too, as every
        // comparison with NaN is false.
        for (float g : h.st()->polyphase_gain) EXPECT_TRUE(g >= 0.0f && g <= 1.0f);
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) EXPECT_TRUE(std::isfinite(cfg.mix_matrix[i][j]));
        EXPECT_TRUE(std::isfinite(cfg.ath_fixed_level));
        // The version alone does not pick the row, because version 0 has separate rows for MPEG-2
        // and MPEG-2.5.
        const int row = bitrate_row(cfg.version, cfg.out_rate);
        if (cfg.vbr_mode == 0 && cfg.free_format) {
            EXPECT_EQ(h.st()->bitrate_index, 0);
        } else if (cfg.vbr_mode == 0) {
            // ASSERT, because the index is used on the table right after this and must be inside
            // the row by then.
            ASSERT_GE(h.st()->bitrate_index, 1);
            ASSERT_LE(h.st()->bitrate_index, 14);
            // The stored rate has to be the table entry itself, so even a request for 100000 kbps
            // must end on a real entry of the row.
            EXPECT_EQ(KBPS_TABLE[row][h.st()->bitrate_index], cfg.average_bitrate);
        } else {
            EXPECT_GE(cfg.min_bitrate_index, 1);
            EXPECT_LE(cfg.min_bitrate_index, cfg.max_bitrate_index);
            // Below 16 kHz the MPEG-2.5 row applies, whose last usable entry is index 8, 64 kbps.
            EXPECT_LE(cfg.max_bitrate_index, cfg.out_rate < 16000 ? 8 : 14);
            // The ABR target is held between the two limits in all the VBR modes, not just in ABR.
            EXPECT_GE(cfg.abr_bitrate, KBPS_TABLE[row][cfg.min_bitrate_index]);
            EXPECT_LE(cfg.abr_bitrate, KBPS_TABLE[row][cfg.max_bitrate_index]);
        }
        // What resolved must also encode: a short burst of noise goes through every stage and
        // comes out as a stream the reference decoder reads without error.
        const int n = std::clamp(h.p->input_rate / 5, 2, 12000);
        std::vector<int32_t> noise(static_cast<size_t>(n));
        uint32_t x = 1;
        // A linear congruential generator with a fixed start, so each run encodes the same noise.
        // The unsigned product wraps by definition; the cast comes before the division, so values
        // are signed and stay within a quarter of full scale.
        for (int32_t& v : noise) v = static_cast<int32_t>(x = x * 1664525u + 1013904223u) / 4;
        std::vector<unsigned char> out(147456), stream;
        for (int pos = 0; pos < n; pos += 1152) {
            // Both channels read the same noise. The last piece may be shorter: 8820 samples make
            // seven calls of 1152 and one of 756.
            const int got = enc_encode_buffer_int(h.p, noise.data() + pos, noise.data() + pos, std::min(1152, n - pos),
                                                  out.data(), static_cast<int>(out.size()));
            ASSERT_GE(got, 0);
            stream.insert(stream.end(), out.begin(), out.begin() + got);
        }
        // Samples still buffered in the encoder come out only here. Without the flush a burst of 2
        // samples could end with no decodable audio.
        const int got = enc_encode_flush(h.p, out.data(), static_cast<int>(out.size()));
        ASSERT_GE(got, 0);
        stream.insert(stream.end(), out.begin(), out.begin() + got);
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(stream, false);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.rate, cfg.out_rate);
        EXPECT_GT(d.frames_per_channel(), 0u);
    }
}

TEST(Resolve, Tables) {
    int version = -1;
    EXPECT_EQ(rate_to_index(48000, &version), 1);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(rate_to_index(12000, &version), 1);
    EXPECT_EQ(version, 0);
    // A failed lookup returns -1 but still writes the version, as 0, so callers must test the
    // return value and not the version.
    EXPECT_EQ(rate_to_index(44000, &version), -1);
    EXPECT_EQ(version, 0);
    // Ties keep the lower bitrate; MPEG-2.5 stops at 64.
    EXPECT_EQ(nearest_bitrate(36, 1, 44100), 32);
    // 144 is 16 away from both 128 and 160 in the MPEG-1 row. The MPEG-2 row has 144 as an entry
    // of its own, so the next call returns it unchanged.
    EXPECT_EQ(nearest_bitrate(144, 1, 44100), 128);
    EXPECT_EQ(nearest_bitrate(144, 0, 22050), 144);
    EXPECT_EQ(nearest_bitrate(1000, 0, 8000), 64);
    // The extreme negative value must reach the lowest entry without upsetting the distance
    // comparison.
    EXPECT_EQ(nearest_bitrate(INT_MIN, 1, 32000), 32);
    EXPECT_EQ(bitrate_to_index(320, 1, 48000), 14);
    // Unlike nearest_bitrate, this lookup accepts exact entries only: 144 is missing from the
    // MPEG-1 row, and 80 is above the end of the MPEG-2.5 row.
    EXPECT_EQ(bitrate_to_index(144, 1, 48000), -1);
    EXPECT_EQ(bitrate_to_index(80, 0, 11025), -1);
    EXPECT_EQ(round_up_rate(0), 8000);
    EXPECT_EQ(round_up_rate(22051), 24000);
    // Nothing lies above 48000, so higher rates end there instead of failing.
    EXPECT_EQ(round_up_rate(96000), 48000);
    // The first argument is the row: 0 for MPEG-2, 1 for MPEG-1 and 2 for MPEG-2.5. A column past
    // the end of a row, an unknown row and a column past the table all answer -1.
    EXPECT_EQ(enc_bitrate_table_entry(2, 9), -1);
    EXPECT_EQ(enc_bitrate_table_entry(0, 13), 144);
    EXPECT_EQ(enc_bitrate_table_entry(3, 0), -1);
    EXPECT_EQ(enc_bitrate_table_entry(1, 16), -1);
    // Lowpass rows: ties go up, 320 and above use the last row, the bitrate wraps at 65536.
    EXPECT_EQ(lowpass_for_bitrate(12), 3700);
    EXPECT_EQ(lowpass_for_bitrate(144), 17500);
    EXPECT_EQ(lowpass_for_bitrate(1000), 20500);
    EXPECT_EQ(lowpass_for_bitrate(65536 + 128), 17000);
    // -1 wraps to 65535 and therefore lands in the last row, not the first.
    EXPECT_EQ(lowpass_for_bitrate(-1), 20500);
    // A fraction interpolates towards the next quality, so quality 9 needs an entry after it:
    // halfway between 7230 and 3950 is 5590.
    EXPECT_FLOAT_EQ(lowpass_for_vbr_quality(4, 9, 0.5f), (7230 + 3950) / 2.0f);
    // Quality 10 is outside the 0 to 9 range of a resolved record and is answered with 19500.
    EXPECT_FLOAT_EQ(lowpass_for_vbr_quality(2, 10, 0.0f), 19500.0f);
}

TEST(Resolve, CpuFeatureBits) {
    // An argument of 0 withholds permission, and no bit may be reported whatever the processor
    // offers.
    EXPECT_EQ(probe_cpu_features(0), 0);
    const CpuFeatures bits = probe_cpu_features(1);
    // These two bits stay clear on every host, even where the processor has the instructions.
    EXPECT_EQ(bits & (CPU_MMX | CPU_3DNOW), 0);
#if defined(__x86_64__) || defined(_M_X64)
    // SSE and SSE2 belong to the x86-64 baseline, so both must be present on any such machine.
    // Other architectures report nothing at all.
    EXPECT_EQ(bits & (CPU_SSE | CPU_SSE2), CPU_SSE | CPU_SSE2);
#else
    EXPECT_EQ(bits, 0);
#endif
    // AVX-512F hardware always has AVX2 as well.
    if (bits & CPU_AVX512F) {
        EXPECT_TRUE(bits & CPU_AVX2);
    }
}
