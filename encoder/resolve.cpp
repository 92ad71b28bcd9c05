// Parameter resolution: turns the caller's EncoderParams into the fixed EncoderConfig and sets up
// every subsystem for the stream. The numbered steps run in this order on purpose: later steps
// read what earlier ones wrote back into the parameters.
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "encoder/params.h"
#include "encoder/presets.h"
#include "encoder/resolve.h"
#include "analysis/psy_setup.h"
#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "metadata/id3_tag.h"
#include "metadata/info_frame.h"
#include "metadata/replaygain.h"
#include "encoder/tables.h"
#include "quantize/omp_workers.h"

// Set-up entry point of the quantizer.
void init_quantizer(EncoderState* st);

namespace {

// The setter refuses higher input rates; a record filled directly is held to the same limit.
constexpr int MAX_INPUT_RATE = 1000000;

// Highest free-format bitrate; it also keeps every frame-size product inside 32 bits.
constexpr int MAX_FREE_FORMAT_KBPS = 640;

// Most main data one free-format frame may carry: libmad keeps a frame's main data in a buffer of
// 2567 bytes less 8 guard bytes and loses sync on larger frames (libmpg123 takes frames of up to
// 3456 bytes). Such frames occur only at low rates (8 to 16 and 32 kHz) with high bitrates.
constexpr long long MAX_FREE_FORMAT_MAIN_DATA = 2559;

// Bytes of the largest frame at a free-format bitrate: the padding byte included where the
// frame length is fractional.
long long largest_frame_bytes(const EncoderConfig& c, int kbps) {
    const long long scaled = (c.version + 1) * 72000LL * kbps;
    return scaled / c.out_rate + (scaled % c.out_rate != 0 ? 1 : 0);
}

// The highest free-format bitrate whose frames decoders follow at this rate and layout.
int highest_free_format_kbps(const EncoderConfig& c) {
    int kbps = MAX_FREE_FORMAT_KBPS;
    while (kbps > 1 && largest_frame_bytes(c, kbps) - c.side_info_bytes > MAX_FREE_FORMAT_MAIN_DATA) kbps--;
    return kbps;
}

struct RateByQuality {
    int rate;
    float lo, hi, c, d;
};

// VBR quality intervals that get a lower output rate, and the quality range they map onto.
const RateByQuality OUTPUT_RATE_BY_QUALITY[7] = {
    {32000, 6.5f, 8.0f, 5.2f, 6.5f},   {24000, 8.0f, 8.5f, 5.2f, 6.0f},  {22050, 8.5f, 9.01f, 5.2f, 6.5f},
    {16000, 9.01f, 9.4f, 4.9f, 6.5f},  {12000, 9.4f, 9.6f, 4.5f, 6.0f},  {11025, 9.6f, 9.9f, 5.1f, 6.5f},
    {8000, 9.9f, 10.0f, 4.9f, 6.5f},
};

// Truncation of a real value that may lie outside the int range (NaN counts as 0).
int trunc_clamped(double x) {
    if (!(x == x)) return 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

void set_vbr_quality_split(EncoderParams* p, double q) {
    const int whole = trunc_clamped(q);
    p->vbr_quality = whole;
    p->vbr_quality_frac = static_cast<float>(q - whole);
}

// out_rate x channels x 16 / (kbps x 1000); 0 for a bitrate that is not positive.
float ratio_for_bitrate(int out_rate, int channels, int kbps) {
    if (kbps <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(out_rate) * channels * 16 / (static_cast<double>(kbps) * 1000));
}

bool all_finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Fields that reach resolution without a setter's check: refuse what cannot be resolved, bring
// the rest into the ranges the setters would have produced.
bool check_and_bound_record(EncoderParams* p) {
    if (!all_finite({p->scale, p->scale_left, p->scale_right, p->compression_ratio, p->vbr_quality_frac,
                     p->masking_adjust, p->masking_adjust_short, p->masking_offset, p->ath_curve, p->ath_lower,
                     p->ath_sensitivity, p->interchannel_ratio, p->ms_fix, p->short_threshold_lr,
                     p->short_threshold_s}))
        return false;
    if (!all_finite({p->scale * p->scale_left, p->scale * p->scale_right})) return false;
    if (p->vbr_mode < 0 || p->vbr_mode > 4) return false;
    if (p->channel_mode < 0 || p->channel_mode > 4) return false;
    if (p->emphasis < 0 || p->emphasis > 3) return false;

    if (p->vbr_quality < 0) p->vbr_quality = 0;
    if (p->vbr_quality > 9) p->vbr_quality = 9;
    if (p->vbr_quality_frac < 0.0f) p->vbr_quality_frac = 0.0f;
    if (p->vbr_quality_frac > 0.999f) p->vbr_quality_frac = 0.999f;
    // Every quality outside 0..9 behaves as "not set" below and as 9 above.
    if (p->quality < -1) p->quality = -1;
    if (p->quality > 9) p->quality = 9;
    // Any negative lowpass means "no lowpass".
    if (p->lowpass_freq < -1) p->lowpass_freq = -1;
    return true;
}

}  // namespace

extern "C" int enc_init_params(EncoderParams* p) {
    // 1. Only a live handle whose state is not resolved yet.
    if (!p || p->id_tag != ENCODER_ID_TAG || !p->state) return -1;
    EncoderState* st = p->state;
    if (st->id_tag == ENCODER_ID_TAG && st->initialised > 0) return -1;

    // 2. The state is marked as being resolved.
    st->id_tag = ENCODER_ID_TAG;
    st->initialised = 0;
    EncoderConfig& c = st->cfg;

    // 3. Rates and channels.
    if (p->input_rate < 1 || p->input_rate > MAX_INPUT_RATE) return -1;
    if (p->input_channels != 1 && p->input_channels != 2) return -1;
    if (p->output_rate != 0 && rate_to_index(p->output_rate, nullptr) < 0) return -1;
    if (!check_and_bound_record(p)) {
        report_through(p->report_error, "Error: an encoder parameter is out of range or not a finite number\n");
        return -1;
    }

    // 4. Analysis output excludes the Info tag.
    c.vbr_strict_min = p->vbr_strict_min;
    c.analysis_output = p->analysis_output;
    if (p->analysis_output || st->analysis_record) p->write_info_tag = 0;

    // 5. Messages go through the handle's callbacks from here on.
    st->report_message = p->report_message;
    st->report_debug = p->report_debug;
    st->report_error = p->report_error;

    // 6. Processor features for the SIMD kernel choice.
    st->cpu_features = probe_cpu_features(p->asm_sse);

    // 7. Stream flags.
    c.vbr_mode = p->vbr_mode;
    c.error_protection = p->error_protection;
    c.copyright_flag = p->copyright_flag;
    c.original_flag = p->original_flag;
    c.private_extension = p->private_bit;
    c.emphasis = p->emphasis;
    c.in_channels = p->input_channels;

    // 8. Output channels.
    if (p->input_channels == 1) p->channel_mode = 3;
    c.out_channels = p->channel_mode == 3 ? 1 : 2;

    // 9. Forced mid/side only in joint stereo.
    if (p->channel_mode != 1) p->force_ms = 0;
    c.force_ms = p->force_ms;

    const bool cbr = c.vbr_mode == 0;
    const bool abr = c.vbr_mode == 3;
    const bool new_vbr = c.vbr_mode == 1 || c.vbr_mode == 4;

    // 10. CBR takes a changed ABR target as its bitrate.
    if (cbr && p->abr_bitrate != 128 && p->bitrate == 0) p->bitrate = p->abr_bitrate;

    // 11. Free format only for CBR and the second VBR quantizer.
    if (!(cbr || new_vbr)) p->free_format = 0;
    c.free_format = p->free_format;

    // 12. CBR without bitrate or ratio: the default ratio.
    if (cbr && p->bitrate == 0 && p->compression_ratio == 0.0f) p->compression_ratio = 11.025f;

    // 13. CBR by compression ratio: output rate and bitrate.
    if (cbr && p->compression_ratio > 0.0f) {
        if (p->output_rate == 0) p->output_rate = round_up_rate(trunc_clamped(p->input_rate * 0.97));
        const float num = static_cast<float>(p->output_rate * c.out_channels * 16);
        p->bitrate = trunc_clamped(num / (p->compression_ratio * 1000.0f));
        c.frequency_index = rate_to_index(p->output_rate, &c.version);
        if (!c.free_format) p->bitrate = nearest_bitrate(p->bitrate, c.version, p->output_rate);
    }

    // 14. ABR target limits, or the output rate by VBR quality.
    if (p->output_rate != 0) {
        int lo = 32, hi = 320;
        if (p->output_rate < 16000) {
            lo = 8;
            hi = 64;
        } else if (p->output_rate < 32000) {
            lo = 8;
            hi = 160;
        }
        if (p->abr_bitrate < lo) p->abr_bitrate = lo;
        if (p->abr_bitrate > hi) p->abr_bitrate = hi;
    } else if (new_vbr) {
        const float q = static_cast<float>(p->vbr_quality) + p->vbr_quality_frac;
        for (const RateByQuality& row : OUTPUT_RATE_BY_QUALITY) {
            if (p->input_rate == row.rate && q < row.lo) {
                set_vbr_quality_split(p, static_cast<double>(q / row.lo) * row.c);
                continue;
            }
            if (p->input_rate < row.rate) continue;
            if (row.lo <= q && q < row.hi) {
                p->output_rate = row.rate;
                set_vbr_quality_split(p, row.c + (row.d - row.c) * (q - row.lo) / (row.hi - row.lo));
                if (p->lowpass_freq == 0) p->lowpass_freq = -1;
                break;
            }
        }
    }

    // 15. Automatic lowpass.
    if (p->lowpass_freq == 0) {
        float lowpass = 0.0f;
        if (cbr)
            lowpass = static_cast<float>(lowpass_for_bitrate(p->bitrate));
        else if (abr)
            lowpass = static_cast<float>(lowpass_for_bitrate(p->abr_bitrate));
        else
            lowpass = lowpass_for_vbr_quality(c.vbr_mode, p->vbr_quality, p->vbr_quality_frac);
        if (p->channel_mode == 3 && (cbr || abr)) lowpass *= 1.5f;
        p->lowpass_freq = static_cast<int>(lowpass);
    }

    // 16. Automatic output rate from the lowpass.
    if (p->output_rate == 0) {
        if (2LL * p->lowpass_freq > p->input_rate) p->lowpass_freq = p->input_rate / 2;
        int candidate = 44100;
        for (int rate : {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000})
            if (rate <= p->input_rate) {
                candidate = rate;
                break;
            }
        if (p->lowpass_freq != -1) {
            const int lp = p->lowpass_freq;
            if (lp <= 3970)
                candidate = 8000;
            else if (lp <= 4510)
                candidate = 11025;
            else if (lp <= 5420)
                candidate = 12000;
            else if (lp <= 7230)
                candidate = 16000;
            else if (lp <= 9970)
                candidate = 22050;
            else if (lp <= 11220)
                candidate = 24000;
            else if (lp <= 15250)
                candidate = 32000;
            else if (lp <= 15960)
                candidate = 44100;
            if (p->input_rate < candidate) candidate = round_up_rate(p->input_rate);
        }
        p->output_rate = candidate;
    }

    // 17. Lowpass limits.
    const int lowpass_cap = new_vbr ? 24000 : 20500;
    if (p->lowpass_freq > lowpass_cap) p->lowpass_freq = lowpass_cap;
    if (p->lowpass_freq > p->output_rate / 2) p->lowpass_freq = p->output_rate / 2;

    // 18. Compression ratio of the chosen mode.
    if (c.vbr_mode == 1 || c.vbr_mode == 2 || c.vbr_mode == 4)
        p->compression_ratio = compression_ratio_for_vbr_quality(p->vbr_quality);
    else
        p->compression_ratio = ratio_for_bitrate(p->output_rate, c.out_channels, abr ? p->abr_bitrate : p->bitrate);

    // 19. Rates and granules.
    c.disable_reservoir = p->disable_reservoir;
    c.lowpass_freq = p->lowpass_freq;
    c.highpass_freq = p->highpass_freq;
    c.in_rate = p->input_rate;
    c.out_rate = p->output_rate;
    c.gr_per_frame = c.out_rate > 24000 ? 2 : 1;

    // 20. Joint stereo unless set.
    if (p->channel_mode == 4) p->channel_mode = 1;
    c.stereo_mode = p->channel_mode;

    // 21. Highpass edges.
    c.highpass_stop_edge = 0.0f;
    c.highpass_pass_edge = 0.0f;
    if (p->highpass_freq > 0) {
        c.highpass_stop_edge = static_cast<float>(2.0 * p->highpass_freq / c.out_rate);
        c.highpass_pass_edge =
            p->highpass_width < 0
                ? c.highpass_stop_edge
                : static_cast<float>(2.0 * (static_cast<double>(p->highpass_freq) + p->highpass_width) / c.out_rate);
    }

    // 22. Lowpass edges.
    c.lowpass_pass_edge = 0.0f;
    c.lowpass_stop_edge = 0.0f;
    if (p->lowpass_freq > 0 && p->lowpass_freq < c.out_rate / 2) {
        c.lowpass_stop_edge = static_cast<float>(2.0 * p->lowpass_freq / c.out_rate);
        if (p->lowpass_width >= 0) {
            const int pass = p->lowpass_freq - p->lowpass_width;
            c.lowpass_pass_edge = static_cast<float>(2.0 * (pass > 0 ? pass : 0) / c.out_rate);
        } else {
            c.lowpass_pass_edge = c.lowpass_stop_edge;
        }
    }

    // 23. Subband gains.
    setup_polyphase_filter(st);

    // 24. Header version and rate index.
    c.frequency_index = rate_to_index(c.out_rate, &c.version);

    // 25. First bitrate index.
    if (!cbr) {
        st->bitrate_index = 1;
    } else if (c.free_format) {
        st->bitrate_index = 0;
    } else {
        p->bitrate = nearest_bitrate(p->bitrate, c.version, c.out_rate);
        const int index = bitrate_to_index(p->bitrate, c.version, c.out_rate);
        st->bitrate_index = index > 0 ? index : 8;
    }

    // 26. Bitstream writer.
    if (init_bit_buffer(st) != 0) return -1;

    // 27. Scalefactor bands of the output rate.
    init_sfb_bounds(&st->sfb_bounds, c.out_rate, c.version, c.frequency_index);

    // 28. Header, CRC and side information per frame.
    if (c.version == 1)
        c.side_info_bytes = c.out_channels == 2 ? 36 : 21;
    else
        c.side_info_bytes = c.out_channels == 2 ? 21 : 13;
    if (c.error_protection) c.side_info_bytes += 2;
    // A free-format frame must at least carry its header and side information.
    if (c.free_format) {
        const bool in_range = p->bitrate >= 1 && p->bitrate <= MAX_FREE_FORMAT_KBPS;
        if (!in_range || (c.version + 1) * 72000LL * p->bitrate / c.out_rate < c.side_info_bytes) {
            report_through(st->report_error, "Error: free-format bitrate %d kbps cannot carry a frame at %d Hz\n",
                           p->bitrate, c.out_rate);
            return -1;
        }
        const int highest = highest_free_format_kbps(c);
        if (p->bitrate > highest) {
            report_through(st->report_error,
                           "Error: free-format bitrate %d kbps makes frames that decoders cannot play at %d Hz; "
                           "the highest free-format bitrate there is %d kbps\n",
                           p->bitrate, c.out_rate, highest);
            return -1;
        }
    }

    // 29. Perceptual entropy history.
    for (float& pe : st->pe_history) pe = static_cast<float>(c.gr_per_frame * c.out_channels * 700);

    // 30. Hearing threshold formula.
    if (p->ath_type == -1) p->ath_type = 4;

    // 31. Presets by VBR quality or bitrate.
    if (new_vbr || c.vbr_mode == 2) {
        if (new_vbr && p->temporal_masking < 0) p->temporal_masking = 0;
        run_preset(p, 500 - 10 * p->vbr_quality, 0);
        if (new_vbr) {
            if (p->quality <= 4)
                p->quality = 0;
            else if (p->quality > 7)
                p->quality = 7;
        } else {
            if (p->quality > 6)
                p->quality = 6;
            else if (p->quality < 0)
                p->quality = 3;
        }
        st->top_band_masking = (p->experimental_y == 0 && c.out_rate > 44000) ? 1 : 0;
    } else {
        st->top_band_masking = 0;
        if (p->quality < 0) p->quality = 3;
        if (cbr) p->abr_bitrate = p->bitrate;
        // Only the average-bitrate rows apply here: a target outside them must not reach the VBR
        // level presets (410..500) or the named ones (1000..1007). ABR targets are limited as the
        // preset limits them; a free-format CBR rate above 320 keeps its bitrate and takes none.
        int n = p->abr_bitrate;
        if (abr) n = n < 8 ? 8 : (n > 320 ? 320 : n);
        if (cbr && (n < 8 || n > 320)) n = 0;
        run_preset(p, n, 0);
        p->vbr_mode = c.vbr_mode;
    }

    // 32. Masking adjustments.
    st->masking_adjust = p->masking_adjust;
    st->masking_adjust_short = p->masking_adjust_short;
    if (p->masking_offset_on) {
        st->masking_adjust += p->masking_offset;
        st->masking_adjust_short += p->masking_offset;
    }

    // 33. VBR and ABR bitrate range.
    if (!cbr) {
        const int row = bitrate_row(c.version, c.out_rate);
        const int top_index = c.out_rate < 16000 ? 8 : 14;
        c.max_bitrate_index = top_index;
        c.min_bitrate_index = 1;
        if (p->vbr_min_bitrate != 0) {
            p->vbr_min_bitrate = nearest_bitrate(p->vbr_min_bitrate, c.version, c.out_rate);
            const int index = bitrate_to_index(p->vbr_min_bitrate, c.version, c.out_rate);
            c.min_bitrate_index = index > 0 ? index : 1;
        }
        if (p->vbr_max_bitrate != 0) {
            p->vbr_max_bitrate = nearest_bitrate(p->vbr_max_bitrate, c.version, c.out_rate);
            const int index = bitrate_to_index(p->vbr_max_bitrate, c.version, c.out_rate);
            c.max_bitrate_index = index > 0 ? index : top_index;
        }
        if (c.min_bitrate_index > c.max_bitrate_index) {
            report_through(st->report_message,
                           "Warning: minimum bitrate %d kbps is above the maximum %d kbps, using the maximum\n",
                           KBPS_TABLE[row][c.min_bitrate_index], KBPS_TABLE[row][c.max_bitrate_index]);
            c.min_bitrate_index = c.max_bitrate_index;
        }
        p->vbr_min_bitrate = KBPS_TABLE[row][c.min_bitrate_index];
        p->vbr_max_bitrate = KBPS_TABLE[row][c.max_bitrate_index];
        if (p->abr_bitrate > p->vbr_max_bitrate) p->abr_bitrate = p->vbr_max_bitrate;
        if (p->abr_bitrate < p->vbr_min_bitrate) p->abr_bitrate = p->vbr_min_bitrate;
    }

    // 34. Quantizer settings and bitrates.
    c.preset = p->preset;
    c.write_vbr_tag = p->write_info_tag;
    st->substep_mode = p->shaping_flags;
    c.noise_shaping = p->noise_shaping;
    c.subblock_gain = p->subblock_gain;
    c.huffman_search = p->huffman_search;
    c.average_bitrate = p->bitrate;
    c.abr_bitrate = p->abr_bitrate;
    c.compression_ratio = p->compression_ratio;

    // 35. Quality level.
    apply_quality_level(p);

    // 36. No amplification search in CBR and ABR.
    if (cbr || abr) c.amplify_mode = 0;

    // 37. Adaptive hearing threshold.
    if (st->ath) {
        st->ath->adjust_enabled = p->ath_adjust_type < 0 ? 3 : p->ath_adjust_type;
        st->ath->adjust_sensitivity = static_cast<float>(std::pow(10.0, static_cast<double>(p->ath_sensitivity) / -10.0));
    }

    // 38. Short-block policy.
    int short_blocks = p->short_blocks;
    if (short_blocks == -1) short_blocks = 0;
    if (short_blocks == 0 && (c.stereo_mode == 0 || c.stereo_mode == 1)) short_blocks = 1;
    c.short_blocks = short_blocks;

    // 39. Defaults for values still unset.
    if (p->quant_compare < 0) p->quant_compare = 1;
    if (p->quant_compare_short < 0) p->quant_compare_short = 0;
    if (p->ms_fix < 0) p->ms_fix = 0;
    p->psy_tuning |= 1;
    if (p->ath_type < 0) p->ath_type = 4;
    if (p->ath_curve < 0) p->ath_curve = 4.0f;
    if (p->interchannel_ratio < 0) p->interchannel_ratio = 0;
    if (p->temporal_masking < 0) p->temporal_masking = 1;

    // 40. Psychoacoustic settings.
    c.interchannel_ratio = p->interchannel_ratio;
    c.ms_fix = p->ms_fix;
    c.ath_level_db = -p->ath_lower;
    c.ath_level_factor = std::pow(10.0f, c.ath_level_db * 0.1f);
    c.ath_curve = p->ath_curve;
    c.ath_type = p->ath_type;
    c.ath_only = p->ath_only;
    c.ath_short = p->ath_short;
    c.no_ath = p->no_ath;
    c.quant_compare = p->quant_compare;
    c.quant_compare_short = p->quant_compare_short;
    c.temporal_masking = p->temporal_masking;
    c.safe_joint = c.stereo_mode == 1 ? (p->psy_tuning & 2) : 0;

    // 41. Signed 6-bit fields in quarter dB.
    const auto tuning_db = [](uint32_t bits, int shift) {
        const int v = static_cast<int>((bits >> shift) & 0x3Fu);
        return static_cast<float>(v >= 32 ? v - 64 : v) * 0.25f;
    };
    const uint32_t tuning = static_cast<uint32_t>(p->psy_tuning);
    c.tune_bass = tuning_db(tuning, 2);
    c.tune_alto = tuning_db(tuning, 8);
    c.tune_treble = tuning_db(tuning, 14);
    c.tune_sfb21 = tuning_db(tuning, 20) + c.tune_treble;

    // 42. Input mixing.
    const float s = p->scale;
    c.mix_matrix[0][0] = p->scale_left * s;
    c.mix_matrix[0][1] = 0.0f;
    c.mix_matrix[1][0] = 0.0f;
    c.mix_matrix[1][1] = p->scale_right * s;
    if (c.in_channels == 2 && c.out_channels == 1) {
        c.mix_matrix[0][0] = p->scale_left * s * 0.5f;
        c.mix_matrix[0][1] = p->scale_right * s * 0.5f;
        c.mix_matrix[1][1] = 0.0f;
    }

    // 43. Padding of CBR frames.
    st->padding_fraction = 0;
    st->padding_lag = 0;
    if (cbr) {
        const long long rest = (c.version + 1) * static_cast<long long>(c.average_bitrate) * 72000 % c.out_rate;
        st->padding_fraction = static_cast<int32_t>(rest);
        st->padding_lag = static_cast<int32_t>(rest);
    }

    // 44. Stream start.
    st->frame_count = 0;
    if (p->write_id3_auto) id3_stream_v2(p);
    std::memset(st->bitrate_mode_histogram, 0, sizeof st->bitrate_mode_histogram);
    std::memset(st->bitrate_block_histogram, 0, sizeof st->bitrate_block_histogram);
    st->peak_sample = 0.0f;
    if (c.write_vbr_tag) info_tag_reserve(p);

    // 45. Quantizer and psychoacoustic model.
    init_quantizer(st);
    if (init_psy_model(p) != 0) return -1;


    // 46. Main-data buffer limit.
    c.max_frame_buffer_bits = max_frame_buffer_bits(&c, p->buffer_constraint);

    // 47. ReplayGain and peak analysis.
    c.find_replay_gain = p->find_replay_gain;
    c.peak_analysis = p->peak_analysis;
    c.find_peak = p->peak_analysis ? 1 : 0;
    if (c.find_replay_gain && !rg_init(st, c.out_rate)) c.find_replay_gain = 0;

    // Threads: the analysis of later frames takes one, from three on ReplayGain (with the
    // filterbank) another, the quantizer loops' team the rest (with the calling thread); the two
    // workers join the team as guests while they wait for their next frame.
    c.threads = p->threads > 0 ? p->threads : worker_count();
    const bool gain_thread = c.threads > 2 && c.find_replay_gain && !c.peak_analysis;
    c.loop_workers = c.threads - (c.threads > 1 ? 1 : 0) - (gain_thread ? 1 : 0);
    if (c.loop_workers < 1) c.loop_workers = 1;
    if (c.loop_workers > WORKER_CAP) c.loop_workers = WORKER_CAP;
    if (pipeline_init(st, c.threads > 1 ? PIPELINE_AHEAD : 0, gain_thread) != 0) return -1;

    // 48. Resolved.
    st->initialised = 1;
    return 0;
}
