// Portable |x|^(3/4) kernel: four lines per step with a double-precision intermediate that is
// rounded once to single precision, then the remaining lines one by one.
#include <cmath>

#include "quantize/pow34.h"

float pow34_baseline(const float* x, float* out, int count, float* max_value) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float peak[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int lane = 0; lane < 4; lane++) {
            const float a = std::fabs(x[i + lane]);
            const double d = a;
            const float v = static_cast<float>(std::sqrt(d * std::sqrt(d)));
            out[i + lane] = v;
            sum[lane] += a;
            if (v > peak[lane]) peak[lane] = v;
        }
    }
    float total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    float top = peak[0];
    for (int lane = 1; lane < 4; lane++)
        if (peak[lane] > top) top = peak[lane];
    for (; i < count; i++) {
        const float a = std::fabs(x[i]);
        const double d = a;
        const float v = static_cast<float>(std::sqrt(d * std::sqrt(d)));
        out[i] = v;
        total += a;
        if (v > top) top = v;
    }
    if (top > *max_value) *max_value = top;
    return total;
}
