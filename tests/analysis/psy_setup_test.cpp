/*
 * Checks the tables and resolved settings that setting up the psychoacoustic model leaves behind,
 * without feeding it any audio. Except for the logarithm test, each test builds a Model, whose
 * constructor does the whole set-up, and then reads the constants, the config or the
 * hearing-threshold record. Expected values are either recomputed from a formula or written out as
 * numbers. The last test also releases the model and sets it up again by hand, and there the order
 * of calls decides the result.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/analysis/psy_fixture.h"

using psy_test::Model;
using psy_test::PsyConfig;

namespace {

PsyConfig at_rate(int rate) {
    PsyConfig s;
    s.rate = rate;
    return s;
}

// Sums the FFT lines of the partitions in use; entries from part_count on are left out.
int line_total(const PartitionLayout& l) {
    int n = 0;
    for (int i = 0; i < l.part_count; i++) n += l.line_counts[i];
    return n;
}

}  // namespace

TEST(PsySetup, PartitionsCoverEveryLineAtEveryRate) {
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        Model m(at_rate(rate));
        ASSERT_TRUE(m.init_ok);
        const PsyConstants& k = m.consts();
        // A real FFT of 1024 samples has 1024 / 2 + 1 = 513 distinct lines and one of 256 has 129,
        // so these totals mean that no line is lost or counted twice.
        EXPECT_EQ(line_total(k.long_layout), 513);
        EXPECT_EQ(line_total(k.short_layout), 129);
        for (const PartitionLayout* l : {&k.long_layout, &k.short_layout, &k.long_to_short_layout}) {
            // Fatal, because the loop below uses part_count to index the per-partition arrays.
            ASSERT_LE(l->part_count, 64);
            int packed = 0;
            for (int i = 0; i < l->part_count; i++) {
                EXPECT_GT(l->line_counts[i], 0);
                // The maskee itself always masks, so no row is empty.
                ASSERT_LE(l->spread_range[i][0], i);
                ASSERT_GE(l->spread_range[i][1], i);
                // Rows of the spreading table lie end to end, each holding only the partitions in
                // its inclusive range. Ranges 0..2 and 0..3 would give offsets 0 and 3 and a total
                // size of 7.
                EXPECT_EQ(l->spread_offset[i], packed);
                packed += l->spread_range[i][1] - l->spread_range[i][0] + 1;
            }
            EXPECT_EQ(l->spread_size, packed);
            // Equality is allowed: narrow neighbouring bands may end in the same partition.
            for (int s = 0; s + 1 < l->nbands; s++) EXPECT_LE(l->band_last_part[s], l->band_last_part[s + 1]);
            EXPECT_EQ(l->band_last_part[l->nbands - 1], l->part_count - 1);
        }
        // The long partitions mapped onto short bands are the long partitions, spreading included.
        EXPECT_EQ(k.long_to_short_layout.nbands, 13);
        EXPECT_EQ(k.long_to_short_layout.part_count, k.long_layout.part_count);
        // The contents match but the storage must differ, so each layout has a spreading table of
        // its own.
        EXPECT_NE(k.long_to_short_layout.spread, k.long_layout.spread);
        EXPECT_EQ(0, std::memcmp(k.long_to_short_layout.spread, k.long_layout.spread,
                                 sizeof(float) * k.long_layout.spread_size));
        EXPECT_EQ(0, std::memcmp(k.long_to_short_layout.line_counts, k.long_layout.line_counts,
                                 sizeof k.long_layout.line_counts));
    }
}

TEST(PsySetup, QuickLog2FollowsTheLogarithm) {
    // No Model is built here, so the table has to be filled before the first quick_log2.
    init_log2_table();
    for (float x : {1.0f, 2.0f, 0.5f, 1024.0f, 1e-20f, 1e20f}) EXPECT_FLOAT_EQ(quick_log2(x), std::log2(x)) << x;
    // Steps by a factor that is not a power of two, so the roughly 110 values fall at varying
    // places between table entries. The tolerance is absolute, since the logarithm passes through
    // zero at 1.
    for (float x = 1e-6f; x < 1e9f; x *= 1.37f) EXPECT_NEAR(quick_log2(x), std::log2(x), 2e-5) << x;
}

TEST(PsySetup, HearingThresholdTypes) {
    PsyConfig s;
    Model m(s);
    // A copy, so changing type and curve below leaves the model's own config alone.
    EncoderConfig c = m.st->cfg;
    // Sets both fields on each call, so no comparison depends on what an earlier one left in c.
    auto db = [&](int type, float curve, float f) {
        c.ath_type = type;
        c.ath_curve = curve;
        return hearing_threshold_db(&c, f);
    };
    for (float f : {20.0f, 100.0f, 1000.0f, 3000.0f, 3410.0f, 8000.0f, 12000.0f, 16100.0f, 20000.0f}) {
        SCOPED_TRACE(f);
        // Type 3 is the curve of shape 1, six dB higher.
        EXPECT_NEAR(db(3, 0.0f, f), db(4, 1.0f, f) + 6.0f, 1e-4f);
        // Type 5 holds the formula's frequency inside 3.41 .. 16.1 kHz.
        const float held = f < 3410.0f ? 3410.0f : f > 16100.0f ? 16100.0f : f;
        // For example, 100 Hz is held at 3410 and 20000 Hz at 16100, while 8000 Hz passes
        // unchanged.
        EXPECT_FLOAT_EQ(db(5, 4.0f, f), db(4, 4.0f, held));
        // Shapes only differ above a few kHz, where the k^4 term grows.
        EXPECT_GE(db(0, 0.0f, f), db(1, 0.0f, f));
    }
    EXPECT_GT(db(4, 4.0f, 100.0f), db(5, 4.0f, 100.0f) + 10.0f);
    // A negative frequency stands for the lowest point of the curve.
    EXPECT_FLOAT_EQ(db(4, 4.0f, -1.0f), db(4, 4.0f, 3410.0f));
}

TEST(PsySetup, BandThresholdsAndNoAth) {
    PsyConfig s;
    // The constructor has already read s, so setting no_ath afterwards affects only the second
    // model.
    Model with(s);
    s.no_ath = 1;
    Model without(s);
    const AthState& a = *with.ath;
    const AthState& n = *without.ath;
    // The tail parts split the top bands, so their minimum is the band's.
    float lt = FLT_MAX, st = FLT_MAX;
    // Six parts cover the same lines as band 21 (long) or 12 (short), so the lowest part must
    // equal the whole band's threshold. This also catches a part that starts or ends at a wrong
    // line.
    for (int p = 0; p < 6; p++) {
        lt = std::fmin(lt, a.long_tail_ath[p]);
        st = std::fmin(st, a.short_tail_ath[p]);
    }
    EXPECT_FLOAT_EQ(lt, a.long_ath[21]);
    EXPECT_FLOAT_EQ(st, a.short_ath[12]);
    EXPECT_NEAR(a.ath_floor, 10.0f * std::log10(ath_mdct(&with.st->cfg, 3410.0f)), 1e-4f);
    EXPECT_LT(a.long_ath[10], 1e-9f);

    // Switched off means a tiny positive value and not zero, so a logarithm of it stays finite.
    for (float v : n.long_ath) EXPECT_EQ(v, 1e-20f);
    for (float v : n.short_ath) EXPECT_EQ(v, 1e-20f);
    for (float v : n.long_tail_ath) EXPECT_EQ(v, 1e-20f);
    for (float v : n.short_tail_ath) EXPECT_EQ(v, 1e-20f);
    // The model's own partition thresholds do not depend on the switch.
    EXPECT_EQ(0, std::memcmp(a.part_ath_long, n.part_ath_long, sizeof a.part_ath_long));
    EXPECT_EQ(0, std::memcmp(a.part_ath_short, n.part_ath_short, sizeof a.part_ath_short));
    // Keeps the comparison above from passing on two arrays that were never filled.
    EXPECT_GT(a.part_ath_long[0], 0.0f);
}

TEST(PsySetup, MaskCapsBelow44kHzAreFixed) {
    for (int rate : {8000, 22050, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        Model m(at_rate(rate));
        const PsyConstants& k = m.consts();
        int fixed = 0, total = 0;
        for (const PartitionLayout* l : {&k.long_layout, &k.short_layout}) {
            for (int i = 0; i < l->part_count; i++, total++) {
                // The fixed cap is 10^2.2, about 158.5, per FFT line, so a partition of 3 lines
                // gets about 475.5. The comparison is relative because caps grow with the line
                // count.
                const float expect = std::pow(10.0f, 2.2f) * l->line_counts[i];
                if (std::fabs(l->partition_mask_cap[i] - expect) <= 1e-5f * expect) fixed++;
            }
        }
        if (rate < 44000) {
            EXPECT_EQ(fixed, total);
        } else {
            // Low partitions sit on the floor of -psy_floor (8) dB instead.
            EXPECT_LT(fixed, total);
            // That is about 0.025 per line, far below the fixed 158.5.
            EXPECT_NEAR(k.long_layout.partition_mask_cap[0],
                        std::pow(10.0f, -1.6f) * k.long_layout.line_counts[0], 1e-6f);
        }
    }
}

// The lowering is strongest in partition 0 and fades linearly in dB to none at index n, which is
// why three points of the line are checked.
TEST(PsySetup, MaskingLoweringByQuality) {
    struct Case {
        int q;
        float frac;
        float sk;
    };
    // The fraction moves away from the next level; quality 9 reads the eleventh entry.
    const Case cases[] = {{0, 0.5f, -7.4f}, {3, 0.9f, -7.4f}, {4, 0.5f, -8.05f},
                          {5, 0.5f, -6.4f}, {8, 0.25f, -4.7f}, {9, 0.5f, -4.7f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        PsyConfig s;
        s.vbr_quality = c.q;
        s.vbr_quality_frac = c.frac;
        Model m(s);
        for (const PartitionLayout* l : {&m.consts().long_layout, &m.consts().short_layout}) {
            const int n = l->part_count;
            EXPECT_NEAR(l->partition_lowering[0], std::pow(10.0f, 0.1f * c.sk), 1e-5f);
            // With n = 60 the middle is 30 and half the dB value remains: -7.4 becomes -3.7 dB, a
            // factor of about 0.427. Writing n - n / 2 keeps this right for odd n, where 61 gives
            // 31 / 61.
            EXPECT_NEAR(l->partition_lowering[n / 2],
                        std::pow(10.0f, 0.1f * c.sk * static_cast<float>(n - n / 2) / n), 1e-5f);
            EXPECT_EQ(l->partition_lowering[n], 1.0f);
        }
        EXPECT_EQ(0, std::memcmp(m.consts().long_to_short_layout.partition_lowering,
                                 m.consts().long_layout.partition_lowering, sizeof(float) * 64));
    }
}

// The set-up writes its choice back into the config, so the value is read from cfg and not from
// the model.
TEST(PsySetup, ResolvedSwitches) {
    struct Case {
        float ms_fix;
        int safe_joint;
        float expect;
    };
    for (const Case& c : {Case{0.0f, 0, 3.5f}, Case{0.0f, 1, 1.0f}, Case{-2.0f, 1, -2.0f}, Case{1.25f, 0, 1.25f}}) {
        PsyConfig s;
        s.ms_fix = c.ms_fix;
        s.safe_joint = c.safe_joint;
        Model m(s);
        EXPECT_EQ(m.st->cfg.ms_fix, c.expect);
    }

    PsyConfig s;
    Model m(s);
    const PsyConstants& k = m.consts();
    // Entries 0 to 2 follow short_threshold_lr and entry 3 follows short_threshold_s; the
    // fixture's -1 selects the defaults for both.
    EXPECT_EQ(k.attack_threshold[0], 4.4f);
    EXPECT_EQ(k.attack_threshold[2], 4.4f);
    EXPECT_EQ(k.attack_threshold[3], 25.0f);
    EXPECT_EQ(m.ath->ath_adjust_gain, 0.01f);
    EXPECT_EQ(m.ath->ath_adjust_cap, 1.0f);
    // A fall to one tenth within 10 ms, taken in steps of 192 samples. At 44100 that is 441 / 192,
    // about 2.3 steps, so each step keeps about 0.367.
    EXPECT_NEAR(k.temporal_decay, std::exp(-std::log(10.0) / (44100 * 0.01 / 192)), 1e-7);
    float sum = 0.0f;
    for (float w : m.ath->loudness_weight) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(k.fft_window[0], k.fft_window[1023]);
    // Index 127 lies next to the middle of a 256-sample window, where the window peaks.
    EXPECT_NEAR(k.fft_window_short[127], 1.0f, 1e-4f);

    // A second set-up keeps the existing model.
    PsyState* before = m.st->psy;
    // This changed threshold must have no effect yet: init_psy_model reports success but leaves an
    // existing model as it is.
    m.params.short_threshold_lr = 9.0f;
    EXPECT_EQ(init_psy_model(&m.params), 0);
    EXPECT_EQ(m.st->psy, before);
    EXPECT_EQ(k.attack_threshold[0], 4.4f);

    m.params.short_threshold_s = 30.0f;
    // Only after a release does the set-up read the parameters again, now with both 9 and 30 in
    // place. The reference k ends here, hence the fresh consts() calls below.
    psy_release(m.st.get());
    EXPECT_EQ(m.st->psy, nullptr);
    ASSERT_EQ(init_psy_model(&m.params), 0);
    EXPECT_EQ(m.consts().attack_threshold[1], 9.0f);
    EXPECT_EQ(m.consts().attack_threshold[3], 30.0f);
    EXPECT_EQ(m.consts().force_short_calc, 0);

    // Without its hearing-threshold record the model cannot be set up.
    psy_release(m.st.get());
    // Detaches the record only; m.ath still owns it. The release has to come first, since with a
    // model in place the set-up would return 0 without building anything.
    m.st->ath = nullptr;
    EXPECT_EQ(init_psy_model(&m.params), -1);
    EXPECT_EQ(m.st->psy, nullptr);
}
