// Constant-bitrate loop and the search pieces it shares with the average-bitrate and first VBR
// loops: bit split per granule and channel, gain search, and the noise-shaping outer search.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/state.h"
#include "quantize/early_granule.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/omp_workers.h"
#include "quantize/quantize.h"
#include "quantize/rate_loops.h"
#include "quantize/reservoir.h"
#include "quantize/scalefactors.h"
#include "quantize/simd_kernels.h"

namespace {

// For each granule of a frame, cbr_loop turns the reservoir's budget into channel targets,
// searches the channels on the worker team, then fits and books the results in channel order
// before the next granule draws its budget. A channel's search begins with gain_search, which
// finds a global gain that meets the target. outer_search_with then repeats a cycle: amplify the
// noisiest bands, requantize within the target, measure the noise and keep the better result.
// Scalefactors and the power_3_4 lines have to change together, since the quantizer sees an
// amplification through those lines. The gain and step left in st->quant carry over from one
// search of a slot to the next.
constexpr float SCALEFAC_FACTOR = 1.2968396f;       // 2^0.375: one scalefactor step at scale 0
constexpr float SCALEFAC_FACTOR_WIDE = 1.6817929f;  // 2^0.75: one step at scalefac_scale 1

// Double value clamped into [lo, hi] and truncated; NaN counts as lo.
int clamp_to_int(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return static_cast<int>(v);
}

void scale_lines(GranuleCoding* w, float* power_3_4, int first, int n, float factor) {
    const int end = std::min(first + n, 576);
    if (end > first) w->power_3_4_max = scale_lines_kernel(power_3_4 + first, end - first, factor, w->power_3_4_max);
}

// Every coded entry carries a scalefactor or a subblock gain.
bool all_amplified(const GranuleCoding* w) {
    for (int e = 0; e < w->sfb_count; e++)
        if (w->scalefac[e] + w->subblock_gain[w->band_window[e]] == 0) return false;
    return true;
}

}  // namespace

// Splits the reservoir's plain target evenly, then grants extra bits by perceptual entropy. The
// return value is the ceiling for the whole granule, not the sum of the targets; cbr_loop passes
// it on to shift_side_bits.
int granule_bit_targets(EncoderState* st, float pe[2][2], int targets[2], int mean_bits, int gr, int cbr) {
    const int channels = st->cfg.out_channels;
    int target = 0, extra = 0;
    reservoir_granule_budget(st, mean_bits, &target, &extra, cbr);
    const int max_bits = std::min(target + extra, GRANULE_BITS_MAX);

    int add[2] = {0, 0};
    targets[0] = targets[1] = 0;
    int add_sum = 0;
    for (int ch = 0; ch < channels; ch++) {
        targets[ch] = std::min(CHANNEL_BITS_MAX, target / channels);
        const float product = static_cast<float>(targets[ch]) * pe[gr][ch];
        // Entropy above 700 earns bits in proportion: a target of 1500 with entropy 1050 gives
        // 1500 * 1050 / 700 - 1500 = 750 extra. At 700 or below nothing is added.
        double v = static_cast<double>(product) / 700.0 - targets[ch];
        // Limits in the order: three quarters of the mean, not negative, within the channel field.
        const int quarter3 = mean_bits * 3 / 4;
        if (v > quarter3) v = quarter3;
        // Written as a negated comparison so that a NaN from the entropy also becomes 0.
        if (!(v >= 0.0)) v = 0.0;
        add[ch] = clamp_to_int(v, 0, std::max(0, CHANNEL_BITS_MAX - targets[ch]));
        add_sum += add[ch];
    }
    // Wishes beyond the reservoir's extra shrink in proportion: two wishes of 750 against an extra
    // of 1000 become 500 each. The test for add_sum > 0 prevents a division by zero when extra is
    // negative.
    if (add_sum > extra && add_sum > 0)
        for (int ch = 0; ch < channels; ch++) add[ch] = extra * add[ch] / add_sum;

    int sum = 0;
    for (int ch = 0; ch < channels; ch++) {
        targets[ch] += add[ch];
        sum += targets[ch];
    }
    if (sum > GRANULE_BITS_MAX)
        for (int ch = 0; ch < channels; ch++) targets[ch] = targets[ch] * GRANULE_BITS_MAX / sum;
    return max_bits;
}

// Moves bits from side to mid the further ms_ratio lies below 0.5; from 0.5 up nothing moves. At
// ratio 0, f is 0.33 and 16.5 % of the total moves: targets of 1000 and 1000 with a mean of 3000
// become 1330 and 670.
void shift_side_bits(int targets[2], float ms_ratio, int mean_bits, int max_bits) {
    float f = 0.33f * (0.5f - ms_ratio) / 0.5f;
    if (!(f >= 0.0f)) f = 0.0f;
    if (f > 0.5f) f = 0.5f;
    int move = static_cast<int>(f * 0.5f * static_cast<float>(targets[0] + targets[1]));
    move = std::min(move, CHANNEL_BITS_MAX - targets[0]);
    move = std::max(move, 0);

    // A side channel below 125 bits is left alone; above, it keeps at least 125.
    if (targets[1] >= 125) {
        if (targets[1] - move > 125) {
            // A mid channel already at the mean gains nothing, yet the side channel still gives
            // its bits up, so the granule's total falls.
            if (targets[0] < mean_bits) targets[0] += move;
            targets[1] -= move;
        } else {
            // What side has above 125 is at most move here, so mid stays within its channel field.
            // With side at 300 and a move of 200, mid gets 175.
            targets[0] += targets[1] - 125;
            targets[1] = 125;
        }
    }
    const int sum = targets[0] + targets[1];
    if (sum > max_bits) {
        targets[0] = max_bits * targets[0] / sum;
        targets[1] = max_bits * targets[1] / sum;
    }
}

// Steps from the slot's last gain with a constant step until the direction reverses, then halves
// the step at each move. Starting at 180 with step 4: too many bits, try 184; too few, try 182;
// too many, try 183, where step 1 ends the loop. The parameter ch selects the memory slot, which
// need not be the channel number. The returned bits leave out part2_bits.
int gain_search(EncoderState* st, GranuleCoding* gc, int target_bits, int ch, const float power_3_4[576]) {
    QuantizerState& qs = st->quant;
    enum { NONE, UP, DOWN } direction = NONE;
    int step = qs.gain_search_step[ch];
    const int start = qs.gain_search_start[ch];
    gain_search_log_before(st, gc, target_bits, step, power_3_4);
    gc->global_gain = std::clamp(start, 0, 255);
    // Scalefactor bits come out of the same budget, so the Huffman data gets what remains.
    const int target = target_bits - gc->part2_bits;
    bool crossed = false;

    int bits;
    for (;;) {
        bits = quantize_and_count(st, power_3_4, gc, nullptr);
        if (step <= 1 || bits == target) break;
        if (bits > target) {
            if (direction == DOWN) crossed = true;
            if (crossed) step /= 2;
            direction = UP;
            gc->global_gain += step;
        } else {
            if (direction == UP) crossed = true;
            if (crossed) step /= 2;
            direction = DOWN;
            gc->global_gain -= step;
        }
        if (gc->global_gain < 0) {
            gc->global_gain = 0;
            // Hitting an end of the range counts as a crossing. Otherwise the step would never
            // shrink and the loop would keep running into the same limit.
            crossed = true;
        }
        if (gc->global_gain > 255) {
            gc->global_gain = 255;
            crossed = true;
        }
    }
    // The stepping may end on a gain that is still too fine, so single steps finish the job. At
    // 255 the result can remain above the target.
    while (bits > target && gc->global_gain < 255) {
        gc->global_gain++;
        bits = quantize_and_count(st, power_3_4, gc, nullptr);
    }
    // A drop of 4 or more suggests the gain is moving, so the slot's next search takes the wider
    // step: from 180 down to 176 gives 4, while 180 to 183 gives 2.
    qs.gain_search_step[ch] = start - gc->global_gain >= 4 ? 4 : 2;
    // The next search of this slot starts here, which makes results depend on the order of
    // searches within a slot.
    qs.gain_search_start[ch] = gc->global_gain;
    gc->part2_3_length = bits;
    gain_search_log_after(gc);
    return bits;
}

// Amplifies the bands whose distortion reaches a trigger derived from the worst one. With a worst
// value of 4.0, mode 1 takes bands from 2.0 up, mode 2 just those at 4.0, and the remaining mode
// those from 1.0 up. Setting 3 uses mode 1 in the first pass and mode 2 in the refining pass.
void amplify_bands(EncoderState* st, GranuleCoding* w, const float distortion[39], float power_3_4[576], int refine) {
    const float factor = w->scalefac_scale ? SCALEFAC_FACTOR_WIDE : SCALEFAC_FACTOR;
    float trigger = 0.0f;
    for (int e = 0; e < w->sfb_count; e++)
        if (distortion[e] > trigger) trigger = distortion[e];

    const int setting = st->cfg.amplify_mode;
    int mode = setting;
    if (mode == 3) mode = refine ? 2 : 1;
    if (mode == 1)
        trigger = trigger > 1.0f ? std::sqrt(trigger) : trigger * 0.95f;
    else if (mode != 2)
        trigger = trigger > 1.0f ? 1.0f : trigger * 0.95f;

    int p = 0;
    for (int e = 0; e < w->sfb_count; p += w->band_width[e], e++) {
        if (distortion[e] < trigger) continue;
        if (st->substep_mode & 2) {
            int32_t* flags = half_step_row(st, w);
            flags[e] ^= 1;
            // The flag flips at each hit, so under setting 2 every second hit on a band returns
            // with nothing amplified.
            if (flags[e] == 0 && setting == 2) return;
        }
        w->scalefac[e]++;
        scale_lines(w, power_3_4, p, w->band_width[e], factor);
        // Tests the setting, not the mode: the refining pass of setting 3 still amplifies all
        // bands that tie for the worst.
        if (setting == 2) return;  // one band per step
    }
}

// Doubles the scalefactor step and halves the scalefactors to match, with pretab folded in because
// preflag is cleared. A scalefactor of 3 with pretab 2 makes 5; it is rounded up to 6, the lines
// are amplified by that one narrow step, and 3 is stored.
void raise_scalefac_scale(EncoderState* st, GranuleCoding* w, float power_3_4[576]) {
    (void)st;
    int p = 0;
    for (int e = 0; e < w->sfb_count; p += w->band_width[e], e++) {
        int s = w->scalefac[e] + ((w->preflag && e < 22) ? pretab[e] : 0);
        if (s & 1) {
            s++;
            scale_lines(w, power_3_4, p, w->band_width[e], SCALEFAC_FACTOR);
        }
        w->scalefac[e] = s >> 1;
    }
    w->preflag = 0;
    w->scalefac_scale = 1;
}

// Returns 0 on success and 1 when the scalefactors cannot be brought into range. Subblock gain
// acts on short windows alone, so a long entry of 16 or more ends the attempt at once.
int raise_subblock_gain(EncoderState* st, GranuleCoding* w, float power_3_4[576]) {
    for (int e = 0; e < w->long_sfb_count; e++)
        if (w->scalefac[e] >= 16) return 1;

    for (int k = 0; k < 3; k++) {
        int m1 = 0, m2 = 0;
        int e = w->long_sfb_count + k;
        for (; e < w->slen_split; e += 3) m1 = std::max(m1, w->scalefac[e]);
        for (; e < w->sfb_count; e += 3) m2 = std::max(m2, w->scalefac[e]);
        // The scalefactor fields hold at most 4 bits below slen_split and 3 bits above it, hence
        // the limits 16 and 8.
        if (m1 < 16 && m2 < 8) continue;
        // The subblock gain is a 3-bit field, so 7 is its maximum.
        if (w->subblock_gain[k] >= 7) return 1;
        w->subblock_gain[k]++;

        // The window's gain falls by 8 steps; its scalefactors give back what they can, and the
        // lines of entries that reach 0 are amplified for the rest.
        int p = st->sfb_bounds.long_edges[w->long_sfb_count];
        for (e = w->long_sfb_count + k; e < w->sfb_count; e += 3) {
            const int n = w->band_width[e];
            // Eight gain steps equal 4 scalefactor steps at scale 0 and 2 at scale 1. At scale 1
            // an entry of 1 gives s = -1: it is set to 0 and its lines take the missing step
            // through index 210 - 4 = 206.
            const int s = w->scalefac[e] - (4 >> w->scalefac_scale);
            if (s >= 0) {
                w->scalefac[e] = s;
            } else {
                w->scalefac[e] = 0;
                scale_lines(w, power_3_4, p + k * n, n, quant_step[210 + s * (2 << w->scalefac_scale)]);
            }
            // A band stores its three windows one after another with equal widths, so p skips all
            // three and p + k * n finds window k.
            p += 3 * n;
        }
        // The top band has no scalefactor: its lines take the whole gain change.
        if (e < SFB_ENTRIES) {
            const int n = w->band_width[e];
            scale_lines(w, power_3_4, p + k * n, n, quant_step[202]);
        }
    }
    return 0;
}

// Returns 1 when w can be quantized again and 0 when the search should stop. The helpers use the
// opposite sense, with 0 for success. Once all entries are amplified, going on would act much like
// a finer global gain, so that ends the search too.
int rebalance(EncoderState* st, GranuleCoding* w, const float distortion[39], float power_3_4[576], int refine) {
    amplify_bands(st, w, distortion, power_3_4, refine);
    if (all_amplified(w)) return 0;
    if (scalefactor_bits(st, w) == 0) return 1;

    // Scalefactors too large: try the wider scale, then subblock gains.
    int status = 1;
    if (st->cfg.noise_shaping > 1) {
        std::memset(half_step_row(st, w), 0, sizeof st->quant.half_step_flags[0]);
        if (w->scalefac_scale == 0) {
            raise_scalefac_scale(st, w, power_3_4);
            status = 0;
        } else if (w->block_type == 2 && st->cfg.subblock_gain) {
            status = raise_subblock_gain(st, w, power_3_4);
            // The raised subblock gains may leave no entry unamplified, so the stop condition is
            // tested again.
            if (status == 0) status = all_amplified(w) ? 1 : 0;
        }
    }
    // A wider scale or higher subblock gain does not guarantee that the scalefactors now fit, so
    // they are checked once more.
    if (status == 0) status = scalefactor_bits(st, w);
    return status == 0 ? 1 : 0;
}

int outer_search(EncoderState* st, GranuleCoding* gc, const float allowed[39], float power_3_4[576], int ch,
                 int target_bits) {
    return outer_search_with(st, gc, allowed, power_3_4, ch, target_bits, st->top_band_masking);
}

// Keeps the best result in *gc while w is the trial copy. The return value is the number of
// distorted bands in the best result, and power_3_4 is modified on the way.
int outer_search_with(EncoderState* st, GranuleCoding* gc, const float allowed[39], float power_3_4[576], int ch,
                      int target_bits, int top_band_masking) {
    const EncoderConfig& cfg = st->cfg;
    gain_search(st, gc, target_bits, ch, power_3_4);
    // Nothing is measured without noise shaping, so a fixed 100 stands in for the band count.
    if (cfg.noise_shaping == 0) return 100;

    NoiseCache cache{};
    float distortion[39] = {};
    float best_distortion[39];
    NoiseResult best;
    measure_noise(gc, allowed, distortion, &best, &cache);
    best.bits = gc->part2_3_length;
    std::memcpy(best_distortion, distortion, sizeof distortion);

    GranuleCoding w = *gc;
    float saved[576];
    // The saved lines belong to the scalefactors in *gc. The two must be updated together, or a
    // restart would quantize with amplifications its scalefactors do not describe.
    std::memcpy(saved, power_3_4, sizeof saved);
    int age = 0;
    int best_len = 9999999;
    int refine = 0;
    int first_gain = 0;
    const int mode = gc->block_type == 2 ? cfg.quant_compare_short : cfg.quant_compare;

    bool finished = false;
    while (!finished) {
        while (w.global_gain + w.scalefac_scale < 255) {
            const int limit = (st->substep_mode & 2) ? 20 : 3;
            if (top_band_masking) {
                // The unscaled top band is distorted: more bits will not help.
                if (distortion[w.sfb_count] > 1.0f) break;
                if (w.block_type == 2 && (distortion[w.sfb_count + 1] > 1.0f || distortion[w.sfb_count + 2] > 1.0f))
                    break;
            }
            if (rebalance(st, &w, distortion, power_3_4, refine) == 0) break;

            const int max_gain = w.scalefac_scale ? 254 : 255;
            const int huff_bits = target_bits - w.part2_bits;
            // The scalefactors alone have used up the target.
            if (huff_bits <= 0) break;
            for (;;) {
                w.part2_3_length = quantize_and_count(st, power_3_4, &w, &cache);
                if (w.part2_3_length <= huff_bits || w.global_gain > max_gain) break;
                w.global_gain++;
            }
            if (w.global_gain > max_gain) break;
            // With no band distorted in the best result, a longer code is no gain, so the gain
            // rises until the trial is no longer than best_len.
            if (best.distorted_bands == 0) {
                while (w.part2_3_length > best_len && w.global_gain <= max_gain) {
                    w.global_gain++;
                    w.part2_3_length = quantize_and_count(st, power_3_4, &w, &cache);
                }
                if (w.global_gain > max_gain) break;
            }

            NoiseResult cand;
            measure_noise(&w, allowed, distortion, &cand, &cache);
            cand.bits = w.part2_3_length;
            if (compare_noise(mode, &best, &cand, &w, distortion)) {
                // Read before *gc is overwritten, so this is the length of the result being
                // replaced: when 1100 bits replace 1200, best_len becomes 1200.
                best_len = gc->part2_3_length;
                best = cand;
                *gc = w;
                age = 0;
                std::memcpy(saved, power_3_4, sizeof saved);
                std::memcpy(best_distortion, distortion, sizeof distortion);
            } else if (cfg.search_refinement == 0) {
                age++;
                // Failed tries end the pass early only if the best result is already free of
                // distorted bands; otherwise the search goes on until the gain, the bits or
                // rebalance stop it.
                if (age > limit && best.distorted_bands == 0) break;
                if (cfg.amplify_mode == 3 && refine && (age > 30 || w.global_gain - first_gain > 15)) {
                    finished = true;
                    break;
                }
            }
        }
        if (finished || !(cfg.amplify_mode == 3 && refine == 0)) break;
        // Second pass from the best result, amplifying only the worst bands.
        w = *gc;
        std::memcpy(power_3_4, saved, sizeof saved);
        std::memcpy(distortion, best_distortion, sizeof distortion);
        // The cache describes the last trial, while w has just gone back to the best one.
        cache = NoiseCache{};
        age = 0;
        first_gain = w.global_gain;
        refine = 1;
    }

    if (cfg.vbr_mode == 1 || cfg.vbr_mode == 2 || cfg.vbr_mode == 4)
        std::memcpy(power_3_4, saved, sizeof saved);
    else if (st->substep_mode & 1)
        truncate_small_spectra(st, gc, allowed, power_3_4);
    return best.distorted_bands;
}

namespace {

// The two channels of a granule, searched side by side: each touches only its own granule records,
// buffers, gain-search memory, half-step flags row and scalefactor-sharing flags. The scalefactors
// are settled here too: granule 0 of the channel, which granule 1 is compared with, is final by
// then.
struct GranuleSearch {
    EncoderState* st;
    const MaskingRatio* ratio;  // the granule's two
    int gr;
    int targets[2];
    float power_3_4[2][576];
    float allowed[2][39];
};

void search_channel(void* context, int ch) {
    GranuleSearch* s = static_cast<GranuleSearch*>(context);
    EncoderState* st = s->st;
    GranuleCoding* gc = &st->side_info.granules[s->gr][ch];
    // A granule that fails this test skips the search, but its scalefactors are still finalized
    // below.
    if (prepare_power_3_4(st, gc, s->power_3_4[ch])) {
        compute_allowed_distortion(st, &s->ratio[ch], gc, s->allowed[ch]);
        outer_search(st, gc, s->allowed[ch], s->power_3_4[ch], ch, s->targets[ch]);
    }
    finalize_scalefactors(st, s->gr, ch);
    if (st->cfg.huffman_search == 1) search_region_division(st, gc);
}

}  // namespace

void cbr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]) {
    const EncoderConfig& cfg = st->cfg;
    FrameSideInfo& side = st->side_info;
    GranuleSearch search;
    search.st = st;

    int mean_bits = 0;
    const int frame_bits_available = reservoir_frame_begin(st, &mean_bits);
    int frame_used = 0;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++) {
        int targets[2];
        // The budget reads the reservoir, so it has to follow the previous granule's
        // reservoir_adjust calls; granules therefore run one after another.
        const int max_bits = granule_bit_targets(st, pe, targets, mean_bits, gr, gr);
        if (st->mode_extension == 2 && cfg.out_channels == 2) {
            to_mid_side(&side, gr);
            shift_side_bits(targets, ms_energy_ratio[gr], mean_bits, max_bits);
        }
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            GranuleCoding* gc = &side.granules[gr][ch];
            // One field serves both channels, so it is set right before each init_granule_coding.
            // Once the workers start it holds the last channel's value.
            st->quant.masking_lower = granule_masking_lower(st, gc->block_type, pe[gr][ch]);
            init_granule_coding(st, gc);
            gc->flag_row = ch;
            search.targets[ch] = targets[ch];
        }
        search.ratio = ratio[gr];
        search.gr = gr;
        worker_team_run(st->pipeline.team, cfg.out_channels, search_channel, &search);

        // In channel order: the second channel's allowance depends on what the first one used.
        int granule_used = 0;
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            GranuleCoding* gc = &side.granules[gr][ch];
            // Whatever the search left, the granule must fit its field and what the frame has left.
            const int allowance = std::min({CHANNEL_BITS_MAX, GRANULE_BITS_MAX - granule_used,
                                            frame_bits_available - frame_used});
            // With 6000 bits for the frame, 2500 spent by granule 0 and 2000 by this granule's
            // first channel, the second may use at most 1500. Lengths are read after the fit
            // because it may shorten them.
            fit_granule_bits(st, gr, ch, allowance);
            granule_used += gc->part2_3_length + gc->part2_bits;
            frame_used += gc->part2_3_length + gc->part2_bits;
            reservoir_adjust(st, gc);
        }
    }
    reservoir_frame_end(st, mean_bits);
}
