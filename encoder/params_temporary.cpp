// temporary: replaced when the handle, accessors and lifecycle (enc_init, enc_close) land.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/params.h"
#include "encoder/presets.h"
#include "encoder/state.h"

namespace {
void default_report(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
    std::fflush(stderr);
}
bool valid(const EncoderParams* h) { return h && h->id_tag == ENCODER_ID_TAG; }
}  // namespace

extern "C" {

EncoderParams* enc_init(void) {
    auto* p = static_cast<EncoderParams*>(std::calloc(1, sizeof(EncoderParams)));
    auto* st = static_cast<EncoderState*>(std::calloc(1, sizeof(EncoderState)));
    auto* ath = static_cast<AthState*>(std::calloc(1, sizeof(AthState)));
    if (!p || !st || !ath) {
        std::free(p);
        std::free(st);
        std::free(ath);
        return nullptr;
    }
    p->id_tag = ENCODER_ID_TAG;
    p->sample_count = 0xFFFFFFFFu;
    p->input_channels = 2;
    p->input_rate = 44100;
    p->scale = p->scale_left = p->scale_right = 1.0f;
    p->write_info_tag = 1;
    p->quality = -1;
    p->channel_mode = 4;
    p->write_id3_auto = 1;
    p->subblock_gain = -1;
    p->original_flag = 1;
    p->buffer_constraint = 2;
    p->quant_compare = p->quant_compare_short = -1;
    p->vbr_quality = 4;
    p->abr_bitrate = 128;
    p->lowpass_width = p->highpass_width = -1;
    p->ath_type = -1;
    p->ath_curve = -1.0f;
    p->ath_adjust_type = -1;
    p->short_blocks = -1;
    p->temporal_masking = -1;
    p->interchannel_ratio = p->ms_fix = -1.0f;
    p->short_threshold_lr = p->short_threshold_s = -1.0f;
    p->report_message = p->report_debug = p->report_error = default_report;
    p->asm_mmx = p->asm_3dnow = p->asm_sse = 1;
    st->cfg.min_bitrate_index = 1;
    st->cfg.max_bitrate_index = 13;
    st->encoder_delay = 576;
    st->ath = ath;
    p->state = st;
    p->library_owned = 1;
    return p;
}

int enc_close(EncoderParams* h) {
    if (!valid(h)) return 0;
    h->id_tag = 0;
    if (h->state) {
        std::free(h->state->ath);
        std::free(h->state);
        h->state = nullptr;
    }
    std::free(h);
    return 0;
}

#define PLAIN_SETTER(field, type)                              \
    int enc_set_##field(EncoderParams* h, type v) {            \
        if (!valid(h)) return -1;                              \
        h->field = v;                                          \
        return 0;                                              \
    }
#define FLOAT_SETTER(field)                                    \
    int enc_set_##field(EncoderParams* h, float v) {           \
        if (!valid(h) || !std::isfinite(v)) return -1;         \
        h->field = v;                                          \
        return 0;                                              \
    }
#define GETTER(field, type)                                    \
    type enc_get_##field(const EncoderParams* h) { return valid(h) ? h->field : type(0); }

PLAIN_SETTER(quant_compare, int)
PLAIN_SETTER(quant_compare_short, int)
PLAIN_SETTER(experimental_y, int)
PLAIN_SETTER(psy_tuning, int)
PLAIN_SETTER(ath_type, int)
PLAIN_SETTER(abr_bitrate, int)
PLAIN_SETTER(lowpass_freq, int)
PLAIN_SETTER(highpass_freq, int)
FLOAT_SETTER(short_threshold_lr)
FLOAT_SETTER(short_threshold_s)
FLOAT_SETTER(masking_adjust)
FLOAT_SETTER(masking_adjust_short)
FLOAT_SETTER(ath_lower)
FLOAT_SETTER(ath_curve)
FLOAT_SETTER(ath_sensitivity)
FLOAT_SETTER(scale)
GETTER(quant_compare, int)
GETTER(quant_compare_short, int)
GETTER(psy_tuning, int)
GETTER(abr_bitrate, int)
GETTER(bitrate, int)
GETTER(quality, int)
GETTER(vbr_mode, int)
GETTER(output_rate, int)
GETTER(short_threshold_lr, float)
GETTER(short_threshold_s, float)
GETTER(masking_adjust, float)
GETTER(masking_adjust_short, float)
GETTER(ath_lower, float)
GETTER(ath_curve, float)
GETTER(ath_sensitivity, float)
GETTER(interchannel_ratio, float)
GETTER(ms_fix, float)
GETTER(scale, float)

int enc_set_vbr_quality(EncoderParams* h, int q) {
    if (!valid(h)) return -1;
    const int c = q < 0 ? 0 : (q > 9 ? 9 : q);
    h->vbr_quality = c;
    h->vbr_quality_frac = 0.0f;
    return c == q ? 0 : -1;
}
int enc_set_vbr_mode(EncoderParams* h, int v) {
    if (!valid(h) || v < 0 || v > 4) return -1;
    h->vbr_mode = v;
    return 0;
}
int enc_set_bitrate(EncoderParams* h, int v) {
    if (!valid(h)) return -1;
    h->bitrate = v;
    if (v > 320) h->disable_reservoir = 1;
    return 0;
}
int enc_set_interchannel_ratio(EncoderParams* h, float v) {
    if (!valid(h) || !(v >= 0.0f && v <= 1.0f)) return -1;
    h->interchannel_ratio = v;
    return 0;
}
int enc_set_ms_fix(EncoderParams* h, double v) {
    if (!valid(h)) return 0;
    h->ms_fix = static_cast<float>(v);
    return 1;
}
int enc_set_noise_shaping_boost(EncoderParams* h, int flag) {
    if (!valid(h)) return -1;
    h->noise_shaping = flag ? 2 : 1;
    return 0;
}
int enc_set_preset(EncoderParams* h, int n) {
    if (!valid(h)) return -1;
    h->preset = n;
    return run_preset(h, n, 1);
}

}  // extern "C"
