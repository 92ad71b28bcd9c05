// Scalefactor encoding. Markers inside this file's work: -2 = band quantized to zeros (any value
// will do), -1 = value taken over from granule 0 (scfsi).
#include "quantize/scalefactors.h"

#include "encoder/state.h"
#include "quantize/granule.h"

// Chooses the cheapest field widths for a granule's scalefactors and records them with their cost
// in the granule. Counting goes through scalefactor_bits, which picks the MPEG-1 or MPEG-2 coder
// by granules per frame. finalize_scalefactors needs the final quantized lines, rewrites the
// values into cheaper equivalents, and may let granule 1 reuse groups of granule 0, so granule 0
// must be finalized first.
const int32_t scalefac_slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const int32_t scalefac_slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

namespace {

// slen1 x (entries of the first class) + slen2 x (entries of the second class).
constexpr int32_t class_cost_long[16] = {0, 10, 20, 30, 33, 21, 31, 41, 32, 42, 52, 43, 53, 63, 64, 74};
// The classes hold 11 and 10 entries for long blocks, 18 and 18 for short, 17 and 18 for mixed. At
// index 5 (one bit each) that gives 21, 36 and 35 bits.
constexpr int32_t class_cost_short[16] = {0, 18, 36, 54, 54, 36, 54, 72, 54, 72, 90, 72, 90, 108, 108, 126};
constexpr int32_t class_cost_mixed[16] = {0, 18, 36, 54, 51, 35, 53, 71, 52, 70, 88, 69, 87, 105, 104, 122};

// Largest scalefactor each MPEG-2 partition can carry, by partition table.
constexpr int32_t partition_limit[6][4] = {
    {15, 15, 7, 7}, {15, 15, 7, 0}, {7, 3, 0, 0}, {15, 31, 31, 0}, {7, 7, 7, 0}, {7, 3, 0, 0},
};

// Four bits is the ceiling, which suffices because partition_limit holds the maxima passed in to
// 15 or less.
constexpr int bits_for(int v) { return v == 0 ? 0 : v == 1 ? 1 : v <= 3 ? 2 : v <= 7 ? 3 : 4; }

constexpr int scfsi_group_start[5] = {0, 6, 11, 16, 21};

}  // namespace

int mpeg1_scalefactor_bits(GranuleCoding* g) {
    const int32_t* cost = class_cost_long;
    if (g->block_type == 2) {
        cost = g->mixed_block_flag ? class_cost_mixed : class_cost_short;
    } else if (g->preflag == 0) {
        // With preflag set the decoder adds pretab back, so subtracting it here keeps the
        // amplification and shrinks the second class. One entry below its pretab value rules this
        // out, since it would go negative. The preflag test keeps a later call from subtracting
        // twice.
        bool fits = true;
        for (int sfb = 11; sfb <= 20; ++sfb) fits = fits && g->scalefac[sfb] >= pretab[sfb];
        if (fits) {
            g->preflag = 1;
            for (int sfb = 11; sfb <= 20; ++sfb) g->scalefac[sfb] -= pretab[sfb];
        }
    }
    int max1 = 0, max2 = 0;
    for (int e = 0; e < g->slen_split; ++e) max1 = g->scalefac[e] > max1 ? g->scalefac[e] : max1;
    for (int e = g->slen_split; e < g->sfb_count; ++e) max2 = g->scalefac[e] > max2 ? g->scalefac[e] : max2;

    g->part2_bits = BITS_INFINITE;
    for (int k = 0; k < 16; ++k) {
        // A width of n bits holds values below 2^n. For long blocks with maxima 3 and 2, index 9
        // (2 and 2 bits) wins at 42 bits. If no index fits, part2_bits stays BITS_INFINITE and the
        // result is 1.
        if (max1 < (1 << scalefac_slen1[k]) && max2 < (1 << scalefac_slen2[k]) && cost[k] < g->part2_bits) {
            g->part2_bits = cost[k];
            g->scalefac_compress = k;
        }
    }
    return g->part2_bits == BITS_INFINITE ? 1 : 0;
}

int mpeg2_scalefactor_bits(GranuleCoding* g) {
    const int t = g->preflag ? 2 : 0;
    const int row = g->block_type == 2 ? 1 : 0;
    const int32_t* counts = sfb_partition_counts[t][row];
    int max[4] = {0, 0, 0, 0};
    int e = 0;
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < counts[p] && e < SFB_ENTRIES; ++k, ++e)
            max[p] = g->scalefac[e] > max[p] ? g->scalefac[e] : max[p];
    }
    int over = 0;
    for (int p = 0; p < 4; ++p) over += max[p] > partition_limit[t][p] ? 1 : 0;
    // Failure returns the number of overfull partitions before anything in the granule is written.
    if (over > 0) return over;

    g->lsf_partition = counts;
    for (int p = 0; p < 4; ++p) g->slen[p] = bits_for(max[p]);
    // Widths 3, 2, 1, 0 pack to (17 << 4) + 4 = 276. The limits keep this form at 399 or below,
    // and the preflag form spans 500 to 511.
    if (t == 0)
        g->scalefac_compress = ((g->slen[0] * 5 + g->slen[1]) << 4) + (g->slen[2] << 2) + g->slen[3];
    else
        g->scalefac_compress = 500 + g->slen[0] * 3 + g->slen[1];
    g->part2_bits = 0;
    for (int p = 0; p < 4; ++p) g->part2_bits += g->slen[p] * counts[p];
    return 0;
}

int scalefactor_bits(EncoderState* st, GranuleCoding* gc) {
    return st->cfg.gr_per_frame == 2 ? mpeg1_scalefactor_bits(gc) : mpeg2_scalefactor_bits(gc);
}

void scfsi_decision(int ch, FrameSideInfo* side) {
    const GranuleCoding* g0 = &side->granules[0][ch];
    GranuleCoding* g1 = &side->granules[1][ch];
    for (int i = 0; i < 4; ++i) {
        bool same = true;
        // A negative value in granule 1 belongs to an all-zero band, so it matches whatever
        // granule 0 holds.
        for (int sfb = scfsi_group_start[i]; sfb < scfsi_group_start[i + 1]; ++sfb)
            same = same && (g1->scalefac[sfb] == g0->scalefac[sfb] || g1->scalefac[sfb] < 0);
        if (!same) continue;
        for (int sfb = scfsi_group_start[i]; sfb < scfsi_group_start[i + 1]; ++sfb) g1->scalefac[sfb] = -1;
        side->scfsi[ch][i] = 1;
    }
    int c1 = 0, s1 = 0, c2 = 0, s2 = 0;
    for (int sfb = 0; sfb < 11; ++sfb) {
        // Only entries still transmitted count towards the cost. A remaining -2 does count, as it
        // is sent as 0. With the first group reused and 2-bit widths, the cost is 2 * 5 + 2 * 10 =
        // 30 instead of 42.
        if (g1->scalefac[sfb] == -1) continue;
        ++c1;
        s1 = g1->scalefac[sfb] > s1 ? g1->scalefac[sfb] : s1;
    }
    for (int sfb = 11; sfb < 21; ++sfb) {
        if (g1->scalefac[sfb] == -1) continue;
        ++c2;
        s2 = g1->scalefac[sfb] > s2 ? g1->scalefac[sfb] : s2;
    }
    for (int k = 0; k < 16; ++k) {
        if (s1 < (1 << scalefac_slen1[k]) && s2 < (1 << scalefac_slen2[k])) {
            const int cost = scalefac_slen1[k] * c1 + scalefac_slen2[k] * c2;
            if (cost < g1->part2_bits) {
                g1->part2_bits = cost;
                g1->scalefac_compress = k;
            }
        }
    }
}

void finalize_scalefactors(EncoderState* st, int gr, int ch) {
    FrameSideInfo* side = &st->side_info;
    GranuleCoding* g = &side->granules[gr][ch];
    const bool mpeg1 = st->cfg.gr_per_frame == 2;
    bool recount = false;

    int line = 0;
    for (int e = 0; e < g->sfb_count; ++e) {
        const int end = line + g->band_width[e] <= 576 ? line + g->band_width[e] : 576;
        bool zero = true;
        for (int j = line; j < end; ++j) zero = zero && g->quantized[j] == 0;
        line = end;
        if (zero) {
            g->scalefac[e] = -2;
            recount = true;
        }
    }

    if (g->scalefac_scale == 0 && g->preflag == 0) {
        int s = 0;
        // The OR of the positive values has a clear low bit only if all of them are even. Values
        // 4, 2, 6 then become 2, 1, 3 at the doubled step of scalefac_scale, with the same
        // amplification.
        for (int e = 0; e < g->sfb_count; ++e)
            if (g->scalefac[e] > 0) s |= g->scalefac[e];
        if (s != 0 && (s & 1) == 0) {
            for (int e = 0; e < g->sfb_count; ++e)
                if (g->scalefac[e] > 0) g->scalefac[e] /= 2;
            g->scalefac_scale = 1;
            recount = true;
        }
    }

    if (g->preflag == 0 && g->block_type != 2 && mpeg1) {
        bool fits = true;
        // Unlike the test in mpeg1_scalefactor_bits, zeroed bands cannot block preflag here, and
        // the subtraction skips their markers.
        for (int sfb = 11; sfb <= 20; ++sfb)
            fits = fits && (g->scalefac[sfb] >= pretab[sfb] || g->scalefac[sfb] == -2);
        if (fits) {
            for (int sfb = 11; sfb <= 20; ++sfb)
                if (g->scalefac[sfb] > 0) g->scalefac[sfb] -= pretab[sfb];
            g->preflag = 1;
            recount = true;
        }
    }

    for (int i = 0; i < 4; ++i) side->scfsi[ch][i] = 0;

    if (mpeg1 && gr == 1 && side->granules[0][ch].block_type != 2 && g->block_type != 2) {
        scfsi_decision(ch, side);
        // scfsi_decision has already priced the entries that are sent; a full recount would charge
        // for the reused groups too.
        recount = false;
    }

    // The -2 markers must become real values before the recount and before granule 1 compares
    // against this granule. The -1 markers stay.
    for (int e = 0; e < SFB_ENTRIES; ++e)
        if (g->scalefac[e] == -2) g->scalefac[e] = 0;

    if (recount) scalefactor_bits(st, g);
}
