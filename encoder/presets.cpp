// Quality levels and presets. Every parameter change goes through the public setters, so their
// checks apply here too.
#include "encoder/presets.h"

#include <cmath>

#include "encoder/params.h"
#include "encoder/state.h"
#include "encoder/tables.h"
#include "encoder/vorn.h"

namespace {

// One VBR level's settings. The float columns and top are blended with the next row, while qc,
// qcs, y and safe come from the chosen row alone. The tables carry an eleventh row, level 10,
// purely as the blending partner of level 9.
struct VbrPresetRow {
    int level, qc, qcs, y;
    float st_lr, st_s, madj, madj_s, ath_lower, ath_curve, ath_sens, interch;
    int safe, top;
    float ms_fix, floor, fixpoint;
};

// Every mode but the second VBR quantizer.
const VbrPresetRow VBR_TABLE_A[11] = {
    {0, 9, 9, 0, 5.2f, 125, -4.2f, -6.3f, 4.8f, 1, 0, 0, 2, 21, 0.97f, 5, 100},
    {1, 9, 9, 0, 5.3f, 125, -3.6f, -5.6f, 4.5f, 1.5f, 0, 0, 2, 21, 1.35f, 5, 100},
    {2, 9, 9, 0, 5.6f, 125, -2.2f, -3.5f, 2.8f, 2, 0, 0, 2, 21, 1.49f, 5, 100},
    {3, 9, 9, 1, 5.8f, 130, -1.8f, -2.8f, 2.6f, 3, -4, 0, 2, 20, 1.64f, 5, 100},
    {4, 9, 9, 1, 6, 135, -0.7f, -1.1f, 1.1f, 3.5f, -8, 0, 2, 0, 1.79f, 5, 100},
    {5, 9, 9, 1, 6.4f, 140, 0.5f, 0.4f, -7.5f, 4, -12, 0.0002f, 0, 0, 1.95f, 5, 100},
    {6, 9, 9, 1, 6.6f, 145, 0.67f, 0.65f, -14.7f, 6.5f, -19, 0.0004f, 0, 0, 2.3f, 5, 100},
    {7, 9, 9, 1, 6.6f, 145, 0.8f, 0.75f, -19.7f, 8, -22, 0.0006f, 0, 0, 2.7f, 5, 100},
    {8, 9, 9, 1, 6.6f, 145, 1.2f, 1.15f, -27.5f, 10, -23, 0.0007f, 0, 0, 0, 5, 100},
    {9, 9, 9, 1, 6.6f, 145, 1.6f, 1.6f, -36, 11, -25, 0.0008f, 0, 0, 0, 5, 100},
    {10, 9, 9, 1, 6.6f, 145, 2, 2, -36, 12, -25, 0.0008f, 0, 0, 0, 5, 100},
};

// The second VBR quantizer (modes 1 and 4).
const VbrPresetRow VBR_TABLE_B[11] = {
    {0, 9, 9, 0, 4.2f, 25, -6.8f, -6.8f, 7.1f, 1, 0, 0, 2, 31, 1, 5, 100},
    {1, 9, 9, 0, 4.2f, 25, -4.8f, -4.8f, 5.4f, 1.4f, -1, 0, 2, 27, 1.122f, 5, 98},
    {2, 9, 9, 0, 4.2f, 25, -2.6f, -2.6f, 3.7f, 2, -3, 0, 2, 23, 1.288f, 5, 97},
    {3, 9, 9, 1, 4.2f, 25, -1.6f, -1.6f, 2, 2, -5, 0, 2, 18, 1.479f, 5, 96},
    {4, 9, 9, 1, 4.2f, 25, 0, 0, 0, 2, -8, 0, 2, 12, 1.698f, 5, 95},
    {5, 9, 9, 1, 4.2f, 25, 1.3f, 1.3f, -6, 3.5f, -11, 0, 2, 8, 1.95f, 5, 94.2f},
    {6, 9, 9, 1, 4.5f, 100, 2.2f, 2.3f, -12, 6, -14, 0, 2, 4, 2.239f, 3, 93.9f},
    {7, 9, 9, 1, 4.8f, 200, 2.7f, 2.7f, -18, 9, -17, 0, 2, 0, 2.57f, 1, 93.6f},
    {8, 9, 9, 1, 5.3f, 300, 2.8f, 2.8f, -21, 10, -23, 0.0002f, 0, 0, 2.951f, 0, 93.3f},
    {9, 9, 9, 1, 6.6f, 300, 2.8f, 2.8f, -23, 11, -25, 0.0006f, 0, 0, 3.388f, 0, 93.3f},
    {10, 9, 9, 1, 25, 300, 2.8f, 2.8f, -25, 12, -27, 0.0025f, 0, 0, 3.5f, 0, 93.3f},
};

// One bitrate's settings, used as they stand: the nearest row wins and nothing is blended between
// rows.
struct AbrPresetRow {
    int kbps, qc, qcs, safe;
    float ms_fix, st_lr, st_s, scale, madj, ath_lower, ath_curve, interch;
    int boost;
};

// One row per entry of RATE_ROW_KBPS.
const AbrPresetRow ABR_TABLE[RATE_ROW_COUNT] = {
    {8, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -30, 11, 0.0012f, 1},
    {16, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -25, 11, 0.001f, 1},
    {24, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -20, 11, 0.001f, 1},
    {32, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -15, 11, 0.001f, 1},
    {40, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -10, 11, 0.0009f, 1},
    {48, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -10, 11, 0.0009f, 1},
    {56, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -6, 11, 0.0008f, 1},
    {64, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, -2, 11, 0.0008f, 1},
    {80, 9, 9, 0, 0, 6.6f, 145, 0.95f, 0, 0, 8, 0.0007f, 1},
    {96, 9, 9, 0, 2.5f, 6.6f, 145, 0.95f, 0, 1, 5.5f, 0.0006f, 1},
    {112, 9, 9, 0, 2.25f, 6.6f, 145, 0.95f, 0, 2, 4.5f, 0.0005f, 1},
    {128, 9, 9, 0, 1.95f, 6.4f, 140, 0.95f, 0, 3, 4, 0.0002f, 1},
    {160, 9, 9, 1, 1.79f, 6, 135, 0.95f, -2, 5, 3.5f, 0, 1},
    {192, 9, 9, 1, 1.49f, 5.6f, 125, 0.97f, -4, 7, 3, 0, 0},
    {224, 9, 9, 1, 1.25f, 5.2f, 125, 0.98f, -6, 9, 2, 0, 0},
    {256, 9, 9, 1, 0.97f, 5.2f, 125, 1, -8, 10, 1, 0, 0},
    {320, 9, 9, 1, 0.9f, 5.2f, 125, 1, -10, 12, 0, 0, 0},
};

// Linear blend: f = 0 gives a and f = 1 gives b. For example, lerp(2, 3.5, 0.5) is 2.75.
float lerp(float a, float b, float f) { return a + (b - a) * f; }

}  // namespace

// Copies one table row, blended with the next by the fractional quality, into the handle through
// the setters. With overwrite == 0 a blended value is written only where the getter still returns
// the not-set value, -1 or 0 depending on the field. Some steps ignore overwrite: the
// experimental_y switch, the hearing threshold type for the second table, and the psy_tuning bits,
// which are only ever added here.
void set_vbr_level_preset(EncoderParams* h, int level, int overwrite) {
    if (!h || h->id_tag != ENCODER_ID_TAG) return;
    // Keeps level + 1 within the 11 rows, since the next row is read below.
    if (level < 0) level = 0;
    if (level > 9) level = 9;
    // Must be read before enc_set_vbr_quality, which would leave nothing to blend with.
    const float f = h->vbr_quality_frac;
    // The table follows the mode already in the handle, so a caller that wants another mode has to
    // set it before this call.
    const bool table_b = h->vbr_mode == 1 || h->vbr_mode == 4;
    const VbrPresetRow& r = (table_b ? VBR_TABLE_B : VBR_TABLE_A)[level];
    const VbrPresetRow& n = (table_b ? VBR_TABLE_B : VBR_TABLE_A)[level + 1];

    // 1. Also clears the fraction.
    enc_set_vbr_quality(h, r.level);
    // 2.
    if (overwrite || enc_get_quant_compare(h) == -1) enc_set_quant_compare(h, r.qc);
    if (overwrite || enc_get_quant_compare_short(h) == -1) enc_set_quant_compare_short(h, r.qcs);
    // 3.
    if (r.y) enc_set_experimental_y(h, r.y);
    // 4.
    if (overwrite || enc_get_short_threshold_lr(h) == -1.0f)
        enc_set_short_threshold_lr(h, lerp(r.st_lr, n.st_lr, f));
    if (overwrite || enc_get_short_threshold_s(h) == -1.0f)
        enc_set_short_threshold_s(h, lerp(r.st_s, n.st_s, f));
    // For both masking adjustments 0 is the not-set value, so in fill-in mode an explicit 0 dB is
    // replaced by the preset's figure.
    if (overwrite || enc_get_masking_adjust(h) == 0.0f) enc_set_masking_adjust(h, lerp(r.madj, n.madj, f));
    if (overwrite || enc_get_masking_adjust_short(h) == 0.0f)
        enc_set_masking_adjust_short(h, lerp(r.madj_s, n.madj_s, f));
    // 5.
    if (table_b) enc_set_ath_type(h, 5);
    // 6.
    if (overwrite || enc_get_ath_lower(h) == 0.0f) enc_set_ath_lower(h, lerp(r.ath_lower, n.ath_lower, f));
    if (overwrite || enc_get_ath_curve(h) == -1.0f) enc_set_ath_curve(h, lerp(r.ath_curve, n.ath_curve, f));
    if (overwrite || enc_get_ath_sensitivity(h) == 0.0f)
        enc_set_ath_sensitivity(h, lerp(r.ath_sens, n.ath_sens, f));
    // 7.
    const float interch = lerp(r.interch, n.interch, f);
    // A blend of 0 leaves the current ratio alone even when overwriting. In the first table level
    // 3 always blends to 0, while level 4 with fraction 0.5 gives 0.0001 and is written.
    if (interch > 0 && (overwrite || enc_get_interchannel_ratio(h) == -1.0f))
        enc_set_interchannel_ratio(h, interch);
    // 8.
    if (r.safe > 0) enc_set_psy_tuning(h, enc_get_psy_tuning(h) | 2);
    // 9.
    const int top = static_cast<int>(lerp(static_cast<float>(r.top), static_cast<float>(n.top), f));
    // Read again after step 8 so that bit 1, possibly just added, survives the write below. Bits
    // 20 to 25 hold top. If they are already non-zero they are kept, even when overwriting, so a
    // second preset doesn't replace the first one's value. Example: second table, level 3,
    // fraction 0.5 blends 18 and 12 to 15, which is stored as 0xF00000. The conversion to int
    // drops any fraction, and the largest entry, 31, fits the six bits.
    const unsigned tuning = static_cast<unsigned>(enc_get_psy_tuning(h));
    if (top > 0 && ((tuning >> 20) & 0x3F) == 0)
        enc_set_psy_tuning(h, static_cast<int>(tuning | (static_cast<unsigned>(top) << 20)));
    // 10.
    if (overwrite || enc_get_ms_fix(h) == -1.0f) enc_set_ms_fix(h, lerp(r.ms_fix, n.ms_fix, f));
    // Filling in must not lose the caller's fractional quality, so it is put back after the setter
    // cleared it. When overwriting, the fraction stays cleared and the quality is the whole level.
    if (!overwrite) {
        h->vbr_quality_frac = f;
        h->vbr_quality = level;
    }
    // 11.
    if (EncoderState* st = h->state) {
        // These two values live only in the state, so a preset applied before the handle has one
        // doesn't record them.
        st->cfg.psy_floor = lerp(r.floor, n.floor, f);
        double fix = lerp(r.fixpoint, n.fixpoint, f);
        // Shifts the level by the input gain in dB. A scale of 10 lowers 100 to 90, and a scale of
        // 0.1 raises it to 110. Zero is skipped because its logarithm is not finite, and fabs
        // admits a negative, phase-inverting scale.
        if (h->scale != 0.0f) fix -= 10.0 * std::log10(std::fabs(static_cast<double>(h->scale)));
        st->cfg.ath_fixed_level = static_cast<float>(fix);
    }
}

// Switches the handle to ABR and applies the row nearest to kbps. The row's scale is multiplied
// into the current one, whatever overwrite says, so repeated calls compound: 1 becomes 0.95, then
// 0.9025 at 128 kbps. The safe and boost switches are turned on by rows that ask for them and
// never turned off by the others.
int set_abr_rate_preset(EncoderParams* h, int kbps, int overwrite) {
    if (!h || h->id_tag != ENCODER_ID_TAG) return kbps;
    const AbrPresetRow& r = ABR_TABLE[nearest_rate_row(kbps)];

    // 1.
    enc_set_vbr_mode(h, 3);
    // Only the stored bitrate is limited to 8..320. The row lookup and the return value use kbps
    // as passed.
    int abr = kbps;
    if (abr > 320) abr = 320;
    if (abr < 8) abr = 8;
    enc_set_abr_bitrate(h, abr);
    enc_set_bitrate(h, enc_get_abr_bitrate(h));
    // 2.
    if (r.safe > 0) enc_set_psy_tuning(h, enc_get_psy_tuning(h) | 2);
    if (r.boost > 0) enc_set_noise_shaping_boost(h, 1);
    // 3.
    if (overwrite || enc_get_quant_compare(h) == -1) enc_set_quant_compare(h, r.qc);
    if (overwrite || enc_get_quant_compare_short(h) == -1) enc_set_quant_compare_short(h, r.qcs);
    if (overwrite || enc_get_ms_fix(h) == -1.0f) enc_set_ms_fix(h, r.ms_fix);
    if (overwrite || enc_get_short_threshold_lr(h) == -1.0f) enc_set_short_threshold_lr(h, r.st_lr);
    if (overwrite || enc_get_short_threshold_s(h) == -1.0f) enc_set_short_threshold_s(h, r.st_s);
    // 4. In both modes.
    enc_set_scale(h, enc_get_scale(h) * r.scale);
    // 5.
    if (overwrite || enc_get_masking_adjust(h) == 0.0f) enc_set_masking_adjust(h, r.madj);
    // 6.
    const double m = r.madj;
    // Puts the short-block adjustment a tenth below the long-block one on either side of zero: -10
    // dB gives -11 dB, and a row of 0 stays 0.
    const float madj_short = static_cast<float>(m > 0 ? m * 0.9 : m * 1.1);
    if (overwrite || enc_get_masking_adjust_short(h) == 0.0f) enc_set_masking_adjust_short(h, madj_short);
    if (overwrite || enc_get_ath_lower(h) == 0.0f) enc_set_ath_lower(h, r.ath_lower);
    if (overwrite || enc_get_ath_curve(h) == -1.0f) enc_set_ath_curve(h, r.ath_curve);
    if (overwrite || enc_get_interchannel_ratio(h) == -1.0f) enc_set_interchannel_ratio(h, r.interch);
    // 7. A real-valued share of the top row's floor.
    if (EncoderState* st = h->state) st->cfg.psy_floor = static_cast<float>(r.kbps) / 320.0f * 5.0f;
    // 8.
    return kbps;
}

// Maps a preset number to one of the two preset functions. 1000 to 1007 are aliases that also fix
// the rate mode, 410 to 500 in steps of ten are VBR levels, and 8 to 320 are average bitrates. An
// alias returns the number it stands for, so 1001 gives 480.
int run_preset(EncoderParams* h, int n, int overwrite) {
    if (!h || h->id_tag != ENCODER_ID_TAG) return n;
    switch (n) {
        case 1000:
            // The mode goes first because set_vbr_level_preset picks its table from it; mode 4
            // selects the second table.
            enc_set_vbr_mode(h, 4);
            h->preset = 470;
            set_vbr_level_preset(h, 3, overwrite);
            return 470;
        case 1001:
        case 1004:
            enc_set_vbr_mode(h, 4);
            h->preset = 480;
            set_vbr_level_preset(h, 2, overwrite);
            return 480;
        case 1002:
        case 1005:
            enc_set_vbr_mode(h, 4);
            h->preset = 500;
            set_vbr_level_preset(h, 0, overwrite);
            return 500;
        case 1003:
            h->preset = 320;
            set_abr_rate_preset(h, 320, overwrite);
            // Has to follow the ABR preset, which sets mode 3 itself. The tuning and the 320 kbps
            // bitrate it stored are then used for constant bitrate.
            enc_set_vbr_mode(h, 0);
            return 320;
        case 1006:
        case 1007:
            enc_set_vbr_mode(h, 4);
            h->preset = 460;
            set_vbr_level_preset(h, 4, overwrite);
            return 460;
        default:
            break;
    }
    // 500 is level 0 and 410 is level 9, so 460 gives (500 - 460) / 10 = 4. The mode is left alone
    // here, unlike in the aliases, and it decides which table applies. A number such as 455
    // matches no range and ends at the bottom.
    if (n >= 410 && n <= 500 && n % 10 == 0) {
        h->preset = n;
        set_vbr_level_preset(h, (500 - n) / 10, overwrite);
        return n;
    }
    if (n >= 8 && n <= 320) {
        h->preset = n;
        set_abr_rate_preset(h, n, overwrite);
        return n;
    }
    // Reached by numbers outside all ranges, such as 330: no parameter is touched, and 0 records
    // that no preset is in force.
    h->preset = 0;
    return n;
}

// Turns h->quality into quantizer switches in the resolved configuration. It needs a state, and
// c.vbr_mode must already be resolved because the fast levels consult it.
void apply_quality_level(EncoderParams* h) {
    if (!h || h->id_tag != ENCODER_ID_TAG || !h->state) return;
    EncoderState* st = h->state;
    EncoderConfig& c = st->cfg;
    int q = h->quality;
    // Level 8 is treated as 7 and written back, so the handle then reports 7.
    if (q == 8) {
        h->quality = 7;
        q = 7;
    }
    if (q >= 0 && q <= 6) {
        // A noise shaping level or substep mode that is already non-zero is kept; only 0 is filled
        // in.
        if (c.noise_shaping == 0) c.noise_shaping = 1;
        if (q <= 2 && st->substep_mode == 0) st->substep_mode = 2;
        // Levels 0 and 1 give 2, levels 2 and 3 give 1, and 4 to 6 give 0.
        c.amplify_mode = q <= 1 ? 2 : (q <= 3 ? 1 : 0);
        c.shaping_stop_mode = q <= 3 ? 1 : 0;
        // Only -1 is replaced, so an explicit 0 keeps subblock gain off.
        if (c.subblock_gain == -1) c.subblock_gain = 1;
        c.huffman_search = q <= 4 ? 1 : 0;
        c.search_refinement = q == 0 ? 1 : 0;
    } else {
        // 7 and the fastest levels: no noise shaping, no extra searches.
        c.noise_shaping = 0;
        // This branch also takes 9 and a quality still at -1. Unlike the branch above it
        // overwrites noise_shaping even if it was set, and it leaves subblock_gain and
        // substep_mode as they are.
        c.amplify_mode = 0;
        c.shaping_stop_mode = 0;
        c.huffman_search = 0;
        // Only level 7, including a former 8, combined with the second VBR quantizer gets -1;
        // level 9 gets 0 in every mode.
        c.search_refinement = (q == 7 && (c.vbr_mode == 1 || c.vbr_mode == 4)) ? -1 : 0;
    }
}
