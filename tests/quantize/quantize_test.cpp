// Quantizer primitives: tables and rounding, the allowed distortion, preparation, quantization
// with its reuse cache, noise measurement and the comparison rules, and the spectrum clean-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quantize/huffman.h"
#include "tests/quantize/quant_fixture.h"

namespace {

using namespace vorn_test::quant;

// Dequantized magnitude of line l of entry e, as a decoder computes it.
double reconstruct(const GranuleCoding& g, int e, int l) {
    // Pre-emphasis adds pretab to the scalefactor; the check on e comes first so that the table is
    // not read for entries from 22 up.
    const int pre = g.preflag && e < 22 ? pretab[e] : 0;
    // A scalefactor unit is worth 2 or 4 gain steps depending on scalefac_scale, and a subblock
    // gain unit is worth 8. With gain 175, scalefactor 3 and the rest 0, s = 175 - 3 * 2 = 169.
    // Step 210 means a factor of 1 and four steps double the amplitude, so the result is scaled by
    // 2^(-41/4).
    const int s = g.global_gain - (g.scalefac[e] + pre) * (2 << g.scalefac_scale) - 8 * g.subblock_gain[g.band_window[e]];
    return std::pow(double(g.quantized[l]), 4.0 / 3.0) * std::pow(2.0, (s - 210) / 4.0);
}

// Checks fixed points of the tables, then sweeps powered values through quantize_granule and
// compares the integers with a rounding worked out in double precision.
TEST(QuantizerTables, StepsAndRoundingPoints) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EXPECT_EQ(quant_step[210], 1.0f);
    EXPECT_EQ(dequant_step[326], 1.0f);
    // Eight steps below 210 scale the spectrum by 4. The table applies to 3/4 powers, so its entry
    // is 4^(3/4) = 2^1.5.
    EXPECT_FLOAT_EQ(quant_step[202], std::pow(2.0f, 1.5f));
    EXPECT_EQ(dequant_step[214 + DEQUANT_STEP_OFFSET], 2.0f);  // four steps double the amplitude
    EXPECT_EQ(power_4_3[8], 16.0f);
    // Adding this value, about 0.4054, and truncating turns 0 into 1 from 0.5946 up, which is the
    // 3/4 power of the midpoint 0.5.
    EXPECT_NEAR(round_adjust[0], 1.0 - std::pow(0.5, 0.75), 1e-6);
    EXPECT_EQ(round_adjust[QUANT_MAX + 1], 0.5f);

    // Ordinary rounding decides at the midpoint of the two reconstructions, also at the 0/1
    // run's threshold 0.59459996.
    std::vector<float> y;
    for (float v = 0.0f; v < 60.0f; v += 0.01371f) y.push_back(v);
    y.push_back(0.5945f);
    y.push_back(0.5947f);
    GranuleCoding g{};
    prepare_granule(enc->st, &g, 0, [](float*) {});
    // The sweep is longer than a granule, so it goes through in blocks of 576; lines past its end
    // in the last block stay zero.
    for (size_t start = 0; start < y.size(); start += 576) {
        float p34[576] = {};
        for (size_t i = start; i < y.size() && i < start + 576; i++) p34[i - start] = y[i];
        // The spectrum was left empty by the fill above, so the limit is set by hand to have the
        // whole block quantized.
        g.nonzero_limit = 575;
        quantize_granule(p34, g.quantized, 1.0f, &g, nullptr);
        for (size_t i = start; i < y.size() && i < start + 576; i++) {
            const double x = std::pow(double(y[i]), 4.0 / 3.0);
            const int f = int(y[i]);
            // The midpoint is taken between dequantized values, not between integers. Between 1
            // and 2 it is 0.5 * (1 + 2.5198) = 1.7599, which is about 1.528 in the powered domain,
            // so y = 1.51 still gives 1.
            const double mid = 0.5 * (std::pow(f, 4.0 / 3.0) + std::pow(f + 1, 4.0 / 3.0));
            if (std::fabs(x - mid) < 1e-4 * mid) continue;  // too close to call in single precision
            EXPECT_EQ(g.quantized[i - start], f + (x > mid ? 1 : 0)) << "y " << y[i];
        }
    }
}

// Tests both sides of the largest codable value and shows that the refusal happens before any
// quantized line is written.
TEST(QuantizeAndCount, ValuesAboveTheLargestCodableCostInfinite) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    GranuleCoding g{};
    prepare_granule(enc->st, &g, 0, [](float*) {});
    g.nonzero_limit = 575;
    float p34[576] = {};
    // The 3s are markers: they show afterwards whether the call wrote to the array.
    for (int i = 0; i < 576; i++) g.quantized[i] = 3;

    p34[10] = 8206.0f;  // exactly codable at step 210
    // prepare_power_3_4 is not run here, so the stored maximum has to be kept equal to the largest
    // entry of p34 by hand.
    g.power_3_4_max = p34[10];
    EXPECT_LT(quantize_and_count(enc->st, p34, &g, nullptr), BITS_INFINITE);
    EXPECT_EQ(g.quantized[10], QUANT_MAX);

    for (int i = 0; i < 576; i++) g.quantized[i] = 3;
    p34[10] = 8214.0f;
    g.power_3_4_max = p34[10];
    EXPECT_EQ(quantize_and_count(enc->st, p34, &g, nullptr), BITS_INFINITE);
    for (int i = 0; i < 576; i++) ASSERT_EQ(g.quantized[i], 3);  // nothing was quantized
    // A gain step divides the powered values by 2^(3/16), about 1.139, so 8214 drops to about
    // 7213.
    g.global_gain = 211;  // one step coarser brings it back
    EXPECT_LT(quantize_and_count(enc->st, p34, &g, nullptr), BITS_INFINITE);
}

// Follows nonzero_limit, the index of the highest line left to code, through silence, partial
// spectra and rates whose top band is not coded.
TEST(AllowedDistortion, SilenceAndTheHighestCodedLine) {
    struct Case {
        const char* name;
        int rate, block_type, last_line;  // last nonzero spectral line, -1 for silence
        int expected_limit;
    };
    // Long limits are rounded up to an odd index, so 102 becomes 103. Short limits are rounded up
    // to 6k + 5, so 102 becomes 6 * 17 + 5 = 107. Silence gives the smallest such values, 1 and 5.
    // Where the top band is left out, the limit is the line just below it.
    const Case cases[] = {
        {"silent long", 44100, 0, -1, 1},
        {"silent short", 44100, 2, -1, 5},
        {"long, odd limit", 44100, 0, 102, 103},
        {"short, 6k + 5", 44100, 2, 102, 107},
        {"full band at 44.1 kHz", 44100, 0, 575, 575},
        {"32 kHz long stops below band 21", 32000, 0, 575, 549},
        {"32 kHz short stops below band 12", 32000, 2, 575, 3 * 180 - 1},
        {"8 kHz long stops below band 17", 8000, 0, 575, 565},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto enc = resolved(c.rate, c.rate == 8000 ? 8 : 64, 1);
        ASSERT_TRUE(enc);
        GranuleCoding g{};
        prepare_granule(enc->st, &g, c.block_type, [&](float* x) {
            for (int i = 0; i <= c.last_line; i++) x[i] = 0.01f;
        });
        // Old values are planted so that the silent cases can prove the array is cleared.
        for (int i = 0; i < 576; i++) g.quantized[i] = 5;
        float p34[576];
        const int energetic = prepare_power_3_4(enc->st, &g, p34);
        // A zero ratio carries no masking, so the hearing threshold alone sets the allowed
        // distortion.
        MaskingRatio ratio{};
        // 39 entries are 13 short bands times 3 windows, the largest count a granule needs here.
        float allowed[39];
        const int audible = compute_allowed_distortion(enc->st, &ratio, &g, allowed);
        EXPECT_EQ(g.nonzero_limit, c.expected_limit);
        if (c.last_line < 0) {
            EXPECT_EQ(energetic, 0);
            EXPECT_EQ(audible, 0);
            for (int i = 0; i < 576; i++) ASSERT_EQ(g.quantized[i], 0);
        } else {
            EXPECT_EQ(energetic, 1);
            EXPECT_GT(audible, 0);
        }
    }
}

// Recomputes the allowed distortion for each long band in double precision, then checks the spread
// between short windows by running the same granule with temporal masking on and off.
TEST(AllowedDistortion, MaskingHearingThresholdAndTemporalSpread) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    GranuleCoding g{};
    prepare_granule(st, &g, 0, falling_spectrum(1));
    MaskingRatio ratio = masking_below(&g, 10.0f);
    ratio.energy.long_bands[3] = 0.0f;  // no masking information: the hearing threshold decides
    float allowed[39];
    compute_allowed_distortion(st, &ratio, &g, allowed);
    int p = 0;
    // The step adds the width of the current entry to p before e moves on; the other order would
    // add the width of the next entry.
    for (int e = 0; e < g.psy_long_count; p += g.band_width[e], e++) {
        double energy = 0;
        for (int l = p; l < p + g.band_width[e]; l++) energy += double(g.spectrum[l]) * g.spectrum[l];
        const float t = ath_allowed(st->ath->ath_adjust_gain, st->ath->long_ath[e], st->ath->ath_floor,
                                    st->cfg.ath_fixed_level) * st->quant.long_band_factor[e];
        const double masked = e == 3 ? 0.0 : energy * 0.1 * st->quant.long_band_factor[e];
        // The hearing threshold is capped at the energy of the band, and the masked level may
        // raise the result again. With energy 4, threshold 6 and masked level 0.4 the result is 4;
        // with energy 100 and masked level 10 it is 10.
        const double expect = std::max(energy < t ? energy : double(t), masked);
        EXPECT_NEAR(allowed[e], expect, expect * 1e-4 + 1e-20) << "band " << e;
        EXPECT_EQ(g.band_audible[e], energy > allowed[e] + 1e-14 ? 1 : 0) << "band " << e;
    }

    // Short block: masking of one window carries into the next with the temporal decay.
    GranuleCoding s{};
    prepare_granule(st, &s, 2, [](float* x) {
        for (int i = 0; i < 576; i++) x[i] = 0.02f;
    });
    MaskingRatio r = masking_below(&s, 10.0f);
    // Windows 1 and 2 get almost no masking of their own, so what they gain in the spread run
    // comes from window 0.
    for (int b = 0; b < 13; b++) r.threshold.short_bands[b][1] = r.threshold.short_bands[b][2] = 1e-9f;
    st->cfg.temporal_masking = 1;
    float spread[39], plain[39];
    compute_allowed_distortion(st, &r, &s, spread);
    st->cfg.temporal_masking = 0;
    compute_allowed_distortion(st, &r, &s, plain);
    const float decay = st->psy->consts.temporal_decay;
    ASSERT_GT(decay, 0.0f);
    // Entries lie in triples, one per window of a band. The first window takes nothing from before
    // it and must be equal in both runs.
    for (int j = 0; j + 2 < s.psy_sfb_count; j += 3) {
        EXPECT_EQ(spread[j], plain[j]);
        // Window 2 is fed by the already raised window 1, not by its plain value. With plain
        // values 1.0, 0.2, 0.2 and a decay of 0.5, window 1 becomes 0.6 and window 2 becomes 0.2 +
        // 0.4 * 0.5 = 0.4.
        const float w1 = plain[j + 1] + (plain[j] - plain[j + 1]) * decay;
        EXPECT_FLOAT_EQ(spread[j + 1], w1);
        EXPECT_FLOAT_EQ(spread[j + 2], plain[j + 2] + (w1 - plain[j + 2]) * decay);
    }
}

TEST(AthAllowed, AdjustmentGainScalesTheThresholdInDecibels) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    const float floor_db = enc->st->ath->ath_floor;
    // The fixed offset is 90.30873 - 94.82445 = -4.51572 dB, a factor of about 0.354. At gain 0
    // the input no longer matters, so the three thresholds must give the same floor.
    for (float x : {1e-12f, 3e-9f, 1e-5f}) {
        // Full gain: the threshold itself, shifted by the fixed offset of the default fixpoint.
        EXPECT_NEAR(ath_allowed(1.0f, x, floor_db, 0.0f), x * std::pow(10.0, 0.1 * (90.30873 - 94.82445)), x * 2e-3);
        // Gain 0: every band gets the floor.
        EXPECT_NEAR(ath_allowed(0.0f, x, floor_db, 0.0f), std::pow(10.0, 0.1 * (floor_db + 90.30873 - 94.82445)),
                    std::pow(10.0, 0.1 * floor_db) * 1e-3);
    }
    // A fixed level of 90.30873 replaces the default 94.82445 and cancels the offset, so at full
    // gain the threshold comes back unchanged.
    EXPECT_NEAR(ath_allowed(1.0f, 1e-9f, floor_db, 90.30873f), 1e-9, 2e-12);
}

// A quantization with scalefactors, pre-emphasis and noise in all three coding regions.
struct MeasuredGranule {
    // `allowed` and `p34` hold nothing usable until quantized_granule has filled them; both belong
    // to the spectrum in `g`.
    GranuleCoding g{};
    float allowed[39];
    float p34[576];
};

// The order matters: the powers and allowed distortion come from the prepared spectrum, and the
// gains must be set before quantizing. The function returns void because the fatal assertions
// require it; a failure leaves this function but not the calling test.
void quantized_granule(EncoderState* st, MeasuredGranule* m, int block_type, unsigned seed) {
    GranuleCoding& g = m->g;
    prepare_granule(st, &g, block_type, falling_spectrum(seed));
    ASSERT_EQ(prepare_power_3_4(st, &g, m->p34), 1);
    MaskingRatio ratio = masking_below(&g, 12.0f);
    compute_allowed_distortion(st, &ratio, &g, m->allowed);
    std::mt19937 rng(seed);
    for (int e = 0; e < g.sfb_count; e++) g.scalefac[e] = int(rng() % 4);
    if (block_type == 0) g.preflag = 1;
    // Two units of subblock gain are 16 gain steps, so window 1 is quantized with a step 16 times
    // finer than the other windows.
    if (block_type == 2) g.subblock_gain[1] = 2;
    g.global_gain = 175;
    ASSERT_LT(quantize_and_count(st, m->p34, &g, nullptr), BITS_INFINITE);
    // These two checks guarantee that there are big values and a count1 region; otherwise tests
    // that rely on them could pass without covering them.
    ASSERT_GT(g.big_values, 0);
    ASSERT_GT(g.count1_end, g.big_values);
}

// Rebuilds the noise of each entry from the dequantized lines and compares it with the distortions
// and totals from measure_noise.
TEST(MeasureNoise, NoisePerEntryByRegion) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    for (int block_type : {0, 2}) {
        SCOPED_TRACE(block_type);
        MeasuredGranule m;
        quantized_granule(enc->st, &m, block_type, 5);
        GranuleCoding& g = m.g;
        float distortion[39];
        NoiseResult r;
        const int over = measure_noise(&g, m.allowed, distortion, &r, nullptr);
        int p = 0, count = 0, above_count1 = 0;
        double total_db = 0;
        for (int e = 0; e < g.psy_sfb_count; p += g.band_width[e], e++) {
            double noise = 0, energy = 0;
            for (int l = p; l < p + g.band_width[e] && l <= g.nonzero_limit; l++) {
                const double d = std::fabs(g.spectrum[l]) - reconstruct(g, e, l);
                noise += d * d;
                energy += double(g.spectrum[l]) * g.spectrum[l];
            }
            // An entry that starts above count1_end has nothing but zeros, so its noise must equal
            // its spectral energy.
            if (p > g.count1_end) {
                above_count1++;
                EXPECT_NEAR(distortion[e] * m.allowed[e], energy, energy * 1e-5) << "entry " << e;
            }
            // measure_noise reports noise divided by the allowed distortion; multiplying back
            // gives absolute noise to compare.
            EXPECT_NEAR(distortion[e] * m.allowed[e], noise, noise * 1e-4 + 1e-30) << "entry " << e;
            // This is a plain log10 without the factor 10. The lower bound of 1e-20 gives -20,
            // which is also the least value expected for the peak below.
            const double db = std::log10(std::max(noise / m.allowed[e], 1e-20));
            if (db > 0.01) count++;
            total_db += db;
        }
        EXPECT_GT(above_count1, 0);
        EXPECT_EQ(over, r.distorted_bands);
        EXPECT_NEAR(r.distorted_bands, count, 1);
        EXPECT_NEAR(r.noise_total, total_db, 0.01 * g.psy_sfb_count);
        EXPECT_GE(r.noise_peak, -20.0f);
    }
}

// Quantizing and measuring with the cache, as the noise-shaping loop does, gives what a fresh
// quantization and measurement give.
TEST(NoiseCache, ReuseMatchesFreshWork) {
    // Each round changes the gains of one working granule, quantizes and measures it with the
    // cache, then repeats the work on a copy without the cache.
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    for (int block_type : {0, 2}) {
        SCOPED_TRACE(block_type);
        MeasuredGranule m;
        quantized_granule(st, &m, block_type, 9);
        GranuleCoding w = m.g;
        NoiseCache cache{};
        float distortion[39], fresh_distortion[39];
        NoiseResult r, fresh;
        // The first measurement fills both the cache and `distortion`, which amplify_bands reads
        // in round 0.
        measure_noise(&w, m.allowed, distortion, &r, &cache);
        std::mt19937 rng(4);
        for (int round = 0; round < 12; round++) {
            // Rounds 2, 5, 8 and 11 change the global gain, which shifts the step of every entry;
            // the other rounds call amplify_bands with the latest distortions.
            if (round % 3 == 2) {
                w.global_gain++;
            } else {
                amplify_bands(st, &w, distortion, m.p34, 0);
            }
            const int bits = quantize_and_count(st, m.p34, &w, &cache);
            // The copy is taken after the cached call, so it has the same gains and scalefactors;
            // the null cache then forces its lines to be quantized afresh.
            GranuleCoding plain = w;
            const int plain_bits = quantize_and_count(st, m.p34, &plain, nullptr);
            ASSERT_EQ(bits, plain_bits) << "round " << round;
            for (int i = 0; i < 576; i++) ASSERT_EQ(w.quantized[i], plain.quantized[i]) << "round " << round << " line " << i;
            measure_noise(&w, m.allowed, distortion, &r, &cache);
            measure_noise(&plain, m.allowed, fresh_distortion, &fresh, nullptr);
            for (int e = 0; e < w.psy_sfb_count; e++)
                ASSERT_NEAR(distortion[e], fresh_distortion[e], fresh_distortion[e] * 1e-3 + 1e-12) << "entry " << e;
            EXPECT_EQ(r.distorted_bands, fresh.distorted_bands);
        }
    }
}

// Builds a result from its fields in the order distorted bands, total, peak, distortion total,
// ssd, bits; the remaining fields are zero.
NoiseResult noise(int over, float total, float peak, float tot_over, int ssd, int bits) {
    NoiseResult r{};
    r.distorted_bands = over;
    r.noise_total = total;
    r.noise_peak = peak;
    r.distortion_total = tot_over;
    r.distortion_ssd = ssd;
    r.bits = bits;
    return r;
}

TEST(CompareNoise, RulesByMode) {
    GranuleCoding g{};
    g.psy_sfb_count = 21;
    float distortion[39];
    // Each entry sits exactly at its limit, a ratio of 1.0, which the mode 8 case depends on.
    for (float& d : distortion) d = 1.0f;
    struct Case {
        const char* name;
        int mode;
        NoiseResult best, cand;
        int better;
    };
    // The first result in a row is the best so far, the second the candidate. Equal is not lower:
    // in the first mode 3 row the total falls from 5 to 4, but the peak stays at 2, so the
    // candidate loses.
    const Case cases[] = {
        {"0: fewer distorted bands", 0, noise(3, 5, 2, 4, 9, 900), noise(2, 9, 3, 6, 9, 1000), 1},
        {"0: equal count, less distortion", 0, noise(3, 5, 2, 4, 9, 900), noise(3, 9, 3, 3, 9, 1000), 1},
        {"0: equal count and distortion, less noise", 0, noise(3, 5, 2, 4, 9, 900), noise(3, 4, 3, 4, 9, 1000), 1},
        {"0: more distorted bands", 0, noise(2, 5, 2, 4, 9, 900), noise(3, 1, 1, 1, 9, 800), 0},
        {"1: lower peak", 1, noise(1, 5, 2, 4, 9, 900), noise(5, 9, 1.5f, 9, 99, 1000), 1},
        {"2: lower total", 2, noise(1, 5, 2, 4, 9, 900), noise(5, 4, 9, 9, 99, 1000), 1},
        {"3: total lower but peak not", 3, noise(1, 5, 2, 4, 9, 900), noise(1, 4, 2, 4, 9, 800), 0},
        {"3: both lower", 3, noise(1, 5, 2, 4, 9, 900), noise(1, 4, 1, 4, 9, 800), 1},
        {"4: candidate clean, best above 0.2", 4, noise(1, 5, 0.3f, 4, 9, 900), noise(0, 9, -1, 0, 0, 1000), 1},
        {"5: less distortion", 5, noise(1, 5, 2, 4, 9, 900), noise(9, 9, 9, 3, 99, 1000), 1},
        {"6: equal distortion, equal peak, total not larger", 6, noise(1, 5, 2, 4, 9, 900), noise(1, 5, 2, 4, 9, 1000), 1},
        {"7: fewer bands", 7, noise(2, 5, 2, 4, 9, 900), noise(1, 9, 9, 9, 99, 1000), 1},
        {"9: distorted best, smaller ssd", 9, noise(2, 5, 2, 4, 50, 900), noise(3, 9, 9, 9, 49, 1000), 1},
        {"9: equal ssd, fewer bits", 9, noise(2, 5, 2, 4, 50, 900), noise(2, 5, 2, 4, 50, 899), 1},
        {"9: equal ssd, more bits", 9, noise(2, 5, 2, 4, 50, 900), noise(2, 5, 2, 4, 50, 901), 0},
        {"9: clean best, candidate peak at 0", 9, noise(0, -50, -1, 0, 0, 900), noise(0, -90, 0, 0, 0, 100), 0},
        {"9: clean best, cheaper clean candidate", 9, noise(0, -50, -1, 0, 0, 900), noise(0, -50, -1, 0, 0, 890), 1},
        {"9: clean best, candidate cheaper but noisier", 9, noise(0, -50, -2, 0, 0, 900), noise(0, -50, -0.5f, 0, 0, 890), 0},
        // With a clean best, every mode also asks for fewer bits.
        {"1: clean best, lower peak but more bits", 1, noise(0, -50, -1, 0, 0, 900), noise(0, -50, -2, 0, 0, 901), 0},
        {"1: clean best, lower peak and fewer bits", 1, noise(0, -50, -1, 0, 0, 900), noise(0, -50, -2, 0, 0, 899), 1},
        {"8: all entries at their limit give the smallest peak", 8, noise(1, 5, 1e-20f, 4, 9, 900), noise(1, 5, 5, 4, 9, 900), 0},
    };
    for (const Case& c : cases) {
        // The candidate is copied because the call may write to it: mode 8 replaces its peak of 5
        // with 1e-20. That only equals the best peak, so the candidate is not better.
        NoiseResult cand = c.cand;
        EXPECT_EQ(compare_noise(c.mode, &c.best, &cand, &g, distortion), c.better) << c.name;
        if (c.mode == 8) {
            EXPECT_EQ(cand.noise_peak, 1e-20f);
        }
    }
}

// Tests the mid/side transform on a single line, then the removal of silent lines from the top of
// long and short spectra.
TEST(SpectrumCleanups, MidSideAndHighFrequencySilence) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    FrameSideInfo& side = st->side_info;
    // Mid is (1.0 + 0.5) / sqrt(2), about 1.061, and side is (1.0 - 0.5) / sqrt(2), about 0.354.
    // They replace the first and second channel in place.
    side.granules[0][0].spectrum[7] = 1.0f;
    side.granules[0][1].spectrum[7] = 0.5f;
    to_mid_side(&side, 0);
    EXPECT_FLOAT_EQ(side.granules[0][0].spectrum[7], 1.5f * 0.70710677f);
    EXPECT_FLOAT_EQ(side.granules[0][1].spectrum[7], 0.5f * 0.70710677f);

    const SfbBounds& sb = st->sfb_bounds;
    const int tail = sb.long_tail_edges[0];
    float t_top = ath_allowed(st->ath->ath_adjust_gain, st->ath->long_tail_ath[5], st->ath->ath_floor, 0.0f) *
                  st->quant.long_band_factor[21];
    // The fill of 1e-30 counts as silence only if the threshold of the top part is above zero.
    ASSERT_GT(t_top, 0.0f);
    GranuleCoding g{};
    g.block_type = 0;
    // The fill is tiny but not zero, so a cleared line can be told from one that was left alone.
    for (int i = 0; i < 576; i++) g.spectrum[i] = 1e-30f;
    const int loud = 560;  // inside the top part: everything above it goes, nothing below it
    g.spectrum[loud] = 1.0f;
    cut_high_silence(st, &g);
    for (int i = 0; i < 576; i++) ASSERT_EQ(g.spectrum[i], i > loud ? 0.0f : (i == loud ? 1.0f : 1e-30f)) << i;
    EXPECT_LT(tail, loud);

    // Short blocks: each window of band 12 on its own.
    GranuleCoding s{};
    s.block_type = 2;
    for (int i = 0; i < 576; i++) s.spectrum[i] = 1e-30f;
    const int w12 = 192 - sb.short_edges[12];
    const int base = 3 * sb.short_edges[12];
    s.spectrum[base + w12 + w12 / 2] = 1.0f;  // middle of window 1
    cut_high_silence(st, &s);
    for (int l = base; l < base + w12; l++) ASSERT_EQ(s.spectrum[l], 0.0f) << l;  // window 0 all silent
    for (int l = base + w12; l <= base + w12 + w12 / 2; l++) ASSERT_NE(s.spectrum[l], 0.0f) << l;
    // This range holds the rest of window 1 above the loud line and the whole of window 2, which
    // is silent.
    for (int l = base + w12 + w12 / 2 + 1; l < 576; l++) ASSERT_EQ(s.spectrum[l], 0.0f) << l;
}

// Removes small quantized values and checks that the bit count stays right and that entries within
// their limit do not go over it.
TEST(SpectrumCleanups, SmallSpectraGoWithinTheUnusedNoiseBudget) {
    auto enc = resolved(44100);
    ASSERT_TRUE(enc);
    EncoderState* st = enc->st;
    MeasuredGranule m;
    quantized_granule(st, &m, 0, 21);
    // Work goes on in a copy; m.g keeps the original values for the comparison at the end.
    GranuleCoding g = m.g;
    // Room for half of each band's energy: its smallest quantized values can go, not all of them.
    for (int e = 0, p = 0; e < g.psy_sfb_count; p += g.band_width[e], e++) {
        float energy = 0.0f;
        for (int l = p; l < p + g.band_width[e]; l++) energy += g.spectrum[l] * g.spectrum[l];
        // The lower bound keeps the allowed distortion above zero, as noise is measured relative
        // to it.
        m.allowed[e] = std::max(0.5f * energy, 1e-20f);
    }
    float before[39], after[39];
    NoiseResult r0, r1;
    // The distortion before the clean-up is measured against the new budgets, so that it can be
    // compared with the one measured afterwards.
    measure_noise(&g, m.allowed, before, &r0, nullptr);
    int nonzero_before = 0, nonzero_after = 0;
    for (int v : g.quantized) nonzero_before += v != 0;

    st->substep_mode = 0x80;  // reservoir nearly full: nothing happens
    GranuleCoding untouched = g;
    truncate_small_spectra(st, &untouched, m.allowed, m.p34);
    EXPECT_EQ(std::memcmp(untouched.quantized, g.quantized, sizeof g.quantized), 0);

    st->substep_mode = 1;
    truncate_small_spectra(st, &g, m.allowed, m.p34);
    for (int v : g.quantized) nonzero_after += v != 0;
    EXPECT_LT(nonzero_after, nonzero_before);
    // The recount runs on a copy, so the length stored by the clean-up is compared with an
    // independent count and not overwritten by it.
    GranuleCoding recount = g;
    EXPECT_EQ(g.part2_3_length, count_granule_bits(st, &recount, nullptr));
    measure_noise(&g, m.allowed, after, &r1, nullptr);
    int p = 0;
    for (int e = 0; e < g.psy_sfb_count; p += g.band_width[e], e++) {
        // The first eight entries must keep their values exactly. The continue still runs the loop
        // step, so p stays in line with e.
        if (e < 8) {
            for (int l = p; l < p + g.band_width[e]; l++) ASSERT_EQ(g.quantized[l], m.g.quantized[l]);
            continue;
        }
        // Entries that were already at or over their limit are left out of the check; the small
        // margin allows for rounding when the noise is summed again.
        if (before[e] < 1.0f) {
            EXPECT_LE(after[e], 1.0f + 1e-4f) << "entry " << e;
        }
    }
}

}  // namespace
