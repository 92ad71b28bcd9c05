#include <gtest/gtest.h>

#include <vector>

#include "quantize/granule.h"
#include "quantize/scalefactors.h"
#include "tests/quantize/granule_fixture.h"

namespace {

using vorn_test::coding::layout_granule;
using vorn_test::coding::make_state;

struct SfCase {
    const char* name;
    int rate;        // 44100: MPEG-1, 22050: MPEG-2
    int block_type;
    int preflag;
    std::vector<std::pair<int, int>> values;  // (first entry, value) runs up to the next run
    int result;      // 0 transmittable, else the code
    int compress;    // expected scalefac_compress (when result is 0)
    int part2_bits;
    int preflag_after;
};

void fill_runs(GranuleCoding* g, const std::vector<std::pair<int, int>>& runs) {
    for (size_t r = 0; r < runs.size(); ++r) {
        const int end = r + 1 < runs.size() ? runs[r + 1].first : g->sfb_count;
        for (int e = runs[r].first; e < end; ++e) g->scalefac[e] = runs[r].second;
    }
}

TEST(ScalefactorBits, ClassAndPartitionChoices) {
    const SfCase cases[] = {
        {"long all zero", 44100, 0, 0, {{0, 0}}, 0, 0, 0, 0},
        {"long max1 7: class 4 beats 11", 44100, 0, 0, {{0, 7}, {11, 0}}, 0, 4, 33, 0},
        {"long max1 16 fits no class", 44100, 0, 0, {{0, 16}, {11, 0}}, 1, -1, -1, 0},
        {"long max2 8 fits no class", 44100, 0, 1, {{0, 0}, {11, 8}}, 1, -1, -1, 1},
        {"long 1/1: class 5", 44100, 0, 1, {{0, 1}}, 0, 5, 21, 1},
        {"short 15/7: class 15", 44100, 2, 0, {{0, 15}, {18, 7}}, 0, 15, 126, 0},
        {"short 1/1: class 5", 44100, 2, 0, {{0, 1}}, 0, 5, 36, 0},
        {"mpeg2 15 15 7 7", 22050, 0, 0, {{0, 15}, {6, 15}, {11, 7}, {16, 7}}, 0, 399, 74, 0},
        {"mpeg2 preflag 7 3", 22050, 0, 1, {{0, 7}, {11, 3}}, 0, 511, 53, 1},
        {"mpeg2 preflag partition 1 max 4", 22050, 0, 1, {{0, 0}, {11, 4}}, 1, -1, -1, 1},
        {"mpeg2 two partitions over", 22050, 0, 0, {{0, 16}, {6, 0}, {11, 8}, {16, 0}}, 2, -1, -1, 0},
        {"mpeg2 short 1 2 4 0", 22050, 2, 0, {{0, 1}, {9, 2}, {18, 4}, {27, 0}}, 0, ((1 * 5 + 2) << 4) + (3 << 2), 9 * 6, 0},
    };
    for (const SfCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = make_state(c.rate);
        GranuleCoding g;
        layout_granule(st.get(), &g, c.block_type);
        g.preflag = c.preflag;
        g.scalefac_compress = -7;
        fill_runs(&g, c.values);
        const int r = scalefactor_bits(st.get(), &g);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(g.preflag, c.preflag_after);
        if (c.result == 0) {
            EXPECT_EQ(g.scalefac_compress, c.compress);
            EXPECT_EQ(g.part2_bits, c.part2_bits);
        } else if (c.rate == 22050) {
            EXPECT_EQ(g.scalefac_compress, -7);  // nothing changes
        }
        if (c.rate == 22050 && c.result == 0) {
            int sum = 0;
            for (int p = 0; p < 4; ++p) sum += g.slen[p] * g.lsf_partition[p];
            EXPECT_EQ(sum, g.part2_bits);
            EXPECT_EQ(g.lsf_partition, sfb_partition_counts[c.preflag ? 2 : 0][c.block_type == 2 ? 1 : 0]);
        }
    }
}

TEST(ScalefactorBits, PreflagTrialTakesPretabOutOfTheUpperBands) {
    auto st = make_state(44100);
    GranuleCoding g;
    layout_granule(st.get(), &g, 0);
    for (int sfb = 11; sfb <= 20; ++sfb) g.scalefac[sfb] = pretab[sfb];
    EXPECT_EQ(scalefactor_bits(st.get(), &g), 0);
    EXPECT_EQ(g.preflag, 1);
    for (int sfb = 0; sfb < 21; ++sfb) EXPECT_EQ(g.scalefac[sfb], 0);
    EXPECT_EQ(g.part2_bits, 0);

    // One band below its pretab: no preflag. Short blocks never try it.
    for (int bt : {0, 2}) {
        layout_granule(st.get(), &g, bt);
        for (int sfb = 11; sfb <= 20; ++sfb) g.scalefac[sfb] = pretab[sfb] + 1;
        if (bt == 0) g.scalefac[17] = 2;
        scalefactor_bits(st.get(), &g);
        EXPECT_EQ(g.preflag, 0);
    }
}

// A granule whose every band holds nonzero lines, so no band counts as quantized to zero.
void all_bands_audible(GranuleCoding* g) {
    for (int i = 0; i < 576; ++i) g->quantized[i] = 1;
}

TEST(FinalizeScalefactors, ScfsiSharesEqualAndZeroBandGroups) {
    auto st = make_state(44100);
    GranuleCoding* g0 = &st->side_info.granules[0][1];
    GranuleCoding* g1 = &st->side_info.granules[1][1];
    const int base[21] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 7, 3, 2, 3, 4, 6, 2, 6, 4, 3};

    // Identical granules: all four groups shared, no scalefactor bits left.
    layout_granule(st.get(), g0, 0);
    layout_granule(st.get(), g1, 0);
    all_bands_audible(g0);
    all_bands_audible(g1);
    for (int sfb = 0; sfb < 21; ++sfb) g0->scalefac[sfb] = g1->scalefac[sfb] = base[sfb];
    g0->scalefac[12] = g1->scalefac[12] = 0;  // keep the preflag trial out
    ASSERT_EQ(scalefactor_bits(st.get(), g0), 0);
    ASSERT_EQ(scalefactor_bits(st.get(), g1), 0);
    finalize_scalefactors(st.get(), 0, 1);
    finalize_scalefactors(st.get(), 1, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(st->side_info.scfsi[1][i], 1);
    for (int sfb = 0; sfb < 21; ++sfb) EXPECT_EQ(g1->scalefac[sfb], -1);
    EXPECT_EQ(g1->part2_bits, 0);

    // Group 1 differs only in a band quantized to zero in granule 1; group 3 really differs.
    layout_granule(st.get(), g0, 0);
    layout_granule(st.get(), g1, 0);
    all_bands_audible(g0);
    all_bands_audible(g1);
    for (int sfb = 0; sfb < 21; ++sfb) g0->scalefac[sfb] = g1->scalefac[sfb] = base[sfb];
    g0->scalefac[12] = g1->scalefac[12] = 0;
    g1->scalefac[8] = 14;
    for (int i = st->sfb_bounds.long_edges[8]; i < st->sfb_bounds.long_edges[9]; ++i) g1->quantized[i] = 0;
    g1->scalefac[18] = 1;
    scalefactor_bits(st.get(), g0);
    scalefactor_bits(st.get(), g1);
    finalize_scalefactors(st.get(), 0, 1);
    finalize_scalefactors(st.get(), 1, 1);
    EXPECT_EQ(st->side_info.scfsi[1][0], 1);
    EXPECT_EQ(st->side_info.scfsi[1][1], 1);
    EXPECT_EQ(st->side_info.scfsi[1][2], 1);
    EXPECT_EQ(st->side_info.scfsi[1][3], 0);
    // Only bands 16..20 are sent: slen2 must hold 6 (3 bits), slen1 anything: class 1 has
    // slen2 = 1 too small, so the cheapest is a class with slen1 0 and slen2 3 (k = 3): 15 bits.
    EXPECT_EQ(g1->scalefac_compress, 3);
    EXPECT_EQ(g1->part2_bits, 15);
    for (int sfb = 16; sfb < 21; ++sfb) EXPECT_GE(g1->scalefac[sfb], 0);

    // A short granule 1 shares nothing.
    layout_granule(st.get(), g1, 2);
    all_bands_audible(g1);
    scalefactor_bits(st.get(), g1);
    finalize_scalefactors(st.get(), 1, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(st->side_info.scfsi[1][i], 0);
}

TEST(FinalizeScalefactors, ZeroBandsScaleAndPreflag) {
    struct Case {
        const char* name;
        int rate, block_type;
        std::vector<std::pair<int, int>> values;
        int zero_band;  // entry whose lines are all zero, or -1
        int scale_after, preflag_after;
        std::vector<std::pair<int, int>> expect;  // (entry, value after)
    };
    const Case cases[] = {
        // Even positive values halve under scalefac_scale; a zero band becomes 0.
        {"even values halve", 44100, 0, {{0, 4}, {5, 2}, {11, 0}}, 3, 1, 0, {{0, 2}, {3, 0}, {5, 1}, {11, 0}}},
        {"one odd value keeps the scale", 44100, 0, {{0, 4}, {5, 3}, {11, 0}}, -1, 0, 0, {{0, 4}, {5, 3}}},
        // Upper bands at or above pretab, or quantized to zero: preflag.
        {"preflag with a zero band", 44100, 0, {{0, 1}, {11, 3}, {17, 0}, {18, 3}}, 17, 0, 1, {{11, 2}, {15, 1}, {17, 0}, {18, 0}}},
        {"no preflag in MPEG-2", 22050, 0, {{0, 1}, {11, 3}}, -1, 0, 0, {{11, 3}, {18, 3}}},
        {"short: halving, no preflag", 44100, 2, {{0, 6}, {30, 2}}, 2, 1, 0, {{0, 3}, {2, 0}, {30, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = make_state(c.rate);
        GranuleCoding* g = &st->side_info.granules[0][0];
        layout_granule(st.get(), g, c.block_type);
        all_bands_audible(g);
        fill_runs(g, c.values);
        if (c.zero_band >= 0) {
            int line = 0;
            for (int e = 0; e < c.zero_band; ++e) line += g->band_width[e];
            for (int i = line; i < line + g->band_width[c.zero_band]; ++i) g->quantized[i] = 0;
        }
        const int before = (scalefactor_bits(st.get(), g), g->part2_bits);
        // The preflag trial of the count must not fire first for these cases.
        ASSERT_EQ(g->preflag, 0);
        finalize_scalefactors(st.get(), 0, 0);
        EXPECT_EQ(g->scalefac_scale, c.scale_after);
        EXPECT_EQ(g->preflag, c.preflag_after);
        for (const auto& [e, v] : c.expect) EXPECT_EQ(g->scalefac[e], v) << "entry " << e;
        for (int e = 0; e < SFB_ENTRIES; ++e) EXPECT_GE(g->scalefac[e], 0);
        EXPECT_LE(g->part2_bits, before);
        GranuleCoding copy = *g;
        scalefactor_bits(st.get(), &copy);
        EXPECT_EQ(copy.part2_bits, g->part2_bits) << "part2_bits was not recounted";
    }
}

}  // namespace
