/*
 * Turns n windowed real samples into n/2 + 1 spectrum lines through a radix-2 transform of n/2
 * complex points. fft_plan_init must have succeeded on a plan before real_fft uses it; real_fft
 * only reads the plan, so calls can share one if each has its own work and output buffers. The
 * vector forms use the same tables and promise identical bits, so a change to the order of the
 * float operations here must be repeated in fft_lanes.h.
 */
#include "analysis/fft.h"

#include <cmath>

int fft_plan_init(FftPlan* plan, int size) {
    // A power of two shares no bit with its predecessor: 256 & 255 is 0, but 768 & 767 is 512. A
    // refused size leaves the plan untouched.
    if (size < 4 || size > FFT_MAX_SIZE || (size & (size - 1)) != 0) return -1;
    const int half = size / 2;
    plan->size = size;
    plan->half = half;
    int bits = 0;
    while ((1 << bits) < half) bits++;
    for (int i = 0; i < half; i++) {
        int r = 0;
        // Mirrors the index bits: with half = 8, i = 3 (011) gives 6 (110).
        for (int b = 0; b < bits; b++)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        plan->bitrev[i] = r;
    }
    const double two_pi = 2.0 * 3.14159265358979323846;
    for (int k = 0; k < half / 2; k++) {
        plan->twiddle_re[k] = static_cast<float>(std::cos(two_pi * k / half));
        plan->twiddle_im[k] = static_cast<float>(-std::sin(two_pi * k / half));
    }
    plan->stage_re[0] = plan->stage_im[0] = 0.0f;
    // Stage hl fills entries hl .. 2 hl - 1, so with half = 8 the stages take 1, 2-3 and 4-7, and
    // entry 0 belongs to none.
    for (int hl = 1; hl < half; hl *= 2) {
        const int step = half / (2 * hl);
        for (int j = 0; j < hl; j++) {
            plan->stage_re[hl + j] = plan->twiddle_re[j * step];
            plan->stage_im[hl + j] = plan->twiddle_im[j * step];
        }
    }
    for (int k = 0; k <= half; k++) {
        plan->split_re[k] = static_cast<float>(std::cos(two_pi * k / size));
        plan->split_im[k] = static_cast<float>(-std::sin(two_pi * k / size));
    }
    return 0;
}

// The even and odd input samples form one complex sequence of half the length; its transform is
// split into the spectrum of the real input afterwards.
void real_fft(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
              float* work) {
    const int half = plan->half;
    float* zr = work;
    float* zi = work + half;

    // Windowed input in bit-reversed order; the first stage needs no twiddle factors.
    for (int m = 0; m < half; m++) {
        const int p = plan->bitrev[m];
        zr[p] = window[2 * m] * x[2 * m];
        zi[p] = window[2 * m + 1] * x[2 * m + 1];
    }
    for (int i = 0; i < half; i += 2) {
        const float ur = zr[i], ui = zi[i];
        const float vr = zr[i + 1], vi = zi[i + 1];
        zr[i] = ur + vr;
        zi[i] = ui + vi;
        zr[i + 1] = ur - vr;
        zi[i + 1] = ui - vi;
    }

    for (int len = 4; len <= half; len *= 2) {
        const int hl = len / 2;
        const int step = half / len;
        for (int i = 0; i < half; i += len) {
            for (int j = 0; j < hl; j++) {
                const float wr = plan->twiddle_re[j * step];
                const float wi = plan->twiddle_im[j * step];
                float* ar = zr + i + j;
                float* ai = zi + i + j;
                const float br = zr[i + j + hl];
                const float bi = zi[i + j + hl];
                const float tr = br * wr - bi * wi;
                const float ti = br * wi + bi * wr;
                // The b outputs are stored first because they need the old a.
                zr[i + j + hl] = *ar - tr;
                zi[i + j + hl] = *ai - ti;
                *ar += tr;
                *ai += ti;
            }
        }
    }

    // Split: X[k] = E[k] + W^k O[k] with E, O the transforms of the even and odd samples.
    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[half] = zr[0] - zi[0];
    im[half] = 0.0f;
    for (int k = 1; k < half; k++) {
        const int n = half - k;
        // Z = E + iO, and E and O have conjugate symmetry, so Z[k] and Z[half - k] together
        // separate them.
        const float er = 0.5f * (zr[k] + zr[n]);
        const float ei = 0.5f * (zi[k] - zi[n]);
        const float orr = 0.5f * (zi[k] + zi[n]);
        const float oi = -0.5f * (zr[k] - zr[n]);
        const float c = plan->split_re[k];
        const float s = plan->split_im[k];
        re[k] = er + (c * orr - s * oi);
        im[k] = ei + (c * oi + s * orr);
    }
}
