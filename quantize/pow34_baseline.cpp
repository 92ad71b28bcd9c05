// Portable |x|^(3/4) kernel, the reference of the vector kernels: sqrt(|x| sqrt|x|) in single
// precision (each step correctly rounded, so every instruction set gets the same value). Sixteen
// lines per step summed per lane, the lanes combined in a fixed tree, then the remaining lines
// one by one: the vector kernels keep exactly this order.
#include <cmath>

#include "quantize/pow34.h"

float pow34_baseline(const float* x, float* out, int count, float* max_value) {
    float sum[16] = {};
    float top = 0.0f;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int lane = 0; lane < 16; lane++) {
            const float a = std::fabs(x[i + lane]);
            const float v = std::sqrt(a * std::sqrt(a));
            out[i + lane] = v;
            sum[lane] += a;
            if (v > top) top = v;
        }
    }
    float part[4];
    for (int k = 0; k < 4; k++) part[k] = (sum[4 * k] + sum[4 * k + 1]) + (sum[4 * k + 2] + sum[4 * k + 3]);
    float total = (part[0] + part[1]) + (part[2] + part[3]);
    for (; i < count; i++) {
        const float a = std::fabs(x[i]);
        const float v = std::sqrt(a * std::sqrt(a));
        out[i] = v;
        total += a;
        if (v > top) top = v;
    }
    if (top > *max_value) *max_value = top;
    return total;
}
