// The default variable-bitrate loop: frame set-up, the two parallel per-item loops, the
// redistribution of bit limits when the first allocation does not fit, and the bitrate choice.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/omp_workers.h"
#include "quantize/quantize.h"
#include "quantize/rate_loops.h"
#include "quantize/reservoir.h"
#include "quantize/scalefactors.h"
#include "quantize/vbr.h"

// Codes one frame at variable bitrate, from bit limits to the final bitrate index. second_vbr_loop
// has the limits prepared at the highest bitrate, and vbr_frame_encode then runs first_pass_item
// for each granule and channel on the worker team, every item writing to its own slot of a shared
// FrameWork. Back on the calling thread the scalefactors are settled and the bits counted; if they
// exceed a bound, the limits are redistributed and the items refitted one after another. Only then
// is the bitrate chosen and the reservoir updated. A result that still breaks the bounds ends the
// process.
void vbr_internal_error(EncoderState* st, const char* format, ...) {
    if (st->report_error) {
        va_list args;
        va_start(args, format);
        st->report_error(format, args);
        va_end(args);
    }
    // What was already written must reach its files before the process ends.
    std::fflush(nullptr);
    // Control never comes back from here, which is why vbr_frame_encode can end on this call
    // without returning a value.
    std::exit(-1);
}

namespace {

// The first pass leaves its steps here, and a refit starts from them instead of searching again.
struct ItemWork {
    SfSearch search;
    int steps[SFB_ENTRIES];
    int min_steps[SFB_ENTRIES];
    int step_max;
    // Set on the worker but acted on by the calling thread once the team has run, so no worker
    // ends the process.
    bool scalefactors_failed;
};

struct FrameWork {
    EncoderState* st;
    ItemWork item[4];
    const MaskingRatio (*ratio)[2];
    float (*allowed)[2][SFB_ENTRIES];
    int (*max_bits)[2];
    float (*power_3_4)[2][576];
    int channels;
    int audible[4];  // entries above the hearing threshold
};

// Everything of the first pass that is the item's own: the allowed distortion, |x|^(3/4), step
// search, allocation, quantization, the bit count and the region division (which reads none of
// what settling the scalefactors changes).
void first_pass_item(void* context, int i) {
    FrameWork* fw = static_cast<FrameWork*>(context);
    // Items run channel by channel within a granule: with two channels item 3 is granule 1,
    // channel 1; with one channel item 1 is granule 1, channel 0.
    const int gr = i / fw->channels, ch = i % fw->channels;
    ItemWork& w = fw->item[i];
    GranuleCoding* g = w.search.granule;
    fw->audible[i] = compute_allowed_distortion(fw->st, &fw->ratio[gr][ch], g, fw->allowed[gr][ch]);
    float* power_3_4 = fw->power_3_4[gr][ch];
    // Clipping has to come before the step search, so that step 255 can code even the loudest
    // line. When there is nothing to quantize, the zero limit skips the search and also lowers the
    // frame limit that vbr_frame_encode sums later.
    if (prepare_power_3_4(fw->st, g, power_3_4))
        clip_uncodable_lines(g, power_3_4);
    else
        fw->max_bits[gr][ch] = 0;  // nothing to quantize
    if (fw->max_bits[gr][ch] > 0) {
        w.step_max = band_step_search(&w.search, fw->allowed[gr][ch], w.steps, w.min_steps);
        w.search.allocate(&w.search, w.steps, w.min_steps, w.step_max);
        w.scalefactors_failed = scalefactor_bits(fw->st, g) != 0;
        if (w.scalefactors_failed) return;
    }
    // A granule given no bits codes as silence whatever its spectrum holds.
    std::memset(g->quantized, 0, sizeof g->quantized);
    if (fw->max_bits[gr][ch] > 0) {
        // This stops at nonzero_limit; the lines above it are zero only because of the memset.
        quantize_from_steps(&w.search);
        g->part2_3_length = count_granule_bits(fw->st, g, nullptr);
    }
    if (fw->st->cfg.huffman_search == 1) search_region_division(fw->st, g);
}

inline int imin(int a, int b) { return a < b ? a : b; }

// Moves what a holds beyond its use plus margin over to b, then the same from b to a.
void transfer_limits(int limit[2], const int used[2], int margin) {
    // The sum of both limits is kept. Limits 1000 and 500 with uses 700 and 600 and margin 32
    // become 732 and 768 in the first round, then 868 and 632 in the second.
    for (int a = 0; a < 2; ++a) {
        const int b = 1 - a;
        if (limit[a] > used[a] + margin) {
            limit[b] += limit[a] - (used[a] + margin);
            limit[a] = used[a] + margin;
        }
    }
}

// Shares `total` in proportion to f (single precision, truncated).
void share(int out[2], const float f[2], int count, int total) {
    // Truncation can leave a few bits unshared: equal weights and a total of 7 give 3 and 3. A
    // zero weight sum gives zeros and avoids the division.
    float s = 0.0f;
    for (int k = 0; k < count; ++k) s += f[k];
    for (int k = 0; k < count; ++k) out[k] = s > 0.0f ? int(float(total) * f[k] / s) : 0;
}

// New per-channel and per-granule limits from the bits the first pass used.
void redistribute_limits(const EncoderConfig& cfg, const int used_ch[2][2], const int used_gr[2], int limit_fr,
                         const int max_bits[2][2], int limit_ch[2][2], int limit_gr[2]) {
    // Starts from what each channel used, not from its old limit, then brings first each granule
    // and then the whole frame under its bound.
    const int grs = cfg.gr_per_frame, chs = cfg.out_channels;
    for (int gr = 0; gr < grs; ++gr) {
        int sum = 0;
        for (int ch = 0; ch < chs; ++ch) {
            limit_ch[gr][ch] = imin(used_ch[gr][ch], CHANNEL_BITS_MAX);
            sum += limit_ch[gr][ch];
        }
        if (sum > GRANULE_BITS_MAX) {
            float f[2] = {0.0f, 0.0f};
            for (int ch = 0; ch < chs; ++ch)
                f[ch] = limit_ch[gr][ch] > 0 ? std::sqrt(std::sqrt(float(limit_ch[gr][ch]))) : 0.0f;
            // The fourth root evens out the shares: limits of 4096 and 256 get weights 8 and 4, so
            // 2 to 1 where plain proportion would give 16 to 1.
            share(limit_ch[gr], f, chs, GRANULE_BITS_MAX);
            if (chs == 2) {
                transfer_limits(limit_ch[gr], used_ch[gr], 32);
                // The transfer can lift a channel above its maximum again; what is cut off here
                // goes to nobody.
                for (int ch = 0; ch < 2; ++ch) limit_ch[gr][ch] = imin(limit_ch[gr][ch], CHANNEL_BITS_MAX);
            }
        }
        limit_gr[gr] = 0;
        for (int ch = 0; ch < chs; ++ch) limit_gr[gr] += limit_ch[gr][ch];
    }

    int frame_sum = 0;
    for (int gr = 0; gr < grs; ++gr) frame_sum += limit_gr[gr];
    if (frame_sum > limit_fr) {
        float f[2] = {0.0f, 0.0f};
        // Granules are weighted by the square root, a milder levelling than the fourth root: 64
        // and 16 get weights 8 and 4.
        for (int gr = 0; gr < grs; ++gr) f[gr] = limit_gr[gr] > 0 ? std::sqrt(float(limit_gr[gr])) : 0.0f;
        share(limit_gr, f, grs, limit_fr);
        if (grs == 2) {
            transfer_limits(limit_gr, used_gr, 125);
            for (int gr = 0; gr < 2; ++gr) limit_gr[gr] = imin(limit_gr[gr], GRANULE_BITS_MAX);
        }
        for (int gr = 0; gr < grs; ++gr) {
            float fc[2] = {0.0f, 0.0f};
            for (int ch = 0; ch < chs; ++ch) fc[ch] = std::sqrt(float(limit_ch[gr][ch]));
            share(limit_ch[gr], fc, chs, limit_gr[gr]);
            if (chs == 2) {
                transfer_limits(limit_ch[gr], used_ch[gr], 32);
                for (int ch = 0; ch < 2; ++ch) limit_ch[gr][ch] = imin(limit_ch[gr][ch], CHANNEL_BITS_MAX);
            }
        }
    }

    // Anything still out of bounds: fall back to the limits of the preparation.
    bool bad = false;
    int total = 0;
    for (int gr = 0; gr < grs; ++gr) {
        int sum = 0;
        for (int ch = 0; ch < chs; ++ch) {
            bad = bad || limit_ch[gr][ch] > CHANNEL_BITS_MAX;
            sum += limit_ch[gr][ch];
        }
        bad = bad || sum > GRANULE_BITS_MAX;
        total += sum;
    }
    // max_bits adds up to exactly limit_fr in the caller, so the fallback keeps the frame bound.
    // Only limit_ch is reset, and it is the one the refit uses.
    if (bad || total > limit_fr)
        for (int gr = 0; gr < grs; ++gr)
            for (int ch = 0; ch < chs; ++ch) limit_ch[gr][ch] = max_bits[gr][ch];
}

// Bits per channel, granule and frame as the granules stand; 1 when they are all within bounds.
bool count_used(const EncoderState* st, int used_ch[2][2], int used_gr[2], int* used_fr) {
    const int grs = st->cfg.gr_per_frame, chs = st->cfg.out_channels;
    // Counting goes on after a bound is broken, because redistribute_limits needs all the figures.
    // The frame limit is not tested here; the caller compares used_fr itself.
    bool within = true;
    *used_fr = 0;
    for (int gr = 0; gr < grs; ++gr) {
        used_gr[gr] = 0;
        for (int ch = 0; ch < chs; ++ch) {
            const GranuleCoding& g = st->side_info.granules[gr][ch];
            used_ch[gr][ch] = g.part2_3_length + g.part2_bits;
            used_gr[gr] += used_ch[gr][ch];
            within = within && used_ch[gr][ch] <= CHANNEL_BITS_MAX;
        }
        within = within && used_gr[gr] <= GRANULE_BITS_MAX;
        *used_fr += used_gr[gr];
    }
    return within;
}

}  // namespace

// Returns the bits used, which are at most the sum of max_bits after the first pass. It makes at
// most two attempts, the second with redistributed limits, and may set entries of max_bits to 0.
int vbr_frame_encode(EncoderState* st, const MaskingRatio ratio[2][2], float power_3_4[2][2][576],
                     float allowed[2][2][SFB_ENTRIES], int max_bits[2][2], int* silent) {
    const EncoderConfig& cfg = st->cfg;
    const int grs = cfg.gr_per_frame, chs = cfg.out_channels, items = grs * chs;

    FrameWork fw;
    // Items without bits never reach the scalefactor check, so their failure flag relies on this
    // clearing.
    std::memset(&fw, 0, sizeof fw);
    fw.st = st;
    fw.ratio = ratio;
    fw.allowed = allowed;
    fw.max_bits = max_bits;
    fw.power_3_4 = power_3_4;
    fw.channels = chs;

    for (int i = 0; i < items; ++i) {
        const int gr = i / chs, ch = i % chs;
        SfSearch& s = fw.item[i].search;
        s.granule = &st->side_info.granules[gr][ch];
        s.allocate = s.granule->block_type == 2 ? fit_short : fit_long;
        s.find = cfg.search_refinement < 0 ? guess_step
                 : st->quant.find_step_kernel ? st->quant.find_step_kernel
                                              : find_step;
        s.power_3_4 = power_3_4[gr][ch];
        s.state = st;
    }

    worker_team_run(st->pipeline.team, items, first_pass_item, &fw);
    *silent = 1;
    // Summed only after the first pass, since that pass can set limits to 0.
    int limit_ch[2][2] = {}, limit_gr[2] = {}, limit_fr = 0;
    for (int i = 0; i < items; ++i) {
        const int gr = i / chs, ch = i % chs;
        if (fw.audible[i] != 0) *silent = 0;
        limit_ch[gr][ch] = max_bits[gr][ch];
        limit_gr[gr] += max_bits[gr][ch];
        limit_fr += max_bits[gr][ch];
    }
    for (int i = 0; i < items; ++i)
        if (fw.item[i].scalefactors_failed)
            vbr_internal_error(st, "INTERNAL ERROR IN VBR NEW CODE (986), please send bug report\n");
    for (int gr = 0; gr < grs; ++gr)
        for (int ch = 0; ch < chs; ++ch) finalize_scalefactors(st, gr, ch);

    int used_ch[2][2] = {}, used_gr[2] = {}, used_fr = 0;
    if (count_used(st, used_ch, used_gr, &used_fr) && used_fr <= limit_fr) return used_fr;

    redistribute_limits(cfg, used_ch, used_gr, limit_fr, max_bits, limit_ch, limit_gr);

    // Scalefactors shared between granules no longer match once the granules are fitted anew, so
    // the sharing flags go before the first refit.
    for (int ch = 0; ch < chs; ++ch)
        for (int k = 0; k < 4; ++k) st->side_info.scfsi[ch][k] = 0;
    // store_scalefactors rewrites every entry of an item that is refitted. For a granule without
    // bits, this loop is what removes the -1 entries before it is finalized again.
    for (int i = 0; i < items; ++i) {
        GranuleCoding* g = fw.item[i].search.granule;
        g->scalefac_compress = 0;
        for (int e = 0; e < SFB_ENTRIES; ++e)
            if (g->scalefac[e] == -1) g->scalefac[e] = 0;
    }

    for (int i = 0; i < items; ++i) {
        const int gr = i / chs, ch = i % chs;
        ItemWork& w = fw.item[i];
        GranuleCoding* g = w.search.granule;
        if (max_bits[gr][ch] > 0) {
            // The first pass may have put the global gain below some wanted steps, and
            // amplification can only make a step finer. Cutting them gives fit_bits steps at or
            // below the gain it flattens towards.
            cut_steps(w.steps, w.steps, g->global_gain);
            fit_bits(&w.search, w.steps, w.min_steps, limit_ch[gr][ch]);
        }
        finalize_scalefactors(st, gr, ch);
        if (cfg.huffman_search == 1) search_region_division(st, g);
        // A spectrum too loud for any step (an extreme input scale) can miss its limit even at the
        // coarsest steps; drop its highest lines rather than give up on the stream.
        fit_granule_bits(st, gr, ch, limit_ch[gr][ch]);
    }
    if (count_used(st, used_ch, used_gr, &used_fr) && used_fr <= limit_fr) return used_fr;
    vbr_internal_error(st, "INTERNAL ERROR IN VBR NEW CODE (1313), please send bug report\nmaxbits=%d usedbits=%d\n",
                       limit_fr, used_fr);
}

void second_vbr_prepare(EncoderState* st, float pe[2][2], int capacity[15], int limit[15], int max_bits[2][2],
                        int* pad) {
    const EncoderConfig& cfg = st->cfg;
    int mean_bits = 0, top = 0;
    for (int i = 0; i < 15; ++i) capacity[i] = limit[i] = 0;
    if (!cfg.free_format) {
        // Limits are planned at the highest allowed bitrate; second_vbr_loop replaces this index
        // once the real bit use is known.
        st->bitrate_index = cfg.max_bitrate_index;
        reservoir_frame_begin(st, &mean_bits);
        *pad = st->resv.reservoir_limit;
        frame_capacity_table(st, capacity, limit);
        top = capacity[cfg.max_bitrate_index];
    } else {
        st->bitrate_index = 0;
        top = capacity[0] = reservoir_frame_begin(st, &mean_bits);
        *pad = limit[0] = st->resv.reservoir_limit;
    }

    int sum = 0;
    for (int gr = 0; gr < cfg.gr_per_frame; ++gr) {
        granule_bit_targets(st, pe, max_bits[gr], mean_bits, gr, 0);
        if (st->mode_extension == 2) to_mid_side(&st->side_info, gr);
        for (int ch = 0; ch < cfg.out_channels; ++ch) {
            GranuleCoding* g = &st->side_info.granules[gr][ch];
            st->quant.masking_lower = granule_masking_lower(st, g->block_type, pe[gr][ch]);
            init_granule_coding(st, g);
            g->flag_row = gr * 2 + ch;
            sum += max_bits[gr][ch];
        }
    }
    // Truncating division keeps the scaled sum within top: four limits of 2000 with top 6000
    // become 1500 each. vbr_frame_encode returns no more than this sum, so the highest bitrate can
    // hold the frame.
    if (sum > top && sum > 0)
        for (int gr = 0; gr < cfg.gr_per_frame; ++gr)
            for (int ch = 0; ch < cfg.out_channels; ++ch) max_bits[gr][ch] = max_bits[gr][ch] * top / sum;
}

int choose_bitrate_index(const EncoderState* st, const int capacity[15], const int limit[15], int used, int silent,
                         int pad) {
    const EncoderConfig& cfg = st->cfg;
    if (cfg.free_format) return 0;
    // A silent frame starts from index 1 whatever the configured minimum, unless that minimum is
    // strict. The climb stops at the maximum index even if the bits do not fit there, so the
    // caller checks the capacity.
    int i = silent && !cfg.vbr_strict_min ? 1 : cfg.min_bitrate_index;
    while (i < cfg.max_bitrate_index && capacity[i] < used) ++i;
    if (pad <= 0) return i;
    // The highest bitrate whose unused bits the reservoir can still take. Where the reservoir's
    // reach is short (small frames), fill it no further than the lowest fitting bitrate could
    // keep: the next small frames could not reach the rest, which would end as stuffing.
    int j = cfg.max_bitrate_index;
    // With 3000 bits used, a pad of 700 after this cap and capacities 3200, 3600 and 4000, the
    // last leaves 1000 unused and is passed over, so 3600 is taken. A pad of 500 would end at
    // 3200.
    if (limit[i] < pad) pad = limit[i];
    while (j > i && capacity[j] - used > pad) --j;
    return j;
}

void second_vbr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]) {
    (void)ms_energy_ratio;
    const EncoderConfig& cfg = st->cfg;
    float power_3_4[2][2][576];
    std::memset(power_3_4, 0, sizeof power_3_4);
    float allowed[2][2][SFB_ENTRIES] = {};
    int capacity[15] = {}, limit[15] = {}, max_bits[2][2] = {}, pad = 0;

    second_vbr_prepare(st, pe, capacity, limit, max_bits, &pad);
    int silent = 1;
    const int used = vbr_frame_encode(st, ratio, power_3_4, allowed, max_bits, &silent);
    // With no pad, a silent frame gets the lowest bitrate that fits.
    if (silent) pad = 0;

    st->bitrate_index = choose_bitrate_index(st, capacity, limit, used, silent, pad);
    if (capacity[st->bitrate_index] < used)
        vbr_internal_error(st, "INTERNAL ERROR IN VBR NEW CODE, please send bug report\n");

    int mean_bits = 0;
    // Begun a second time because bitrate_index has changed since the preparation; the new
    // mean_bits is what reservoir_frame_end must receive.
    reservoir_frame_begin(st, &mean_bits);
    for (int gr = 0; gr < cfg.gr_per_frame; ++gr)
        for (int ch = 0; ch < cfg.out_channels; ++ch) reservoir_adjust(st, &st->side_info.granules[gr][ch]);
    reservoir_frame_end(st, mean_bits);
}
