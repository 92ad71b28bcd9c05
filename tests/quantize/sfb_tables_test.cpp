// Scalefactor band layouts and the per-granule reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "encoder/state.h"
#include "encoder/tables.h"
#include "quantize/granule.h"

namespace {

// A state resolved just far enough for the band layout: output rate, geometry, band edges.
std::unique_ptr<EncoderState> state_for(int out_rate, int top_band_masking = 0) {
    auto st = std::make_unique<EncoderState>();
    int version = 0;
    const int index = rate_to_index(out_rate, &version);
    st->cfg.out_rate = out_rate;
    st->cfg.version = version;
    st->cfg.frequency_index = index;
    // Output rates above 24 kHz use two granules per frame. Mixed blocks derive their number of
    // long bands from this, so it must be set before a granule is initialised.
    st->cfg.gr_per_frame = out_rate > 24000 ? 2 : 1;
    st->cfg.vbr_mode = 0;
    st->top_band_masking = top_band_masking;
    // The band edges need the version and index that rate_to_index has just resolved, and the
    // granule layout reads them in turn.
    init_sfb_bounds(&st->sfb_bounds, out_rate, version, index);
    return st;
}

// The reference points into the state, so the state must outlive it. Just the block type and mixed
// flag are set here; the tests fill other fields before calling init_granule_coding.
GranuleCoding& granule(EncoderState* st, int block_type, int mixed = 0) {
    GranuleCoding& g = st->side_info.granules[0][0];
    g.block_type = block_type;
    g.mixed_block_flag = mixed;
    return g;
}

int total_width(const GranuleCoding& g, int entries) {
    int n = 0;
    for (int e = 0; e < entries; e++) n += g.band_width[e];
    return n;
}

}  // namespace

// Long edges cover all 576 lines, while short edges cover the 192 lines of one window, three of
// which make a granule. The tail edges divide the last band of each kind into six parts; these may
// be empty, hence the weaker comparison.
TEST(SfbTables, EveryRateHasAscendingEdges) {
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        auto st = state_for(rate);
        const SfbBounds& b = st->sfb_bounds;
        EXPECT_EQ(b.long_edges[0], 0);
        EXPECT_EQ(b.long_edges[22], 576);
        EXPECT_EQ(b.short_edges[0], 0);
        EXPECT_EQ(b.short_edges[13], 192);
        for (int i = 0; i < 22; i++) EXPECT_LT(b.long_edges[i], b.long_edges[i + 1]) << i;
        for (int i = 0; i < 13; i++) EXPECT_LT(b.short_edges[i], b.short_edges[i + 1]) << i;
        for (int i = 0; i < 6; i++) EXPECT_LE(b.long_tail_edges[i], b.long_tail_edges[i + 1]) << i;
        EXPECT_EQ(b.long_tail_edges[0], b.long_edges[21]);
        EXPECT_EQ(b.short_tail_edges[0], b.short_edges[12]);
    }
    // The row is chosen by version and rate index: spot values unique to each family.
    EXPECT_EQ(state_for(8000)->sfb_bounds.long_edges[1], 12);
    EXPECT_EQ(state_for(32000)->sfb_bounds.long_edges[21], 550);
    EXPECT_EQ(state_for(48000)->sfb_bounds.long_edges[21], 384);
    EXPECT_EQ(state_for(24000)->sfb_bounds.long_edges[21], 540);
    EXPECT_EQ(state_for(11025)->sfb_bounds.short_edges[11], 134);
}

// The last band is cut into six equal parts rounded down, and the final part takes the remainder.
// The long band has 576 - 418 = 158 lines: five parts of 26 and one of 28. The short one has 56:
// five of 9 and one of 11.
TEST(SfbTables, TailEdgesAt44100) {
    auto st = state_for(44100);
    const int long_tail[7] = {418, 444, 470, 496, 522, 548, 576};
    const int short_tail[7] = {136, 145, 154, 163, 172, 181, 192};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(st->sfb_bounds.long_tail_edges[i], long_tail[i]) << i;
        EXPECT_EQ(st->sfb_bounds.short_tail_edges[i], short_tail[i]) << i;
    }
}

TEST(SfbTables, LongLayoutAt44100) {
    for (int top : {0, 1}) {
        auto st = state_for(44100, top);
        GranuleCoding& g = granule(st.get(), 0);
        // Stale values from an earlier use, so that the resets checked below cannot pass by
        // accident.
        g.global_gain = 7;
        g.big_values = 99;
        g.scalefac[5] = 3;
        init_granule_coding(st.get(), &g);
        const int widths[22] = {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158};
        for (int e = 0; e < 22; e++) {
            EXPECT_EQ(g.band_width[e], widths[e]) << e;
            // Long entries carry 3, which lies outside the window numbers 0 to 2 used by short
            // entries.
            EXPECT_EQ(g.band_window[e], 3) << e;
        }
        EXPECT_EQ(g.sfb_count, 21);
        // Band 21 has a width but no scalefactor. The masking option adds it to the psychoacoustic
        // counts and leaves sfb_count at 21.
        EXPECT_EQ(g.psy_sfb_count, 21 + top);
        EXPECT_EQ(g.psy_long_count, 21 + top);
        EXPECT_EQ(g.long_sfb_count, 21);
        EXPECT_EQ(g.short_sfb_start, 12);
        EXPECT_EQ(g.slen_split, 11);
        EXPECT_EQ(g.global_gain, 210);
        EXPECT_EQ(g.big_values, 0);
        EXPECT_EQ(g.scalefac[5], 0);
        EXPECT_EQ(g.nonzero_limit, 575);
        EXPECT_EQ(g.lsf_partition, sfb_partition_counts[0][0]);
        EXPECT_EQ(g.block_type, 0);
    }
}

// Short entries count one band in one window, so 12 bands give 36, and 39 with the top band. A
// mixed MPEG-1 granule has 8 long bands and 9 short ones with scalefactors: 8 + 27 = 35.
TEST(SfbTables, ShortLayouts) {
    struct Case {
        int rate, top, mixed, sfb_count, psy_sfb_count, slen_split, long_count;
    };
    const Case cases[] = {
        {44100, 0, 0, 36, 36, 18, 0},
        {44100, 1, 0, 36, 39, 18, 0},
        {8000, 0, 0, 27, 27, 9, 0},
        {44100, 0, 1, 8 + 27, 8 + 27, 17, 8},  // mixed: gr_per_frame x 2 + 4 long bands
        {22050, 0, 1, 6 + 27, 6 + 27, 15, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " top " << c.top << " mixed " << c.mixed);
        auto st = state_for(c.rate, c.top);
        GranuleCoding& g = granule(st.get(), 2, c.mixed);
        // Windows of the interleaved MDCT output hold 0, 1, 2.
        for (int i = 0; i < 576; i++) g.spectrum[i] = static_cast<float>(i % 3);
        // Besides setting the counts, this call reorders the spectrum in place, from interleaved
        // windows to one run per band and window, so the pattern has to be written first.
        init_granule_coding(st.get(), &g);
        EXPECT_EQ(g.sfb_count, c.sfb_count);
        EXPECT_EQ(g.psy_sfb_count, c.psy_sfb_count);
        EXPECT_EQ(g.slen_split, c.slen_split);
        EXPECT_EQ(g.long_sfb_count, c.long_count);
        EXPECT_EQ(g.psy_long_count, c.long_count);
        // All 39 - 3 x short_sfb_start entries tile the granule exactly, the two-line 8 kHz
        // bands included.
        const int entries = c.long_count + 3 * (13 - g.short_sfb_start);
        // The entry count includes the top band even where sfb_count leaves it out: 39 for pure
        // short blocks, and 8 + 3 * 10 = 38 for mixed MPEG-1.
        EXPECT_EQ(total_width(g, entries), 576);
        // Each short entry is a run of its window's value.
        int line = st->sfb_bounds.long_edges[c.long_count];
        for (int e = c.long_count; e < entries; e++) {
            EXPECT_EQ(g.band_window[e], (e - c.long_count) % 3) << e;
            // The line counter is not reset between entries, so a single wrong width shifts all
            // later runs and shows up as a wrong window value.
            for (int k = 0; k < g.band_width[e]; k++, line++)
                ASSERT_EQ(g.spectrum[line], static_cast<float>(g.band_window[e])) << "entry " << e;
        }
        EXPECT_EQ(line, 576);
    }
}

TEST(SfbTables, RegroupingIsAPermutation) {
    for (int mixed : {0, 1}) {
        auto st = state_for(48000);
        GranuleCoding& g = granule(st.get(), 2, mixed);
        // Each line holds its own index, so after the call a value tells which input line was
        // moved there.
        for (int i = 0; i < 576; i++) g.spectrum[i] = static_cast<float>(i);
        init_granule_coding(st.get(), &g);
        std::vector<float> v(g.spectrum, g.spectrum + 576);
        // Without long bands this is edge 0, and the loop below checks nothing; for a mixed
        // granule it is where the regrouped part begins.
        const int start = st->sfb_bounds.long_edges[g.long_sfb_count];
        for (int i = 0; i < start; i++) EXPECT_EQ(v[i], static_cast<float>(i));  // long part untouched
        // Short band 0, window 1 follows window 0: lines 0..3 of window 1 sit at 1, 4, 7, 10.
        if (!mixed) {
            EXPECT_EQ(v[4], 1.0f);
            EXPECT_EQ(v[7], 10.0f);
        }
        // Sorting must restore 0 to 575 exactly; a line lost or copied twice would leave a gap or
        // a repeat.
        std::sort(v.begin(), v.end());
        for (int i = 0; i < 576; i++) ASSERT_EQ(v[i], static_cast<float>(i));
    }
}
