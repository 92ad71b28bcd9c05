// Power tables, |x|^(3/4) preparation, the quantizer and the spectrum clean-ups.
#include "quantize/quantize.h"
#include "quantize/simd_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/scalefactors.h"

// Turns a granule's spectrum into integers and later removes lines that are inaudible or do not
// fit. init_quantizer comes first: it fills these process-wide tables once and the band factors of
// each encoder. prepare_power_3_4 then supplies the 3/4 powers and their maximum, which
// quantize_and_count needs for every step it tries. Between trials a NoiseCache lets bands with an
// unchanged step keep their values. The clean-ups either zero spectrum lines or zero quantized
// lines and count the bits again.
float power_4_3[POWER_TABLE_SIZE];
float round_adjust[POWER_TABLE_SIZE];
// Inverse step in the 3/4 power domain: 1 at gain 210 and 0.125 at 226, so a higher gain means
// coarser values.
float quant_step[QUANT_STEP_SIZE];
// Step in the spectrum's own domain: 1 at index 326, doubling every four entries.
float dequant_step[DEQUANT_STEP_SIZE];

namespace {

// Several encoders may start at once on different threads, and they share the tables; tables_ready
// only covers a single encoder.
std::once_flag power_tables_once;

void build_power_tables() {
    power_4_3[0] = 0.0f;
    for (int i = 1; i < POWER_TABLE_SIZE; i++)
        power_4_3[i] = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(i)), 4.0 / 3.0));
    // The rounding offset puts the decision point where the reconstruction error of the two
    // neighbouring values is equal in the 4/3 domain.
    for (int i = 0; i < POWER_TABLE_SIZE - 1; i++) {
        // For i = 0 the midpoint is 0.5, whose 3/4 power is about 0.5946, so the offset is about
        // 0.4054 and values from 0.5946 up reach 1. quantize_zero_one uses the same decision
        // point.
        const float mid_sum = power_4_3[i] + power_4_3[i + 1];
        round_adjust[i] = static_cast<float>((i + 1) - std::pow(0.5 * static_cast<double>(mid_sum), 0.75));
    }
    // The last entry has no upper neighbour to average with, so it gets plain rounding.
    round_adjust[POWER_TABLE_SIZE - 1] = 0.5f;
    for (int g = 0; g < QUANT_STEP_SIZE; g++) quant_step[g] = static_cast<float>(std::pow(2.0, -0.1875 * (g - 210)));
    for (int k = 0; k < DEQUANT_STEP_SIZE; k++) dequant_step[k] = static_cast<float>(std::pow(2.0, 0.25 * (k - 326)));
}

float db_factor(float v) { return std::pow(10.0f, 0.1f * v); }

// Lines known to quantize to 0 or 1: one comparison each.
void quantize_zero_one(const float* p34, int32_t* q, float istep, int n) {
    // Dividing the decision point once saves a multiplication per line. With istep 0.125 the
    // threshold is about 4.757, and a value equal to it becomes 1.
    const float threshold = 0.59459996f / istep;
    for (int i = 0; i < n; i++) q[i] = threshold > p34[i] ? 0 : 1;
}

// Neighbouring bands that need the same treatment are joined into one run, so a kernel gets one
// long call instead of many short ones.
struct PendingRun {
    int start = 0;
    int length = 0;
    bool zero_one = false;
};

}  // namespace

// Runs its body once per encoder state, so tuning values changed after that no longer reach the
// band factors.
void init_quantizer(EncoderState* st) {
    QuantizerState& qs = st->quant;
    if (qs.tables_ready) return;
    qs.tables_ready = 1;
    st->side_info.main_data_begin = 0;

    compute_ath_bands(st);
    std::call_once(power_tables_once, build_power_tables);
    build_region_split(st);
    select_power_3_4_kernel(st);

    const EncoderConfig& c = st->cfg;
    // The tuning values are decibels and become power factors: a bass tuning of 0 gives 10^-0.05,
    // about 0.89, for the long bands 0 to 6.
    for (int e = 0; e < 22; e++) {
        float v;
        if (e <= 6)
            v = c.tune_bass - 0.5f;
        else if (e <= 13)
            v = c.tune_alto - 0.25f;
        else if (e <= 20)
            v = c.tune_treble - 0.025f;
        else
            v = c.tune_sfb21 + 0.5f;
        qs.long_band_factor[e] = db_factor(v);
    }
    for (int b = 0; b < 13; b++) {
        float v;
        if (b <= 2)
            v = c.tune_bass - 2.0f;
        else if (b <= 6)
            v = c.tune_alto - 1.0f;
        else if (b <= 11)
            v = c.tune_treble - 0.05f;
        else
            v = c.tune_sfb21 + 0.5f;
        qs.short_band_factor[b] = db_factor(v);
    }
}

// Scales the threshold x in decibels around floor_db. At a = 1 the weight w is 1 and the shape of
// x is kept; with fixpoint 0 the result is then about 0.354 x. A smaller a flattens the curve
// towards the floor: a squared of 2^-15 halves the weight, and 2^-30 or less brings it to about
// zero.
float ath_allowed(float a, float x, float floor_db, float fixpoint) {
    const float o = 90.30873f;
    const float p = fixpoint < 1.0f ? 94.82445f : fixpoint;
    const float u = quick_log2(x) * 3.0102999566398116f - floor_db;
    float w = 0.0f;
    const float a2 = a * a;
    if (a2 > 1e-20f) w = 1.0f + quick_log2(a2) * 0.03333343265598758f;
    if (w < 0.0f) w = 0.0f;
    return std::pow(10.0f, 0.1f * (w * u + floor_db + o - p));
}

// An out-of-range flag_row falls back to row 0. prepare_power_3_4 writes the row that
// quantize_and_count reads, so flag_row must not change between them.
int32_t* half_step_row(EncoderState* st, const GranuleCoding* gc) {
    return st->quant.half_step_flags[gc->flag_row >= 0 && gc->flag_row < 4 ? gc->flag_row : 0];
}

// Returns 0 for a practically silent granule, with quantized already cleared, so no step needs to
// be tried; otherwise returns 1.
int prepare_power_3_4(EncoderState* st, GranuleCoding* gc, float power_3_4[576]) {
    int limit = gc->nonzero_limit;
    if (limit < 0) limit = 0;
    if (limit > 575) limit = 575;
    // The kernel only ever raises this value, so an old maximum would survive without the reset.
    gc->power_3_4_max = 0.0f;
    for (int i = limit; i < 576; i++) power_3_4[i] = 0.0f;
    const Power34Kernel kernel = st->quant.power_3_4_kernel ? st->quant.power_3_4_kernel : pow34_baseline;
    const float sum = kernel(gc->spectrum, power_3_4, limit + 1, &gc->power_3_4_max);
    if (sum > 1e-20f) {
        const int32_t flag = (st->substep_mode & 2) ? 1 : 0;
        int32_t* flags = half_step_row(st, gc);
        for (int e = 0; e < gc->psy_sfb_count && e < SFB_ENTRIES; e++) flags[e] = flag;
        return 1;
    }
    std::memset(gc->quantized, 0, sizeof gc->quantized);
    return 0;
}

void quantize_granule(const float power_3_4[576], int32_t quantized[576], float istep, GranuleCoding* gc,
                      const NoiseCache* cache) {
    quantize_granule(quantize_lines_baseline, power_3_4, quantized, istep, gc, cache);
}

// Writes only bands whose step changed, so with a matching cache, quantized must still hold the
// values of that last measurement.
void quantize_granule(QuantizeLinesKernel quantize_lines, const float power_3_4[576], int32_t quantized[576],
                      float istep, GranuleCoding* gc,
                      const NoiseCache* cache) {
    const bool reuse = cache != nullptr && cache->global_gain == gc->global_gain;
    // Short blocks have 39 entries, 13 bands times three windows; the others have 22.
    const int last = gc->block_type == 2 ? 38 : 21;
    const int limit = gc->nonzero_limit;
    PendingRun run;
    const auto flush = [&]() {
        if (run.length > 0) {
            if (run.zero_one)
                quantize_zero_one(power_3_4 + run.start, quantized + run.start, istep, run.length);
            else
                quantize_lines(power_3_4 + run.start, quantized + run.start, istep, run.length);
        }
        run.length = 0;
    };
    // Bands must be added in ascending, gapless order, because a run is stored only as a start and
    // a length.
    const auto add = [&](int p, int n, bool zero_one) {
        if (run.length > 0 && run.zero_one != zero_one) flush();
        if (run.length == 0) {
            run.start = p;
            run.zero_one = zero_one;
        }
        run.length += n;
    };

    // The granule's fields in locals: the stores into `quantized` could otherwise alias them.
    const bool want_step = reuse || gc->block_type == 0;
    const int global_gain = gc->global_gain;
    const int sf_multiplier = 2 << gc->scalefac_scale;
    const bool preflag = gc->preflag != 0;
    const int32_t* scalefac = gc->scalefac;
    const int32_t* band_width = gc->band_width;
    const int32_t* band_window = gc->band_window;
    const int32_t* subblock_gain = gc->subblock_gain;
    // A band that lay in the count1 region at a finer step can only hold 0 or 1 now.
    const int count1_band = cache != nullptr && cache->count1_band > 0 ? cache->count1_band : last + 1;
    int p = 0;
    for (int e = 0; e <= last; e++) {
        // Stays -1 when no step is computed. That can neither match a cached step nor pass the
        // zero-or-one test below, so the band takes the general kernel.
        int step = -1;
        if (want_step) {
            const int pre = (preflag && e < 22) ? pretab[e] : 0;
            step = global_gain - ((scalefac[e] + pre) * sf_multiplier + 8 * subblock_gain[band_window[e]]);
        }
        if (reuse && cache->step[e] == step) {
            // Same step as the last measurement: the band keeps its values.
            flush();
            p += band_width[e];
            continue;
        }
        int n = band_width[e];
        bool last_entry = false;
        if (p + n > limit) {
            n = std::max(0, limit - p + 1);
            const int from = std::max(limit + 1, 0);
            if (from < 576) std::memset(quantized + from, 0, sizeof(int32_t) * size_t(576 - from));
            last_entry = true;
        }
        // Without a cache, count1_band lies past the last entry, so the first test keeps the null
        // pointer from being read. A cached step of 0 or less is not trusted as a basis.
        const bool zero_one = e >= count1_band && cache->step[e] > 0 && step >= cache->step[e];
        if (n <= 0) break;
        add(p, n, zero_one);
        p += band_width[e];
        if (last_entry) break;
    }
    // The last run is still pending here, whichever way the loop ended.
    flush();
}

int quantize_and_count(EncoderState* st, const float power_3_4[576], GranuleCoding* gc, NoiseCache* cache) {
    const float istep = quant_step[gc->global_gain];
    // Values too large to code are refused before quantized is touched, so after BITS_INFINITE it
    // still holds the previous trial. At an inverse step of 0.125 the bound is 65648.
    if (gc->power_3_4_max > 8206.0f / istep) return BITS_INFINITE;
    quantize_granule(st->quant.quantize_lines_kernel ? st->quant.quantize_lines_kernel : quantize_lines_baseline,
                     power_3_4, gc->quantized, istep, gc, cache);

    // At gain 210 and scalefac_scale 0 the cut lies near 0.6345, so a line of 0.62, which
    // quantize_zero_one makes 1, is dropped. This has to precede the bit count.
    if (st->substep_mode & 2) {
        // Half-step entries drop the lines that a coarser step would round to zero.
        const float r = static_cast<float>(0.634521682242439 / quant_step[gc->global_gain + gc->scalefac_scale]);
        const int32_t* flags = half_step_row(st, gc);
        int j = 0;
        for (int e = 0; e < gc->sfb_count; e++) {
            const int end = std::min(j + gc->band_width[e], 576);
            if (flags[e])
                for (int l = j; l < end; l++)
                    if (power_3_4[l] < r) gc->quantized[l] = 0;
            j = end;
        }
    }
    return count_granule_bits(st, gc, cache);
}

// Works in place and is its own inverse up to rounding, so a second call brings left and right
// back. Two equal inputs of 1 give about 1.414 in channel 0 and 0 in channel 1.
void to_mid_side(FrameSideInfo* side_info, int gr) {
    float* l = side_info->granules[gr][0].spectrum;
    float* r = side_info->granules[gr][1].spectrum;
    for (int i = 0; i < 576; i++) {
        const float a = l[i], b = r[i];
        l[i] = (a + b) * 0.70710677f;
        r[i] = (a - b) * 0.70710677f;
    }
}

// Clears from the top of the spectrum downwards and stops at the first line that reaches its
// threshold, so quiet lines below an audible one are kept. Only the last band is examined, in six
// parts with a threshold each.
void cut_high_silence(EncoderState* st, GranuleCoding* gc) {
    const AthState* ath = st->ath;
    const SfbBounds& sb = st->sfb_bounds;
    float* x = gc->spectrum;
    if (gc->block_type != 2) {
        const float factor = st->quant.long_band_factor[21];
        for (int part = 5; part >= 0; part--) {
            float t = ath_allowed(st->quant.ath_adjust_gain, ath->long_tail_ath[part], ath->ath_floor, 0.0f);
            if (factor > 1e-12f) t *= factor;
            for (int l = sb.long_tail_edges[part + 1] - 1; l >= sb.long_tail_edges[part]; l--) {
                if (std::fabs(x[l]) >= t) return;
                x[l] = 0.0f;
            }
        }
        return;
    }
    const float factor = st->quant.short_band_factor[12];
    const int width12 = 192 - sb.short_edges[12];
    // Each window has its own stopping point, since a loud line in one says nothing about the
    // others.
    for (int w = 0; w < 3; w++) {
        bool stop = false;
        for (int part = 5; part >= 0 && !stop; part--) {
            float t = ath_allowed(st->quant.ath_adjust_gain, ath->short_tail_ath[part], ath->ath_floor, 0.0f);
            if (factor > 1e-12f) t *= factor;
            // The three windows of the last short band lie one after another. If short_edges[12]
            // were 126, width12 would be 66 and window 1 would start at 378 + 66 = 444.
            const int base = 3 * sb.short_edges[12] + w * width12 + (sb.short_tail_edges[part] - sb.short_tail_edges[0]);
            const int n = sb.short_tail_edges[part + 1] - sb.short_tail_edges[part];
            for (int l = base + n - 1; l >= base; l--) {
                if (std::fabs(x[l]) >= t) {
                    stop = true;
                    break;
                }
                x[l] = 0.0f;
            }
        }
    }
}

namespace {

inline bool nearly_equal(float a, float b) {
    return std::fabs(a - b) <= 1e-6f * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

// Uses up the noise allowance a band has left by zeroing its smallest lines, then counts the bits
// again. Flag 0x80 turns it off, and short blocks need flag 4.
void truncate_small_spectra(EncoderState* st, GranuleCoding* gc, const float allowed[39], float work[576]) {
    if (st->substep_mode & 0x80) return;
    if (gc->block_type == 2 && !(st->substep_mode & 4)) return;

    float distortion[39];
    NoiseResult noise;
    measure_noise(gc, allowed, distortion, &noise, nullptr);

    // Lines already quantized to zero enter as 0, so they sort to the front and cost no budget.
    for (int i = 0; i < 576; i++) work[i] = gc->quantized[i] != 0 ? std::fabs(gc->spectrum[i]) : 0.0f;

    const int first = gc->block_type == 2 ? 6 : 8;
    int j = 0;
    for (int e = 0; e < gc->psy_sfb_count && j < 576; j += gc->band_width[e], e++) {
        const int width = std::min(gc->band_width[e], 576 - j);
        if (e < first || distortion[e] >= 1.0f || width <= 0) continue;
        float* v = work + j;
        // Sorting loses the line positions, which is why the result is a magnitude threshold
        // applied to the spectrum afterwards.
        std::sort(v, v + width);
        if (nearly_equal(v[width - 1], 0.0f)) continue;

        // Zero the smallest values as long as their energy fits the unused part of the budget.
        float budget = (1.0f - distortion[e]) * allowed[e];
        float threshold = 0.0f;
        int start = 0;
        // Equal magnitudes are charged together, because the threshold would remove all of them.
        // With allowed 12 and distortion 0.5 the budget is 6: values 1, 1 and 2 use it up, 3 no
        // longer fits, and the threshold becomes 2.
        while (start < width) {
            int run = 1;
            while (start + run < width && nearly_equal(v[start], v[start + run])) run++;
            const float noise_energy = v[start] * v[start] * static_cast<float>(run);
            if (budget < noise_energy) {
                if (start > 0) threshold = v[start - 1];
                break;
            }
            budget -= noise_energy;
            start += run;
        }
        // The threshold is also zero when not even the smallest value fits or when the whole band
        // would fit; the band then stays as it is.
        if (nearly_equal(threshold, 0.0f)) continue;
        for (int l = j; l < j + width; l++)
            if (std::fabs(gc->spectrum[l]) <= threshold) gc->quantized[l] = 0;
    }
    gc->part2_3_length = count_granule_bits(st, gc, nullptr);
}

// Forces the granule into the allowance, counting both part2_3_length and part2_bits; a negative
// allowance is treated as zero.
void fit_granule_bits(EncoderState* st, int gr, int ch, int allowance) {
    GranuleCoding* gc = &st->side_info.granules[gr][ch];
    if (allowance < 0) allowance = 0;
    if (gc->part2_3_length + gc->part2_bits <= allowance) return;

    for (int32_t& v : gc->quantized)
        if (v > QUANT_MAX) v = QUANT_MAX;
    gc->part2_3_length = count_granule_bits(st, gc, nullptr);
    // Drop the highest lines first: they matter least to the ear.
    int k = 575;
    // k only moves down and each pass clears one nonzero line, so the loop ends after at most 576
    // recounts.
    while (gc->part2_3_length + gc->part2_bits > allowance) {
        while (k >= 0 && gc->quantized[k] == 0) k--;
        if (k < 0) break;
        gc->quantized[k] = 0;
        gc->part2_3_length = count_granule_bits(st, gc, nullptr);
    }
    if (gc->part2_3_length + gc->part2_bits <= allowance) return;

    // Nothing is left to code, so the scalefactors carry no information either.
    for (int32_t& s : gc->scalefac) s = 0;
    for (int32_t& g : gc->subblock_gain) g = 0;
    gc->preflag = 0;
    gc->scalefac_scale = 0;
    // These flags are indexed by channel alone, so clearing them affects more than this granule.
    for (int32_t& f : st->side_info.scfsi[ch]) f = 0;
    // Runs last so that it works on the cleared fields.
    scalefactor_bits(st, gc);
}
