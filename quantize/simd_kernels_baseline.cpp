/*
 * Plain scalar arithmetic for measuring noise, finding peaks, scaling lines and rounding them to
 * integers, plus the table of pair sums. The kernels share no state beyond the read-only lookup
 * tables, and a running peak is passed in and returned so that calls can be chained over bands.
 * Quantized values serve as table indices, so they must be non-negative and within the table.
 */
#include "quantize/quantize.h"
#include "quantize/pair_sums_scalar.h"
#include "quantize/simd_kernels.h"

#include <cmath>

float line_noise_baseline(const float* x, const int32_t* q, int n, float step, int zone) {
    float noise = 0.0f;
    if (zone == 2) {
        for (int l = 0; l < n; l++) noise += x[l] * x[l];
    } else if (zone == 1) {
        for (int l = 0; l < n; l++) {
            // Here q is 0 or 1, and 1^(4/3) is 1, so no table is needed: x = -2.5, q = 1, step = 2
            // adds 0.5 * 0.5 = 0.25.
            const float d = std::fabs(x[l]) - (q[l] ? step : 0.0f);
            noise += d * d;
        }
    } else {
        for (int l = 0; l < n; l++) {
            const float d = std::fabs(x[l]) - power_4_3[q[l]] * step;
            noise += d * d;
        }
    }
    return noise;
}

float peak_magnitude_baseline(const float* p, int n, float peak) {
    for (int l = 0; l < n; l++) {
        const float v = std::fabs(p[l]);
        if (v > peak) peak = v;
    }
    return peak;
}

float scale_lines_baseline(float* p, int n, float factor, float peak) {
    for (int l = 0; l < n; l++) {
        p[l] *= factor;
        // Compares the signed product, not its magnitude, so negative lines never raise the peak.
        if (p[l] > peak) peak = p[l];
    }
    return peak;
}

void quantize_lines_baseline(const float* p34, int32_t* q, float istep, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float y0 = p34[i] * istep, y1 = p34[i + 1] * istep;
        const float y2 = p34[i + 2] * istep, y3 = p34[i + 3] * istep;
        // The cast truncates, so the table entry for the integer part of y decides where rounding
        // up begins.
        q[i] = static_cast<int32_t>(y0 + round_adjust[static_cast<int>(y0)]);
        q[i + 1] = static_cast<int32_t>(y1 + round_adjust[static_cast<int>(y1)]);
        q[i + 2] = static_cast<int32_t>(y2 + round_adjust[static_cast<int>(y2)]);
        q[i + 3] = static_cast<int32_t>(y3 + round_adjust[static_cast<int>(y3)]);
    }
    for (; i < n; i++) {
        const float y = p34[i] * istep;
        q[i] = static_cast<int32_t>(y + round_adjust[static_cast<int>(y)]);
    }
}


const PairSumKernels pair_sums_baseline = {largest_scalar, sum32_scalar, sum64_scalar, sum_escape_scalar};
