#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/analysis/psy_fixture.h"

using psy_test::Call;
using psy_test::Model;
using psy_test::PsyConfig;

namespace {

constexpr int CALLS = 12;
// Call n high-passes samples 576 n + 407 ... in nine sub-blocks of 64; a click in sub-block 4 of
// call 5 is seen by that call alone.
constexpr int CLICK_CALL = 5;
constexpr size_t CLICK_AT = 576 * CLICK_CALL + 407 + 64 * 4 + 30;

PsyConfig config(int channels, int stereo_mode, int short_blocks) {
    PsyConfig s;
    s.channels = channels;
    s.stereo_mode = stereo_mode;
    s.short_blocks = short_blocks;
    return s;
}

std::vector<int> types(const std::vector<Call>& calls, int ch) {
    std::vector<int> t;
    for (const Call& c : calls) t.push_back(c.block_type[ch]);
    return t;
}

std::vector<int> click_types(int calls, int at, std::vector<int> pattern) {
    std::vector<int> t(calls, 0);
    for (size_t i = 0; i < pattern.size(); i++) t[at + i] = pattern[i];
    return t;
}

}  // namespace

TEST(PsyModel, SilenceGivesZeroMaskingAndBaseEntropy) {
    const size_t len = psy_test::stream_length(CALLS);
    const std::vector<float> zero(len, 0.0f);
    for (int short_blocks : {1, 3}) {
        SCOPED_TRACE(short_blocks);
        Model m(config(2, 1, short_blocks));
        ASSERT_TRUE(m.init_ok);
        const std::vector<Call> calls = psy_test::run(m, zero, zero, CALLS);
        // The first call hands out the initial history.
        EXPECT_EQ(calls[0].lr[0].threshold.long_bands[0], 1e20f);
        EXPECT_EQ(calls[0].block_type[0], short_blocks == 3 ? 1 : 0);
        for (int n = 1; n < CALLS; n++) {
            const Call& c = calls[n];
            const bool is_short = short_blocks == 3;
            for (int ch = 0; ch < 2; ch++) {
                EXPECT_EQ(c.block_type[ch], is_short ? 2 : 0);
                EXPECT_EQ(c.pe_lr[ch], is_short ? 309.07f : 281.0575f);
                EXPECT_EQ(c.pe_ms[ch], is_short ? 309.07f : 281.0575f);
                for (const MaskingRatio* r : {&c.lr[ch], &c.ms[ch]}) {
                    for (int b = 0; b < 22; b++) {
                        EXPECT_EQ(r->threshold.long_bands[b], 0.0f);
                        EXPECT_EQ(r->energy.long_bands[b], 0.0f);
                    }
                    for (int b = 0; b < 13; b++)
                        for (int w = 0; w < 3; w++) EXPECT_EQ(r->threshold.short_bands[b][w], 0.0f);
                }
            }
            for (int i = 0; i < 4; i++) EXPECT_EQ(c.energy[i], 0.0f);
        }
        EXPECT_EQ(m.st->granule_loudness[1][0], 0.0f);
    }
    // Silent partitions are noise-like.
    Model m(config(2, 1, 1));
    float av[64] = {}, mx[64] = {};
    int32_t ix[64];
    partition_tonality(&m.consts().long_layout, av, mx, ix);
    for (int b = 0; b < 64; b++) EXPECT_EQ(ix[b], 0);
}

TEST(PsyModel, ClickSwitchesAroundItsGranule) {
    struct Case {
        int channels, stereo_mode, short_blocks;
        bool left_only;
        std::vector<int> expect, expect_right;
    };
    const std::vector<int> switched = click_types(CALLS, CLICK_CALL, {1, 2, 3});
    const std::vector<int> all_long(CALLS, 0);
    const std::vector<int> forced = click_types(CALLS, 0, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    const Case cases[] = {
        {1, 3, 0, false, switched, {}},
        {2, 0, 0, false, switched, switched},
        {2, 1, 1, false, switched, switched},
        {2, 1, 1, true, switched, switched},   // coupled
        {2, 1, 2, false, all_long, all_long},  // dispensed
        {2, 1, 3, false, forced, forced},      // forced
    };
    const size_t len = psy_test::stream_length(CALLS);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, mode " << c.stereo_mode << ", blocks "
                                        << c.short_blocks << (c.left_only ? ", left only" : ""));
        std::vector<float> left = psy_test::noise(len, 8.0f, 1);
        std::vector<float> right = psy_test::noise(len, 8.0f, 2);
        left[CLICK_AT] = 20000.0f;
        if (!c.left_only) right[CLICK_AT] = -20000.0f;
        Model m(config(c.channels, c.stereo_mode, c.short_blocks));
        const std::vector<Call> calls = psy_test::run(m, left, c.channels == 2 ? right : std::vector<float>{}, CALLS);
        EXPECT_EQ(types(calls, 0), c.expect);
        if (c.channels == 2) {
            EXPECT_EQ(types(calls, 1), c.expect_right);
        }
        // Short granules are measured with the short entropy, from its base up.
        if (c.short_blocks != 2) {
            EXPECT_GT(calls[CLICK_CALL + 1].pe_lr[0], 309.07f);
        }
    }
}

TEST(PsyModel, IndependentChannelsSwitchAlone) {
    // Joint stereo with independent switching: a click in quiet left audio beside a loud
    // right tone switches the left channel only; mid and side see the tone and stay long, but
    // their short analysis runs on this granule's transforms of both channels.
    const size_t len = psy_test::stream_length(CALLS);
    std::vector<float> left = psy_test::noise(len, 8.0f, 1);
    std::vector<float> right(len);
    // A fading 13.9 kHz tone, so a transform from an earlier granule would not match this one.
    for (size_t i = 0; i < len; i++)
        right[i] = 20000.0f * std::exp(-static_cast<float>(i) / 2016.0f) * std::sin(1.98f * static_cast<float>(i));
    left[CLICK_AT] = 8000.0f;
    Model m(config(2, 1, 0));
    const std::vector<Call> calls = psy_test::run(m, left, right, CALLS);
    for (int n = 4; n < CALLS; n++) {
        EXPECT_EQ(calls[n].block_type[0], n == CLICK_CALL ? 1 : n == CLICK_CALL + 1 ? 2 : n == CLICK_CALL + 2 ? 3 : 0) << n;
        EXPECT_EQ(calls[n].block_type[1], 0) << n;
    }
    // The short mid band holding the tone carries half of the tone's short-window energy: the
    // right channel's short transform was made for this granule although that channel stays long.
    // Its own short values come from the long transform: a tone's energy there is 16 times the
    // short one for the lengths, times 0.3046 / 0.375 for the windows' power, so mid = 1/26 of it.
    const MaskingRatio& mid = calls[CLICK_CALL + 1].ms[0];
    const MaskingRatio& tone = calls[CLICK_CALL + 1].lr[1];
    int top = 0;
    for (int b = 1; b < 13; b++)
        if (tone.energy.short_bands[b][0] > tone.energy.short_bands[top][0]) top = b;
    for (int w = 0; w < 3; w++) {
        const float ratio = mid.energy.short_bands[top][w] / tone.energy.short_bands[top][w];
        EXPECT_GT(ratio, 1.0f / 40.0f);
        EXPECT_LT(ratio, 1.0f / 18.0f);
    }
}

TEST(PsyModel, AttackInTheSideSignalSwitchesBothChannels) {
    const size_t len = psy_test::stream_length(CALLS);
    std::vector<float> left(len), right(len);
    for (size_t i = 0; i < len; i++) left[i] = right[i] = 6000.0f * std::sin(2.2f * static_cast<float>(i));
    left[CLICK_AT] += 1500.0f;
    right[CLICK_AT] -= 1500.0f;
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        Model m(config(2, mode, 1));
        const std::vector<Call> calls = psy_test::run(m, left, right, CALLS);
        // The tone's onset switches the first granules; look after it.
        for (int ch = 0; ch < 2; ch++) {
            std::vector<int> t = types(calls, ch);
            std::vector<int> expect = mode == 1 ? click_types(CALLS, CLICK_CALL, {1, 2, 3}) : std::vector<int>(CALLS, 0);
            t.erase(t.begin(), t.begin() + 4);
            expect.erase(expect.begin(), expect.begin() + 4);
            EXPECT_EQ(t, expect) << "channel " << ch;
        }
    }
}

TEST(PsyModel, LoudSimilarWindowsKeepTheirAttack) {
    // Sub-block peaks of the last granule and of this one; one attack sits in the first window.
    const float history[9] = {13333, 13333, 13333, 13333, 13333, 13333, 13333, 13333, 13334};
    const float current[9] = {1000, 14000, 25000, 14000, 14000, 14000, 14000, 14000, 14000};
    for (float scale : {1.0f, 0.99f}) {
        SCOPED_TRACE(scale);
        Model m(config(1, 3, 0));
        PsyState* ps = m.psy();
        for (int j = 0; j < 9; j++) ps->subblock_peak[0][j] = history[j] * scale;
        std::vector<float> hp(576, 0.0f);
        for (int j = 0; j < 9; j++) hp[64 * j + 17] = (j % 2 ? -1.0f : 1.0f) * current[j] * scale;
        int32_t attack[4];
        float pulse[3];
        const int is_long = detect_attacks(ps, 0, hp.data(), attack, pulse);
        // Window sums of exactly 40000 are loud enough to keep the attack.
        EXPECT_EQ(is_long, scale == 1.0f ? 0 : 1);
        EXPECT_EQ(attack[1], scale == 1.0f ? 3 : 0);
        EXPECT_EQ(ps->subblock_peak[0][2], 25000.0f * scale);
        EXPECT_EQ(pulse[0], 1.0f);
    }
}

TEST(PsyModel, CombineMasks) {
    struct Case {
        float m1, m2;
        int dist, d;
        float expect;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0, 2, 1.0f},           {-1.0f, 2.0f, 0, 2, 2.0f},
        {3.0f, -5.0f, 3, 2, 3.0f},          {1.0f, 1.0f, 1, 2, 2.0f * 1.7782756f},
        {4.0f, 1.0f, -2, 2, 5.0f},          {1.0f, 1.0f, 0, -1, 2.0f},
        {1.0f, 31.0f, 3, 2, 32.0f},         {1.0f, 32.0f, 3, 2, 32.0f},
    };
    init_log2_table();
    for (const Case& c : cases) EXPECT_FLOAT_EQ(combine_masks(c.m1, c.m2, c.dist, c.d), c.expect) << c.m1 << " " << c.m2;
}

TEST(PsyModel, TonalityAndEntropy) {
    Model m(config(2, 1, 1));
    const PartitionLayout& L = m.consts().long_layout;
    float av[64], mx[64];
    int32_t ix[64];
    // Flat lines are noise; a single line among quiet partitions is a tone.
    for (int b = 0; b < 64; b++) av[b] = mx[b] = 5.0f;
    partition_tonality(&L, av, mx, ix);
    for (int b = 0; b < L.part_count; b++) EXPECT_EQ(ix[b], 0);
    const int tone = L.part_count / 2;
    for (int b = 0; b < 64; b++) av[b] = mx[b] = 0.0f;
    mx[tone] = 5.0f;
    av[tone] = 5.0f * L.inv_line_counts[tone];
    partition_tonality(&L, av, mx, ix);
    EXPECT_EQ(ix[tone], 8);

    MaskingRatio r{};
    r.threshold.long_bands[0] = 1.0f;
    r.energy.long_bands[0] = 8.0f;
    r.threshold.long_bands[1] = 1.0f;
    r.energy.long_bands[1] = 2e10f;
    r.threshold.long_bands[21] = 1.0f;  // band 21 carries no entropy
    r.energy.long_bands[21] = 100.0f;
    EXPECT_FLOAT_EQ(perceptual_entropy(&r, 0, 1.0f), 281.0575f + 6.8f * 3.0f * 0.30103f + 5.8f * 23.02585f);
    // Masking lowered by 8: band 0 is masked, band 1 falls below the ratio of 1e10.
    EXPECT_NEAR(perceptual_entropy(&r, 0, 8.0f), 281.0575f + 5.8f * std::log10(2.5e9f), 2e-3f);
    r.threshold.short_bands[11][2] = 2.0f;
    r.energy.short_bands[11][2] = 8.0f;
    EXPECT_FLOAT_EQ(perceptual_entropy(&r, 2, 1.0f), 309.07f + 130.0f * 2.0f * 0.30103f);
}

TEST(PsyModel, BandsTakeTheirShareOfPartitions) {
    for (int rate : {8000, 32000, 44100}) {
        SCOPED_TRACE(rate);
        PsyConfig s;
        s.rate = rate;
        Model m(s);
        const PsyConstants& k = m.consts();
        for (const PartitionLayout* l : {&k.long_layout, &k.short_layout, &k.long_to_short_layout}) {
            // One unit of energy per FFT line.
            float eb[64] = {}, thr[64] = {};
            double total = 0.0;
            for (int b = 0; b < l->part_count; b++) {
                eb[b] = static_cast<float>(l->line_counts[b]);
                thr[b] = 0.5f * eb[b];
                total += eb[b];
            }
            float en[22], th[22];
            partitions_to_bands(l, eb, thr, en, th);
            double sum = 0.0;
            for (int s2 = 0; s2 < l->nbands; s2++) {
                sum += en[s2];
                EXPECT_GT(en[s2], 0.0f) << "band " << s2;
                EXPECT_FLOAT_EQ(th[s2], 0.5f * en[s2]);
            }
            EXPECT_NEAR(sum, total, 1e-3);
        }
    }
}
