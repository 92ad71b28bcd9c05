// From wanted steps to gain and scalefactors, and the bit-driven fit. The allocation must always be
// transmittable and never quantize an entry finer than its lowest codable step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "encoder/vorn.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/quantize.h"
#include "quantize/scalefactors.h"
#include "quantize/vbr.h"
#include "tests/quantize/granule_fixture.h"

namespace {

using vorn_test::coding::layout_granule;
using vorn_test::coding::make_state;

// The encoder is initialized only for its side effect of building the shared tables, so it can be
// closed again at once.
void build_tables() {
    EncoderParams* h = enc_init();
    ASSERT_EQ(enc_init_params(h), 0);
    enc_close(h);
}

// The step an entry is quantized with, as the decoder derives it.
int effective_step(const GranuleCoding& g, int e) {
    // Scalefactors count in units of 2 steps, or 4 with scalefac_scale, and a subblock gain in
    // units of 8. For gain 220, scale 0, scalefactor 7 and pretab 3 the step is 220 - 2 x (7 + 3)
    // = 200.
    const int f = g.scalefac_scale ? 4 : 2;
    // Entries from 22 up get no pre-emphasis, and pretab is not read for them.
    const int pre = g.preflag && e < 22 ? pretab[e] : 0;
    return g.global_gain - f * (g.scalefac[e] + pre) - 8 * g.subblock_gain[g.band_window[e]];
}

struct Layout {
    int rate, block_type, noise_shaping;
};

}  // namespace

TEST(VbrAllocation, AnyWantedStepsGiveATransmittableCodableAllocation) {
    build_tables();
    const Layout setups[] = {{44100, 0, 1}, {44100, 0, 2}, {44100, 2, 1}, {44100, 2, 2}, {22050, 0, 1},
                             {22050, 0, 2}, {22050, 2, 2}, {8000, 0, 2},  {8000, 2, 1}};
    std::mt19937 rng(5);
    for (const Layout& su : setups) {
        auto st = make_state(su.rate, 1);
        st->cfg.noise_shaping = su.noise_shaping;
        for (int trial = 0; trial < 200; ++trial) {
            GranuleCoding g;
            layout_granule(st.get(), &g, su.block_type);
            // The allocation is called directly here, without a band search before it, so the
            // place of the 3/4-power spectrum stays null.
            SfSearch s{su.block_type == 2 ? fit_short : fit_long, find_step, nullptr, st.get(), &g, 0, {0, 0, 0}};
            int steps[SFB_ENTRIES], min_steps[SFB_ENTRIES];
            const int spread = 1 + int(rng() % 120);
            const int top = 100 + int(rng() % 156);
            for (int e = 0; e < SFB_ENTRIES; ++e) {
                // Lowest steps are clamped to 1, since 100 - 120 - 59 would go negative. Wanted
                // steps are then held between the lowest step and 255, which is what the
                // allocation may assume of its input.
                min_steps[e] = std::max(1, top - spread - int(rng() % 60));
                steps[e] = std::min(255, std::max(min_steps[e], top - int(rng() % (spread + 1))));
                // Everything but global_gain only subtracts from a step, so the gain has to reach
                // the largest lowest step, or that entry would end up finer than allowed. The
                // short form keeps one such maximum for each window, and the window of an entry is
                // e % 3.
                s.min_gain_long = std::max(s.min_gain_long, min_steps[e]);
                s.min_gain_short[e % 3] = std::max(s.min_gain_short[e % 3], min_steps[e]);
            }
            int vmax = *std::max_element(steps, steps + SFB_ENTRIES);
            s.allocate(&s, steps, min_steps, vmax);

            const std::string where = std::to_string(su.rate) + " block " + std::to_string(su.block_type) + " ns " +
                                      std::to_string(su.noise_shaping) + " trial " + std::to_string(trial);
            // Zero means that the scalefactors fit one of the transmittable length combinations.
            // This runs before the range checks below, so they see the granule as it would be
            // sent.
            ASSERT_EQ(scalefactor_bits(st.get(), &g), 0) << where;
            EXPECT_GE(g.global_gain, 0) << where;
            EXPECT_LE(g.global_gain, 255) << where;
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(g.subblock_gain[k] >= 0 && g.subblock_gain[k] <= 7) << where;
            // MPEG-2 and 2.5 side info has no preflag bit of its own, and the allocation is
            // expected to manage without pre-emphasis at these rates.
            if (su.rate < 32000) {
                EXPECT_EQ(g.preflag, 0) << where;
            }
            for (int e = 0; e < g.sfb_count; ++e) {
                EXPECT_GE(g.scalefac[e], 0) << where;
                const int step = effective_step(g, e);
                // Only the bounds are checked, not the wanted step, because that can be out of
                // reach: a scalefactor of 15 at 4 steps each gives 60, while the spread goes up to
                // 120.
                EXPECT_GE(step, min_steps[e]) << where << " entry " << e;
                EXPECT_LE(step, 255) << where << " entry " << e;
            }
        }
    }
}

TEST(VbrAllocation, PreEmphasisCarriesTheUpperBandsWhenTheirRangeIsShort) {
    build_tables();
    auto st = make_state(44100, 1);
    st->cfg.noise_shaping = 1;
    GranuleCoding g;
    layout_granule(st.get(), &g, 0);
    SfSearch s{fit_long, find_step, nullptr, st.get(), &g, 100, {100, 100, 100}};
    int steps[SFB_ENTRIES], min_steps[SFB_ENTRIES];
    // Bands 11 and up want 14 + 2 x pretab steps finer than the rest: beyond the 7 of their
    // range without pre-emphasis, exactly within it with.
    for (int e = 0; e < SFB_ENTRIES; ++e) {
        // Entry 21 and those above stay at 220, since the last long band has no scalefactor of its
        // own. A band with pretab 3 asks for 220 - 20 = 200, which scalefactor 7 reaches as 2 x (7
        // + 3).
        steps[e] = e >= 11 && e < 21 ? 220 - (14 + 2 * pretab[e]) : 220;
        min_steps[e] = 100;
    }
    fit_long(&s, steps, min_steps, 220);
    EXPECT_EQ(g.preflag, 1);
    EXPECT_EQ(g.scalefac_scale, 0);
    EXPECT_EQ(g.global_gain, 220);
    for (int e = 0; e < 21; ++e) EXPECT_EQ(effective_step(g, e), steps[e]) << e;
}

TEST(VbrAllocation, MpegTwoPreEmphasisRangeLeavesTheUpperBandsAtZero) {
    build_tables();
    auto st = make_state(22050, 1);
    GranuleCoding g;
    layout_granule(st.get(), &g, 0);
    g.preflag = 1;
    g.global_gain = 250;
    SfSearch s{fit_long, find_step, nullptr, st.get(), &g, 0, {0, 0, 0}};
    // Lowest steps of zero never limit the result here, so the range table alone decides where
    // each scalefactor stops.
    int d[SFB_ENTRIES], min_steps[SFB_ENTRIES] = {};
    for (int e = 0; e < SFB_ENTRIES; ++e) d[e] = -60;  // every band wants far more than the range holds
    store_scalefactors(&s, min_steps, d, range_long_lsf_pre);
    for (int e = 0; e < 21; ++e) EXPECT_EQ(g.scalefac[e], range_long_lsf_pre[e]) << e;
    for (int e = 11; e < 21; ++e) EXPECT_EQ(g.scalefac[e], 0) << e;
    // Zero again means transmittable: the capped values have to fit the MPEG-2 length scheme with
    // preflag set.
    EXPECT_EQ(mpeg2_scalefactor_bits(&g), 0);
}

TEST(VbrAllocation, SubblockGainTakesAWindowThatWantsFinerSteps) {
    build_tables();
    auto st = make_state(44100, 1);
    st->cfg.noise_shaping = 2;
    GranuleCoding g;
    layout_granule(st.get(), &g, 2);
    SfSearch s{fit_short, find_step, nullptr, st.get(), &g, 60, {60, 60, 60}};
    int steps[SFB_ENTRIES], min_steps[SFB_ENTRIES];
    for (int e = 0; e < SFB_ENTRIES; ++e) {
        // Entries run window by window within a band, so e % 3 == 1 picks the middle window. Its
        // 40 extra steps are exactly 5 x 8, so a subblock gain of 5 covers them and no scalefactor
        // is needed.
        steps[e] = e % 3 == 1 ? 200 - 40 : 200;
        min_steps[e] = 60;
    }
    fit_short(&s, steps, min_steps, 200);
    EXPECT_EQ(g.subblock_gain[0], 0);
    EXPECT_EQ(g.subblock_gain[1], 5);
    EXPECT_EQ(g.subblock_gain[2], 0);
    for (int e = 0; e < g.sfb_count; ++e) {
        EXPECT_EQ(g.scalefac[e], 0) << e;
        EXPECT_EQ(effective_step(g, e), steps[e]) << e;
    }
}

TEST(VbrAllocation, StepHelpers) {
    int steps[SFB_ENTRIES], out[SFB_ENTRIES];
    for (int e = 0; e < SFB_ENTRIES; ++e) steps[e] = 100 + e;
    // The depth is the distance from 255 to the finest step: 255 - 100 = 155. The results further
    // down, 138, 180 and 255, are the largest step after flattening.
    EXPECT_EQ(steps_depth(steps), 155);
    // k = 0 keeps the steps, k = depth flattens them onto p.
    EXPECT_EQ(flatten_steps(steps, 155, 0, 180, out), 138);
    for (int e = 0; e < SFB_ENTRIES; ++e) EXPECT_EQ(out[e], steps[e]);
    EXPECT_EQ(flatten_steps(steps, 155, 155, 180, out), 180);
    for (int e = 0; e < SFB_ENTRIES; ++e) EXPECT_EQ(out[e], 180);
    cut_steps(steps, out, 120);
    for (int e = 0; e < SFB_ENTRIES; ++e) EXPECT_EQ(out[e], std::min(steps[e], 120));
    for (int e = 0; e < SFB_ENTRIES; ++e) steps[e] = 255;
    EXPECT_EQ(steps_depth(steps), 0);
    // With depth 0 there is nothing to flatten, and the result stays at 255 whatever target p is
    // passed.
    EXPECT_EQ(flatten_steps(steps, 0, 0, 10, out), 255);
}

TEST(VbrBitFit, FitsEveryTargetItIsGiven) {
    build_tables();
    std::mt19937 rng(9);
    for (int block_type : {0, 2}) {
        auto st = make_state(44100, 1);
        st->cfg.noise_shaping = 1;
        // The granule lives in the state instead of on the stack, because finalize_scalefactors
        // finds it by granule and channel index.
        GranuleCoding& g = st->side_info.granules[0][0];
        layout_granule(st.get(), &g, block_type);
        std::normal_distribution<float> nd(0.0f, 0.05f);
        float p34[576];
        for (int i = 0; i < 576; ++i) {
            g.spectrum[i] = i < 500 ? nd(rng) * (1.0f + 4.0f * float(i < 40)) : 0.0f;
            p34[i] = std::pow(std::fabs(g.spectrum[i]), 0.75f);
            g.power_3_4_max = std::max(g.power_3_4_max, p34[i]);
        }
        // The limit is the index of the last line that may be non-zero: lines from 500 up are zero
        // in the loop above.
        g.nonzero_limit = block_type == 2 ? 503 : 499;
        for (int e = 0; e < SFB_ENTRIES; ++e) g.band_audible[e] = 1;
        float allowed[SFB_ENTRIES];
        for (int e = 0; e < SFB_ENTRIES; ++e) allowed[e] = 1e-7f * float(g.band_width[e]);
        SfSearch s{block_type == 2 ? fit_short : fit_long, find_step, p34, st.get(), &g, 0, {0, 0, 0}};
        int steps[SFB_ENTRIES], min_steps[SFB_ENTRIES];
        const int step_max = band_step_search(&s, allowed, steps, min_steps);
        s.allocate(&s, steps, min_steps, step_max);
        for (int target : {4000, 2000, 900, 300, 60, 0}) {
            // The targets shrink, and each pass starts from what the one before left behind. Steps
            // coarser than the current gain are first cut down to it, in place.
            cut_steps(steps, steps, g.global_gain);
            fit_bits(&s, steps, min_steps, target);
            // This check has to come before finalize_scalefactors, which may still change the
            // scalefactors of bands that came out all zero.
            for (int e = 0; e < g.sfb_count; ++e) EXPECT_GE(effective_step(g, e), min_steps[e]) << e;
            finalize_scalefactors(st.get(), 0, 0);  // as the loop does: all-zero bands cost nothing
            EXPECT_LE(g.part2_3_length + g.part2_bits, target) << "block " << block_type << " target " << target;
            // At this point part2_3_length holds the Huffman bits alone and part2_bits the
            // scalefactor bits, hence the sum above. A fresh count must agree with the stored one,
            // so the fit leaves no stale length behind.
            EXPECT_EQ(g.part2_3_length, count_granule_bits(st.get(), &g, nullptr));
        }
    }
}
