// Presets and quality levels: table rows, interpolation, keep-set-values versus overwrite.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "encoder/params.h"
#include "encoder/presets.h"
#include "encoder/state.h"
#include "encoder/vorn.h"

namespace {

// Checks what presets and quality levels do to an encoder by running a set-up step on a fresh
// handle and then reading both the caller's parameters and the resolved configuration. Resolution
// through enc_init_params fills in values but keeps those the caller has set, while an explicit
// preset overwrites them; several cases depend on that difference. The last test calls
// apply_quality_level directly on a configuration it has filled by hand. Each handle swallows the
// encoder's messages through an empty callback.
void silent(const char*, va_list) {}

// Owns the encoder and closes it at the end of the scope. Pass it by reference, because a copy
// would close the same encoder again.
struct Handle {
    EncoderParams* p;
    Handle() : p(enc_init()) {
        p->report_message = silent;
        p->write_id3_auto = 0;
    }
    ~Handle() { enc_close(p); }
    // The resolved settings, as opposed to what the caller asked for in p. The reference is valid
    // only while the handle lives.
    const EncoderConfig& cfg() const { return p->state->cfg; }
};

}  // namespace

TEST(Presets, EdgeCases) {
    struct Case {
        const char* name;
        // An ASSERT inside one of these lambdas leaves only the lambda, so the check still runs
        // after a failed set-up.
        std::function<void(EncoderParams*)> run;
        std::function<void(const Handle&)> check;
    };
    const Case cases[] = {
        {"VBR 2.5 interpolates table B halfway",
         [](EncoderParams* p) {
             p->vbr_mode = 4;
             p->vbr_quality = 2;
             // Places the setting midway between levels 2 and 3, so each interpolated value is the
             // mean of two table rows.
             p->vbr_quality_frac = 0.5f;
             ASSERT_EQ(enc_init_params(p), 0);
         },
         [](const Handle& h) {
             EXPECT_FLOAT_EQ(h.p->short_threshold_s, 25.0f);
             EXPECT_FLOAT_EQ(h.p->ath_lower, 2.85f);
             // Midway between -2.6 at level 2 and -1.6 at level 3, the values that the explicit
             // presets 480 and 1000 give further down.
             EXPECT_FLOAT_EQ(h.p->masking_adjust, -2.1f);
             EXPECT_FLOAT_EQ(h.p->ms_fix, (1.288f + 1.479f) / 2);
             // The value sits in a six-bit field starting at bit 20, so it has to be a whole
             // number.
             EXPECT_EQ((h.p->psy_tuning >> 20) & 0x3F, 20);  // trunc(20.5)
             EXPECT_EQ(h.p->psy_tuning & 3, 3);              // safe joint, and bit 0 from resolution
             EXPECT_EQ(h.p->ath_type, 5);
             // Level 3 has 1 here, as the preset 1000 case shows, so the halfway setting does not
             // round up to it.
             EXPECT_EQ(h.p->experimental_y, 0);
             // Keep-set-values mode restores the VBR quality it read.
             EXPECT_EQ(h.p->vbr_quality, 2);
             EXPECT_FLOAT_EQ(h.p->vbr_quality_frac, 0.5f);
             EXPECT_FLOAT_EQ(h.cfg().ath_fixed_level, 96.5f);
             EXPECT_FLOAT_EQ(h.cfg().psy_floor, 5.0f);
             // The preset number reflects only the whole level: 480 is level 2, and the half is
             // dropped.
             EXPECT_EQ(h.p->preset, 480);
         }},
        {"caller's values survive resolution, not an explicit preset",
         [](EncoderParams* p) {
             p->vbr_mode = 4;
             p->vbr_quality = 2;
             p->masking_adjust = 1.0f;
             p->quant_compare = 3;
             ASSERT_EQ(enc_init_params(p), 0);
             // Resolution has left the caller's values alone. The explicit preset that follows
             // replaces them, as the check confirms.
             EXPECT_FLOAT_EQ(p->masking_adjust, 1.0f);
             EXPECT_FLOAT_EQ(p->state->masking_adjust, 1.0f);
             EXPECT_EQ(p->quant_compare, 3);
             EXPECT_EQ(enc_set_preset(p, 480), 480);
         },
         [](const Handle& h) {
             EXPECT_FLOAT_EQ(h.p->masking_adjust, -2.6f);
             EXPECT_EQ(h.p->quant_compare, 9);
             EXPECT_EQ(h.p->vbr_quality, 2);
             EXPECT_EQ(h.p->vbr_quality_frac, 0.0f);
         }},
        {"CBR 128 goes through the ABR row 128",
         [](EncoderParams* p) { ASSERT_EQ(enc_init_params(p), 0); },
         [](const Handle& h) {
             // The ABR row supplies only the tuning; the mode itself stays CBR.
             EXPECT_EQ(h.p->vbr_mode, 0);
             EXPECT_EQ(h.cfg().vbr_mode, 0);
             EXPECT_EQ(h.p->preset, 128);
             EXPECT_FLOAT_EQ(h.p->scale, 0.95f);
             EXPECT_FLOAT_EQ(h.p->ms_fix, 1.95f);
             EXPECT_FLOAT_EQ(h.p->short_threshold_lr, 6.4f);
             EXPECT_FLOAT_EQ(h.p->short_threshold_s, 140.0f);
             EXPECT_FLOAT_EQ(h.p->ath_lower, 3.0f);
             EXPECT_FLOAT_EQ(h.p->interchannel_ratio, 0.0002f);
             EXPECT_EQ(h.p->psy_tuning & 2, 0);
             EXPECT_EQ(h.cfg().noise_shaping, 2);  // boost
             EXPECT_FLOAT_EQ(h.cfg().psy_floor, 2.0f);
             EXPECT_EQ(h.cfg().average_bitrate, 128);
         }},
        {"an explicit ABR preset and the resolution both scale: 0.95 squared",
         [](EncoderParams* p) {
             EXPECT_EQ(enc_set_preset(p, 128), 128);
             // The preset has already scaled once here. Resolution applies the row again, giving
             // 0.95 * 0.95 = 0.9025.
             EXPECT_FLOAT_EQ(p->scale, 0.95f);
             ASSERT_EQ(enc_init_params(p), 0);
         },
         [](const Handle& h) {
             EXPECT_EQ(h.cfg().vbr_mode, 3);
             EXPECT_FLOAT_EQ(h.p->scale, 0.95f * 0.95f);
             // The squared factor also reaches the mixing matrix, so it affects the samples and
             // not just the stored setting.
             EXPECT_FLOAT_EQ(h.cfg().mix_matrix[0][0], 0.95f * 0.95f);
         }},
        {"preset 1003 is CBR 320 with the 320 row",
         [](EncoderParams* p) { EXPECT_EQ(enc_set_preset(p, 1003), 320); },
         [](const Handle& h) {
             EXPECT_EQ(h.p->preset, 320);
             EXPECT_EQ(h.p->vbr_mode, 0);
             EXPECT_EQ(h.p->bitrate, 320);
             EXPECT_EQ(h.p->abr_bitrate, 320);
             EXPECT_FLOAT_EQ(h.p->ms_fix, 0.9f);
             EXPECT_FLOAT_EQ(h.p->masking_adjust, -10.0f);
             EXPECT_FLOAT_EQ(h.p->masking_adjust_short, -11.0f);
             EXPECT_FLOAT_EQ(h.p->ath_lower, 12.0f);
             EXPECT_FLOAT_EQ(h.p->ath_curve, 0.0f);
             EXPECT_EQ(h.p->psy_tuning & 2, 2);
             EXPECT_EQ(h.p->noise_shaping, 0);  // no boost in this row
             EXPECT_FLOAT_EQ(h.p->scale, 1.0f);
         }},
        {"preset 1000 is VBR level 3 of table B",
         [](EncoderParams* p) { EXPECT_EQ(enc_set_preset(p, 1000), 470); },
         [](const Handle& h) {
             EXPECT_EQ(h.p->vbr_mode, 4);
             EXPECT_EQ(h.p->vbr_quality, 3);
             EXPECT_FLOAT_EQ(h.p->masking_adjust, -1.6f);
             EXPECT_EQ(h.p->experimental_y, 1);
             EXPECT_EQ((h.p->psy_tuning >> 20) & 0x3F, 18);
         }},
        {"ABR 500 uses the 320 row and limits the target",
         [](EncoderParams* p) { EXPECT_EQ(set_abr_rate_preset(p, 500, 1), 500); },
         [](const Handle& h) {
             EXPECT_EQ(h.p->vbr_mode, 3);
             // The call returns the requested 500, but the stored target is limited to 320.
             EXPECT_EQ(h.p->abr_bitrate, 320);
             EXPECT_EQ(h.p->bitrate, 320);
             EXPECT_EQ(h.p->disable_reservoir, 0);
             EXPECT_FLOAT_EQ(h.p->ms_fix, 0.9f);
         }},
        {"ABR 144 ties to the higher row",
         [](EncoderParams* p) { set_abr_rate_preset(p, 144, 1); },
         [](const Handle& h) {
             // 144 is 16 away from both 128 and 160. Row 128 has 1.95 here, so 1.79 shows that the
             // higher row was taken.
             EXPECT_FLOAT_EQ(h.p->ms_fix, 1.79f);
             // Only the choice of row is rounded; the target bitrate stays as requested.
             EXPECT_EQ(h.p->abr_bitrate, 144);
         }},
        {"quality 8 is reported as 7",
         [](EncoderParams* p) {
             p->quality = 8;
             ASSERT_EQ(enc_init_params(p), 0);
         },
         [](const Handle& h) {
             EXPECT_EQ(enc_get_quality(h.p), 7);
             EXPECT_EQ(h.cfg().noise_shaping, 0);
             EXPECT_EQ(h.cfg().search_refinement, 0);
         }},
        {"quality 7 in the default VBR mode",
         [](EncoderParams* p) {
             p->vbr_mode = 4;
             p->quality = 8;
             ASSERT_EQ(enc_init_params(p), 0);
         },
         [](const Handle& h) {
             EXPECT_EQ(h.p->quality, 7);
             // Differs from the CBR case above, where the same quality level gives 0.
             EXPECT_EQ(h.cfg().search_refinement, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h;
        c.run(h.p);
        c.check(h);
    }
}

TEST(Presets, UnknownNumberChangesOnlyThePreset) {
    Handle h;
    h.p->preset = 77;
    EncoderParams before;
    // A raw byte copy, so the comparison below covers every field of the struct without naming
    // them.
    std::memcpy(&before, h.p, sizeof before);
    EXPECT_EQ(enc_set_preset(h.p, 415), 415);
    EXPECT_EQ(h.p->preset, 0);
    // The preset is the one field allowed to change, so its old value goes back before the
    // comparison. Any remaining difference is then a failure.
    h.p->preset = 77;
    EXPECT_EQ(std::memcmp(&before, h.p, sizeof before), 0);
}

TEST(Presets, QualityLevels) {
    struct Row {
        // The columns after the quality are the expected results, in the order in which they are
        // checked below.
        int quality, noise_shaping, substep, amplify, stop, subblock, huffman, refine;
    };
    // CBR, starting from the caller's defaults (noise shaping 0, subblock gain -1, flags 0).
    const Row rows[] = {
        {0, 1, 2, 2, 1, 1, 1, 1}, {2, 1, 2, 1, 1, 1, 1, 0}, {3, 1, 0, 1, 1, 1, 1, 0},
        {4, 1, 0, 0, 0, 1, 1, 0}, {5, 1, 0, 0, 0, 1, 0, 0}, {9, 0, 0, 0, 0, -1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.quality);
        Handle h;
        EncoderConfig& c = h.p->state->cfg;
        c.vbr_mode = 0;
        c.noise_shaping = 0;
        // Starts as unset. Quality 9 leaves it at -1, while the other levels tested turn it into
        // 1.
        c.subblock_gain = -1;
        // No row expects 7, so a field that apply_quality_level fails to write shows up as a
        // mismatch.
        c.amplify_mode = c.shaping_stop_mode = c.huffman_search = c.search_refinement = 7;
        h.p->state->substep_mode = 0;
        h.p->quality = r.quality;
        // Called without enc_init_params, which is why the test sets the configuration fields
        // itself beforehand.
        apply_quality_level(h.p);
        EXPECT_EQ(c.noise_shaping, r.noise_shaping);
        EXPECT_EQ(h.p->state->substep_mode, r.substep);
        EXPECT_EQ(c.amplify_mode, r.amplify);
        EXPECT_EQ(c.shaping_stop_mode, r.stop);
        EXPECT_EQ(c.subblock_gain, r.subblock);
        EXPECT_EQ(c.huffman_search, r.huffman);
        EXPECT_EQ(c.search_refinement, r.refine);
    }
}
