// Real-input fast Fourier transform for the psychoacoustic model (1024 and 256 points).
#pragma once
#include <cstdint>

constexpr int FFT_MAX_SIZE = 1024;

// Tables of one transform length, built once per encoder.
struct FftPlan {
    int32_t size;                           // real input length n (power of two, 4 .. FFT_MAX_SIZE)
    int32_t half;                           // n / 2, the length of the inner complex transform
    int32_t bitrev[FFT_MAX_SIZE / 2];       // bit-reversed index of each complex input
    float twiddle_re[FFT_MAX_SIZE / 4];     // e^(-2 pi i k / half), k < half / 2
    float twiddle_im[FFT_MAX_SIZE / 4];
    float split_re[FFT_MAX_SIZE / 2 + 1];   // e^(-2 pi i k / n), k <= n / 2
    float split_im[FFT_MAX_SIZE / 2 + 1];
    // The twiddle factors of the stage of half-length h (1 <= h < half) at [h + j], j < h: the
    // same values as twiddle_re/im[j * half / (2 h)], in the order the stage reads them.
    float stage_re[FFT_MAX_SIZE / 2];
    float stage_im[FFT_MAX_SIZE / 2];
};

// 0, or -1 for a length that is not a power of two in 4 .. FFT_MAX_SIZE.
int fft_plan_init(FftPlan* plan, int size);

// X[k] = sum over t of window[t] * x[t] * e^(-2 pi i k t / n) for k = 0 .. n/2 (unnormalised),
// written to re[k], im[k]. `work` holds n floats of scratch.
void real_fft(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
              float* work);

// real_fft or one of its vector forms, which do per lane exactly the operations of real_fft and so
// give the same bits. Lengths too short for a form's vectors go to real_fft.
using RealFftKernel = void (*)(const FftPlan* plan, const float* x, const float* window, float* re,
                               float* im, float* work);
#if defined(__x86_64__) || defined(_M_X64)
void real_fft_sse2(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
                   float* work);
void real_fft_avx2(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
                   float* work);
void real_fft_avx512(const FftPlan* plan, const float* x, const float* window, float* re, float* im,
                     float* work);
#endif
