// Analysis filterbank and MDCT.
//
// Polyphase analysis: the 512-tap window is applied with the buffer read forwards (the reversed,
// pre-scaled window makes the inner loops contiguous), the 64 partial sums Y are folded by the
// symmetries of the matrixing cosines into the 32 inputs of a cosine transform of type III, and
// that transform runs as a recursive even/odd split (2 x 16, 4 x 8, ...).
//
// MDCT: the windowed 36 (or 12) inputs are folded into a DCT-IV of 18 (or 6) points, which is
// computed as pre-twiddle, complex DFT of 9 (3 x 3) or 3 points, post-twiddle. The window tables
// carry the 1/9 and 1/3 that make the transform the inverse of the decoder's IMDCT.
#include "analysis/filterbank.h"

#include <cstring>

#include "encoder/state.h"

namespace {

constexpr float SQRT3_HALF = 0.866025404f;

// Cosine transform of type III, out[n] = sum_k in[k] cos(pi (2n + 1) k / (2N)), by the even/odd
// split: the even inputs form an N/2 transform, the odd ones (summed pairwise) another, whose
// output is rescaled by 1 / (2 cos(pi (2n + 1) / (2N))).
template <int N>
inline void dct3(const float* in, float* out, const float* secants) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        float even[H], odd[H], ge[H], ho[H];
        even[0] = in[0];
        odd[0] = in[1];
        for (int j = 1; j < H; ++j) {
            even[j] = in[2 * j];
            odd[j] = in[2 * j + 1] + in[2 * j - 1];
        }
        dct3<H>(even, ge, secants + H);
        dct3<H>(odd, ho, secants + H);
        for (int n = 0; n < H; ++n) {
            float h = ho[n] * secants[n];
            out[n] = ge[n] + h;
            out[N - 1 - n] = ge[n] - h;
        }
    }
}

// One time slot: 32 subband samples from the 511 buffer samples in[0..510] (in[510] is the newest
// sample with a nonzero weight; the newest one, in[511], meets C[0] = 0 and is not read).
inline void polyphase_slot(const float* in, float* out) {
    const float* w = analysis_window_reversed;
    float y[64];  // y[q] = Y[63 - q] of the standard's notation
    for (int q = 0; q < 64; ++q) y[q] = w[q] * in[q];
    for (int j = 64; j < 448; j += 64)
        for (int q = 0; q < 64; ++q) y[q] += w[j + q] * in[j + q];
    for (int q = 0; q < 63; ++q) y[q] += w[448 + q] * in[448 + q];

    // cos((2k + 1)(i - 16) pi / 64) is even around i = 16 and odd around i = 48, and zero at 48.
    float a[32];
    a[0] = y[47];
    for (int m = 1; m <= 16; ++m) a[m] = y[47 - m] + y[47 + m];
    for (int m = 17; m < 32; ++m) a[m] = y[47 - m] - y[m - 17];
    dct3<32>(a, out, dct32_secants);
}

struct Cplx {
    float re, im;
};

// Forward 3-point DFT, X[k] = sum_n x[n] exp(-2 pi i n k / 3).
inline void dft3(Cplx a, Cplx b, Cplx c, Cplx* x0, Cplx* x1, Cplx* x2) {
    float sr = b.re + c.re, si = b.im + c.im;
    float dr = (b.re - c.re) * SQRT3_HALF, di = (b.im - c.im) * SQRT3_HALF;
    float mr = a.re - 0.5f * sr, mi = a.im - 0.5f * si;
    x0->re = a.re + sr;
    x0->im = a.im + si;
    x1->re = mr + di;
    x1->im = mi - dr;
    x2->re = mr - di;
    x2->im = mi + dr;
}

// Multiplies by exp(-i phi) given (cos phi, sin phi).
inline Cplx rotate(Cplx v, const float* cs) {
    return {v.re * cs[0] + v.im * cs[1], v.im * cs[0] - v.re * cs[1]};
}

// Forward 9-point DFT as 3 x 3: n = 3 n1 + n2, k = k1 + 3 k2.
inline void dft9(const Cplx* t, Cplx* out) {
    Cplx b[3][3];
    for (int n2 = 0; n2 < 3; ++n2) dft3(t[n2], t[n2 + 3], t[n2 + 6], &b[n2][0], &b[n2][1], &b[n2][2]);
    b[1][1] = rotate(b[1][1], dft9_twiddle[0]);
    b[1][2] = rotate(b[1][2], dft9_twiddle[1]);
    b[2][1] = rotate(b[2][1], dft9_twiddle[1]);
    b[2][2] = rotate(b[2][2], dft9_twiddle[2]);
    for (int k1 = 0; k1 < 3; ++k1) dft3(b[0][k1], b[1][k1], b[2][k1], &out[k1], &out[k1 + 3], &out[k1 + 6]);
}

// DCT-IV, X[k] = sum_n u[n] cos(pi (2n + 1)(2k + 1) / (4N)), for N = 18.
inline void dct4_18(const float* u, float* x) {
    Cplx t[9], v[9];
    for (int n = 0; n < 9; ++n) t[n] = rotate({u[2 * n], u[17 - 2 * n]}, dct18_pre_twiddle[n]);
    dft9(t, v);
    for (int k = 0; k < 9; ++k) {
        Cplx y = rotate(v[k], dct18_post_twiddle[k]);
        x[2 * k] = y.re;
        x[17 - 2 * k] = -y.im;
    }
}

// The same for N = 6.
inline void dct4_6(const float* u, float* x) {
    Cplx t[3], v[3];
    for (int n = 0; n < 3; ++n) t[n] = rotate({u[2 * n], u[5 - 2 * n]}, dct6_pre_twiddle[n]);
    dft3(t[0], t[1], t[2], &v[0], &v[1], &v[2]);
    for (int k = 0; k < 3; ++k) {
        Cplx y = rotate(v[k], dct6_post_twiddle[k]);
        x[2 * k] = y.re;
        x[5 - 2 * k] = -y.im;
    }
}

// 36-point MDCT of subband b: z = 18 previous then 18 current samples; 18 lines to out.
inline void mdct_long(const float (*prev)[32], const float (*cur)[32], int b, const float* win, float* out) {
    float x[36], u[18];
    for (int n = 0; n < 18; ++n) {
        x[n] = prev[n][b] * win[n];
        x[18 + n] = cur[n][b] * win[18 + n];
    }
    for (int n = 0; n < 9; ++n) {
        u[n] = -x[26 - n] - x[27 + n];
        u[9 + n] = x[n] - x[17 - n];
    }
    dct4_18(u, out);
}

// Three 12-point MDCTs of subband b over z[6..17], z[12..23], z[18..29]; line k of window w goes to
// out[3 k + w].
inline void mdct_short(const float (*prev)[32], const float (*cur)[32], int b, float* out) {
    float z[24];
    for (int n = 0; n < 12; ++n) {
        z[n] = prev[6 + n][b];
        z[12 + n] = cur[n][b];
    }
    for (int w = 0; w < 3; ++w) {
        const float* zw = z + 6 * w;
        float x[12], u[6], y[6];
        for (int n = 0; n < 12; ++n) x[n] = zw[n] * mdct_short_window[n];
        for (int n = 0; n < 3; ++n) {
            u[n] = -x[8 - n] - x[9 + n];
            u[3 + n] = x[n] - x[5 - n];
        }
        dct4_6(u, y);
        for (int k = 0; k < 6; ++k) out[3 * k + w] = y[k];
    }
}

// Subband gains, MDCT by block type and alias reduction for one granule.
void transform_granule(float (*cur)[32], const float (*prev)[32], const float* gain, int block_type,
                       float* spectrum) {
    const bool short_block = block_type == 2;
    const float* win = mdct_long_window[(block_type == 1 || block_type == 3) ? block_type : 0];
    for (int b = 0; b < 32; ++b) {
        float* out = spectrum + 18 * b;
        const float g = gain[b];
        if (static_cast<double>(g) < 1e-12) {
            std::memset(out, 0, 18 * sizeof(float));
            continue;
        }
        if (g < 1.0f)
            for (int t = 0; t < 18; ++t) cur[t][b] *= g;
        if (short_block)
            mdct_short(prev, cur, b, out);
        else
            mdct_long(prev, cur, b, win, out);
    }
    if (short_block) return;
    // The butterflies also cross a zeroed subband; the eight lines on either side of each boundary
    // are disjoint from those of the neighbouring boundaries, so one pass after the transforms is
    // the same as interleaving them.
    for (int b = 1; b < 32; ++b) {
        for (int i = 0; i < 8; ++i) {
            float lo = spectrum[18 * b - 1 - i], up = spectrum[18 * b + i];
            spectrum[18 * b - 1 - i] = lo * alias_cs[i] + up * alias_ca[i];
            spectrum[18 * b + i] = up * alias_cs[i] - lo * alias_ca[i];
        }
    }
}

}  // namespace

void filterbank_mdct(EncoderState* st, const float* samples_ch0, const float* samples_ch1) {
    const int gr_count = st->cfg.gr_per_frame == 1 ? 1 : 2;
    const int channels = st->cfg.out_channels >= 2 ? 2 : 1;
    for (int ch = 0; ch < channels; ++ch) {
        const float* buffer = ch == 0 ? samples_ch0 : samples_ch1;
        auto& history = st->filterbank.subband_history[ch];
        for (int gr = 0; gr < gr_count; ++gr) {
            float (*cur)[32] = history[1 - gr];
            const float (*prev)[32] = history[gr];
            for (int t = 0; t < 18; ++t) {
                polyphase_slot(buffer + 576 * gr + 32 * t, cur[t]);
                // Mirror of the decoder's frequency inversion before its synthesis filterbank.
                if (t & 1)
                    for (int k = 1; k < 32; k += 2) cur[t][k] = -cur[t][k];
            }
            GranuleCoding& granule = st->side_info.granules[gr][ch];
            transform_granule(cur, prev, st->polyphase_gain, granule.block_type, granule.spectrum);
        }
        // With one granule per frame the current slot must become the next frame's previous one.
        if (gr_count == 1) std::memcpy(history[0], history[1], sizeof(history[1]));
    }
}
