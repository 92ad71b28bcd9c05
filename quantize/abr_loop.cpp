// Average-bitrate loop: bit targets from the requested mean bitrate and the perceptual entropy,
// the outer search per granule, a separate region-division pass, and the lowest bitrate index that
// keeps the reservoir from going negative.
#include <algorithm>
#include <cmath>

#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "quantize/abr_vbr.h"
#include "quantize/early_granule.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/omp_workers.h"
#include "quantize/quantize.h"
#include "quantize/rate_loops.h"
#include "quantize/reservoir.h"
#include "quantize/scalefactors.h"

void abr_bit_targets(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], int targets[2][2],
                     int* silence_bits, int* max_frame_bits) {
    const EncoderConfig& cfg = st->cfg;
    const int granules = cfg.gr_per_frame;
    const int channels = cfg.out_channels;
    const int side_bits = 8 * cfg.side_info_bytes;
    int unused_mean = 0;

    st->bitrate_index = cfg.max_bitrate_index;
    const int frame_max = reservoir_frame_begin(st, &unused_mean);

    st->bitrate_index = 1;
    int silence = (frame_bits(st) - side_bits) / (granules * channels);

    int mean = granules * cfg.abr_bitrate * 576000;
    if (st->substep_mode & 1) mean = static_cast<int>(mean * 1.09);
    mean = (mean / cfg.out_rate - side_bits) / (granules * channels);

    // Share of the mean spent on average: 0.93 at ratio 11, all of it from ratio 5.5 down.
    float res = 0.93f + 0.07f * (11.0f - cfg.compression_ratio) / 5.5f;
    res = std::clamp(res, 0.90f, 1.00f);

    for (int gr = 0; gr < granules; ++gr) {
        int sum = 0;
        for (int ch = 0; ch < channels; ++ch) {
            int t = static_cast<int>(res * static_cast<float>(mean));
            const float p = pe[gr][ch];
            if (p > 700.0f) {
                int add = static_cast<int>((p - 700.0) / 1.4);
                if (st->side_info.granules[gr][ch].block_type == 2) add = std::max(add, mean / 2);
                add = std::clamp(add, 0, std::max(0, mean * 3 / 2));
                t += add;
            }
            t = std::min(t, CHANNEL_BITS_MAX);
            targets[gr][ch] = t;
            sum += t;
        }
        if (sum > GRANULE_BITS_MAX)
            for (int ch = 0; ch < channels; ++ch) targets[gr][ch] = targets[gr][ch] * GRANULE_BITS_MAX / sum;
    }

    if (st->mode_extension == 2 && channels == 2)
        for (int gr = 0; gr < granules; ++gr)
            shift_side_bits(targets[gr], ms_energy_ratio[gr], mean * channels, GRANULE_BITS_MAX);

    int total = 0;
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            targets[gr][ch] = std::min(targets[gr][ch], CHANNEL_BITS_MAX);
            total += targets[gr][ch];
        }
    if (total > frame_max && frame_max > 0)
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) targets[gr][ch] = targets[gr][ch] * frame_max / total;

    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) silence = std::min(silence, targets[gr][ch]);

    *silence_bits = silence;
    *max_frame_bits = frame_max;
}

int abr_choose_bitrate_index(EncoderState* st, int* mean_bits) {
    const EncoderConfig& cfg = st->cfg;
    for (int i = cfg.min_bitrate_index; i <= cfg.max_bitrate_index; ++i) {
        st->bitrate_index = i;
        if (reservoir_frame_begin(st, mean_bits) >= 0) return i;
    }
    // Not even the highest bitrate covers the deficit: it is the one that comes closest. The
    // granules were already fitted to that frame's bits, so the reservoir does not go negative.
    st->bitrate_index = cfg.max_bitrate_index;
    reservoir_frame_begin(st, mean_bits);
    return cfg.max_bitrate_index;
}

namespace {

struct RegionPass {
    EncoderState* st;
    int channels;
};

void region_item(void* context, int i) {
    const RegionPass* pass = static_cast<const RegionPass*>(context);
    search_region_division(pass->st, &pass->st->side_info.granules[i / pass->channels][i % pass->channels]);
}

}  // namespace

void abr_region_pass(EncoderState* st) {
    // Every granule and channel on its own.
    RegionPass pass{st, st->cfg.out_channels};
    worker_team_run(st->pipeline.team, st->cfg.gr_per_frame * st->cfg.out_channels, region_item, &pass);
}

namespace {

// One channel's searches over the frame's granules. The channels run side by side: each touches
// only its own granule records, buffers, gain-search memory and half-step flags row. With early
// second granules each granule is an item of its own (see quantize/early_granule.h).
struct ChannelSearches {
    EncoderState* st;
    MaskingRatio (*ratio)[2];
    int (*targets)[2];
    int silence_bits;
    EarlyGranule* early;  // null: one chain per channel
    int items[4];         // item -> granule * 2 + channel
    float power_3_4[2][2][576];
    float allowed[2][2][SFB_ENTRIES];
    float check_allowed[2][SFB_ENTRIES];
};

// The bits aimed at for a granule whose spectrum has energy: none audible, the fewest.
int granule_target(ChannelSearches* s, GranuleCoding* gc, int gr, int ch, float allowed[SFB_ENTRIES]) {
    if (compute_allowed_distortion(s->st, &s->ratio[gr][ch], gc, allowed) == 0) return s->silence_bits;
    return s->targets[gr][ch];
}

// One granule's search with the given gain-search memory slot and half-step row.
void abr_granule(ChannelSearches* s, int gr, int ch, int slot) {
    EncoderState* st = s->st;
    GranuleCoding* gc = &st->side_info.granules[gr][ch];
    gc->flag_row = slot;
    float* power_3_4 = s->power_3_4[gr][ch];
    if (prepare_power_3_4(st, gc, power_3_4)) {
        const int target = granule_target(s, gc, gr, ch, s->allowed[gr][ch]);
        outer_search(st, gc, s->allowed[gr][ch], power_3_4, slot, target);
    }
}

void abr_channel(void* context, int ch) {
    ChannelSearches* s = static_cast<ChannelSearches*>(context);
    for (int gr = 0; gr < s->st->cfg.gr_per_frame; ++gr) abr_granule(s, gr, ch, ch);
}

void abr_early_item(void* context, int item) {
    ChannelSearches* s = static_cast<ChannelSearches*>(context);
    EncoderState* st = s->st;
    const int gr = s->items[item] >> 1, ch = s->items[item] & 1;
    EarlyGranule* e = &s->early[ch];
    if (gr == 1) {
        gain_search_log_begin(&e->log);
        abr_granule(s, 1, ch, EARLY_SLOT + ch);
        gain_search_log_begin(nullptr);
        return;
    }
    abr_granule(s, 0, ch, ch);
    early_granule_check_begin(st, e, ch);
    if (prepare_power_3_4(st, &e->check, e->power_3_4)) {
        const int target = granule_target(s, &e->check, 1, ch, s->check_allowed[ch]);
        gain_search(st, &e->check, target, ch, e->power_3_4);
        e->checked = 1;
    }
}

}  // namespace

void spend_granule_bits(EncoderState* st, int gr, int ch, int* granule_left, int* frame_left) {
    fit_granule_bits(st, gr, ch, std::min({CHANNEL_BITS_MAX, *granule_left, *frame_left}));
    const GranuleCoding* gc = &st->side_info.granules[gr][ch];
    const int bits = gc->part2_3_length + gc->part2_bits;
    *granule_left -= bits;
    *frame_left -= bits;
    reservoir_adjust(st, gc);
}

void abr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]) {
    const EncoderConfig& cfg = st->cfg;
    FrameSideInfo& side = st->side_info;
    int targets[2][2] = {};
    int silence_bits = 0;
    int max_frame_bits = 0;
    abr_bit_targets(st, pe, ms_energy_ratio, targets, &silence_bits, &max_frame_bits);

    for (int gr = 0; gr < cfg.gr_per_frame; ++gr) {
        if (st->mode_extension == 2 && cfg.out_channels == 2) to_mid_side(&side, gr);
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            GranuleCoding* gc = &side.granules[gr][ch];
            st->quant.masking_lower = granule_masking_lower(st, gc->block_type, pe[gr][ch]);
            init_granule_coding(st, gc);
            gc->flag_row = ch;
        }
    }
    ChannelSearches search;
    search.st = st;
    search.ratio = ratio;
    search.targets = targets;
    search.silence_bits = silence_bits;
    search.early = early_second_granules(st) ? early_granules(st) : nullptr;
    if (search.early == nullptr) {
        worker_team_run(st->pipeline.team, cfg.out_channels, abr_channel, &search);
    } else {
        early_search_prepare(st, search.early);
        early_item_order(st, search.items);
        worker_team_run(st->pipeline.team, 2 * cfg.out_channels, abr_early_item, &search);
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            GranuleCoding* gc = &side.granules[1][ch];
            if (early_granule_confirm(st, &search.early[ch], ch)) {
                gc->flag_row = ch;
            } else {
                *gc = search.early[ch].start;
                abr_granule(&search, 1, ch, ch);
            }
        }
    }

    if (cfg.huffman_search == 1) abr_region_pass(st);
    // The region search changes neither the quantized values nor the scalefactors, so finalizing
    // after it gives what finalizing first would; and a granule 0 trimmed by the overspend guard is
    // what granule 1 then compares its scalefactors with. The frame must not spend more than the
    // highest bitrate holds, whatever the searches left.
    int frame_left = max_frame_bits;
    for (int gr = 0; gr < cfg.gr_per_frame; ++gr) {
        int granule_left = GRANULE_BITS_MAX;
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            finalize_scalefactors(st, gr, ch);
            spend_granule_bits(st, gr, ch, &granule_left, &frame_left);
        }
    }

    int mean_bits = 0;
    abr_choose_bitrate_index(st, &mean_bits);
    reservoir_frame_end(st, mean_bits);
}
