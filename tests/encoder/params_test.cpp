// Accessor conventions: checks, clamping, return codes, null handles, and the derived getters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "encoder/params.h"
#include "encoder/state.h"

namespace {

// Checks the parameter setters through a table: each case gets a fresh handle, makes its call, and
// compares both the return code and the field that was stored. Separate tests cover null handles,
// the defaults after enc_init, and two derived getters that give real answers only after
// enc_init_params. Handles sit in a unique_ptr whose deleter calls enc_close, so a test that
// returns early on a failed ASSERT still releases its encoder.
struct HandleDeleter {
    void operator()(EncoderParams* h) const { enc_close(h); }
};
using Handle = std::unique_ptr<EncoderParams, HandleDeleter>;

// Holds null if enc_init fails, and the deleter is then not called.
Handle make_handle() { return Handle(enc_init()); }

// Pairs a call with its expected return code and a look at the result. The return code alone is
// not enough, since some setters store a clamped value and still report -1, while others clamp and
// report 0.
struct AccessorCase {
    const char* what;
    // May make preparatory calls first; only the result of the last one is returned and compared.
    std::function<int(EncoderParams*)> call;
    int result;
    // Receives the parameter struct itself, so it can read a field directly and does not depend on
    // a getter being right.
    std::function<void(const EncoderParams&)> check;
};

TEST(Accessors, ChecksClampingAndReturnCodes) {
    // The lambdas that need NaN or infinity capture it by value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<AccessorCase> cases = {
        {"vbr_quality_float 10.5 clamps to 9.999", [](EncoderParams* h) { return enc_set_vbr_quality_float(h, 10.5f); },
         -1,
         [](const EncoderParams& p) {
             // The limit 9.999 is stored in two parts, 9 and 0.999. The setter returns -1 although
             // it has stored a value.
             EXPECT_EQ(p.vbr_quality, 9);
             // Written as a subtraction so that the expected value carries the same float rounding
             // as splitting 9.999f does.
             EXPECT_FLOAT_EQ(p.vbr_quality_frac, 9.999f - 9.0f);
             EXPECT_FLOAT_EQ(enc_get_vbr_quality_float(&p), 9.999f);
         }},
        {"threads 65 refused", [](EncoderParams* h) { return enc_set_threads(h, 65); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.threads, 0); }},
        {"threads -1 refused", [](EncoderParams* h) { return enc_set_threads(h, -1); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.threads, 0); }},
        {"threads 3 stored", [](EncoderParams* h) { return enc_set_threads(h, 3); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(enc_get_threads(&p), 3); }},
        {"vbr_quality_float -1 clamps to 0", [](EncoderParams* h) { return enc_set_vbr_quality_float(h, -1.0f); }, -1,
         [](const EncoderParams& p) {
             // Clamped to the lower end and still reported with -1, like the upper end.
             EXPECT_EQ(p.vbr_quality, 0);
             EXPECT_EQ(p.vbr_quality_frac, 0.0f);
         }},
        {"vbr_quality_float 2.25 splits", [](EncoderParams* h) { return enc_set_vbr_quality_float(h, 2.25f); }, 0,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.vbr_quality, 2);
             EXPECT_FLOAT_EQ(p.vbr_quality_frac, 0.25f);
         }},
        {"vbr_quality_float NaN refused", [nan](EncoderParams* h) { return enc_set_vbr_quality_float(h, nan); }, -1,
         [](const EncoderParams& p) {
             // NaN compares false with any limit, so it cannot be clamped to one. The call is
             // refused and the default of 4 stays.
             EXPECT_EQ(p.vbr_quality, 4);
             EXPECT_EQ(p.vbr_quality_frac, 0.0f);
         }},
        {"vbr_quality 12 stores 9, clears the fraction",
         [](EncoderParams* h) {
             // Gives the handle a fraction of 0.5 first; on a fresh handle it is already zero and
             // clearing it would prove nothing.
             enc_set_vbr_quality_float(h, 3.5f);
             return enc_set_vbr_quality(h, 12);
         },
         -1,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.vbr_quality, 9);
             EXPECT_EQ(p.vbr_quality_frac, 0.0f);
         }},
        {"quality -5 clamps silently", [](EncoderParams* h) { return enc_set_quality(h, -5); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(p.quality, 0); }},
        {"quality 12 clamps silently", [](EncoderParams* h) { return enc_set_quality(h, 12); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(p.quality, 9); }},
        {"bitrate 448 disables the reservoir", [](EncoderParams* h) { return enc_set_bitrate(h, 448); }, 0,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.bitrate, 448);
             // 448 lies above 320 kbps, the highest standard Layer III rate. The next case shows
             // that 320 itself leaves the reservoir on.
             EXPECT_EQ(p.disable_reservoir, 1);
         }},
        {"bitrate 320 keeps the reservoir", [](EncoderParams* h) { return enc_set_bitrate(h, 320); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(p.disable_reservoir, 0); }},
        {"output_rate 44000 refused", [](EncoderParams* h) { return enc_set_output_rate(h, 44000); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.output_rate, 0); }},
        {"output_rate 0 accepted",
         [](EncoderParams* h) {
             // Zero is also the default, so another rate is stored first to show that the second
             // call really writes.
             enc_set_output_rate(h, 22050);
             return enc_set_output_rate(h, 0);
         },
         0, [](const EncoderParams& p) { EXPECT_EQ(p.output_rate, 0); }},
        {"output_rate 11025 accepted", [](EncoderParams* h) { return enc_set_output_rate(h, 11025); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(p.output_rate, 11025); }},
        {"input_channels 3 refused", [](EncoderParams* h) { return enc_set_input_channels(h, 3); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.input_channels, 2); }},
        {"input_rate 0 refused", [](EncoderParams* h) { return enc_set_input_rate(h, 0); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.input_rate, 44100); }},
        {"input_rate above 1 MHz refused", [](EncoderParams* h) { return enc_set_input_rate(h, 1000001); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.input_rate, 44100); }},
        {"channel_mode -1 fails the unsigned check", [](EncoderParams* h) { return enc_set_channel_mode(h, -1); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.channel_mode, 4); }},
        {"vbr_mode 5 refused", [](EncoderParams* h) { return enc_set_vbr_mode(h, 5); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.vbr_mode, 0); }},
        {"emphasis 3 accepted", [](EncoderParams* h) { return enc_set_emphasis(h, 3); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(p.emphasis, 3); }},
        {"buffer_constraint 3 refused", [](EncoderParams* h) { return enc_set_buffer_constraint(h, 3); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.buffer_constraint, 2); }},
        {"boolean setter refuses 2", [](EncoderParams* h) { return enc_set_error_protection(h, 2); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.error_protection, 0); }},
        {"interchannel_ratio 1.0 accepted", [](EncoderParams* h) { return enc_set_interchannel_ratio(h, 1.0f); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(p.interchannel_ratio, 1.0f); }},
        {"interchannel_ratio NaN refused", [nan](EncoderParams* h) { return enc_set_interchannel_ratio(h, nan); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.interchannel_ratio, -1.0f); }},
        {"scale infinity refused", [inf](EncoderParams* h) { return enc_set_scale(h, inf); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.scale, 1.0f); }},
        {"ath_lower NaN refused", [nan](EncoderParams* h) { return enc_set_ath_lower(h, nan); }, -1,
         [](const EncoderParams& p) { EXPECT_EQ(p.ath_lower, 0.0f); }},
        {"ms_fix returns 1 on success", [](EncoderParams* h) { return enc_set_ms_fix(h, 0.5); }, 1,
         [](const EncoderParams& p) { EXPECT_EQ(p.ms_fix, 0.5f); }},
        {"write_id3_auto stores unchecked, returns 1", [](EncoderParams* h) { return enc_set_write_id3_auto(h, 5); }, 1,
         [](const EncoderParams& p) { EXPECT_EQ(p.write_id3_auto, 5); }},
        {"noise_shaping_boost", [](EncoderParams* h) { return enc_set_noise_shaping_boost(h, 7); }, 0,
         [](const EncoderParams& p) { EXPECT_EQ(p.noise_shaping, 2); }},
        {"simd permission: only 1 allows", [](EncoderParams* h) { return enc_set_simd_permission(h, 3, 2); }, 3,
         [](const EncoderParams& p) {
             // Kind 3 governs the SSE flag. The value 2 is neither refused nor stored: anything
             // but 1 turns the flag off, and the call returns the kind it was given.
             EXPECT_EQ(p.asm_sse, 0);
             // The other flags keep their default of 1.
             EXPECT_EQ(p.asm_mmx, 1);
         }},
        {"simd permission: unknown kind changes nothing", [](EncoderParams* h) { return enc_set_simd_permission(h, 7, 0); },
         7,
         [](const EncoderParams& p) {
             // With flags of 0 or 1, a sum of 3 means that all of them are still set.
             EXPECT_EQ(p.asm_mmx + p.asm_3dnow + p.asm_sse, 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new encoder for each case, so no case sees a value left by an earlier one.
        Handle h = make_handle();
        // Has to be an ASSERT, because the check below dereferences the handle.
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(c.call(h.get()), c.result);
        c.check(*h);
    }
}

// The failure value follows each function's own convention: -1 for setters that return 0 on
// success, but 0 for the two that return 1. Getters return a fixed fallback.
TEST(Accessors, NullHandleIsHarmless) {
    EXPECT_EQ(enc_set_bitrate(nullptr, 128), -1);
    EXPECT_EQ(enc_set_scale(nullptr, 1.0f), -1);
    EXPECT_EQ(enc_set_ms_fix(nullptr, 1.0), 0);
    EXPECT_EQ(enc_set_write_id3_auto(nullptr, 1), 0);
    EXPECT_EQ(enc_set_simd_permission(nullptr, 1, 1), -1);
    // The same value as on a fresh handle, not zero.
    EXPECT_EQ(enc_get_channel_mode(nullptr), 4);
    EXPECT_EQ(enc_get_bitrate(nullptr), 0);
    EXPECT_EQ(enc_get_scale(nullptr), 0.0f);
    EXPECT_EQ(enc_get_frame_samples(nullptr), 0);
    EXPECT_EQ(enc_get_max_samples_for_bytes(nullptr, 1000), -1);
    // The 7 is a marker: with a null handle the getter must leave the caller's array alone.
    int out[14] = {7};
    enc_get_bitrate_histogram(nullptr, out);
    EXPECT_EQ(out[0], 7);
}

TEST(Accessors, DefaultsAfterInit) {
    Handle h = make_handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->id_tag, ENCODER_ID_TAG);
    // All bits set stands for an unknown length, for which TotalFrames expects 0 frames.
    EXPECT_EQ(enc_get_sample_count(h.get()), 0xFFFFFFFFu);
    EXPECT_EQ(enc_get_input_rate(h.get()), 44100);
    // No quality level has been chosen yet; resolving the parameters settles it.
    EXPECT_EQ(enc_get_quality(h.get()), -1);
    EXPECT_EQ(enc_get_abr_bitrate(h.get()), 128);
    EXPECT_EQ(enc_get_ath_curve(h.get()), -1.0f);
    EXPECT_EQ(h->library_owned, 1);
    EXPECT_NE(h->report_error, nullptr);
    // An ASSERT, since the lines below read through this pointer.
    ASSERT_NE(h->state, nullptr);
    EXPECT_EQ(h->state->samples_to_encode, 1728);
    EXPECT_EQ(h->state->frame_buffer_fill, 528);
    EXPECT_EQ(h->state->clip_scale, -1.0f);
    // Nothing derived exists before the parameters are resolved.
    EXPECT_EQ(enc_get_frame_samples(h.get()), 0);
    EXPECT_EQ(enc_get_encoder_delay(h.get()), 0);
    EXPECT_EQ(enc_get_total_frames(h.get()), 0);
    // Here it is -1, not 0, because 0 is a real answer after resolution: not even one frame fits.
    EXPECT_EQ(enc_get_max_samples_for_bytes(h.get(), 147456), -1);
}

struct GeometryCase {
    // Counted at the input rate, so with resampling the frame count depends on the converted
    // length.
    uint32_t samples;
    int in_rate, out_rate;
    int total_frames;
};

// The expected counts include the samples added around the signal. For 44100 samples, 38 whole
// frames of 1152 hold 43776; the remaining 324 and the added samples take two more frames, which
// makes 40.
TEST(Accessors, TotalFrames) {
    const GeometryCase cases[] = {
        {1152, 44100, 44100, 2},        // whole 1, rest 0 + 576, pad 576
        {0, 44100, 44100, 1},           // the flush still writes one frame
        {0xFFFFFFFFu, 44100, 44100, 0}, // unknown length
        {44100, 44100, 44100, 40},
        {576, 22050, 22050, 3},         // 576-sample frames
        {48000, 48000, 44100, 40},      // one second resampled to 44100 samples
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples " << c.in_rate << " -> " << c.out_rate);
        Handle h = make_handle();
        enc_set_input_rate(h.get(), c.in_rate);
        enc_set_output_rate(h.get(), c.out_rate);
        ASSERT_EQ(enc_init_params(h.get()), 0);
        // Set after enc_init_params, so the getter has to work from the current count and not from
        // one fixed during resolution.
        enc_set_sample_count(h.get(), c.samples);
        EXPECT_EQ(enc_get_total_frames(h.get()), c.total_frames);
    }
}

// The answer is whole frames only. At 128 kbps and 44100 Hz a frame takes up to 418 bytes, so
// 147456 bytes hold 352 of them, or 405504 samples. With 48000 Hz input that becomes 405504 *
// 48000 / 44100 = 441364.9, cut to 441364.
TEST(Accessors, MaxSamplesForBytes) {
    struct Case {
        int in_rate, out_rate, channels, vbr_mode, bitrate, bytes, samples;
    };
    const Case cases[] = {
        {44100, 44100, 2, 0, 128, 147456, 352 * 1152},  // 418-byte frames
        {48000, 44100, 2, 0, 128, 147456, 441364},      // 352 frames, counted in input samples
        {44100, 44100, 2, 4, 0, 147456, 141 * 1152},    // VBR at 32 kHz and up counts 320 kbps frames
        {22050, 22050, 1, 4, 0, 147456, 281 * 576},     // MPEG-2 VBR counts 160 kbps frames
        {44100, 44100, 2, 0, 128, 417, 0},              // not even one frame fits
        {44100, 44100, 2, 0, 128, -5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate << " mode " << c.vbr_mode << " bytes "
                                        << c.bytes);
        Handle h = make_handle();
        enc_set_input_rate(h.get(), c.in_rate);
        enc_set_output_rate(h.get(), c.out_rate);
        enc_set_input_channels(h.get(), c.channels);
        enc_set_vbr_mode(h.get(), c.vbr_mode);
        // A bitrate of 0 in the table means that the setter is not called, as in the VBR rows.
        if (c.bitrate) enc_set_bitrate(h.get(), c.bitrate);
        ASSERT_EQ(enc_init_params(h.get()), 0);
        EXPECT_EQ(enc_get_max_samples_for_bytes(h.get(), c.bytes), c.samples);
    }
}

}  // namespace
