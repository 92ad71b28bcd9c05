#include "quantize/quantize.h"
#include "quantize/simd_kernels.h"

#include <cmath>

float line_noise_baseline(const float* x, const int32_t* q, int n, float step, int zone) {
    float noise = 0.0f;
    if (zone == 2) {
        for (int l = 0; l < n; l++) noise += x[l] * x[l];
    } else if (zone == 1) {
        for (int l = 0; l < n; l++) {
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
        if (p[l] > peak) peak = p[l];
    }
    return peak;
}

void quantize_lines_baseline(const float* p34, int32_t* q, float istep, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float y0 = p34[i] * istep, y1 = p34[i + 1] * istep;
        const float y2 = p34[i + 2] * istep, y3 = p34[i + 3] * istep;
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

namespace {

int32_t largest(const int32_t* v, int begin, int end) {
    int32_t m = 0;
    for (int i = begin; i < end; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

uint32_t sum32(const uint32_t* table, int width, const int32_t* v, int begin, int end) {
    uint32_t s = 0;
    for (int i = begin; i < end; i += 2) s += table[v[i] * width + v[i + 1]];
    return s;
}

uint64_t sum64(const uint64_t* table, int width, const int32_t* v, int begin, int end) {
    uint64_t s = 0;
    for (int i = begin; i < end; i += 2) s += table[v[i] * width + v[i + 1]];
    return s;
}

uint32_t sum_escape(const uint32_t* table, const int32_t* v, int begin, int end, int32_t* escapes) {
    uint32_t s = 0;
    int32_t n = 0;
    for (int i = begin; i < end; i += 2) {
        int32_t x = v[i], y = v[i + 1];
        if (x >= 15) x = 15, ++n;
        if (y >= 15) y = 15, ++n;
        s += table[x * 16 + y];
    }
    *escapes = n;
    return s;
}

}  // namespace

const PairSumKernels pair_sums_baseline = {largest, sum32, sum64, sum_escape};
