// First VBR loop: per granule, a binary search for the fewest bits at which the outer search leaves
// no band above its allowed distortion; then the lowest bitrate that holds the frame. A frame that
// does not fit even at the highest bitrate is relaxed (more allowed distortion, fewer bits per
// granule) and searched again.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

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

void first_vbr_prepare(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], int capacity[15],
                       int min_bits[2][2], int max_bits[2][2]) {
    const EncoderConfig& cfg = st->cfg;
    FrameSideInfo& side = st->side_info;
    int unused_mean = 0;

    st->bitrate_index = cfg.max_bitrate_index;
    // The whole frame budget per granule, reservoir included.
    const int avg = reservoir_frame_begin(st, &unused_mean) / cfg.gr_per_frame;
    frame_capacity_table(st, capacity);

    int sum = 0;
    for (int gr = 0; gr < cfg.gr_per_frame; ++gr) {
        const int mx = granule_bit_targets(st, pe, max_bits[gr], avg, gr, 0);
        if (st->mode_extension == 2 && cfg.out_channels == 2) {
            to_mid_side(&side, gr);
            shift_side_bits(max_bits[gr], ms_energy_ratio[gr], avg, mx);
        }
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            GranuleCoding* gc = &side.granules[gr][ch];
            st->quant.masking_lower = granule_masking_lower(st, gc->block_type, pe[gr][ch]);
            init_granule_coding(st, gc);
            min_bits[gr][ch] = 126;
            sum += max_bits[gr][ch];
        }
    }

    const int top = capacity[cfg.max_bitrate_index];
    for (int gr = 0; gr < cfg.gr_per_frame; ++gr)
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            if (sum > top && sum > 0) max_bits[gr][ch] = max_bits[gr][ch] * top / sum;
            min_bits[gr][ch] = std::min(min_bits[gr][ch], max_bits[gr][ch]);
        }
}

void encode_granule_vbr(EncoderState* st, GranuleCoding* gc, const float allowed[SFB_ENTRIES], float power_3_4[576],
                        int ch, int lo, int hi) {
    const int top = hi;
    const int keep = st->top_band_masking;
    int found = 0;
    GranuleCoding best = *gc;
    std::memset(best.quantized, 0, sizeof best.quantized);
    float best_power_3_4[576];
    std::memcpy(best_power_3_4, power_3_4, sizeof best_power_3_4);

    int n = (hi + lo) / 2;
    do {
        // Near the top of the window the unscaled top band is not worth extra bits.
        const int over = outer_search_with(st, gc, allowed, power_3_4, ch, n, n > top - 42 ? 0 : keep);
        if (over <= 0) {
            found = 1;
            best = *gc;
            std::memcpy(best_power_3_4, power_3_4, sizeof best_power_3_4);
            // The next try needs fewer bits than this one really used.
            hi = std::min(n, gc->part2_3_length + gc->part2_bits) - 32;
        } else {
            lo = n + 32;
            if (found) {
                found = 2;
                *gc = best;
                std::memcpy(power_3_4, best_power_3_4, sizeof best_power_3_4);
            }
        }
        n = (hi + lo) / 2;
    } while (hi - lo > 12);
}

namespace {

// One channel's granules of a round. The channels run side by side: each touches only its own
// granule records, buffers, gain-search memory and half-step flags row. With early second
// granules each granule is an item of its own (see quantize/early_granule.h).
struct RoundWork {
    EncoderState* st;
    const MaskingRatio (*ratio)[2];
    float (*allowed)[2][SFB_ENTRIES];  // computed by round 0, relaxed between rounds
    int (*bands)[2];                   // round 0: the audible bands of each granule
    const int (*min_bits)[2];
    const int (*max_bits)[2];
    int round;
    EarlyGranule* early;  // null: one chain per channel
    int items[4];         // item -> granule * 2 + channel
    int used[2][2];
    float power_3_4[2][2][576];
    float check_allowed[2][SFB_ENTRIES];  // what the early checks' allowed distortion would be
    // With early second granules: a channel's two items done so far; the second to finish
    // confirms the early granule (it alone sees both), side by side with the other channel.
    std::atomic<int> pair_done[2];
    bool confirmed[2];
};

// The coding a round starts over from; the spectrum is as the frame set-up left it.
void restart_coding(GranuleCoding* gc) {
    std::memset(gc->scalefac, 0, sizeof gc->scalefac);
    std::memset(gc->subblock_gain, 0, sizeof gc->subblock_gain);
    gc->scalefac_scale = 0;
    gc->preflag = 0;
    gc->scalefac_compress = 0;
    gc->part2_bits = 0;
}

// One granule of a round with the given gain-search memory slot and half-step row; returns its bits.
int search_granule(RoundWork* rw, GranuleCoding* gc, int gr, int ch, int slot) {
    EncoderState* st = rw->st;
    float* power_3_4 = rw->power_3_4[gr][ch];
    if (prepare_power_3_4(st, gc, power_3_4) == 0) return 0;  // no energy: all zeros
    if (rw->max_bits[gr][ch] <= 0) {
        // No bits for it: coded as silence rather than with what an earlier frame left.
        std::memset(gc->quantized, 0, sizeof gc->quantized);
        gc->part2_3_length = count_granule_bits(st, gc, nullptr);
        return 0;
    }
    encode_granule_vbr(st, gc, rw->allowed[gr][ch], power_3_4, slot, rw->min_bits[gr][ch], rw->max_bits[gr][ch]);
    if (st->substep_mode & 1) truncate_small_spectra(st, gc, rw->allowed[gr][ch], power_3_4);
    return gc->part2_3_length + gc->part2_bits;
}

int round_granule(RoundWork* rw, int gr, int ch, int slot) {
    EncoderState* st = rw->st;
    GranuleCoding* gc = &st->side_info.granules[gr][ch];
    gc->flag_row = slot;
    if (rw->round > 0)
        restart_coding(gc);
    else
        rw->bands[gr][ch] = compute_allowed_distortion(st, &rw->ratio[gr][ch], gc, rw->allowed[gr][ch]);
    const int bits = search_granule(rw, gc, gr, ch, slot);
    // The division search reads nothing that the choice of bitrate, settling the scalefactors or
    // the overspend guard change; a later round searches again.
    if (st->cfg.huffman_search == 1) search_region_division(st, gc);
    return bits;
}

void round_channel(void* context, int ch) {
    RoundWork* rw = static_cast<RoundWork*>(context);
    for (int gr = 0; gr < rw->st->cfg.gr_per_frame; ++gr) rw->used[gr][ch] = round_granule(rw, gr, ch, ch);
}

void early_item_search(RoundWork* rw, int gr, int ch) {
    EncoderState* st = rw->st;
    EarlyGranule* e = &rw->early[ch];
    if (gr == 1) {
        gain_search_log_begin(&e->log);
        rw->used[1][ch] = round_granule(rw, 1, ch, EARLY_SLOT + ch);
        gain_search_log_begin(nullptr);
        return;
    }
    rw->used[0][ch] = round_granule(rw, 0, ch, ch);
    // The second granule's first gain search as the chain would run it: the first search of
    // encode_granule_vbr aims at the middle of the granule's window.
    early_granule_check_begin(st, e, ch);
    if (rw->round > 0)
        restart_coding(&e->check);
    else
        compute_allowed_distortion(st, &rw->ratio[1][ch], &e->check, rw->check_allowed[ch]);
    if (prepare_power_3_4(st, &e->check, e->power_3_4) && rw->max_bits[1][ch] > 0) {
        gain_search(st, &e->check, (rw->min_bits[1][ch] + rw->max_bits[1][ch]) / 2, ch, e->power_3_4);
        e->checked = 1;
    }
}

void round_early_item(void* context, int item) {
    RoundWork* rw = static_cast<RoundWork*>(context);
    const int gr = rw->items[item] >> 1, ch = rw->items[item] & 1;
    early_item_search(rw, gr, ch);
    if (rw->pair_done[ch].fetch_add(1, std::memory_order_acq_rel) == 1)
        rw->confirmed[ch] = early_granule_confirm(rw->st, &rw->early[ch], ch);
}

}  // namespace

int first_vbr_round(EncoderState* st, const MaskingRatio ratio[2][2], float allowed[2][2][SFB_ENTRIES],
                    int bands[2][2], const int min_bits[2][2], const int max_bits[2][2], int round) {
    const int channels = st->cfg.out_channels;
    RoundWork rw;
    rw.st = st;
    rw.ratio = ratio;
    rw.allowed = allowed;
    rw.bands = bands;
    rw.min_bits = min_bits;
    rw.max_bits = max_bits;
    rw.round = round;
    std::memset(rw.used, 0, sizeof rw.used);
    rw.early = early_second_granules(st) ? early_granules(st) : nullptr;
    if (rw.early == nullptr) {
        worker_team_run(st->pipeline.team, channels, round_channel, &rw);
    } else {
        early_search_prepare(st, rw.early);
        early_item_order(st, rw.items);
        for (int ch = 0; ch < 2; ++ch) {
            rw.pair_done[ch].store(0, std::memory_order_relaxed);
            rw.confirmed[ch] = false;
        }
        worker_team_run(st->pipeline.team, 2 * channels, round_early_item, &rw);
        for (int ch = 0; ch < channels; ++ch) {
            GranuleCoding* gc = &st->side_info.granules[1][ch];
            if (rw.confirmed[ch]) {
                gc->flag_row = ch;
            } else {
                *gc = rw.early[ch].start;
                rw.used[1][ch] = round_granule(&rw, 1, ch, ch);
            }
        }
    }
    int used = 0;
    for (int gr = 0; gr < st->cfg.gr_per_frame; ++gr)
        for (int ch = 0; ch < channels; ++ch) used += rw.used[gr][ch];
    return used;
}

void bit_pressure(EncoderState* st, float allowed[2][2][SFB_ENTRIES], const int min_bits[2][2], int max_bits[2][2]) {
    const EncoderConfig& cfg = st->cfg;
    for (int gr = 0; gr < cfg.gr_per_frame; ++gr)
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            const GranuleCoding* gc = &st->side_info.granules[gr][ch];
            float* a = allowed[gr][ch];
            for (int e = 0; e < gc->psy_long_count; ++e) a[e] = static_cast<float>(a[e] * (1.0 + 0.029 * e * e / (22.0 * 22.0)));
            if (gc->block_type == 2) {
                int j = gc->psy_long_count;
                for (int b = gc->short_sfb_start; b <= 12 && j + 2 < SFB_ENTRIES; ++b, j += 3) {
                    const double f = 1.0 + 0.029 * b * b / (13.0 * 13.0);
                    for (int w = 0; w < 3; ++w) a[j + w] = static_cast<float>(a[j + w] * f);
                }
            }
            max_bits[gr][ch] = static_cast<int>(std::max(static_cast<double>(min_bits[gr][ch]), 0.9 * max_bits[gr][ch]));
        }
}

int first_vbr_bitrate_index(const EncoderState* st, const int capacity[15], int used, int silent) {
    const EncoderConfig& cfg = st->cfg;
    int i = (silent && !cfg.vbr_strict_min) ? 1 : cfg.min_bitrate_index;
    while (i < cfg.max_bitrate_index && capacity[i] < used) ++i;
    return i;
}

void first_vbr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]) {
    const EncoderConfig& cfg = st->cfg;
    float allowed[2][2][SFB_ENTRIES] = {};
    int capacity[15] = {};
    int min_bits[2][2] = {};
    int max_bits[2][2] = {};
    int bands[2][2] = {};
    first_vbr_prepare(st, pe, ms_energy_ratio, capacity, min_bits, max_bits);

    int mean_bits = 0;
    int frame_left = 0;
    int silent = 1;
    for (int round = 0;; ++round) {
        const int used = first_vbr_round(st, ratio, allowed, bands, min_bits, max_bits, round);
        if (round == 0)
            for (int gr = 0; gr < cfg.gr_per_frame; ++gr)
                for (int ch = 0; ch < cfg.out_channels; ++ch)
                    if (bands[gr][ch] != 0) silent = 0;
        st->bitrate_index = first_vbr_bitrate_index(st, capacity, used, silent);
        frame_left = reservoir_frame_begin(st, &mean_bits);
        if (frame_left >= used) break;
        // Once no granule can give up more bits, the overspend guard below makes the frame fit.
        bool relaxable = false;
        for (int gr = 0; gr < cfg.gr_per_frame; ++gr)
            for (int ch = 0; ch < cfg.out_channels; ++ch)
                if (max_bits[gr][ch] > min_bits[gr][ch]) relaxable = true;
        if (!relaxable) break;
        bit_pressure(st, allowed, min_bits, max_bits);
    }

    for (int gr = 0; gr < cfg.gr_per_frame; ++gr) {
        int granule_left = GRANULE_BITS_MAX;
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            finalize_scalefactors(st, gr, ch);
            spend_granule_bits(st, gr, ch, &granule_left, &frame_left);
        }
    }
    reservoir_frame_end(st, mean_bits);
}
