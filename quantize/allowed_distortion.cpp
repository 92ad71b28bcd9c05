// Allowed distortion per scalefactor entry: the larger of the hearing threshold and the masking
// the psychoacoustic model found, in the energy scale of the spectrum.
#include <algorithm>
#include <cmath>

#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/quantize.h"

namespace {

constexpr float DBL_EPSILON_F = 2.220446049250313e-16f;  // 2^-52

// Allowed distortion of one entry of n lines with hearing threshold t; counts the entry when its
// energy exceeds t.
float entry_allowed(const float* x, int n, float t, float band_energy, float band_threshold, float factor,
                    int* count, uint8_t* audible) {
    float e = 0.0f;
    float r = DBL_EPSILON_F;
    const float share = n > 0 ? t / static_cast<float>(n) : t;
    for (int i = 0; i < n; i++) {
        const float x2 = x[i] * x[i];
        e += x2;
        r += x2 < share ? x2 : share;
    }
    if (e > t) (*count)++;
    float a = e < t ? e : std::max(t, r);
    if (band_energy > 1e-12f) a = std::max(a, e * band_threshold / band_energy * factor);
    a = std::max(a, DBL_EPSILON_F);
    *audible = e > a + 1e-14f ? 1 : 0;
    return a;
}

}  // namespace

float granule_masking_lower(const EncoderState* st, int block_type, float pe) {
    switch (st->cfg.vbr_mode) {
        case 0:
        case 3: {
            const float adjust_db = block_type == 2 ? st->masking_adjust_short : st->masking_adjust;
            return std::pow(10.0f, 0.1f * adjust_db);
        }
        case 2: {
            // Masking follows the perceptual entropy: busy granules get a lower threshold.
            const double e = std::exp(3.5 - pe / 300.0);
            double db;
            if (block_type == 2)
                db = st->masking_adjust_short - (2.56 / (1.0 + e) - 0.14);
            else
                db = st->masking_adjust - (1.28 / (1.0 + e) - 0.05);
            return std::pow(10.0f, static_cast<float>(0.1 * db));
        }
        default:
            // The long-block adjustment serves short blocks too in this loop.
            return std::pow(10.0f, 0.1f * st->masking_adjust);
    }
}

int compute_allowed_distortion(EncoderState* st, const MaskingRatio* ratio, GranuleCoding* gc, float allowed[39]) {
    const EncoderConfig& cfg = st->cfg;
    const AthState* ath = st->ath;
    const QuantizerState& qs = st->quant;
    const SfbBounds& sb = st->sfb_bounds;
    const float* x = gc->spectrum;
    int count = 0;
    int p = 0;

    for (int j = 0; j < gc->psy_long_count && j < 22; j++) {
        const int n = std::min(gc->band_width[j], 576 - p);
        const float t = ath_allowed(st->quant.ath_adjust_gain, ath->long_ath[j], ath->ath_floor, cfg.ath_fixed_level) *
                        qs.long_band_factor[j];
        allowed[j] = entry_allowed(x + p, n, t, ratio->energy.long_bands[j], ratio->threshold.long_bands[j],
                                   qs.long_band_factor[j], &count, &gc->band_audible[j]);
        p += n;
    }

    // Highest line that can be nonzero; rates below 44 kHz leave the top band out.
    int k = 575;
    while (k > 0 && !(std::fabs(x[k]) > 1e-12f)) k--;
    const bool short_block = gc->block_type == 2;
    if (short_block)
        k = (k / 6) * 6 + 5;
    else
        k |= 1;
    if (st->top_band_masking == 0 && cfg.out_rate < 44000) {
        const bool low = cfg.out_rate <= 8000;
        const int cap = short_block ? 3 * sb.short_edges[low ? 9 : 12] - 1 : sb.long_edges[low ? 17 : 21] - 1;
        k = std::min(k, cap);
    }
    gc->nonzero_limit = k;

    const float decay = st->psy != nullptr ? st->psy->consts.temporal_decay : 0.0f;
    int b = gc->short_sfb_start;
    for (int j = gc->psy_long_count; j < gc->psy_sfb_count && j + 2 < SFB_ENTRIES && b <= 12; j += 3, b++) {
        const float t = ath_allowed(st->quant.ath_adjust_gain, ath->short_ath[b], ath->ath_floor, cfg.ath_fixed_level) *
                        qs.short_band_factor[b];
        for (int w = 0; w < 3; w++) {
            const int n = std::min(gc->band_width[j + w], 576 - p);
            allowed[j + w] = entry_allowed(x + p, n, t, ratio->energy.short_bands[b][w],
                                           ratio->threshold.short_bands[b][w], qs.short_band_factor[b], &count,
                                           &gc->band_audible[j + w]);
            p += n;
        }
        if (cfg.temporal_masking) {
            // Masking carries over from one short window into the next.
            if (allowed[j] > allowed[j + 1]) allowed[j + 1] += (allowed[j] - allowed[j + 1]) * decay;
            if (allowed[j + 1] > allowed[j + 2]) allowed[j + 2] += (allowed[j + 1] - allowed[j + 2]) * decay;
        }
    }
    return count;
}
