// Noise measurement per scalefactor entry and the rules that rank two quantizations.
#include <algorithm>
#include <cmath>

#include "analysis/psy_setup.h"
#include "quantize/granule.h"
#include "quantize/quantize.h"
#include "quantize/simd_kernels.h"

namespace {

// Rates how far a granule's quantized lines stray from its spectrum and decides whether one
// quantization beats another. measure_noise derives each entry's step, takes the noise from the
// cache or the kernel, and gathers logarithms of noise over allowed noise, where 0 is exactly the
// limit and 0.1 is one decibel. compare_noise then ranks two such results under a chosen mode.
// Since measure_noise overwrites the whole result, the bit count has to be filled in after it and
// before the comparison.
constexpr float LOG10_2 = 0.30102999566398114f;

inline float fast_log10(float v) { return quick_log2(v) * LOG10_2; }

// Must stay the same formula as in quantize_granule, because both compare their steps with the
// same cache entries. With global_gain 210, scalefac 3 and no preflag or subblock gain, the step
// is 204 at scalefac_scale 0 and 198 at 1.
inline int band_step(const GranuleCoding* gc, int e) {
    const int pre = (gc->preflag && e < 22) ? pretab[e] : 0;
    return gc->global_gain - (gc->scalefac[e] + pre) * (2 << gc->scalefac_scale) -
           8 * gc->subblock_gain[gc->band_window[e]];
}

// Squared error of lines [p, p + n) by the coding region the first line lies in.
float band_noise(const GranuleCoding* gc, int p, int n, float step) {
    const int zone = p > gc->count1_end ? 2 : p > gc->big_values ? 1 : 0;
    return line_noise_kernel(gc->spectrum + p, gc->quantized + p, n, step, zone);
}

// The tolerance is relative, so 100 and 100.00005 count as equal, while zero matches nothing but
// zero.
inline bool nearly_equal(float a, float b) {
    return std::fabs(a - b) <= 1e-6f * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

// Each allowed value is a divisor and must be above zero. Entries of distortion past psy_sfb_count
// are not written.
int measure_noise(const GranuleCoding* gc, const float allowed[39], float distortion[39], NoiseResult* result,
                  NoiseCache* cache) {
    NoiseResult r{};
    // Equals the logarithm of the 1e-20 floor used below, so an entry without noise cannot raise
    // the peak.
    r.noise_peak = -20.0f;
    const int limit = gc->nonzero_limit;
    int p = 0;
    for (int e = 0; e < gc->psy_sfb_count && e < SFB_ENTRIES; e++) {
        const int s = band_step(gc, e);
        float d, v;
        // The stored logarithm is already relative to allowed[e], so a cache may be kept only
        // while the allowed noise stays the same.
        if (cache != nullptr && cache->step[e] == s) {
            p += gc->band_width[e];
            d = cache->noise[e] / allowed[e];
            v = cache->noise_db[e];
        } else {
            int pairs = gc->band_width[e] / 2;
            if (p + gc->band_width[e] > limit) pairs = std::max(0, (limit - p + 1) / 2);
            if (p + 2 * pairs > 576) pairs = std::max(0, (576 - p) / 2);
            const int k = std::clamp(s + DEQUANT_STEP_OFFSET, 0, DEQUANT_STEP_SIZE - 1);
            const float noise = pairs > 0 ? band_noise(gc, p, 2 * pairs, dequant_step[k]) : 0.0f;
            p += 2 * pairs;
            d = noise / allowed[e];
            v = fast_log10(std::max(d, 1e-20f));
            if (cache != nullptr) {
                cache->step[e] = s;
                cache->noise[e] = noise;
                cache->noise_db[e] = v;
            }
        }
        distortion[e] = d;
        // quantize_granule reuses cached steps only when this gain equals the granule's.
        if (cache != nullptr) cache->global_gain = gc->global_gain;
        r.noise_total += v;
        if (v > 0.0f) {
            r.distorted_bands++;
            r.distortion_total += v;
            // Whole decibels, rounded and at least 1, so that a barely distorted entry still
            // counts: v 0.34 gives 3 and adds 9, v 0.02 gives 1.
            const int tenths = std::max(1, static_cast<int>(10.0f * v + 0.5f));
            r.distortion_ssd += tenths * tenths;
        }
        r.noise_peak = std::max(r.noise_peak, v);
    }
    *result = r;
    return r.distorted_bands;
}

// Returns 1 when the candidate should replace the best. The distortion array must be the
// candidate's own; mode 8 reads it and also changes the candidate.
int compare_noise(int mode, const NoiseResult* best, NoiseResult* cand, const GranuleCoding* gc,
                  const float distortion[39]) {
    bool better;
    switch (mode) {
        case 0:
            better = cand->distorted_bands < best->distorted_bands ||
                     (cand->distorted_bands == best->distorted_bands &&
                      (cand->distortion_total < best->distortion_total ||
                       (nearly_equal(cand->distortion_total, best->distortion_total) &&
                        cand->noise_total < best->noise_total)));
            break;
        case 1: better = cand->noise_peak < best->noise_peak; break;
        case 2: better = cand->noise_total < best->noise_total; break;
        case 3: better = cand->noise_total < best->noise_total && cand->noise_peak < best->noise_peak; break;
        // Weighs the peaks first and lets the totals settle near ties. A peak of -0.1 beats one of
        // 0.3 outright; 0.1 against 0.05 is close enough that noise plus distortion totals decide.
        case 4: {
            const float m = cand->noise_peak, k = best->noise_peak;
            const float ct = cand->noise_total, bt = best->noise_total;
            const float co = cand->distortion_total, bo = best->distortion_total;
            better = (m <= 0 && k > 0.2f) || (m <= 0 && k < 0 && k > m - 0.2f && ct < bt) ||
                     (m <= 0 && k > 0 && k > m - 0.2f && ct < bt + bo) ||
                     (m > 0 && k > -0.05f && k > m - 0.1f && ct + co < bt + bo) ||
                     (m > 0 && k > -0.1f && k > m - 0.15f && ct + 2 * co < bt + 2 * bo);
            break;
        }
        case 5:
            better = cand->distortion_total < best->distortion_total ||
                     (nearly_equal(cand->distortion_total, best->distortion_total) &&
                      cand->noise_total < best->noise_total);
            break;
        case 6:
            better = cand->distortion_total < best->distortion_total ||
                     (nearly_equal(cand->distortion_total, best->distortion_total) &&
                      (cand->noise_peak < best->noise_peak ||
                       (nearly_equal(cand->noise_peak, best->noise_peak) && cand->noise_total <= best->noise_total)));
            break;
        case 7:
            better = cand->distorted_bands < best->distorted_bands ||
                     cand->distortion_total < best->distortion_total;
            break;
        case 8: {
            // A smooth penalty over all entries replaces the candidate's peak.
            float sum = 0.0f;
            // An entry exactly at its limit adds 0, a noiseless one about -0.43, and one at twice
            // the limit about 0.73.
            for (int e = 0; e < gc->psy_sfb_count && e < SFB_ENTRIES; e++) {
                const float d = distortion[e];
                sum += fast_log10(0.368f + 0.632f * d * d * d);
            }
            // Sums at or below zero all become 1e-20 and so tie, which leaves the best in place.
            cand->noise_peak = std::max(1e-20f, 1e-37f + sum);
            better = cand->noise_peak < best->noise_peak;
            break;
        }
        default:
            if (best->distorted_bands > 0)
                return cand->distortion_ssd < best->distortion_ssd ||
                       (cand->distortion_ssd == best->distortion_ssd && cand->bits < best->bits);
            // One decibel of peak trades against one bit. Peak -1.0 with 990 bits scores 980 and
            // beats peak -2.0 with 1005 bits, which scores 985.
            better = cand->noise_peak < 0 && 10 * cand->noise_peak + cand->bits <= 10 * best->noise_peak + best->bits;
            break;
    }
    // With nothing audible left, a candidate must also be cheaper.
    if (better && best->distorted_bands == 0) better = cand->bits < best->bits;
    return better ? 1 : 0;
}
