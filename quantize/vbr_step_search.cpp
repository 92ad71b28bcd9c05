// Per-entry step search of the default VBR quantizer. Runs on worker threads: everything here
// reads only its arguments and the process-wide power tables, and keeps its scratch on the stack.
#include <cmath>
#include <cstdint>

#include "quantize/granule.h"
#include "quantize/quantize.h"
#include "quantize/simd_kernels.h"
#include "quantize/vbr.h"

namespace {

// Quantizer units of |x|^(3/4) at step sf, kept inside the rounding table. Callers only quantize at
// steps at or above an entry's lowest step, where the guard never changes a value.
inline int quantize_line(float p34, float istep) {
    float y = istep * p34;
    if (!(y <= float(QUANT_MAX))) y = float(QUANT_MAX);
    return int(y + round_adjust[int(y)]);
}

}  // namespace

int lowest_step(float m) {
    int sf = 128, delta = 64, ok = 255;
    for (int round = 0; round < 8; ++round) {
        if (m * quant_step[sf] <= float(QUANT_MAX)) {
            ok = sf;
            sf -= delta;
        } else {
            sf += delta;
        }
        delta >>= 1;
    }
    return ok;
}

void clip_uncodable_lines(GranuleCoding* gc, float power_3_4[576]) {
    // The largest value that step 255 still codes within QUANT_MAX.
    float limit = float(QUANT_MAX) / quant_step[255];
    while (limit * quant_step[255] > float(QUANT_MAX)) limit = std::nextafter(limit, 0.0f);
    if (!(gc->power_3_4_max > limit)) return;
    for (int i = 0; i < 576; ++i)
        if (power_3_4[i] > limit) power_3_4[i] = limit;
    gc->power_3_4_max = limit;
}

float band_noise_at_step(const float* spectrum, const float* power_3_4, int n, int sf) {
    const float a = dequant_step[sf + 116];
    const float b = quant_step[sf];
    auto err2 = [&](int i) {
        const float d = std::fabs(spectrum[i]) - a * power_4_3[quantize_line(power_3_4[i], b)];
        return d * d;
    };
    float noise = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4) noise += (err2(i) + err2(i + 1)) + (err2(i + 2) + err2(i + 3));
    if (i < n) {
        const float d0 = err2(i);
        const float d1 = i + 1 < n ? err2(i + 1) : 0.0f;
        const float d2 = i + 2 < n ? err2(i + 2) : 0.0f;
        noise += (d0 + d1) + (d2 + 0.0f);
    }
    return noise;
}

namespace {

template <float (*band_noise)(const float*, const float*, int, int)>
int find_step_with(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min) {
    // Noise per step, computed at most once per call; lives on the calling worker's stack.
    float noise[256];
    uint8_t known[256] = {};
    auto too_noisy = [&](int sf) {
        if (!known[sf]) {
            noise[sf] = band_noise(spectrum, power_3_4, n, sf);
            known[sf] = 1;
        }
        return noise[sf] > allowed;
    };
    int sf = 128, delta = 128, ok = 255;
    bool seen = false;
    for (int round = 0; round < 8; ++round) {
        delta >>= 1;
        if (sf <= sf_min) {
            sf += delta;
            continue;
        }
        // A step counts only when its neighbours are acceptable too: noise is not monotonic in the step.
        const bool bad = too_noisy(sf) || (sf < 255 && too_noisy(sf + 1)) || (sf > 0 && too_noisy(sf - 1));
        if (bad) {
            sf -= delta;
        } else {
            ok = sf;
            seen = true;
            sf += delta;
        }
    }
    const int result = seen ? ok : sf;
    return result < sf_min ? sf_min : result;
}

}  // namespace

int find_step(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min) {
    return find_step_with<band_noise_at_step>(spectrum, power_3_4, allowed, n, sf_min);
}

#ifdef VORN_HAVE_X86_KERNELS
int find_step_avx2(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min) {
    return find_step_with<band_noise_at_step_avx2>(spectrum, power_3_4, allowed, n, sf_min);
}
#endif

int guess_step(const float*, const float*, float allowed, int n, int sf_min) {
    float v = 5.7991424f * std::log10(allowed / float(n)) - 0.5f;
    if (!(v > -1000.0f)) v = -1000.0f;  // also catches NaN
    if (v > 1000.0f) v = 1000.0f;
    const int g = 210 + int(v);
    if (g < sf_min) return sf_min;
    if (g >= 255) return 255;
    return g;
}

int band_step_search(SfSearch* item, const float allowed[SFB_ENTRIES], int steps[SFB_ENTRIES],
                     int min_steps[SFB_ENTRIES]) {
    const GranuleCoding* g = item->granule;
    const float* p34 = item->power_3_4;
    item->min_gain_long = 0;
    item->min_gain_short[0] = item->min_gain_short[1] = item->min_gain_short[2] = 0;
    int maxsf = 0, best = -1, j = 0, e = 0;
    const int last = g->nonzero_limit;
    for (; j <= last && e < SFB_ENTRIES; ++e) {
        const int w = g->band_width[e];
        const int n = w < last - j + 1 ? w : last - j + 1;
        float m = 0.0f;
        for (int i = 0; i < n; ++i) m = p34[j + i] > m ? p34[j + i] : m;

        const int m1 = lowest_step(m);
        min_steps[e] = m1;
        if (m1 > item->min_gain_long) item->min_gain_long = m1;
        if (m1 > item->min_gain_short[e % 3]) item->min_gain_short[e % 3] = m1;

        int m2;
        if (e < g->psy_sfb_count && w > 2) {
            if (g->band_audible[e]) {
                m2 = item->find(g->spectrum + j, p34 + j, allowed[e], n, m1);
                if (m2 > maxsf) maxsf = m2;
                if (m2 < 255 && m2 > best) best = m2;
            } else {
                m2 = 255;
                maxsf = 255;
            }
        } else {
            if (m1 > maxsf) maxsf = m1;
            m2 = maxsf;
        }
        steps[e] = m2;
        j += w;
    }
    for (; e < SFB_ENTRIES; ++e) {
        steps[e] = maxsf;
        min_steps[e] = 0;
    }
    if (best >= 0) {
        for (int k = 0; k < SFB_ENTRIES; ++k)
            if (steps[k] == 255) steps[k] = best;
        maxsf = best;
    }
    return maxsf;
}
