// Body of the polyphase filterbank and MDCT of one granule, included by filterbank.cpp and,
// compiled for AVX2 only, by filterbank_avx2.cpp. Everything here has internal linkage.
//
// Polyphase analysis: the 512-tap window is applied with the buffer read forwards (the reversed,
// pre-scaled window makes the inner loops contiguous), the 64 partial sums Y are folded by the
// symmetries of the matrixing cosines into the 32 inputs of a cosine transform of type III, and
// that transform runs as a recursive even/odd split (2 x 16, 4 x 8, ...).
//
// MDCT: the windowed 36 (or 12) inputs are folded into a DCT-IV of 18 (or 6) points, which is
// computed as pre-twiddle, complex DFT of 9 (3 x 3) or 3 points, post-twiddle. The window tables
// carry the 1/9 and 1/3 that make the transform the inverse of the decoder's IMDCT.
#pragma once
#include <cstring>

#include "analysis/filterbank.h"

namespace {

constexpr float SQRT3_HALF = 0.866025404f;
// Values computed side by side: eight with AVX2, four otherwise. Every value sees the same
// operations in the same order at either width.
#if defined(__AVX2__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif

// kLanes independent values computed in lock step (time slots of the polyphase transform, or
// subbands of the MDCT). Every lane sees exactly the operations of the scalar formula, so the
// result is the same with the compiler's vector type and with the plain fallback.
#if defined(__GNUC__)
typedef float Lanes __attribute__((vector_size(4 * kLanes)));
#else
struct Lanes {
    float v[kLanes];
    float& operator[](int l) { return v[l]; }
    float operator[](int l) const { return v[l]; }
};
inline Lanes operator+(Lanes a, Lanes b) {
    for (int l = 0; l < kLanes; ++l) a[l] += b[l];
    return a;
}
inline Lanes operator-(Lanes a, Lanes b) {
    for (int l = 0; l < kLanes; ++l) a[l] -= b[l];
    return a;
}
inline Lanes operator-(Lanes a) {
    for (int l = 0; l < kLanes; ++l) a[l] = -a[l];
    return a;
}
inline Lanes operator*(Lanes a, float c) {
    for (int l = 0; l < kLanes; ++l) a[l] *= c;
    return a;
}
#endif

inline Lanes load_lanes(const float* p) {
    Lanes r;
    std::memcpy(&r, p, sizeof(r));
    return r;
}
#if !defined(__GNUC__)
inline Lanes operator*(Lanes a, Lanes b) {
    for (int l = 0; l < kLanes; ++l) a[l] *= b[l];
    return a;
}
#endif

// Cosine transform of type III, out[n] = sum_k in[k] cos(pi (2n + 1) k / (2N)), by the even/odd
// split: the even inputs form an N/2 transform, the odd ones (summed pairwise) another, whose
// output is rescaled by 1 / (2 cos(pi (2n + 1) / (2N))).
template <int N>
inline void dct3(const Lanes* in, Lanes* out, const float* secants) {
    if constexpr (N == 2) {
        Lanes h = in[1] * secants[0];
        out[0] = in[0] + h;
        out[1] = in[0] - h;
    } else {
        constexpr int H = N / 2;
        Lanes even[H], odd[H], ge[H], ho[H];
        even[0] = in[0];
        odd[0] = in[1];
        for (int j = 1; j < H; ++j) {
            even[j] = in[2 * j];
            odd[j] = in[2 * j + 1] + in[2 * j - 1];
        }
        dct3<H>(even, ge, secants + H);
        dct3<H>(odd, ho, secants + H);
        for (int n = 0; n < H; ++n) {
            Lanes h = ho[n] * secants[n];
            out[n] = ge[n] + h;
            out[N - 1 - n] = ge[n] - h;
        }
    }
}

// Count (at most kLanes) time slots starting at `in`: slot l weighs in[32 l .. 32 l + 511] (the
// newest sample, in[32 l + 511], meets C[0] = 0) and goes to cur[l]. The slots share each window
// load; the window sums of kLanes consecutive taps q run side by side, each over its eight taps
// q + 64 j in order j = 0 .. 7. Lanes beyond Count are zero in the transform and not stored.
template <int Count>
inline void polyphase_slots(const float* in, float (*cur)[32]) {
    static_assert(Count > 0 && Count <= kLanes, "one vector of slots");
    const float* w = analysis_window_reversed;
    const float* x[Count];
    for (int l = 0; l < Count; ++l) x[l] = in + 32 * l;
    float y[Count][64];  // y[l][q] = Y[63 - q] of slot l in the standard's notation
    for (int q0 = 0; q0 < 64; q0 += kLanes) {
        Lanes acc[Count];
        Lanes wj = load_lanes(w + q0);
        for (int l = 0; l < Count; ++l) acc[l] = wj * load_lanes(x[l] + q0);
        for (int j = 64; j < 512; j += 64) {
            wj = load_lanes(w + j + q0);
            for (int l = 0; l < Count; ++l) acc[l] = acc[l] + wj * load_lanes(x[l] + j + q0);
        }
        for (int l = 0; l < Count; ++l) std::memcpy(&y[l][q0], &acc[l], sizeof(Lanes));
    }
    // cos((2k + 1)(i - 16) pi / 64) is even around i = 16, odd around i = 48 and zero there.
    Lanes a[32];
    if constexpr (Count < kLanes)
        for (Lanes& v : a) v = Lanes{};
    for (int l = 0; l < Count; ++l) {
        a[0][l] = y[l][47];
        for (int m = 1; m <= 16; ++m) a[m][l] = y[l][47 - m] + y[l][47 + m];
        for (int m = 17; m < 32; ++m) a[m][l] = y[l][47 - m] - y[l][m - 17];
    }
    Lanes s[32];
    dct3<32>(a, s, dct32_secants);
    for (int l = 0; l < Count; ++l)
        for (int k = 0; k < 32; ++k) cur[l][k] = s[k][l];
}

struct Cplx {
    Lanes re, im;
};

// Forward 3-point DFT, X[k] = sum_n x[n] exp(-2 pi i n k / 3).
inline void dft3(const Cplx& a, const Cplx& b, const Cplx& c, Cplx* x0, Cplx* x1, Cplx* x2) {
    Lanes sr = b.re + c.re, si = b.im + c.im;
    Lanes dr = (b.re - c.re) * SQRT3_HALF, di = (b.im - c.im) * SQRT3_HALF;
    Lanes mr = a.re - sr * 0.5f, mi = a.im - si * 0.5f;
    x0->re = a.re + sr;
    x0->im = a.im + si;
    x1->re = mr + di;
    x1->im = mi - dr;
    x2->re = mr - di;
    x2->im = mi + dr;
}

// Multiplies by exp(-i phi) given (cos phi, sin phi).
inline Cplx rotate(const Cplx& v, const float* cs) {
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

// DCT-IV, X[k] = sum_n u[n] cos(pi (2n + 1)(2k + 1) / (4N)), for N = 18: pre-twiddle, 9-point
// DFT, post-twiddle; the real and imaginary parts give the even and the mirrored odd outputs.
inline void dct4_18(const Lanes* u, Lanes* x) {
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
inline void dct4_6(const Lanes* u, Lanes* x) {
    Cplx t[3], v[3];
    for (int n = 0; n < 3; ++n) t[n] = rotate({u[2 * n], u[5 - 2 * n]}, dct6_pre_twiddle[n]);
    dft3(t[0], t[1], t[2], &v[0], &v[1], &v[2]);
    for (int k = 0; k < 3; ++k) {
        Cplx y = rotate(v[k], dct6_post_twiddle[k]);
        x[2 * k] = y.re;
        x[5 - 2 * k] = -y.im;
    }
}

// Windowed sample n of subbands b .. b + kLanes - 1, from z = 18 previous then 18 current samples.
inline Lanes windowed(const float (*prev)[32], const float (*cur)[32], int b, int n, float w) {
    return load_lanes(n < 18 ? &prev[n][b] : &cur[n - 18][b]) * w;
}

// 36-point MDCTs of subbands b .. b + kLanes - 1; x[k] is line k.
inline void mdct_long(const float (*prev)[32], const float (*cur)[32], int b, const float* win, Lanes* x) {
    Lanes u[18];
    for (int n = 0; n < 9; ++n) {
        u[n] = -windowed(prev, cur, b, 26 - n, win[26 - n]) - windowed(prev, cur, b, 27 + n, win[27 + n]);
        u[9 + n] = windowed(prev, cur, b, n, win[n]) - windowed(prev, cur, b, 17 - n, win[17 - n]);
    }
    dct4_18(u, x);
}

// Three 12-point MDCTs of subbands b .. b + kLanes - 1 over z[6..17], z[12..23] and z[18..29]; x[3 k + w]
// is line k of window w.
inline void mdct_short(const float (*prev)[32], const float (*cur)[32], int b, Lanes* x) {
    const float* s = mdct_short_window;
    for (int w = 0; w < 3; ++w) {
        const int o = 6 + 6 * w;
        Lanes u[6], y[6];
        for (int n = 0; n < 3; ++n) {
            u[n] = -windowed(prev, cur, b, o + 8 - n, s[8 - n]) - windowed(prev, cur, b, o + 9 + n, s[9 + n]);
            u[3 + n] = windowed(prev, cur, b, o + n, s[n]) - windowed(prev, cur, b, o + 5 - n, s[5 - n]);
        }
        dct4_6(u, y);
        for (int k = 0; k < 6; ++k) x[3 * k + w] = y[k];
    }
}

// Subband gains, MDCT by block type and alias reduction for one granule.
void transform_granule(float (*cur)[32], const float (*prev)[32], const float* gain, int block_type,
                       float* spectrum) {
    // Each subband sample is scaled once, as current; the next granule reuses it as previous.
    // A zeroed subband (gain below 1e-12) is left unscaled, its lines are set to zero below.
    bool zeroed[32];
    for (int b = 0; b < 32; ++b) {
        zeroed[b] = static_cast<double>(gain[b]) < 1e-12;
        if (!zeroed[b] && gain[b] < 1.0f)
            for (int t = 0; t < 18; ++t) cur[t][b] *= gain[b];
    }
    const bool short_block = block_type == 2;
    const float* win = mdct_long_window[(block_type == 1 || block_type == 3) ? block_type : 0];
    for (int b = 0; b < 32; b += kLanes) {
        Lanes x[18];
        if (short_block)
            mdct_short(prev, cur, b, x);
        else
            mdct_long(prev, cur, b, win, x);
        for (int l = 0; l < kLanes; ++l) {
            float* out = spectrum + 18 * (b + l);
            for (int k = 0; k < 18; ++k) out[k] = zeroed[b + l] ? 0.0f : x[k][l];
        }
    }
    if (short_block) return;
    // The butterflies also cross a zeroed subband; the eight lines on either side of a boundary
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

// One granule of one channel: polyphase analysis of buffer[0 .. 1055] into cur, the decoder's
// frequency inversion mirrored, then transform_granule.
void filter_granule(const float* buffer, float (*cur)[32], const float (*prev)[32], const float* gain, int block_type,
                    float* spectrum) {
    int t = 0;
    for (; t + kLanes <= 18; t += kLanes) polyphase_slots<kLanes>(buffer + 32 * t, cur + t);
    polyphase_slots<18 % kLanes>(buffer + 32 * t, cur + t);
    // Mirror of the decoder's frequency inversion before its synthesis filterbank.
    for (t = 1; t < 18; t += 2)
        for (int k = 1; k < 32; k += 2) cur[t][k] = -cur[t][k];
    transform_granule(cur, prev, gain, block_type, spectrum);
}

}  // namespace
