// Parameter accessors of the encoder handle. Setters check and store; they never resolve or
// cross-check (enc_init_params does that).
#include "encoder/params.h"

#include <cmath>
#include <cstring>

#include "encoder/presets.h"
#include "encoder/state.h"

namespace {

bool valid(const EncoderParams* h) { return h != nullptr && h->id_tag == ENCODER_ID_TAG; }

// The state getters need resolved parameters (tag and a positive initialised counter).
const EncoderState* resolved_state(const EncoderParams* h) {
    if (!valid(h)) return nullptr;
    const EncoderState* st = h->state;
    if (st == nullptr || st->id_tag != ENCODER_ID_TAG || st->initialised <= 0) return nullptr;
    return st;
}

int set_bool(EncoderParams* h, int32_t* field, int v) {
    // The unsigned cast turns negative values into huge ones, so a single comparison refuses both
    // -1 and 2. A refused value leaves the field as it was.
    if (!valid(h) || static_cast<unsigned>(v) > 1u) return -1;
    *field = v;
    return 0;
}

// Accepts 0 to hi inclusive, refusing negative values through the same cast as set_bool. Returns 0
// or -1.
int set_range(EncoderParams* h, int32_t* field, int v, unsigned hi) {
    if (!valid(h) || static_cast<unsigned>(v) > hi) return -1;
    *field = v;
    return 0;
}

// Stores any integer, so values such as -1 reach the parameter resolution unchanged; only a bad
// handle gives -1.
int set_int(EncoderParams* h, int32_t* field, int v) {
    if (!valid(h)) return -1;
    *field = v;
    return 0;
}

// Non-finite values would poison the resolution arithmetic, so every float setter refuses them.
int set_float(EncoderParams* h, float* field, float v) {
    if (!valid(h) || !std::isfinite(v)) return -1;
    *field = v;
    return 0;
}

// The nine Layer III sampling rates: 32000, 44100 and 48000 for MPEG-1, their halves for MPEG-2
// and their quarters for MPEG-2.5.
bool is_mpeg_rate(int r) {
    switch (r) {
        case 8000: case 11025: case 12000: case 16000: case 22050:
        case 24000: case 32000: case 44100: case 48000:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" {

// ---- setters with a check ----

int enc_set_input_rate(EncoderParams* h, int v) {
    // Any rate from 1 to 1000000 Hz will do, since intake can convert it; the output rate below is
    // limited to the MPEG rates.
    if (!valid(h) || v <= 0 || v > 1000000) return -1;
    h->input_rate = v;
    return 0;
}

int enc_set_output_rate(EncoderParams* h, int v) {
    // 0 is let through as well: it is the value set_defaults starts with, and not a rate.
    if (!valid(h) || (v != 0 && !is_mpeg_rate(v))) return -1;
    h->output_rate = v;
    return 0;
}

int enc_set_input_channels(EncoderParams* h, int v) {
    if (!valid(h) || (v != 1 && v != 2)) return -1;
    h->input_channels = v;
    return 0;
}

// set_range checks the handle too, but the field's address is formed before that call, so a null
// handle has to be turned away first. The same holds for the other one-line setters. Mode 4, the
// default, means "not set".
int enc_set_channel_mode(EncoderParams* h, int v) { return valid(h) ? set_range(h, &h->channel_mode, v, 4) : -1; }
int enc_set_vbr_mode(EncoderParams* h, int v) { return valid(h) ? set_range(h, &h->vbr_mode, v, 4) : -1; }
int enc_set_emphasis(EncoderParams* h, int v) { return valid(h) ? set_range(h, &h->emphasis, v, 3) : -1; }
int enc_set_buffer_constraint(EncoderParams* h, int v) {
    return valid(h) ? set_range(h, &h->buffer_constraint, v, 2) : -1;
}

int enc_set_interchannel_ratio(EncoderParams* h, float v) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well. The default of -1 cannot be put back through this setter.
    if (!valid(h) || !(v >= 0.0f && v <= 1.0f)) return -1;
    h->interchannel_ratio = v;
    return 0;
}

// These switches take exactly 0 or 1; another value returns -1 and changes nothing.
int enc_set_write_info_tag(EncoderParams* h, int v) { return valid(h) ? set_bool(h, &h->write_info_tag, v) : -1; }
int enc_set_decode_only(EncoderParams* h, int v) { return valid(h) ? set_bool(h, &h->decode_only, v) : -1; }
int enc_set_force_ms(EncoderParams* h, int v) { return valid(h) ? set_bool(h, &h->force_ms, v) : -1; }
int enc_set_free_format(EncoderParams* h, int v) { return valid(h) ? set_bool(h, &h->free_format, v) : -1; }
int enc_set_find_replay_gain(EncoderParams* h, int v) {
    return valid(h) ? set_bool(h, &h->find_replay_gain, v) : -1;
}
int enc_set_copyright_flag(EncoderParams* h, int v) { return valid(h) ? set_bool(h, &h->copyright_flag, v) : -1; }
int enc_set_original_flag(EncoderParams* h, int v) { return valid(h) ? set_bool(h, &h->original_flag, v) : -1; }
int enc_set_error_protection(EncoderParams* h, int v) {
    return valid(h) ? set_bool(h, &h->error_protection, v) : -1;
}
int enc_set_disable_reservoir(EncoderParams* h, int v) {
    return valid(h) ? set_bool(h, &h->disable_reservoir, v) : -1;
}
int enc_set_vbr_strict_min(EncoderParams* h, int v) { return valid(h) ? set_bool(h, &h->vbr_strict_min, v) : -1; }

// ---- setters with their own behaviour ----

int enc_set_quality(EncoderParams* h, int v) {
    if (!valid(h)) return -1;
    h->quality = v < 0 ? 0 : v > 9 ? 9 : v;
    return 0;
}

int enc_set_vbr_quality(EncoderParams* h, int v) {
    if (!valid(h)) return -1;
    // An out-of-range value is reported but its clamped form is stored all the same: 12 returns -1
    // and leaves 9.
    int result = (v < 0 || v > 9) ? -1 : 0;
    h->vbr_quality = v < 0 ? 0 : v > 9 ? 9 : v;
    // Without this an earlier 4.7 followed by a whole 2 would read back as 2.7.
    h->vbr_quality_frac = 0.0f;
    return result;
}

// Splits the quality into a whole part and a fraction: 4.5 is stored as 4 and 0.5. Beyond the
// range the nearest limit is stored and -1 returned, so 12 becomes 9 and 0.999; a NaN or infinity
// stores nothing.
int enc_set_vbr_quality_float(EncoderParams* h, float v) {
    if (!valid(h) || !std::isfinite(v)) return -1;
    int result = 0;
    if (v < 0.0f) {
        v = 0.0f;
        result = -1;
    } else if (v > 9.999f) {
        v = 9.999f;
        result = -1;
    }
    // Truncation equals rounding down here because v can no longer be negative.
    int whole = static_cast<int>(v);
    h->vbr_quality = whole;
    h->vbr_quality_frac = v - static_cast<float>(whole);
    return result;
}

int enc_set_bitrate(EncoderParams* h, int v) {
    if (!valid(h)) return -1;
    h->bitrate = v;
    // 320 kbps is the highest rate in the Layer III tables. Setting a lower rate afterwards does
    // not bring the reservoir back; that takes enc_set_disable_reservoir.
    if (v > 320) h->disable_reservoir = 1;
    return 0;
}

// The results differ from the other setters: 1 for success, 0 for a bad handle and -1 for a value
// that is not finite.
int enc_set_ms_fix(EncoderParams* h, double v) {
    if (!valid(h)) return 0;
    if (!std::isfinite(v)) return -1;
    h->ms_fix = static_cast<float>(v);
    return 1;
}

// Returns 1 for success and 0 for a bad handle. Any integer is stored, and the stream functions
// treat every non-zero value as on.
int enc_set_write_id3_auto(EncoderParams* h, int v) {
    if (!valid(h)) return 0;
    h->write_id3_auto = v;
    return 1;
}

int enc_set_noise_shaping_boost(EncoderParams* h, int v) {
    if (!valid(h)) return -1;
    // Stores 2 for on and 1 for off, so once this has been called the field no longer holds its
    // initial 0.
    h->noise_shaping = v ? 2 : 1;
    return 0;
}

int enc_set_preset(EncoderParams* h, int v) {
    if (!valid(h)) return -1;
    h->preset = v;
    // Overwrite is 1, so the preset may replace values set earlier. Individual settings meant to
    // differ from the preset have to be made after this call.
    return run_preset(h, v, 1);
}

int enc_set_simd_permission(EncoderParams* h, int kind, int value) {
    if (!valid(h)) return -1;
    // Only the exact value 1 permits the instruction set; any other value forbids it.
    int32_t flag = value == 1 ? 1 : 0;
    if (kind == 1) h->asm_mmx = flag;
    else if (kind == 2) h->asm_3dnow = flag;
    else if (kind == 3) h->asm_sse = flag;
    // The kind is returned even when it matches none of the three and nothing was stored, so the
    // result does not confirm a change.
    return kind;
}

// Accepts 0 to THREADS_MAX. The 0, also the initial value, is passed on to the parameter
// resolution as it stands.
int enc_set_threads(EncoderParams* h, int v) {
    if (!valid(h) || v < 0 || v > THREADS_MAX) return -1;
    h->threads = v;
    return 0;
}

int enc_set_report_message(EncoderParams* h, ReportCallback cb) {
    // A null callback is accepted and silences the channel. The callback is stored in the handle,
    // whereas report_message and report_error read the copies in the state.
    if (!valid(h)) return -1;
    h->report_message = cb;
    return 0;
}
int enc_set_report_debug(EncoderParams* h, ReportCallback cb) {
    if (!valid(h)) return -1;
    h->report_debug = cb;
    return 0;
}
int enc_set_report_error(EncoderParams* h, ReportCallback cb) {
    if (!valid(h)) return -1;
    h->report_error = cb;
    return 0;
}

// ---- plain setters ----

int enc_set_sample_count(EncoderParams* h, uint32_t v) {
    if (!valid(h)) return -1;
    // 0xFFFFFFFF marks the length as unknown; no other value is special.
    h->sample_count = v;
    return 0;
}
// The integer setters from here on accept any value and fail only on a bad handle.
int enc_set_nogap_total(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->nogap_total, v) : -1; }
int enc_set_nogap_index(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->nogap_index, v) : -1; }
int enc_set_quant_compare(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->quant_compare, v) : -1; }
int enc_set_quant_compare_short(EncoderParams* h, int v) {
    return valid(h) ? set_int(h, &h->quant_compare_short, v) : -1;
}
int enc_set_experimental_y(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->experimental_y, v) : -1; }
int enc_set_experimental_z(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->experimental_z, v) : -1; }
int enc_set_psy_tuning(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->psy_tuning, v) : -1; }
int enc_set_abr_bitrate(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->abr_bitrate, v) : -1; }
int enc_set_vbr_min_bitrate(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->vbr_min_bitrate, v) : -1; }
int enc_set_vbr_max_bitrate(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->vbr_max_bitrate, v) : -1; }
int enc_set_lowpass_freq(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->lowpass_freq, v) : -1; }
int enc_set_lowpass_width(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->lowpass_width, v) : -1; }
int enc_set_highpass_freq(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->highpass_freq, v) : -1; }
int enc_set_highpass_width(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->highpass_width, v) : -1; }
int enc_set_ath_type(EncoderParams* h, int v) { return valid(h) ? set_int(h, &h->ath_type, v) : -1; }

// The float setters in this group accept any finite value, negative ones included.
int enc_set_scale(EncoderParams* h, float v) { return valid(h) ? set_float(h, &h->scale, v) : -1; }
int enc_set_scale_left(EncoderParams* h, float v) { return valid(h) ? set_float(h, &h->scale_left, v) : -1; }
int enc_set_scale_right(EncoderParams* h, float v) { return valid(h) ? set_float(h, &h->scale_right, v) : -1; }
int enc_set_compression_ratio(EncoderParams* h, float v) {
    return valid(h) ? set_float(h, &h->compression_ratio, v) : -1;
}
int enc_set_masking_adjust(EncoderParams* h, float v) { return valid(h) ? set_float(h, &h->masking_adjust, v) : -1; }
int enc_set_masking_adjust_short(EncoderParams* h, float v) {
    return valid(h) ? set_float(h, &h->masking_adjust_short, v) : -1;
}
int enc_set_ath_curve(EncoderParams* h, float v) { return valid(h) ? set_float(h, &h->ath_curve, v) : -1; }
int enc_set_ath_lower(EncoderParams* h, float v) { return valid(h) ? set_float(h, &h->ath_lower, v) : -1; }
int enc_set_ath_sensitivity(EncoderParams* h, float v) {
    return valid(h) ? set_float(h, &h->ath_sensitivity, v) : -1;
}
int enc_set_short_threshold_lr(EncoderParams* h, float v) {
    return valid(h) ? set_float(h, &h->short_threshold_lr, v) : -1;
}
int enc_set_short_threshold_s(EncoderParams* h, float v) {
    return valid(h) ? set_float(h, &h->short_threshold_s, v) : -1;
}

// ---- plain getters ----

#define VORN_GETTER(type, field) \
    type enc_get_##field(const EncoderParams* h) { return valid(h) ? h->field : type{}; }

// The macro builds the function name from the field name, so the two must match. A bad handle
// gives 0, which cannot be told from a stored 0. The values are those in the handle's record, not
// the resolved ones in the state's configuration.
VORN_GETTER(uint32_t, sample_count)
VORN_GETTER(int, input_channels)
VORN_GETTER(int, input_rate)
VORN_GETTER(int, output_rate)
VORN_GETTER(int, write_info_tag)
VORN_GETTER(int, decode_only)
VORN_GETTER(int, quality)
VORN_GETTER(int, force_ms)
VORN_GETTER(int, free_format)
VORN_GETTER(int, find_replay_gain)
VORN_GETTER(int, peak_analysis)
VORN_GETTER(int, bitrate)
VORN_GETTER(int, quant_compare)
VORN_GETTER(int, quant_compare_short)
VORN_GETTER(int, psy_tuning)
VORN_GETTER(int, vbr_mode)
VORN_GETTER(int, vbr_quality)
VORN_GETTER(int, abr_bitrate)
VORN_GETTER(int, vbr_min_bitrate)
VORN_GETTER(int, vbr_max_bitrate)
VORN_GETTER(float, scale)
VORN_GETTER(float, compression_ratio)
VORN_GETTER(float, masking_adjust)
VORN_GETTER(float, masking_adjust_short)
VORN_GETTER(float, ath_curve)
VORN_GETTER(float, ath_lower)
VORN_GETTER(float, ath_sensitivity)
VORN_GETTER(float, interchannel_ratio)
VORN_GETTER(float, ms_fix)
VORN_GETTER(float, short_threshold_lr)
VORN_GETTER(float, short_threshold_s)

#undef VORN_GETTER

// "Not set" is the answer for a handle that does not exist.
int enc_get_channel_mode(const EncoderParams* h) { return valid(h) ? h->channel_mode : 4; }

int enc_get_threads(const EncoderParams* h) { return valid(h) ? h->threads : 0; }

// Puts the two stored parts together again: 4 and 0.5 give 4.5.
float enc_get_vbr_quality_float(const EncoderParams* h) {
    return valid(h) ? static_cast<float>(h->vbr_quality) + h->vbr_quality_frac : 0.0f;
}

// ---- getters on the resolved state ----

int enc_get_mpeg_version(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    // 0 is also the answer for MPEG-2 and 2.5, so it does not show whether the handle was
    // resolved.
    return st ? st->cfg.version : 0;
}

int enc_get_frame_samples(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    // 1152 or 576 samples per channel; 0 cannot be a real frame size and so marks an unresolved
    // handle.
    return st ? 576 * st->cfg.gr_per_frame : 0;
}

int enc_get_encoder_delay(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    return st ? st->encoder_delay : 0;
}

int enc_get_frame_count(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    return st ? st->frame_count : 0;
}

int enc_get_radio_gain(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    return st ? st->radio_gain : 0;
}

double enc_get_track_gain(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    // NaN sets "no result" apart from a true gain of 0 dB. It covers an unresolved handle,
    // analysis switched off, and a stream with no measured window.
    if (!st || !st->cfg.find_replay_gain || st->track_gain == RG_NO_WINDOW) return NAN;
    // The histogram has 0.01 dB steps: the figure rounded to them, not the float's tail.
    return std::round(static_cast<double>(st->track_gain) * 100.0) / 100.0;
}

int enc_get_clip_gain_change(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    return st ? st->clip_gain_change : 0;
}

float enc_get_clip_scale(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    return st ? st->clip_scale : 0.0f;
}

// Predicts the frame count from the announced sample count by the same delay and padding rule that
// flush_stream applies. Returns 0 when the length is unknown, the handle is unresolved or the
// converted length is out of range.
int enc_get_total_frames(const EncoderParams* h) {
    const EncoderState* st = resolved_state(h);
    if (st == nullptr || h->sample_count == 0xFFFFFFFFu) return 0;
    const uint32_t frame = 576u * static_cast<uint32_t>(st->cfg.gr_per_frame);
    if (frame == 0) return 0;
    const int in_rate = st->cfg.in_rate;
    const int out_rate = st->cfg.out_rate;
    uint32_t whole, rest;
    if (in_rate == out_rate) {
        whole = h->sample_count / frame;
        rest = h->sample_count - whole * frame;
    } else {
        if (in_rate <= 0) return 0;
        // Computed in double because the count times the rate does not fit in 32 bits: 48000
        // samples from 48000 to 44100 Hz make 44100, or 38 frames of 1152 and 324 samples over.
        double r = static_cast<double>(h->sample_count) * out_rate / in_rate;
        if (!(r > 0.0)) return 0;
        double w = std::floor(r / frame);
        // The rest and padding add at most 3 frames, so the largest whole count let through,
        // 2147483644, still gives a sum that fits an int.
        if (w >= 2147483645.0) return 0;
        whole = static_cast<uint32_t>(w);
        rest = static_cast<uint32_t>(std::ceil(r - w * frame));
    }
    // Adds the encoder delay to the samples over: 324 becomes 900, the padding 252 is raised to
    // 1404, and the 2304 samples make 2 more frames, 40 in all.
    rest += 576;
    uint32_t pad = frame - (rest % frame);
    if (pad < 576) pad += frame;
    return static_cast<int>(whole + (rest + pad) / frame);
}

// Tells how many input samples can be encoded with the output still fitting into the given bytes,
// counting whole frames only. Returns -1 for an unresolved handle or unusable rates, and 0 for no
// bytes.
int enc_get_max_samples_for_bytes(const EncoderParams* h, int bytes) {
    const EncoderState* st = resolved_state(h);
    if (st == nullptr) return -1;
    const EncoderConfig& c = st->cfg;
    if (c.out_rate <= 0 || c.in_rate <= 0) return -1;
    if (bytes <= 0) return 0;
    // Constant and free-format streams use their own bitrate. The other modes may vary, so the
    // highest table rate for the output rate's MPEG version is assumed, which gives the largest
    // frame.
    int64_t kbps;
    if (c.vbr_mode == 0 || c.free_format) kbps = c.average_bitrate;
    else if (c.out_rate < 16000) kbps = 64;
    else if (c.out_rate < 32000) kbps = 160;
    else kbps = 320;
    // A negative rate would turn into a huge frame size in the unsigned conversion below.
    if (kbps < 0) kbps = 0;
    // The extra byte covers a padded frame and keeps the divisor above zero. At 128 kbps, MPEG-1
    // and 44100 Hz this is 417 + 1 = 418, so 10000 bytes hold 23 frames, or 26496 samples at equal
    // rates.
    const uint64_t frame_bytes = static_cast<uint64_t>((c.version + 1) * kbps * 72000 / c.out_rate + 1);
    const uint64_t frames = static_cast<uint64_t>(bytes) / frame_bytes;
    const uint64_t samples = frames * 576u * static_cast<uint64_t>(c.gr_per_frame) *
                             static_cast<uint64_t>(c.in_rate) / static_cast<uint64_t>(c.out_rate);
    return samples > 2147483647u ? 2147483647 : static_cast<int>(samples);
}

// ---- statistics for the console histogram ----

void enc_get_bitrate_histogram(const EncoderParams* h, int* out) {
    // The caller provides 14 ints, one per bitrate index from 1 to 14; on a bad handle they are
    // left untouched.
    const EncoderState* st = resolved_state(h);
    if (st == nullptr || out == nullptr) return;
    if (st->cfg.free_format) {
        // Free format has bitrate index 0 in its headers, so its count is in row 0, and the other
        // entries are cleared.
        for (int i = 0; i < 14; i++) out[i] = 0;
        out[0] = st->bitrate_mode_histogram[0][4];
    } else {
        for (int i = 0; i < 14; i++) out[i] = st->bitrate_mode_histogram[i + 1][4];
    }
}

// Gives the bitrates in the same order as the counts of enc_get_bitrate_histogram, so entry i of
// one describes entry i of the other. In free format, -1 marks the entries without a bitrate.
void enc_get_bitrate_kbps(const EncoderParams* h, int* out) {
    const EncoderState* st = resolved_state(h);
    if (st == nullptr || out == nullptr) return;
    if (st->cfg.free_format) {
        for (int i = 0; i < 14; i++) out[i] = -1;
        out[0] = st->cfg.average_bitrate;
    } else {
        for (int i = 0; i < 14; i++) out[i] = enc_bitrate_table_entry(st->cfg.version, i + 1);
    }
}

// Needs room for 56 ints, four modes for each of 14 bitrates: bitrate index 9 with mode 2 is at 4
// * 8 + 2 = 34. In free format only the first four can be non-zero.
void enc_get_bitrate_mode_histogram(const EncoderParams* h, int* out) {
    const EncoderState* st = resolved_state(h);
    if (st == nullptr || out == nullptr) return;
    if (st->cfg.free_format) {
        for (int i = 0; i < 14 * 4; i++) out[i] = 0;
        for (int m = 0; m < 4; m++) out[m] = st->bitrate_mode_histogram[0][m];
    } else {
        for (int i = 0; i < 14; i++)
            for (int m = 0; m < 4; m++) out[4 * i + m] = st->bitrate_mode_histogram[i + 1][m];
    }
}

void enc_get_stereo_mode_totals(const EncoderParams* h, int* out) {
    const EncoderState* st = resolved_state(h);
    if (st == nullptr || out == nullptr) return;
    // Bitrate indexes end at 14, so row 15 is free to hold the figures over all bitrates. The
    // caller provides 4 ints.
    for (int m = 0; m < 4; m++) out[m] = st->bitrate_mode_histogram[15][m];
}

void enc_get_block_type_totals(const EncoderParams* h, int* out) {
    const EncoderState* st = resolved_state(h);
    if (st == nullptr || out == nullptr) return;
    // Row 15 again, here with 6 ints to be provided by the caller.
    for (int t = 0; t < 6; t++) out[t] = st->bitrate_block_histogram[15][t];
}

}  // extern "C"
