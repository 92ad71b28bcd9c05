// Per-entry step search of the default VBR quantizer, checked against brute force over the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "encoder/vorn.h"
#include "quantize/granule.h"
#include "quantize/quantize.h"
#include "quantize/vbr.h"
#include "tests/quantize/granule_fixture.h"

namespace {

using vorn_test::coding::layout_granule;
using vorn_test::coding::make_state;

// The power tables are process-wide and built when the first encoder is resolved.
void build_tables() {
    // The handle serves only to resolve the parameters, which fills the tables. It can be closed
    // at once because they outlive it, and each test may call this again.
    EncoderParams* h = enc_init();
    ASSERT_EQ(enc_init_params(h), 0);
    enc_close(h);
}

// The same noise as band_noise_at_step, summed in double one line at a time. The scaled value y is
// truncated to pick its rounding offset and truncated again after adding it, and the error is
// taken against the dequantized power_4_3[q]. The step must be at least the band's lowest_step, or
// q could pass the largest codable value.
double ref_noise(const float* x, const float* p34, int n, int sf) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const float y = quant_step[sf] * p34[i];
        const int q = int(y + round_adjust[int(y)]);
        const double d = std::fabs(double(x[i])) - double(dequant_step[sf + 116]) * double(power_4_3[q]);
        sum += d * d;
    }
    return sum;
}

// x holds the signed lines and p34 their |x|^0.75 at the same index; the step functions take both.
struct Band {
    std::vector<float> x, p34;
};

Band random_band(std::mt19937& rng, int n, float scale) {
    std::normal_distribution<float> nd(0.0f, scale);
    Band b;
    for (int i = 0; i < n; ++i) {
        b.x.push_back(nd(rng));
        b.p34.push_back(std::pow(std::fabs(b.x.back()), 0.75f));
    }
    return b;
}

}  // namespace

TEST(VbrStepSearch, LowestStepIsTheSmallestCodableStep) {
    build_tables();
    for (float m : {0.0f, 1e-4f, 0.7f, 1.0f, 3.3f, 57.0f, 8206.0f, 8207.0f, 1e5f, 2e6f, 1e8f}) {
        // The loop runs downwards, so the last step that passes, the smallest, wins. 255 stands
        // when none passes, and step 0 is not tried: m = 0 passes everywhere and expects 1.
        int expect = 255;
        for (int s = 255; s >= 1; --s)
            if (m * quant_step[s] <= 8206.0f) expect = s;
        EXPECT_EQ(lowest_step(m), expect) << m;
    }
}

TEST(VbrStepSearch, GuessStepFollowsTheAllowedEnergyPerLine) {
    build_tables();
    // The estimate needs only the allowed energy, the line count and the lowest step, so null
    // stands in for both spectra. The first case has 8 / 8 = 1 per line, whose logarithm is 0; the
    // second has 10 per line and so adds the whole factor 5.799.
    const float* none = nullptr;
    EXPECT_EQ(guess_step(none, none, 8.0f, 8, 0), 210);    // 210 + (int)(-0.5)
    EXPECT_EQ(guess_step(none, none, 80.0f, 8, 0), 215);   // 210 + (int)(5.799 - 0.5)
    EXPECT_EQ(guess_step(none, none, 1e-30f, 4, 37), 37);  // never below the lowest step
    EXPECT_EQ(guess_step(none, none, 1e30f, 4, 0), 255);
}

TEST(VbrStepSearch, BandNoiseMatchesAPlainSum) {
    build_tables();
    std::mt19937 rng(7);
    // These lengths leave every remainder modulo 4, so a sum taken in groups of lines has its tail
    // checked too.
    for (int n : {1, 2, 3, 4, 7, 16, 26}) {
        Band b = random_band(rng, n, 0.01f);
        double energy = 0.0;
        for (float v : b.x) energy += double(v) * v;
        // Single precision: a fine step's noise is a small difference of nearly equal values, so
        // its error is measured against the band's energy.
        float m = 0.0f;
        for (float v : b.p34) m = std::max(m, v);
        const int lowest = lowest_step(m);
        // No step below the lowest is tried, as its quantized values could leave the codable range
        // that ref_noise relies on.
        for (int sf : {lowest, lowest + 1, lowest + 17, 180, 210, 240}) {
            const double ref = ref_noise(b.x.data(), b.p34.data(), n, sf);
            EXPECT_NEAR(band_noise_at_step(b.x.data(), b.p34.data(), n, sf), ref, 1e-5 * ref + 1e-6 * energy)
                << n << " " << sf;
        }
        // Coarse enough for every line to quantize to 0: the noise is the band's energy.
        EXPECT_NEAR(band_noise_at_step(b.x.data(), b.p34.data(), n, 255), energy, 1e-5 * energy);
    }
}

TEST(VbrStepSearch, FoundStepKeepsItsNeighbourhoodWithinTheAllowedNoise) {
    build_tables();
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 4 + int(rng() % 40);
        Band b = random_band(rng, n, 0.001f + 0.05f * float(rng() % 100) / 100.0f);
        float m = 0.0f;
        for (float v : b.p34) m = std::max(m, v);
        const int sf_min = lowest_step(m);
        double energy = 0.0;
        for (float v : b.x) energy += double(v) * v;
        // The budget lies 0 to 39 dB below the band's energy: a draw of 20 allows a hundredth of
        // it.
        const float allowed = float(energy * std::pow(10.0, -0.1 * double(rng() % 40)));
        const int r = find_step(b.x.data(), b.p34.data(), allowed, n, sf_min);
        ASSERT_GE(r, sf_min);
        ASSERT_LE(r, 255);
        // A result equal to sf_min promises nothing about noise, since the budget may be out of
        // reach even there. Above it, the step and both neighbours must fit, with the neighbours
        // clamped to sf_min..255.
        if (r > sf_min) {
            for (int s = std::max(sf_min, r - 1); s <= std::min(255, r + 1); ++s)
                EXPECT_LE(band_noise_at_step(b.x.data(), b.p34.data(), n, s), allowed)
                    << "trial " << trial << " step " << s;
        }
    }
    // Nothing is too noisy: the coarsest step; everything is: the lowest step.
    Band b = random_band(rng, 8, 0.01f);
    EXPECT_EQ(find_step(b.x.data(), b.p34.data(), 1e10f, 8, 1), 255);
    const int r = find_step(b.x.data(), b.p34.data(), 0.0f, 8, 40);
    EXPECT_TRUE(r == 40 || r == 41) << r;  // the search ends next to the lowest step
}

TEST(VbrStepSearch, InaudibleEntriesTakeTheLargestAudibleStep) {
    build_tables();
    auto st = make_state(44100, 1);
    GranuleCoding g;
    layout_granule(st.get(), &g, 0);
    std::mt19937 rng(3);
    std::normal_distribution<float> nd(0.0f, 0.02f);
    float p34[576];
    for (int i = 0; i < 576; ++i) {
        g.spectrum[i] = i < 400 ? nd(rng) : 0.0f;
        p34[i] = std::pow(std::fabs(g.spectrum[i]), 0.75f);
    }
    g.nonzero_limit = 399;
    float allowed[SFB_ENTRIES];
    for (int e = 0; e < SFB_ENTRIES; ++e) allowed[e] = 1e-6f;

    struct Case {
        const char* name;
        int audible_mask;  // bit e: entry e is audible
    };
    const Case cases[] = {{"all audible", 0x1FFFFF}, {"every third", 0x049249}, {"none", 0}};
    for (const Case& c : cases) {
        for (int e = 0; e < SFB_ENTRIES; ++e) g.band_audible[e] = e < 21 && ((c.audible_mask >> e) & 1);
        // The -1 presets cannot equal low_max, which starts at 0, so the check on min_gain_long
        // also proves that the search wrote it.
        SfSearch s{fit_long, find_step, p34, st.get(), &g, -1, {-1, -1, -1}};
        int steps[SFB_ENTRIES], min_steps[SFB_ENTRIES];
        const int step_max = band_step_search(&s, allowed, steps, min_steps);

        // Rebuilds the expected result entry by entry. best is the largest step below 255 among
        // audible entries, or -1 if there is none; low_max covers inaudible entries as well.
        int best = -1, low_max = 0, j = 0;
        for (int e = 0; j <= g.nonzero_limit; j += g.band_width[e], ++e) {
            const int n = std::min(g.band_width[e], g.nonzero_limit - j + 1);
            float m = 0.0f;
            for (int i = 0; i < n; ++i) m = std::max(m, p34[j + i]);
            EXPECT_EQ(min_steps[e], lowest_step(m)) << c.name << " entry " << e;
            low_max = std::max(low_max, min_steps[e]);
            if (g.band_audible[e]) {
                EXPECT_EQ(steps[e], find_step(g.spectrum + j, p34 + j, allowed[e], n, min_steps[e])) << c.name;
                // A step of 255 means that no step was too noisy, so it sets no limit for the
                // other entries and stays out of the maximum.
                if (steps[e] < 255) best = std::max(best, steps[e]);
            }
        }
        EXPECT_EQ(s.min_gain_long, low_max) << c.name;
        for (int e = 0; e < 21; ++e)
            if (!g.band_audible[e]) {
                EXPECT_EQ(steps[e], best >= 0 ? best : 255) << c.name << " entry " << e;
            }
        EXPECT_EQ(step_max, best >= 0 ? best : 255) << c.name;
        // Entries past the last nonzero line are never finer than the granule needs.
        for (int e = 0, k = 0; e < SFB_ENTRIES; k += g.band_width[e], ++e)
            if (k > g.nonzero_limit) {
                // Exactly 0 tells these entries from silent ones inside the limit, for which
                // lowest_step gives 1.
                EXPECT_EQ(min_steps[e], 0) << c.name << " entry " << e;
            }
    }
}
