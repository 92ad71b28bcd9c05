// The fixed order of work for one frame: priming, padding, psychoacoustics, hearing-threshold
// adjustment, filterbank, stereo decision, entropy smoothing, rate control, formatting, copy-out,
// seek table and statistics.
#include "analysis/frame_encoder.h"

#include <cmath>
#include <cstring>

#include "analysis/filterbank.h"
#include "analysis/psy_model.h"
#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "quantize/rate_loops.h"

namespace {

constexpr int SCRATCH_SAMPLES = 286 + 576 * 3;

}  // namespace

void prime_filterbank(EncoderState* st, const float* const samples[2]) {
    const EncoderConfig& cfg = st->cfg;
    st->frame_init_done = 1;
    // Silence before the stream, then the first samples: the filterbank history then holds the
    // analysis of the 576 samples that precede the first granule.
    static thread_local float scratch[2][SCRATCH_SAMPLES];
    const int lead = 576 * cfg.gr_per_frame;
    const int total = 286 + 576 * (1 + cfg.gr_per_frame);
    for (int ch = 0; ch < cfg.out_channels; ch++) {
        std::memset(scratch[ch], 0, sizeof scratch[ch]);
        std::memcpy(scratch[ch] + lead, samples[ch], sizeof(float) * static_cast<size_t>(total - lead));
    }
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) st->side_info.granules[gr][ch].block_type = 2;
    filterbank_mdct(st, scratch[0], scratch[1]);
}

void analyze_granules(EncoderState* st, const float* const samples[2], FramePsyResults* r) {
    const EncoderConfig& cfg = st->cfg;
    std::memset(r, 0, sizeof *r);
    r->ms_energy_ratio[0] = r->ms_energy_ratio[1] = 0.5f;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++) {
        const float* x[2] = {samples[0] + 576 * gr + 304, samples[cfg.out_channels > 1 ? 1 : 0] + 576 * gr + 304};
        int block_type[2] = {0, 0};
        psy_analyze_granule(st, x, gr, r->ratio_lr, r->ratio_ms, r->pe_lr[gr], r->pe_ms[gr], r->total_energy[gr],
                            block_type);
        if (cfg.stereo_mode == 1) {
            float s = r->total_energy[gr][2] + r->total_energy[gr][3];
            r->ms_energy_ratio[gr] = s;
            if (s > 0) r->ms_energy_ratio[gr] = r->total_energy[gr][3] / s;
        }
        for (int ch = 0; ch < cfg.out_channels; ch++) r->block_type[gr][ch] = block_type[ch];
    }
}

void update_ath_scale(EncoderState* st) {
    AthState* ath = st->ath;
    const EncoderConfig& cfg = st->cfg;
    if (!ath->adjust_enabled) {
        ath->ath_adjust_gain = 1.0f;
        return;
    }
    float m0 = st->granule_loudness[0][0];
    float m1 = st->granule_loudness[1][0];
    if (cfg.out_channels == 2) {
        m0 += st->granule_loudness[0][1];
        m1 += st->granule_loudness[1][1];
    } else {
        m0 += m0;
        m1 += m1;
    }
    float m = cfg.gr_per_frame == 2 ? (m0 > m1 ? m0 : m1) : m0;
    m = m * 0.5f * ath->adjust_sensitivity;
    if (m > 0.03125f) {
        if (ath->ath_adjust_gain >= 1.0f)
            ath->ath_adjust_gain = 1.0f;
        else if (ath->ath_adjust_cap > ath->ath_adjust_gain)
            ath->ath_adjust_gain = ath->ath_adjust_cap;
        ath->ath_adjust_cap = 1.0f;
    } else {
        const float limit = 31.98f * m + 0.000625f;
        if (ath->ath_adjust_gain >= limit) {
            ath->ath_adjust_gain *= limit * 0.075f + 0.925f;
            if (ath->ath_adjust_gain < limit) ath->ath_adjust_gain = limit;
        } else {
            if (ath->ath_adjust_cap >= limit)
                ath->ath_adjust_gain = limit;
            else if (ath->ath_adjust_cap > ath->ath_adjust_gain)
                ath->ath_adjust_gain = ath->ath_adjust_cap;
        }
        ath->ath_adjust_cap = limit;
    }
}

void decide_stereo_mode(EncoderState* st, const FramePsyResults* r) {
    const EncoderConfig& cfg = st->cfg;
    st->mode_extension = 0;
    if (cfg.force_ms) {
        st->mode_extension = 2;
        return;
    }
    if (cfg.stereo_mode != 1) return;
    float sum_ms = 0.0f, sum_lr = 0.0f;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            sum_ms += r->pe_ms[gr][ch];
            sum_lr += r->pe_lr[gr][ch];
        }
    const int last = cfg.gr_per_frame - 1;
    const bool same_blocks = r->block_type[0][0] == r->block_type[0][1] &&
                             r->block_type[last][0] == r->block_type[last][1];
    // A NaN sum fails the comparison and keeps left/right.
    if (static_cast<double>(sum_lr) >= static_cast<double>(sum_ms) && same_blocks) st->mode_extension = 2;
}

void smooth_perceptual_entropy(EncoderState* st, float pe_use[2][2]) {
    static const float c[9] = {-0.1039435f, -0.1892065f, -0.216236f, -0.155915f, 3.898045e-17f,
                               0.2338725f,  0.50455f,    0.756825f,  0.93549f};
    const EncoderConfig& cfg = st->cfg;
    float* h = st->pe_history;
    std::memmove(h, h + 1, sizeof(float) * 18);
    float sum = 0.0f;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) sum += pe_use[gr][ch];
    h[18] = sum;
    float f = h[9];
    for (int i = 0; i < 9; i++) f += c[i] * (h[i] + h[18 - i]);
    // A history that sums to nothing (or is not finite) says nothing about the frame: keep it.
    if (!(f > 0.0f) || !std::isfinite(f)) return;
    const float g = 3350.0f * static_cast<float>(cfg.gr_per_frame * cfg.out_channels) / f;
    if (!std::isfinite(g)) return;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) pe_use[gr][ch] *= g;
}

namespace {

void count_statistics(EncoderState* st) {
    const EncoderConfig& cfg = st->cfg;
    int bi = st->bitrate_index;
    if (bi < 0 || bi > 14) bi = 0;
    st->frame_count += 1;
    st->bitrate_mode_histogram[bi][4] += 1;
    st->bitrate_mode_histogram[15][4] += 1;
    if (cfg.out_channels == 2) {
        st->bitrate_mode_histogram[bi][st->mode_extension] += 1;
        st->bitrate_mode_histogram[15][st->mode_extension] += 1;
    }
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            const GranuleCoding& g = st->side_info.granules[gr][ch];
            int t = g.mixed_block_flag ? 4 : g.block_type;
            if (t < 0 || t > 4) t = 0;
            st->bitrate_block_histogram[bi][t] += 1;
            st->bitrate_block_histogram[bi][5] += 1;
            st->bitrate_block_histogram[15][t] += 1;
            st->bitrate_block_histogram[15][5] += 1;
        }
}

}  // namespace

int encode_frame(EncoderState* st, const float* samples_ch0, const float* samples_ch1, unsigned char* out,
                 int out_size) {
    const EncoderConfig& cfg = st->cfg;
    const float* const samples[2] = {samples_ch0, cfg.out_channels > 1 ? samples_ch1 : samples_ch0};

    if (!st->frame_init_done) prime_filterbank(st, samples);
    choose_padding_bit(st);

    FramePsyResults r;
    analyze_granules(st, samples, &r);
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            st->side_info.granules[gr][ch].block_type = r.block_type[gr][ch];
            st->side_info.granules[gr][ch].mixed_block_flag = 0;
        }
    update_ath_scale(st);
    filterbank_mdct(st, samples[0], samples[1]);
    decide_stereo_mode(st, &r);

    const bool ms = st->mode_extension == 2;
    float pe_use[2][2];
    std::memcpy(pe_use, ms ? r.pe_ms : r.pe_lr, sizeof pe_use);
    MaskingRatio(&ratio_use)[2][2] = ms ? r.ratio_ms : r.ratio_lr;
    if (cfg.vbr_mode == 0 || cfg.vbr_mode == 3) smooth_perceptual_entropy(st, pe_use);

    switch (cfg.vbr_mode) {
        case 3: abr_loop(st, pe_use, r.ms_energy_ratio, ratio_use); break;
        case 2: first_vbr_loop(st, pe_use, r.ms_energy_ratio, ratio_use); break;
        case 1:
        case 4: second_vbr_loop(st, pe_use, r.ms_energy_ratio, ratio_use); break;
        default: cbr_loop(st, pe_use, r.ms_energy_ratio, ratio_use); break;
    }

    format_frame(st);
    const int copied = copy_frame_bytes(st, out, out_size, 1);
    if (cfg.write_vbr_tag) info_tag_add_frame(st);
    count_statistics(st);
    return copied;
}
