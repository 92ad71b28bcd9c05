// real_fft written once over a vector type, for the per-instruction-set files (fft_sse2.cpp,
// fft_avx2.cpp, fft_avx512.cpp) only: each includes this after its own vector operations, and
// everything here has internal linkage, so no code of one instruction set is shared with another.
//
// Every lane does exactly the operations real_fft does on one value, in the same order: the same
// window products, butterflies (tr = br * wr - bi * wi, ti = br * wi + bi * wr, a - t, a + t) and
// split step, with the same twiddle values. Only the order in which independent values are
// computed and where they are kept differ, so the results are the same bits.
//
// A is the vector of the first stages, B the vector of the others (B::W == A::W or 2 * A::W).
// - The first log2(A::W) stages: each of A's lanes holds one row of A::W values of the
//   bit-reversed sequence; the rows of a block are chosen so that their inputs lie side by side
//   (row r holds the inputs bitrev(r) + (half / A::W) * bitrev(k), k < A::W). The butterflies then
//   run between whole vectors with one twiddle per vector, and a transpose writes the rows.
// - A stage of half-length B::W / 2 (when B is twice A) pairs the vector halves.
// - Later stages: B::W consecutive butterflies at once with their twiddles side by side, two
//   stages per pass over the data.
// - The split step reads the mirrored values z[half - k] as reversed vectors.
#pragma once

namespace {

// Bit reversal of the lowest `bits` bits of v.
constexpr int reverse_bits(int v, int bits) {
    int r = 0;
    for (int b = 0; b < bits; b++)
        if (v & (1 << b)) r |= 1 << (bits - 1 - b);
    return r;
}

constexpr int log2_of(int w) { return w <= 1 ? 0 : 1 + log2_of(w / 2); }

template <class V>
inline void butterfly(typename V::T& ar, typename V::T& ai, typename V::T& br, typename V::T& bi,
                      typename V::T wr, typename V::T wi) {
    const typename V::T tr = V::sub(V::mul(br, wr), V::mul(bi, wi));
    const typename V::T ti = V::add(V::mul(br, wi), V::mul(bi, wr));
    br = V::sub(ar, tr);
    bi = V::sub(ai, ti);
    ar = V::add(ar, tr);
    ai = V::add(ai, ti);
}

// Stage HL and the following ones of the first stages, on the rows held in R and I.
template <class A, int HL>
inline void row_stages(const FftPlan* plan, typename A::T* R, typename A::T* I) {
    if constexpr (HL < A::W) {
#pragma GCC unroll 16
        for (int j = 0; j < HL; j++) {
            const typename A::T wr = A::set1(plan->stage_re[HL + j]);
            const typename A::T wi = A::set1(plan->stage_im[HL + j]);
#pragma GCC unroll 16
            for (int i = 0; i < A::W; i += 2 * HL)
                butterfly<A>(R[i + j], I[i + j], R[i + j + HL], I[i + j + HL], wr, wi);
        }
        row_stages<A, 2 * HL>(plan, R, I);
    }
}

// Windowing, bit reversal and the first log2(A::W) stages, one block of A::W rows at a time. The
// loops are unrolled completely, so that the rows stay in registers.
template <class A>
inline void first_stages(const FftPlan* plan, const float* x, const float* window, float* zr, float* zi) {
    using T = typename A::T;
    constexpr int W = A::W;
    constexpr int L = log2_of(W);
    const int rows = plan->half / W;
    for (int q0 = 0; q0 < rows; q0 += W) {
        T R[W], I[W];
#pragma GCC unroll 16
        for (int kr = 0; kr < W; kr++) {
            const int off = 2 * (kr * rows + q0);
            const T lo = A::mul(A::load(window + off), A::load(x + off));
            const T hi = A::mul(A::load(window + off + W), A::load(x + off + W));
            const int k = reverse_bits(kr, L);
            A::deinterleave(lo, hi, R[k], I[k]);
        }
#pragma GCC unroll 16
        for (int k = 0; k < W; k += 2) {
            const T ur = R[k], ui = I[k];
            R[k] = A::add(ur, R[k + 1]);
            I[k] = A::add(ui, I[k + 1]);
            R[k + 1] = A::sub(ur, R[k + 1]);
            I[k + 1] = A::sub(ui, I[k + 1]);
        }
        row_stages<A, 2>(plan, R, I);
        A::transpose(R);
        A::transpose(I);
#pragma GCC unroll 16
        for (int l = 0; l < W; l++) {
            // bitrev of a row number below rows is that row's start in the sequence.
            const int start = plan->bitrev[q0 + l];
            A::store(zr + start, R[l]);
            A::store(zi + start, I[l]);
        }
    }
}

// The stage of half-length B::W / 2: each vector holds one group, its halves being a and b.
template <class B>
inline void half_vector_stage(const FftPlan* plan, float* zr, float* zi) {
    using T = typename B::T;
    constexpr int W = B::W;
    const T wr = B::dup_half(plan->stage_re + W / 2);
    const T wi = B::dup_half(plan->stage_im + W / 2);
    for (int i = 0; i < plan->half; i += 2 * W) {
        const T r0 = B::load(zr + i), r1 = B::load(zr + i + W);
        const T i0 = B::load(zi + i), i1 = B::load(zi + i + W);
        T ar = B::low_halves(r0, r1), br = B::high_halves(r0, r1);
        T ai = B::low_halves(i0, i1), bi = B::high_halves(i0, i1);
        butterfly<B>(ar, ai, br, bi, wr, wi);
        B::store(zr + i, B::low_halves(ar, br));
        B::store(zr + i + W, B::high_halves(ar, br));
        B::store(zi + i, B::low_halves(ai, bi));
        B::store(zi + i + W, B::high_halves(ai, bi));
    }
}

// Stages hl, 2 hl, ... from hl = B::W on, two at a time where they can: the stage of half-length
// h on a, b and c, d (one twiddle), then the one of 2 h on a, c and b, d, all in registers.
template <class B>
inline void wide_stages(const FftPlan* plan, float* zr, float* zi) {
    using T = typename B::T;
    constexpr int W = B::W;
    const int half = plan->half;
    int hl = W;
    for (; 4 * hl <= half; hl *= 4) {
        const float* w1r = plan->stage_re + hl;
        const float* w1i = plan->stage_im + hl;
        const float* w2r = plan->stage_re + 2 * hl;
        const float* w2i = plan->stage_im + 2 * hl;
        for (int i = 0; i < half; i += 4 * hl)
            for (int j = 0; j < hl; j += W) {
                float* pr = zr + i + j;
                float* pi = zi + i + j;
                T ar = B::load(pr), ai = B::load(pi);
                T br = B::load(pr + hl), bi = B::load(pi + hl);
                T cr = B::load(pr + 2 * hl), ci = B::load(pi + 2 * hl);
                T dr = B::load(pr + 3 * hl), di = B::load(pi + 3 * hl);
                const T wr = B::load(w1r + j), wi = B::load(w1i + j);
                butterfly<B>(ar, ai, br, bi, wr, wi);
                butterfly<B>(cr, ci, dr, di, wr, wi);
                butterfly<B>(ar, ai, cr, ci, B::load(w2r + j), B::load(w2i + j));
                butterfly<B>(br, bi, dr, di, B::load(w2r + j + hl), B::load(w2i + j + hl));
                B::store(pr, ar);
                B::store(pi, ai);
                B::store(pr + hl, br);
                B::store(pi + hl, bi);
                B::store(pr + 2 * hl, cr);
                B::store(pi + 2 * hl, ci);
                B::store(pr + 3 * hl, dr);
                B::store(pi + 3 * hl, di);
            }
    }
    if (hl < half) {  // one stage left: hl == half / 2
        const float* wr_row = plan->stage_re + hl;
        const float* wi_row = plan->stage_im + hl;
        for (int j = 0; j < hl; j += W) {
            float* pr = zr + j;
            float* pi = zi + j;
            T ar = B::load(pr), ai = B::load(pi);
            T br = B::load(pr + hl), bi = B::load(pi + hl);
            butterfly<B>(ar, ai, br, bi, B::load(wr_row + j), B::load(wi_row + j));
            B::store(pr, ar);
            B::store(pi, ai);
            B::store(pr + hl, br);
            B::store(pi + hl, bi);
        }
    }
}

// Lines k0 .. k0 + B::W - 1 of the split step.
template <class B>
inline void split_block(const FftPlan* plan, const float* zr, const float* zi, float* re, float* im, int k0) {
    using T = typename B::T;
    constexpr int W = B::W;
    const int n0 = plan->half - k0 - (W - 1);
    const T rk = B::load(zr + k0), ik = B::load(zi + k0);
    const T rn = B::reverse(B::load(zr + n0)), in = B::reverse(B::load(zi + n0));
    const T h = B::set1(0.5f), mh = B::set1(-0.5f);
    const T er = B::mul(h, B::add(rk, rn));
    const T ei = B::mul(h, B::sub(ik, in));
    const T orr = B::mul(h, B::add(ik, in));
    const T oi = B::mul(mh, B::sub(rk, rn));
    const T c = B::load(plan->split_re + k0);
    const T s = B::load(plan->split_im + k0);
    B::store(re + k0, B::add(er, B::sub(B::mul(c, orr), B::mul(s, oi))));
    B::store(im + k0, B::add(ei, B::add(B::mul(c, oi), B::mul(s, orr))));
}

template <class A, class B>
inline void real_fft_lanes(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
                           float* work) {
    static_assert(B::W == A::W || B::W == 2 * A::W, "B holds one or two of A's vectors");
    const int half = plan->half;
    if (half < A::W * A::W || half < 2 * B::W) {
        real_fft(plan, x, window, re, im, work);
        return;
    }
    float* zr = work;
    float* zi = work + half;
    first_stages<A>(plan, x, window, zr, zi);
    if constexpr (B::W != A::W) half_vector_stage<B>(plan, zr, zi);
    wide_stages<B>(plan, zr, zi);

    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[half] = zr[0] - zi[0];
    im[half] = 0.0f;
    // Lines 1 .. half - 1; the last block is moved back to end at half - 1 and so computes a few
    // lines a second time, with the same result.
    int k0 = 1;
    for (; k0 + B::W <= half; k0 += B::W) split_block<B>(plan, zr, zi, re, im, k0);
    if (k0 < half) split_block<B>(plan, zr, zi, re, im, half - B::W);
}

}  // namespace
