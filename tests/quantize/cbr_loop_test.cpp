// The constant-bitrate loop and its search pieces: bit split, side-channel shift, gain search,
// noise-shaping outer search and its amplification steps, and whole frames with their reservoir.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <vector>

#include "bitstream/bitstream.h"
#include "quantize/huffman.h"
#include "quantize/rate_loops.h"
#include "quantize/reservoir.h"
#include "quantize/scalefactors.h"
#include "tests/quantize/quant_fixture.h"

namespace {

using namespace vorn_test::quant;

TEST(GranuleBitTargets, PerceptualEntropySharesTheReservoirExtra) {
    auto enc = resolved(44100, 128, 2);
    ASSERT_TRUE(enc);
    // st points into the encoder that enc owns, so enc has to stay alive for as long as st is
    // used.
    EncoderState* st = enc->st;
    int mean_bits = 0;
    st->resv.recent_main_bits[0] = st->resv.recent_main_bits[1] = 3048;  // two frames before this one
    reservoir_frame_begin(st, &mean_bits);
    // In bits: (417 - 36) * 8 = 3048 for the frame, shared by two granules, gives 1524.
    ASSERT_EQ(mean_bits, 1524);  // 417-byte frame less 36 bytes of header and side information
    // The reservoir is filled by hand only after the frame has begun, so the mean above was worked
    // out without it.
    st->resv.ResvSize = 2000;    // extra = 2000, target = mean less a tenth kept back = 1371
    struct Case {
        float pe0, pe1;
        int t0, t1;
    };
    // Each channel starts from half the target, 685. In the third row each asks for a capped 1143
    // more, together 2286, and scaling that into the 2000 available leaves 1000 each: 685 + 1000 =
    // 1685. In the second row the extra of 685 is under both limits and is granted in full.
    const Case cases[] = {
        {700, 700, 685, 685},      // average entropy adds nothing
        {1400, 700, 1370, 685},    // twice the entropy: the channel's share doubles
        {7000, 7000, 1685, 1685},  // each capped at 3/4 of the mean (1143), both scaled into the extra
        {100, 0, 685, 685},        // below average never takes bits away
    };
    for (const Case& c : cases) {
        // Both granules get the same entropies, so the expected targets do not depend on which
        // granule is read.
        float pe[2][2] = {{c.pe0, c.pe1}, {c.pe0, c.pe1}};
        int t[2];
        // The return value is the ceiling for the granule, target plus extra, and stays at 3371
        // whatever the entropies are.
        EXPECT_EQ(granule_bit_targets(st, pe, t, mean_bits, 0, 0), 1371 + 2000);
        EXPECT_EQ(t[0], c.t0) << c.pe0;
        EXPECT_EQ(t[1], c.t1) << c.pe1;
    }
}

TEST(ShiftSideBits, MidGainsWhatTheSideCanGive) {
    struct Case {
        const char* name;
        int t0, t1;
        float ratio;
        int mean_bits, max_bits;
        int e0, e1;
    };
    // With no side energy the amount to move is 0.33 of the average target: 330 for 1000 and 1000,
    // 429 for 1600 and 1000. In the third row 20 bits would take the side to 110, so it gives only
    // the 5 above 125. In the last row the shifted pair 1330 and 670 sums to 2000 and is halved to
    // meet the ceiling of 1000.
    const Case cases[] = {
        {"side energy at half moves nothing", 1000, 1000, 0.5f, 1524, 7680, 1000, 1000},
        {"no side energy moves a third", 1000, 1000, 0.0f, 1524, 7680, 1330, 670},
        {"side of 130 with move 20 keeps 125", 1000, 130, 0.44556f, 1524, 7680, 1005, 125},
        {"side below 125 is left alone", 1000, 100, 0.0f, 1524, 7680, 1000, 100},
        {"mid at its mean gets nothing, side still gives", 1600, 1000, 0.0f, 1524, 7680, 1600, 571},
        {"sum above the ceiling is scaled", 1000, 1000, 0.0f, 1524, 1000, 665, 335},
    };
    for (const Case& c : cases) {
        int t[2] = {c.t0, c.t1};
        shift_side_bits(t, c.ratio, c.mean_bits, c.max_bits);
        EXPECT_EQ(t[0], c.e0) << c.name;
        EXPECT_EQ(t[1], c.e1) << c.name;
    }
}

// One granule with what the searches need besides it: the allowed distortion per band, with room
// for 13 bands of three windows, and the spectrum's magnitudes to the power 3/4, which the
// quantizer works on.
struct Prepared {
    GranuleCoding g{};
    float allowed[39];
    float p34[576];
};

// The order is fixed: the granule's band layout and spectrum come first, since the 3/4 powers and
// the masking are computed from them. A failed ASSERT leaves only this helper, not the test that
// called it.
void prepare(EncoderState* st, Prepared* p, int block_type, unsigned seed, float level = 0.05f) {
    prepare_granule(st, &p->g, block_type, falling_spectrum(seed, level));
    ASSERT_EQ(prepare_power_3_4(st, &p->g, p->p34), 1);
    MaskingRatio ratio = masking_below(&p->g, 20.0f);
    compute_allowed_distortion(st, &ratio, &p->g, p->allowed);
}

int bits_at(EncoderState* st, const Prepared& p, int gain) {
    // Working on a copy leaves the prepared granule untouched, so this gives an independent count
    // for any gain before or after a search.
    GranuleCoding g = p.g;
    g.global_gain = gain;
    return quantize_and_count(st, p.p34, &g, nullptr);
}

TEST(GainSearch, FindsTheFinestGainWithinTheTargetAndRemembersIt) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    Prepared p;
    prepare(st, &p, 0, 3);
    // The search depends on a start gain and step remembered per channel, so the test first pins
    // the values a fresh encoder holds.
    ASSERT_EQ(st->quant.gain_search_start[0], 180);
    ASSERT_EQ(st->quant.gain_search_step[0], 4);
    // A target the granule reaches above 180 (the search walks up 184, 188, ...), then one it
    // reaches below the gain the first search ended with.
    for (int target : {bits_at(st, p, 197), bits_at(st, p, 150)}) {
        SCOPED_TRACE(target);
        const int start = st->quant.gain_search_start[0];
        // Each pass starts from the same unsearched granule; only the memory in st->quant carries
        // over.
        GranuleCoding g = p.g;
        const int bits = gain_search(st, &g, target, 0, p.p34);
        EXPECT_LE(bits, target);
        EXPECT_EQ(bits, g.part2_3_length);
        EXPECT_EQ(bits, bits_at(st, p, g.global_gain));
        // A smaller gain is a finer step and costs more bits. One step finer must already
        // overshoot, which proves that the search did not stop early.
        EXPECT_GT(bits_at(st, p, g.global_gain - 1), target);
        EXPECT_EQ(st->quant.gain_search_start[0], g.global_gain);
        // The next step stays wide only if the gain fell by 4 or more. The first search climbs
        // from 180 to around 197 and leaves 2; the second falls from there to 150 and leaves 4.
        EXPECT_EQ(st->quant.gain_search_step[0], start - g.global_gain >= 4 ? 4 : 2);
        EXPECT_EQ(st->quant.gain_search_start[1], 180);  // the other channel keeps its memory
    }
    EXPECT_EQ(st->quant.gain_search_start[0], 150);
    EXPECT_EQ(st->quant.gain_search_step[0], 4);
}

TEST(OuterSearch, WithoutNoiseShapingOnlyTheGainIsSearched) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    // The setting is changed directly in the resolved configuration, before the granule is
    // prepared and searched.
    st->cfg.noise_shaping = 0;
    Prepared p;
    prepare(st, &p, 0, 4);
    const int target = bits_at(st, p, 170);
    // On this path the return value is a fixed 100, whereas with noise shaping on it matches what
    // measure_noise reports, as the next test checks.
    EXPECT_EQ(outer_search(st, &p.g, p.allowed, p.p34, 0, target), 100);
    EXPECT_LE(p.g.part2_3_length, target);
    for (int e = 0; e < 39; e++) EXPECT_EQ(p.g.scalefac[e], 0);
    // With each scalefactor at zero there is nothing to send for them, so the granule's whole cost
    // is in part2_3_length.
    EXPECT_EQ(p.g.part2_bits, 0);
}

// Whatever the settings, the search ends with a transmittable quantization within the target and
// reports the distortion of what it kept.
TEST(OuterSearch, ResultFitsTheTargetAndMatchesItsReport) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    struct Case {
        int noise_shaping, substep, compare, refinement, amplify, subblock;
    };
    const Case cases[] = {
        {1, 0, 1, 0, 0, 0}, {2, 0, 0, 0, 0, 1}, {2, 2, 9, 1, 2, 1}, {1, 2, 8, -1, 3, 0},
        {2, 0, 4, 0, 1, 1}, {1, 0, 6, 0, 3, 0}, {2, 2, 5, 0, 3, 1}, {2, 0, 7, 1, 0, 1},
    };
    // n gives each of the 8 * 2 * 3 = 48 runs its own spectrum, with seeds from 40 to 87. The
    // other three add up how often the search used scalefactors, the coarse scalefactor scale and
    // the window gains.
    int n = 0, shaped = 0, wide_scale = 0, window_gain = 0;
    for (const Case& c : cases)
        for (int block_type : {0, 2})
            for (int target_gain : {150, 165, 180}) {
                SCOPED_TRACE(::testing::Message() << "case " << (&c - cases) << " block " << block_type << " gain "
                                                  << target_gain);
                // The encoder is shared by all runs, so each run sets the full group of settings;
                // one left out would leak in from the case before.
                st->cfg.noise_shaping = c.noise_shaping;
                st->substep_mode = c.substep;
                st->cfg.quant_compare = st->cfg.quant_compare_short = c.compare;
                st->cfg.search_refinement = c.refinement;
                st->cfg.amplify_mode = c.amplify;
                st->cfg.subblock_gain = c.subblock;
                Prepared p;
                prepare(st, &p, block_type, 40 + n++, 0.2f);
                // A fine gain on this loud spectrum can cost more than a channel may carry, so the
                // target is capped at that limit.
                const int target = std::min(bits_at(st, p, target_gain), CHANNEL_BITS_MAX);
                const int over = outer_search(st, &p.g, p.allowed, p.p34, 0, target);
                GranuleCoding& g = p.g;
                // The target covers both parts of the granule: the coded spectrum and its
                // scalefactors.
                EXPECT_LE(g.part2_3_length + g.part2_bits, target);
                EXPECT_LE(g.global_gain + g.scalefac_scale, 255);
                // The recounts run on a copy because they write into the granule they are given,
                // and g has to stay as the search left it.
                GranuleCoding check = g;
                EXPECT_EQ(count_granule_bits(st, &check, nullptr), g.part2_3_length);
                const int part2 = g.part2_bits;
                EXPECT_EQ(scalefactor_bits(st, &check), 0);
                EXPECT_EQ(check.part2_bits, part2);
                float distortion[39];
                NoiseResult r;
                // Measuring the returned granule afresh must give the value the search returned. A
                // search that reported one attempt but kept another would fail here.
                EXPECT_EQ(measure_noise(&g, p.allowed, distortion, &r, nullptr), over);
                for (int v : g.quantized) ASSERT_LE(v, QUANT_MAX);
                // These sums are checked after the loops. Without them the test would also pass if
                // the search never shaped any noise.
                for (int e = 0; e < g.sfb_count; e++) shaped += g.scalefac[e] > 0;
                wide_scale += g.scalefac_scale;
                window_gain += g.subblock_gain[0] + g.subblock_gain[1] + g.subblock_gain[2];
            }
    // The cases reach every tool of the search.
    EXPECT_GT(shaped, 0);
    EXPECT_GT(wide_scale, 0);
    EXPECT_GT(window_gain, 0);
}

TEST(AmplifyBands, TriggerByMode) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    float distortion[39] = {};
    // Values are relative to the allowed distortion, so above 1 a band is distorted. The worst is
    // 4, whose square root is 2: mode 1 therefore takes 4 and 2.5 but not 1.5. The entry at 0.5
    // must stay untouched in each mode.
    distortion[2] = 4.0f;
    distortion[5] = 2.5f;
    distortion[9] = 1.5f;
    distortion[12] = 0.5f;
    struct Case {
        int setting, refine;
        std::vector<int> raised;
    };
    const Case cases[] = {
        {0, 0, {2, 5, 9}},  // every distorted band
        {1, 0, {2, 5}},     // at or above sqrt(worst)
        {2, 0, {2}},        // the worst band only
        {3, 0, {2, 5}},     // as 1 in the first pass
        {3, 1, {2}},        // as 2 in the refine pass
    };
    for (const Case& c : cases) {
        st->cfg.amplify_mode = c.setting;
        // With the half steps off, a selected band is raised on the first call.
        st->substep_mode = 0;
        Prepared p;
        prepare(st, &p, 0, 8);
        float before[576];
        std::memcpy(before, p.p34, sizeof before);
        amplify_bands(st, &p.g, distortion, p.p34, c.refine);
        // l is the first spectral line of band e. The width must be added before e moves on, so
        // the order within the loop's last expression matters.
        for (int e = 0, l = 0; e < p.g.sfb_count; l += p.g.band_width[e], e++) {
            const bool up = std::find(c.raised.begin(), c.raised.end(), e) != c.raised.end();
            EXPECT_EQ(p.g.scalefac[e], up ? 1 : 0) << "mode " << c.setting << " entry " << e;
            // One scalefactor step is a factor of sqrt(2) in amplitude. The array holds 3/4
            // powers, so the factor becomes 2^(3/8) = 1.2968396. Scalefactor and spectrum have to
            // change together, or the decoder would undo a gain that was never applied.
            EXPECT_FLOAT_EQ(p.p34[l], up ? before[l] * 1.2968396f : before[l]);
        }
    }
}

TEST(AmplifyBands, HalfStepsFirstClearTheFlagThenRaise) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    st->cfg.amplify_mode = 2;
    // This is set before the granule is prepared, after which each band's flag is expected to
    // stand at 1.
    st->substep_mode = 2;
    Prepared p;
    prepare(st, &p, 0, 8);
    for (int e = 0; e < p.g.psy_sfb_count; e++) ASSERT_EQ(st->quant.half_step_flags[0][e], 1);
    float distortion[39] = {};
    // Two bands tie for the worst, so the test also shows that this mode stops after the first of
    // them.
    distortion[4] = 3.0f;
    distortion[7] = 3.0f;
    const int line = p.g.band_width[0] * 4;  // bands 0..3 are equally wide at 44.1 kHz
    const float v = p.p34[line];
    // The first call uses up the flag of band 4 and changes neither its scalefactor nor its
    // spectrum.
    amplify_bands(st, &p.g, distortion, p.p34, 0);
    EXPECT_EQ(st->quant.half_step_flags[0][4], 0);
    EXPECT_EQ(p.g.scalefac[4], 0);
    EXPECT_EQ(p.p34[line], v);
    EXPECT_EQ(st->quant.half_step_flags[0][7], 1);
    // The second call finds the flag cleared, sets it again and raises the band. A raise thus
    // takes two calls, and band 7 is still waiting for its turn.
    amplify_bands(st, &p.g, distortion, p.p34, 0);
    EXPECT_EQ(st->quant.half_step_flags[0][4], 1);
    EXPECT_EQ(p.g.scalefac[4], 1);
    EXPECT_FLOAT_EQ(p.p34[line], v * 1.2968396f);
    EXPECT_EQ(p.g.scalefac[7], 0);  // one band per step
}

TEST(RaiseScalefacScale, HalvesScalefactorsAndFoldsPreEmphasis) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    Prepared p;
    prepare(st, &p, 0, 12);
    GranuleCoding& g = p.g;
    g.preflag = 1;
    // Values from 0 to 4 give both odd and even sums, which round differently.
    for (int e = 0; e < g.sfb_count; e++) g.scalefac[e] = e % 5;
    const GranuleCoding before = g;
    float old[576];
    std::memcpy(old, p.p34, sizeof old);
    raise_scalefac_scale(st, &g, p.p34);
    EXPECT_EQ(g.scalefac_scale, 1);
    EXPECT_EQ(g.preflag, 0);
    for (int e = 0, l = 0; e < g.sfb_count; l += g.band_width[e], e++) {
        // The coarse scale doubles the size of a step, so the sum of scalefactor and pre-emphasis
        // is halved and rounded up. A sum of 4 becomes 2 with the same amplification. A sum of 3
        // also becomes 2, which amounts to one old step more, and the spectrum has to be raised by
        // that step.
        const int s = before.scalefac[e] + pretab[e];
        EXPECT_EQ(g.scalefac[e], (s + 1) / 2) << e;  // the step never gets finer
        EXPECT_FLOAT_EQ(p.p34[l], s % 2 ? old[l] * 1.2968396f : old[l]) << e;
    }
}

TEST(RaiseSubblockGain, WindowGainTakesOverItsScalefactors) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    for (int scale : {0, 1}) {
        SCOPED_TRACE(scale);
        Prepared p;
        prepare(st, &p, 2, 14);
        GranuleCoding& g = p.g;
        g.scalefac_scale = scale;
        // Twelve bands of three windows carry scalefactors, and the first six bands, 18 entries,
        // form the class with the wider field.
        ASSERT_EQ(g.sfb_count, 36);
        ASSERT_EQ(g.slen_split, 18);
        for (int e = 0; e < g.sfb_count; e++) g.scalefac[e] = 3;
        // 16 is one more than a four-bit scalefactor can hold, so window 0 needs the gain. The
        // value 3 elsewhere fits and leaves windows 1 and 2 alone.
        g.scalefac[0] = 16;  // window 0, first class
        g.scalefac[3] = 1;   // window 0, drops below zero
        const GranuleCoding before = g;
        float old[576];
        std::memcpy(old, p.p34, sizeof old);
        EXPECT_EQ(raise_subblock_gain(st, &g, p.p34), 0);
        EXPECT_EQ(g.subblock_gain[0], 1);
        EXPECT_EQ(g.subblock_gain[1], 0);
        EXPECT_EQ(g.subblock_gain[2], 0);
        // One step of window gain equals eight steps of global gain. A scalefactor step is worth
        // two of those, or four with the coarse scale, so the scalefactors drop by 4 or by 2.
        const int drop = 4 >> scale;
        for (int e = 0, l = 0; e < 39; l += g.band_width[e], e++) {
            const int w = e % 3;
            // A band whose scalefactor can absorb the whole drop keeps its spectrum. One that
            // would fall below zero stops at zero, and the spectrum makes up the rest: scalefactor
            // 1 with a drop of 4 uses index 210 + (1 - 4) * 2 = 204. The last band has no
            // scalefactor to lower, so its window 0 takes all eight steps at index 202.
            float factor = 1.0f;
            if (e >= g.sfb_count)
                factor = w == 0 ? quant_step[202] : 1.0f;  // band 12 has no scalefactor
            else if (w == 0 && before.scalefac[e] < drop)
                factor = quant_step[210 + (before.scalefac[e] - drop) * (2 << scale)];
            if (e < g.sfb_count) {
                EXPECT_EQ(g.scalefac[e], w == 0 ? std::max(0, before.scalefac[e] - drop) : before.scalefac[e]) << e;
            }
            for (int k = l; k < l + g.band_width[e]; k++) ASSERT_FLOAT_EQ(p.p34[k], old[k] * factor) << e;
        }
        // 7 is the most a three-bit window gain can hold. With a scalefactor again out of range,
        // the function can only report failure by returning 1.
        g.subblock_gain[0] = 7;
        g.scalefac[0] = 16;
        EXPECT_EQ(raise_subblock_gain(st, &g, p.p34), 1);
    }
}

int error_messages = 0;
void count_error(const char*, va_list) { error_messages++; }

// Frames of changing loudness and block types: every granule fits its field, the frame fits what
// it may use, and the reservoir stays within its bounds, as the frame writer confirms.
TEST(CbrLoop, FramesStayWithinTheirBitsAndKeepTheReservoirConsistent) {
    struct Case {
        int rate, kbps, channels;
        bool disable_reservoir;
    };
    const Case cases[] = {{44100, 128, 2, false}, {48000, 320, 2, false}, {22050, 32, 1, false},
                          {8000, 8, 1, false},   {44100, 64, 2, true},   {32000, 96, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz " << c.kbps << " kbps");
        // The callback is installed while the encoder is set up, and the counter is cleared
        // afterwards, so only messages from the frames are counted.
        auto enc = resolved(c.rate, c.kbps, c.channels, [&](EncoderParams* h) {
            enc_set_disable_reservoir(h, c.disable_reservoir ? 1 : 0);
            enc_set_report_error(h, count_error);
        });
        ASSERT_TRUE(enc);
        EncoderState* st = enc->st;
        error_messages = 0;
        std::vector<unsigned char> out(1 << 16);
        // The encoder state is not reset between frames: the reservoir that one frame leaves is
        // what the next one starts from.
        for (int frame = 0; frame < 24; frame++) {
            // Frames 5, 11, 17 and 23 are silent, each third frame from 0 is loud, and the rest
            // are quiet. The reservoir is thus alternately filled and drawn on.
            const float level = frame % 6 == 5 ? 0.0f : (frame % 3 == 0 ? 0.5f : 0.02f);
            float pe[2][2];
            const float ms_ratio[2] = {0.3f, 0.5f};
            MaskingRatio ratio[2][2];
            st->mode_extension = c.channels == 2 && frame % 2 ? 2 : 0;
            for (int gr = 0; gr < st->cfg.gr_per_frame; gr++)
                for (int ch = 0; ch < c.channels; ch++) {
                    // The granules are filled in place in the encoder's side information, where
                    // the loop reads its input and leaves its result.
                    GranuleCoding& g = st->side_info.granules[gr][ch];
                    g.block_type = st->mode_extension == 2 ? 0 : (frame % 4 == 1 ? 2 : 0);
                    g.mixed_block_flag = 0;
                    falling_spectrum(100 * frame + 10 * gr + ch, level)(g.spectrum);
                    // The masking is derived from the spectrum, so it has to follow the line that
                    // fills it.
                    ratio[gr][ch] = masking_below(&g, 15.0f);
                    pe[gr][ch] = level > 0.1f ? 3000.0f : 500.0f;
                }
            // This is read before the frame begins, as the starting point of the balance checked
            // below.
            const int before = st->resv.ResvSize;
            int mean_bits = 0;
            const int full = reservoir_frame_begin(st, &mean_bits);
            cbr_loop(st, pe, ms_ratio, ratio);
            int used = 0;
            for (int gr = 0; gr < st->cfg.gr_per_frame; gr++)
                for (int ch = 0; ch < c.channels; ch++) {
                    const GranuleCoding& g = st->side_info.granules[gr][ch];
                    EXPECT_LE(g.part2_3_length + g.part2_bits, CHANNEL_BITS_MAX);
                    for (int v : g.quantized) ASSERT_LE(v, QUANT_MAX);
                    // A silent granule must cost no spectrum bits, so that its share goes to the
                    // reservoir or the drain.
                    if (level == 0.0f) {
                        EXPECT_EQ(g.part2_3_length, 0);
                    }
                    used += g.part2_3_length + g.part2_bits;
                }
            EXPECT_LE(used, full) << "frame " << frame;
            const ReservoirState& r = st->resv;
            EXPECT_GE(r.ResvSize, 0);
            // Frames are whole bytes, so the reservoir can only hold whole bytes too.
            EXPECT_EQ(r.ResvSize % 8, 0);
            EXPECT_LE(r.ResvSize, r.reservoir_limit);
            // What the frame was given and did not use is either saved or drained. With 2 * 1524
            // bits given, 2900 used and an empty reservoir before, 148 remain: 144 can be kept and
            // 4 have to be drained to end on a byte.
            EXPECT_EQ(r.ResvSize, before + mean_bits * st->cfg.gr_per_frame - used - st->side_info.resv_drain_pre -
                                      st->side_info.resv_drain_post);
            // With the reservoir off nothing may be carried over, so all unused bits have to go to
            // the drain.
            if (c.disable_reservoir) {
                EXPECT_EQ(r.ResvSize, 0);
            }
            // The writer needs the finished side information and the drain amounts, so it runs
            // after the loop. Copying the bytes out in each round lets the next frame reuse the
            // same output buffer.
            format_frame(st);
            ASSERT_GE(copy_frame_bytes(st, out.data(), static_cast<int>(out.size()), 1), 0);
        }
        EXPECT_EQ(error_messages, 0);
    }
}

TEST(FitGranuleBits, OverspentGranuleIsCutToItsAllowance) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    GranuleCoding& g = st->side_info.granules[0][0];
    // The callback leaves the spectrum as it is, because the test writes the quantized values
    // itself.
    prepare_granule(st, &g, 0, [](float*) {});
    // 37 and 20 share no factor, so the values run through 0 to 19 in mixed order: 0, 17, 14 and
    // so on.
    for (int i = 0; i < 400; i++) g.quantized[i] = (i * 37) % 20;
    g.quantized[3] = QUANT_MAX + 50;  // never codable: clipped
    GranuleCoding copy = g;
    // This length is made up and lies above the first allowance, so the first call has to cut.
    // From then on the length is the one the function itself stored.
    g.part2_3_length = 9999;
    // The allowances shrink, so each call starts from the already cut granule. At 0 no bits at all
    // may remain.
    for (int allowance : {3000, 800, 0}) {
        fit_granule_bits(st, 0, 0, allowance);
        EXPECT_LE(g.part2_3_length + g.part2_bits, allowance);
        copy = g;
        // The stored length must equal a fresh count, since a stale one would mislead the bit
        // accounting of the frame.
        EXPECT_EQ(g.part2_3_length, count_granule_bits(st, &copy, nullptr));
        for (int v : g.quantized) ASSERT_LE(v, QUANT_MAX);
    }
    // A granule that fits is left alone.
    g.quantized[0] = 2;
    // The length has to be the true one here, as the comparison below expects the function to
    // change nothing. The granule now costs a few bits against an allowance of 4095, the largest
    // length a 12-bit field holds.
    g.part2_3_length = count_granule_bits(st, &g, nullptr);
    copy = g;
    fit_granule_bits(st, 0, 0, 4095);
    EXPECT_EQ(std::memcmp(&copy, &g, sizeof g), 0);
}

}  // namespace
