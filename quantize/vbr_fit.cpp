// From wanted steps to a coded granule (gain, scalefactors, subblock gains, quantized values), and
// the bit-driven search that makes a granule fit a bit limit. Runs on the calling thread.
#include <cassert>
#include <cstring>

#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/quantize.h"
#include "quantize/scalefactors.h"
#include "quantize/vbr.h"

// Turns wanted quantizer steps, where a larger step is coarser, into the fields a granule can
// store, then quantizes with them. fit_long and fit_short choose the global gain and amplification
// mode and leave the rest to store_scalefactors; quantize_from_steps rebuilds each step from those
// fields. fit_bits repeats this through the item's allocate pointer with different trial steps,
// looking for a bit count within the target. Each trial overwrites the same granule, so a search
// must end on the try it wants to keep.
const int range_long[22] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0};
const int range_long_lsf_pre[22] = {7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const int range_short[SFB_ENTRIES] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 7, 7,
                                      7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  0,  0,  0};

namespace {

inline int imax(int a, int b) { return a > b ? a : b; }
inline int imin(int a, int b) { return a < b ? a : b; }
inline int clamp_step(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int pre(const GranuleCoding* g, int e) { return g->preflag && e < 22 ? pretab[e] : 0; }

}  // namespace

// Needs the global gain, scale, preflag and subblock gains already set, since the codable limit is
// worked out from them. d is the wanted step minus the gain, negative where amplification is
// needed.
void store_scalefactors(SfSearch* item, const int min_steps[SFB_ENTRIES], int d[SFB_ENTRIES], const int* range) {
    GranuleCoding* g = item->granule;
    const int f = g->scalefac_scale ? 4 : 2;
    const int shift = 1 + g->scalefac_scale;
    // Pre-emphasis already makes these entries f * pretab finer, so that much is taken off what
    // the scalefactor must add.
    if (g->preflag)
        for (int e = 11; e < g->sfb_count && e < 22; ++e) d[e] += f * pretab[e];
    for (int e = 0; e < g->sfb_count; ++e) {
        int s = 0;
        if (d[e] < 0) {
            // One scalefactor unit is f steps. With f = 2 and d = -5 this gives (1 + 5) >> 1 = 3,
            // or 6 steps, so the entry ends one step finer than wanted, not one coarser.
            s = (f - 1 - d[e]) >> shift;  // rounded up
            s = imin(s, range[e]);
            const int gain = g->global_gain - 8 * g->subblock_gain[g->band_window[e]] - f * pre(g, e);
            // Never finer than the entry's lowest codable step.
            if (s > 0 && s * (1 << shift) > gain - min_steps[e]) s = (gain - min_steps[e]) >> shift;
            if (s < 0) s = 0;
        }
        g->scalefac[e] = s;
    }
    for (int e = g->sfb_count; e < SFB_ENTRIES; ++e) g->scalefac[e] = 0;
}

void fit_long(SfSearch* item, const int steps[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int vmax) {
    GranuleCoding* g = item->granule;
    const EncoderConfig& cfg = item->state->cfg;
    const int* range = cfg.gr_per_frame == 2 ? range_long : range_long_lsf_pre;
    const int count = imin(g->psy_sfb_count, 22);

    // Each o value is how far the gain must drop to bring every entry within reach, for factor 2
    // or 4, without or with pre-emphasis. For vmax 200 and a wanted step of 150 in entry 0, o0 is
    // 50 - 30 = 20, while o1 stays 0 because 4 * 15 covers the 50.
    int delta = 0, o0 = 0, o1 = 0, o0p = 0, o1p = 0;
    for (int e = 0; e < count; ++e) {
        const int v = vmax - steps[e];
        delta = imax(delta, v);
        o0 = imax(o0, v - 2 * range_long[e]);
        o1 = imax(o1, v - 4 * range_long[e]);
        o0p = imax(o0p, v - 2 * (range[e] + pretab[e]));
        o1p = imax(o1p, v - 4 * (range[e] + pretab[e]));
    }

    // Pre-emphasis is usable only when the amplified entries stay codable.
    bool ok0p = true, ok1p = true;
    // Pre-emphasis makes an entry finer even at scalefactor 0, so the check uses the gain this
    // mode would get. Failing with factor 2 rules out factor 4 as well.
    int gain = imax(vmax - o0p, item->min_gain_long);
    for (int e = 0; e < count && ok0p; ++e)
        if (gain - min_steps[e] - 2 * pretab[e] <= 0) ok0p = ok1p = false;
    if (ok1p) {
        gain = imax(vmax - o1p, item->min_gain_long);
        for (int e = 0; e < count && ok1p; ++e)
            if (gain - min_steps[e] - 4 * pretab[e] <= 0) ok1p = false;
    }
    // An unusable mode takes the figure of its plain partner. The tests below try the plain mode
    // first, so preflag can then no longer win.
    if (!ok0p) o0p = o0;
    if (!ok1p) o1p = o1;
    if (cfg.noise_shaping != 2) {
        o1 = o0;
        o1p = o0p;
    }

    const int mover = imin(imin(o0, o0p), imin(o1, o1p));
    vmax -= imin(delta, mover);
    // Without pre-emphasis this keeps every entry codable at scalefactor 0, as min_gain_long is
    // the highest of the entries' lowest steps.
    vmax = imax(vmax, item->min_gain_long);

    const int* chosen = range_long;
    if (o0 == mover) {
        g->scalefac_scale = 0, g->preflag = 0;
    } else if (o0p == mover) {
        g->scalefac_scale = 0, g->preflag = 1, chosen = range;
    } else if (o1 == mover) {
        g->scalefac_scale = 1, g->preflag = 0;
    } else {
        g->scalefac_scale = 1, g->preflag = 1, chosen = range;
    }
    g->global_gain = clamp_step(vmax);

    int d[SFB_ENTRIES];
    for (int e = 0; e < SFB_ENTRIES; ++e) d[e] = steps[e] - vmax;
    store_scalefactors(item, min_steps, d, chosen);
}

void set_subblock_gains(SfSearch* item, int d[SFB_ENTRIES]) {
    GranuleCoding* g = item->granule;
    const int shift = 1 + g->scalefac_scale;
    const int first_class_end = imin(18, g->psy_sfb_count);
    for (int k = 0; k < 3; ++k) {
        int max1 = 0, max2 = 0, low = 1000;
        int e = k;
        for (; e < first_class_end; e += 3) {
            max1 = imax(max1, -d[e]);
            low = imin(low, -d[e]);
        }
        for (; e < SFB_ENTRIES; e += 3) {
            max2 = imax(max2, -d[e]);
            low = imin(low, -d[e]);
        }
        // What scalefactors cannot cover is rounded up to units of 8. With shift 1 and max1 = 50,
        // m is 50 - 30 = 20 and the gain (20 + 7) >> 3 = 3; that supplies 24, and scalefactor 13
        // the other 26.
        const int m = imax(max1 - (15 << shift), max2 - (7 << shift));
        int gain = low > 0 ? low >> 3 : 0;
        if (m > 0) gain = imax(gain, (m + 7) >> 3);
        // The window's step must stay at or above its lowest codable step.
        if (gain > 0 && item->min_gain_short[k] > g->global_gain - 8 * gain)
            gain = (g->global_gain - item->min_gain_short[k]) >> 3;
        g->subblock_gain[k] = imax(0, imin(gain, 7));
    }
    for (int e = 0; e < SFB_ENTRIES; ++e) d[e] += 8 * g->subblock_gain[e % 3];
    // A part common to all three windows moves into the global gain without changing any step:
    // gains 2, 3, 1 at 200 become 1, 2, 0 at 192, and window 0 stays at 184.
    const int gmin = imin(g->subblock_gain[0], imin(g->subblock_gain[1], g->subblock_gain[2]));
    if (gmin > 0) {
        for (int k = 0; k < 3; ++k) g->subblock_gain[k] -= gmin;
        g->global_gain -= 8 * gmin;
    }
}

void fit_short(SfSearch* item, const int steps[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int vmax) {
    GranuleCoding* g = item->granule;
    const int count = imin(g->psy_sfb_count, SFB_ENTRIES);
    int delta = 0, o0 = 0, o1 = 0;
    for (int e = 0; e < count; ++e) {
        const int v = vmax - steps[e];
        delta = imax(delta, v);
        // 56 = 8 x 7, the most a subblock gain can add.
        o0 = imax(o0, v - (56 + 2 * range_short[e]));
        o1 = imax(o1, v - (56 + 4 * range_short[e]));
    }
    const int mover = item->state->cfg.noise_shaping == 2 ? imin(o0, o1) : o0;
    vmax -= imin(delta, mover);
    g->scalefac_scale = o0 == mover ? 0 : 1;
    vmax = imax(vmax, item->min_gain_long);
    g->global_gain = clamp_step(vmax);

    int d[SFB_ENTRIES];
    for (int e = 0; e < SFB_ENTRIES; ++e) d[e] = steps[e] - vmax;
    // Must run before store_scalefactors, which reads the subblock gains and the lowered global
    // gain and needs the adjusted d.
    set_subblock_gains(item, d);
    store_scalefactors(item, min_steps, d, range_short);
}

// Writes lines up to nonzero_limit and leaves the rest as they were, so the caller must have
// cleared those.
void quantize_from_steps(SfSearch* item) {
    GranuleCoding* g = item->granule;
    const float* p34 = item->power_3_4;
    const int f = g->scalefac_scale ? 4 : 2;
    const int last = g->nonzero_limit;
    for (int e = 0, j = 0; j <= last && e < SFB_ENTRIES; ++e) {
        int step = g->global_gain - f * (g->scalefac[e] + pre(g, e)) - 8 * g->subblock_gain[g->band_window[e]];
        assert(step >= 0 && step <= 255);
        step = clamp_step(step);
        const float b = quant_step[step];
        const int w = g->band_width[e];
        const int end = j + w - 1 < last ? j + w - 1 : last;
        for (int i = j; i <= end; ++i) {
            float y = b * p34[i];
            assert(y <= float(QUANT_MAX));                        // the step is at or above the entry's lowest
            if (!(y <= float(QUANT_MAX))) y = float(QUANT_MAX);  // so this never changes a value
            g->quantized[i] = int(y + round_adjust[int(y)]);
        }
        j += w;
    }
}

namespace {

// Quantizes the granule at the allocation of steps d and returns its Huffman bits.
int quantize_and_count_steps(SfSearch* item, const int d[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int vmax) {
    // A full trial, which leaves the granule holding this allocation. power_3_4_max is put back at
    // the end so the next trial starts from the same value.
    GranuleCoding* g = item->granule;
    const float saved_max = g->power_3_4_max;
    item->allocate(item, d, min_steps, vmax);
    if (scalefactor_bits(item->state, g) != 0)
        vbr_internal_error(item->state, "INTERNAL ERROR IN VBR NEW CODE (986), please send bug report\n");
    quantize_from_steps(item);
    g->part2_3_length = count_granule_bits(item->state, g, nullptr);
    g->power_3_4_max = saved_max;
    return g->part2_3_length;
}

}  // namespace

int try_steps(SfSearch* item, const int d[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int vmax) {
    return quantize_and_count_steps(item, d, min_steps, vmax) + item->granule->part2_bits;
}

// Shifts all steps together, holding each between its lowest codable step and 255. The result is
// Huffman bits alone; the caller adds part2_bits.
int try_gain_delta(SfSearch* item, const int d[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int delta) {
    int t[SFB_ENTRIES];
    int vmax = 0;
    for (int e = 0; e < SFB_ENTRIES; ++e) {
        t[e] = imin(255, imax(min_steps[e], d[e] + delta));
        vmax = imax(vmax, t[e]);
    }
    return quantize_and_count_steps(item, t, min_steps, vmax);
}

int steps_depth(const int steps[SFB_ENTRIES]) {
    int dm = 0;
    for (int e = 0; e < SFB_ENTRIES; ++e) dm = imax(dm, 255 - steps[e]);
    return dm;
}

int flatten_steps(const int steps[SFB_ENTRIES], int dm, int k, int p, int out[SFB_ENTRIES]) {
    int largest = 0;
    for (int e = 0; e < SFB_ENTRIES; ++e) {
        // k = 0 keeps the step and k = dm gives exactly p. A step of 150 with p = 200, dm = 100
        // and k = 50 becomes 150 + 50 * 50 / 100 = 175.
        const int v = dm > 0 ? clamp_step(steps[e] + k * (p - steps[e]) / dm) : steps[e];
        out[e] = v;
        largest = imax(largest, v);
    }
    return largest;
}

void cut_steps(const int in[SFB_ENTRIES], int out[SFB_ENTRIES], int c) {
    for (int e = 0; e < SFB_ENTRIES; ++e) out[e] = imin(in[e], c);
}

void search_gain_max(SfSearch* item, const int d[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int target) {
    GranuleCoding* g = item->granule;
    // Kept aside because each trial's allocation rewrites global_gain, while the deltas must all
    // refer to the starting gain.
    const int g0 = g->global_gain;
    int lo = g0, hi = 512, ok = 1024, cur = g0;
    while (lo <= hi) {
        cur = (lo + hi) >> 1;
        const int bits = try_gain_delta(item, d, min_steps, cur - g0);
        if (bits == 0 || bits + g->part2_bits < target) {
            ok = cur;
            hi = cur - 1;
        } else {
            lo = cur + 1;
            // Until something fits, the first probe is kept, so ok is a gain that was really tried
            // even when no probe fits.
            if (ok == 1024) ok = cur;
        }
    }
    // The granule holds the last probe, which need not be the chosen one, so that one is coded
    // again.
    if (cur != ok) try_gain_delta(item, d, min_steps, ok - g0);
}

void fit_bits(SfSearch* item, const int steps[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int target) {
    const int dm = steps_depth(steps);
    const int p = item->granule->global_gain;
    int work[SFB_ENTRIES];

    // 1: move every step part of the way towards the global gain (fewer scalefactor bits, coarser bands).
    {
        int lo = 0, hi = dm, k = dm / 2, ok = -1, tried = -1;
        for (;;) {
            // flatten_steps fills work while the arguments are evaluated, so try_steps sees the
            // new steps together with their largest value.
            const int bits = try_steps(item, work, min_steps, flatten_steps(steps, dm, k, p, work));
            tried = k;
            if (bits <= target) {
                ok = k;
                hi = k - 1;
            } else {
                lo = k + 1;
            }
            if (lo > hi) break;
            k = (lo + hi) / 2;
        }
        if (ok >= 0) {
            if (tried != ok) try_steps(item, work, min_steps, flatten_steps(steps, dm, ok, p, work));
            return;
        }
    }
    // 2: one flat step for every entry, from the global gain upwards.
    {
        // Reached when even k = dm, with every step at p, costs too many bits. For p = 200 the
        // first flat step tried is 227.
        int lo = p, hi = 255, q = (255 + p) / 2, ok = -1, tried = -1;
        for (;;) {
            const int bits = try_steps(item, work, min_steps, flatten_steps(steps, dm, dm, q, work));
            tried = q;
            if (bits <= target) {
                ok = q;
                hi = q - 1;
            } else {
                lo = q + 1;
            }
            if (lo > hi) break;
            q = (lo + hi) / 2;
        }
        if (ok >= 0) {
            if (tried != ok) try_steps(item, work, min_steps, flatten_steps(steps, dm, dm, ok, work));
            return;
        }
    }
    // 3: raise the whole allocation of the last try until it fits.
    search_gain_max(item, work, min_steps, target);
}
